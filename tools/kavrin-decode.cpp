// SPDX-License-Identifier: GPL-3.0-or-later
// kavrin-decode: the frames of received text files and recordings, one line or CSV row each,
// or the received text; on request the report of the last frame.

#include "audio/recording.h"
#include "audio/soundfile.h"
#include "frame/csv.h"
#include "frame/observation.h"
#include "obslog/log.h"
#include "obslog/texts.h"
#include "received/reader.h"
#include "report/report.h"
#include "ui/localetext.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int FoundFrames = 0;
constexpr int FoundNone = 1;
constexpr int Failed = 2;

constexpr std::string_view Usage =
    "Usage: kavrin-decode [--csv | --text] [--report] [--log] [FILE]...\n"
    "Prints each telemetry frame of Radio Sputnik 30 found in the text files or the\n"
    "recordings of its Morse beacon (standard input for - or when no file is named): its\n"
    "reception time in UTC, a tab, and the 16 raw values, ? for a value not read. A frame\n"
    "of a recording whose name gives no start time has its offset +HH:MM:SS.s instead.\n"    "\n"
    "  --csv       CSV with a header row: the time, then raw value, decoded value and\n"
    "              in-range flag of each channel\n"
    "  --text      the received text instead: each transmission of a recording, or each\n"
    "              line of text that holds a frame, after its time and a tab\n"
    "  --report    also write kavrin_telem.txt for the last frame into the current folder\n"
    "  --log       also keep every frame in the log of observations\n"
    "              ($XDG_DATA_HOME/kavrin-telemetry/observations.sqlite3), all or none\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when a frame was found, 1 when none was, 2 when a file could not be\n"
    "read, the report not written or the frames not kept.\n";

struct Options {
    bool Csv = false;
    bool Text = false;
    bool Report = false;
    bool Log = false;
    std::vector<std::string> Files;
};

/// The whole file, or the system's reason why not.
std::optional<std::string> ReadWhole(const std::string &name, std::string &reason)
{
    const bool standardInput = name == "-";
    std::FILE *file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
    if (!file) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    const bool failed = std::ferror(file);
    const int error = errno;
    if (!standardInput)
        std::fclose(file);
    if (failed) {
        reason = std::strerror(error);
        return std::nullopt;
    }
    return bytes;
}

void Write(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void Complain(std::string_view what, std::string_view reason)
{
    std::fprintf(stderr, "kavrin-decode: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(reason.size()), reason.data());
}

/// The observation the window would hold with the frame's values typed in at the frame's
/// time (else now), shown in the user's locale in the window's first choice of formats.
frame::Observation ObservationOf(const received::Frame &last)
{
    const QLocale locale = QLocale::system();
    QDateTime when = QDateTime::currentDateTime();
    if (last.Received) {
        const received::UtcTime &t = *last.Received;
        when = QDateTime(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second), QTimeZone::utc())
                   .toLocalTime();
    }
    frame::Observation observation = frame::NewObservation(ui::DateText(locale, when.date()).toStdU16String(),
                                                           ui::TimeText(locale, when.time()).toStdU16String());
    telemetry::RawTexts raw;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const received::Slot &slot = last.Values[i];
        if (slot.State == received::SlotState::Read)
            raw[i].assign(slot.Text.begin(), slot.Text.end());
    }
    frame::SetRawTexts(observation, raw, locale.decimalPoint().toStdU16String());
    return observation;
}

/// The line of text a frame was read from, after the frame's time and a tab.
void PrintTextLine(std::string_view text, const received::Frame &frame)
{
    std::size_t begin = 0;
    for (std::size_t line = 1; line < frame.Line && begin != std::string_view::npos; ++line) {
        begin = text.find('\n', begin);
        if (begin != std::string_view::npos)
            ++begin;
    }
    if (begin == std::string_view::npos)
        return;
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos)
        end = text.size();
    if (end > begin && text[end - 1] == '\r')
        --end;
    Write(received::ReceivedText(frame));
    Write("\t");
    Write(text.substr(begin, end - begin));
    Write("\n");
}

/// Decodes a recording, from its file or from bytes read already, handing each frame to the
/// sink or printing its received text; false when it could not be read to its end.
bool DecodeRecording(const std::string &name, const std::string *bytes, const Options &options,
                     const received::FrameSink &sink)
{
    std::string error;
    std::unique_ptr<audio::SoundFile> file =
        bytes ? audio::SoundFile::OpenMemory(bytes->data(), bytes->size(), name, error) : audio::SoundFile::Open(name, error);
    audio::RecordingResult result;
    if (file)
        result = audio::DecodeRecording(*file);
    else
        result.Error = error;
    if (!result.Error.empty() && result.Error.rfind(name, 0) != 0)
        result.Error = name + ": " + result.Error;
    const std::optional<cw::RecordingStart> start = bytes ? std::nullopt : cw::StartFromName(name);
    if (options.Text)
        for (const std::string &line : audio::TimedLines(result.Events, start)) {
            Write(line);
            Write("\n");
        }
    for (const audio::HeardFrame &heard : audio::HeardFrames(result.Events, start))
        sink(heard.Frame);
    if (result.Error.empty())
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, "kavrin-decode: %s\n", result.Error.c_str());
    return false;
}

/// The frame as the log keeps it, into kept (whose texts' room is used again): a line of the
/// named file, its unread values left empty.
void KeptFrame(const received::Frame &frame, const std::u16string &fileName, obslog::UtcMs now, obslog::Observation &kept)
{
    kept.ReceivedUtc.reset();
    if (frame.Received) {
        const received::UtcTime &t = *frame.Received;
        using namespace std::chrono;
        const sys_days date{year(t.Year) / month(static_cast<unsigned>(t.Month)) / day(static_cast<unsigned>(t.Day))};
        kept.ReceivedUtc = duration_cast<milliseconds>((date + hours(t.Hour) + minutes(t.Minute) + seconds(t.Second)).time_since_epoch()).count();
    }
    kept.KeptUtc = now;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const received::Slot &slot = frame.Values[i];
        if (slot.State == received::SlotState::Read)
            kept.Raw[i].assign(slot.Text.begin(), slot.Text.end());
        else
            kept.Raw[i].clear();
    }
    kept.From.Kind = frame.Offset ? obslog::SourceKind::Recording : obslog::SourceKind::File;
    if (kept.From.Name != fileName)
        kept.From.Name = fileName;
    kept.From.Position = frame.Offset ? static_cast<std::int64_t>(*frame.Offset * 1000 + 0.5) : static_cast<std::int64_t>(frame.Line);
}

} // namespace

namespace {

/// Writes the frame's report into the working folder; false, having said why, where it could not.
bool WriteReport(const received::Frame &frame)
{
    const report::WriteResult result = report::WriteTelemetryReport(frame::ReportSnapshotOf(ObservationOf(frame)));
    if (!result.Written) {
        std::fprintf(stderr, "kavrin-decode: %s\n", result.Error.c_str());
        return false;
    }
    if (!result.Warning.empty())
        std::fprintf(stderr, "kavrin-decode: %s\n", result.Warning.c_str());
    return true;
}

/// Reads the command line into the options; an exit status where the run ends there.
std::optional<int> ReadArguments(int argc, char **argv, Options &options)
{
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (optionsEnd || argument == "-" || argument.empty() || argument.front() != '-') {
            options.Files.emplace_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--csv") {
            options.Csv = true;
        } else if (argument == "--text") {
            options.Text = true;
        } else if (argument == "--report") {
            options.Report = true;
        } else if (argument == "--log") {
            options.Log = true;
        } else if (argument == "--help") {
            Write(Usage);
            return std::fflush(stdout) == 0 ? 0 : Failed;
        } else if (argument == "--version") {
            Write("kavrin-decode " KAVRIN_VERSION "\n");
            return std::fflush(stdout) == 0 ? 0 : Failed;
        } else {
            Complain(argument, "unknown option (see kavrin-decode --help)");
            return Failed;
        }
    }
    if (options.Files.empty())
        options.Files.emplace_back("-");
    if (options.Csv && options.Text) {
        Complain("--csv and --text", "choose one of them");
        return Failed;
    }
    return std::nullopt;
}

/// The log of observations for --log; none, having said why, when it cannot be opened.
std::unique_ptr<obslog::ObservationLog> OpenLog()
{
    const auto file = obslog::DefaultLogFilePath();
    if (!file) {
        Complain("--log", "neither XDG_DATA_HOME nor HOME is set, so the log has no folder");
        return nullptr;
    }
    obslog::OpenOutcome opened = obslog::ObservationLog::Open(*file);
    if (opened.MovedAside)
        std::fprintf(stderr, "kavrin-decode: %s\n", opened.MovedAsideReason.c_str());
    if (!opened.Log)
        std::fprintf(stderr, "kavrin-decode: %s\n", opened.Problem.Message.c_str());
    return std::move(opened.Log);
}

/// Hands each frame of the named file (or standard input) to the sink; false when it could
/// not be read.
bool ReadFile(const std::string &name, const Options &options,
              const std::function<void(const received::Frame &, const std::u16string &)> &sink)
{
    if (name != "-" && audio::IsRecording(name)) {
        const std::u16string fileName = obslog::ToUtf16(name);
        return DecodeRecording(name, nullptr, options, [&](const received::Frame &frame) { sink(frame, fileName); });
    }
    std::string reason;
    const std::optional<std::string> text = ReadWhole(name, reason);
    if (!text) {
        Complain(name == "-" ? "standard input" : name, reason);
        return false;
    }
    if (name == "-" && audio::HasRecordingHeader(std::string_view(*text).substr(0, audio::RecordingHeaderBytes)))
        return DecodeRecording("standard input", &*text, options,
                               [&](const received::Frame &frame) { sink(frame, u"standard input"); });
    const std::u16string fileName = name == "-" ? u"standard input" : obslog::ToUtf16(name);
    received::ForEachFrame(*text, [&](const received::Frame &frame) {
        if (options.Text)
            PrintTextLine(*text, frame);
        sink(frame, fileName);
    });
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (const std::optional<int> status = ReadArguments(argc, argv, options))
        return *status;

    // SQLite's count of its memory takes a lock on every allocation, and nothing here reads it.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // The log is opened before anything is read, so that a log that cannot be kept stops the
    // run before it prints frames it would not keep. Every frame goes in one transaction.
    std::unique_ptr<obslog::ObservationLog> log;
    std::optional<obslog::ObservationLog::Batch> batch;
    if (options.Log) {
        if (!(log = OpenLog()))
            return Failed;
        batch.emplace(*log);
    }
    const obslog::UtcMs now = obslog::NowUtc();

    if (options.Csv)
        Write(frame::CsvRow(frame::CsvHeader()));
    bool failed = false;
    std::optional<received::Frame> last;
    obslog::Observation kept;
    const auto print = [&](const received::Frame &frame, const std::u16string &fileName) {
        if (batch) {
            KeptFrame(frame, fileName, now, kept);
            batch->Append(kept);
        }
        if (options.Csv) {
            Write(frame::CsvRow(frame::CsvFields(frame)));
        } else if (!options.Text) {
            Write(received::ReceivedText(frame));
            Write("\t");
            Write(received::RawLine(frame));
            Write("\n");
        }
        last = frame;
    };
    for (const std::string &name : options.Files)
        failed |= !ReadFile(name, options, print);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain("standard output", std::strerror(errno));
        return Failed;
    }

    if (batch) {
        const obslog::BatchOutcome outcome = batch->Commit();
        batch.reset();
        if (outcome.Problem) {
            std::fprintf(stderr, "kavrin-decode: %s\n", outcome.Problem.Message.c_str());
            failed = true;
        }
    }

    if (options.Report && last && !WriteReport(*last))
        return Failed;
    if (failed)
        return Failed;
    return last ? FoundFrames : FoundNone;
}
