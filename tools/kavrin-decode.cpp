// SPDX-License-Identifier: GPL-3.0-or-later
// kavrin-decode: the frames of received text files, one line or CSV row each, and on request
// the report of the last one.

#include "frame/csv.h"
#include "frame/observation.h"
#include "received/reader.h"
#include "report/report.h"
#include "ui/localetext.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int FoundFrames = 0;
constexpr int FoundNone = 1;
constexpr int Failed = 2;

constexpr std::string_view Usage =
    "Usage: kavrin-decode [--csv] [--report] [FILE]...\n"
    "Prints each telemetry frame of Radio Sputnik 30 found in the text files (standard\n"
    "input for - or when no file is named): its reception time in UTC, a tab, and the 16\n"
    "raw values, ? for a value not read.\n"
    "\n"
    "  --csv       CSV with a header row: the time, then raw value, decoded value and\n"
    "              in-range flag of each channel\n"
    "  --report    also write kavrin_telem.txt for the last frame into the current folder\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when a frame was found, 1 when none was, 2 when a file could not be\n"
    "read or the report not written.\n";

struct Options {
    bool Csv = false;
    bool Report = false;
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

} // namespace

int main(int argc, char **argv)
{
    Options options;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (optionsEnd || argument == "-" || argument.empty() || argument.front() != '-') {
            options.Files.emplace_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--csv") {
            options.Csv = true;
        } else if (argument == "--report") {
            options.Report = true;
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

    if (options.Csv)
        Write(frame::CsvRow(frame::CsvHeader()));
    bool failed = false;
    std::optional<received::Frame> last;
    for (const std::string &name : options.Files) {
        std::string reason;
        const std::optional<std::string> text = ReadWhole(name, reason);
        if (!text) {
            Complain(name == "-" ? "standard input" : name, reason);
            failed = true;
            continue;
        }
        received::ForEachFrame(*text, [&](const received::Frame &frame) {
            if (options.Csv) {
                Write(frame::CsvRow(frame::CsvFields(frame)));
            } else {
                Write(received::ReceivedText(frame));
                Write("\t");
                Write(received::RawLine(frame));
                Write("\n");
            }
            last = frame;
        });
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain("standard output", std::strerror(errno));
        return Failed;
    }

    if (options.Report && last) {
        const report::WriteResult result = report::WriteTelemetryReport(frame::ReportSnapshotOf(ObservationOf(*last)));
        if (!result.Written) {
            std::fprintf(stderr, "kavrin-decode: %s\n", result.Error.c_str());
            return Failed;
        }
        if (!result.Warning.empty())
            std::fprintf(stderr, "kavrin-decode: %s\n", result.Warning.c_str());
    }
    if (failed)
        return Failed;
    return last ? FoundFrames : FoundNone;
}
