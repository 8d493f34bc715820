// SPDX-License-Identifier: GPL-3.0-or-later
#include "report.h"

#include "atomicfile.h"
#include "telemetry/utf8.h"

#include <optional>

namespace report {

namespace {

// Lays out a snapshot of the channels as text, encodes it and hands the bytes to
// ReplaceFileAtomically, then words the outcome for the user. Each WriteTelemetryReport overload
// goes through Write, which runs ReportText, EncodeReport and the replace in that order and picks
// a message by the ReplaceFailure. An empty directory stands for the working directory throughout;
// Shown turns it into a full path for messages only. No state is kept between calls.
constexpr std::u16string_view LineEnd = u"\r\n";

// Eleven characters wide while the mnemonic fits 4 and the raw text 3; a longer text is not cut
// and shifts the rest of its line.
std::u16string RawItem(const ReportChannel &channel)
{
    return PadRight(channel.Mnemonic, 4) + u" " + PadRight(channel.Raw, 3) + u"   ";
}

std::u16string DecodedLine(const ReportChannel &channel, bool withUnit)
{
    std::u16string line = PadRight(channel.Description, 37) + u"  " + channel.Decoded;
    if (withUnit)
        line += u" " + channel.Unit;
    return line;
}

/// Windows-1252 byte of a character, if the code page has one.
std::optional<unsigned char> Windows1252Byte(char16_t c)
{
    // Here the byte equals the code unit: the degree sign U+00B0 becomes 0xB0. U+0080 to U+009F
    // match nothing below either and get no byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<unsigned char>(c);
    // The code page's own characters in 0x80 to 0x9F; zero marks its five unused bytes.
    static constexpr char16_t upperControls[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (unsigned i = 0; i < 32; ++i) {
        // The index is the distance from 0x80: U+2122 sits at index 25 and gives 0x99.
        if (upperControls[i] != 0 && upperControls[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

} // namespace

std::u16string PadRight(std::u16string_view text, std::size_t width)
{
    std::u16string padded(text);
    if (padded.size() < width)
        padded.append(width - padded.size(), u' ');
    return padded;
}

std::u16string ReportText(const ReportSnapshot &snapshot)
{
    std::u16string text;
    const auto writeLine = [&text](std::u16string_view line) {
        text += line;
        text += LineEnd;
    };

    writeLine(std::u16string(80, u'-'));
    writeLine(u"Date: " + snapshot.Date + u"  Time: " + snapshot.Time);
    writeLine(u"");

    std::u16string rawLine;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        rawLine += RawItem(snapshot.Channels[i]);
        // Breaks after channels 5, 10 and 15, so the first line holds six items and the next two
        // hold five. Nothing is flushed after the loop, so the last index must stay a multiple of
        // 5.
        if (i > 0 && i % 5 == 0) {
            writeLine(rawLine);
            rawLine.clear();
        }
    }
    writeLine(u"");

    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (i == 8)
            writeLine(u"");
        writeLine(DecodedLine(snapshot.Channels[i], telemetry::HasUnit(i)));
    }
    return text;
}

std::string EncodeReport(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t c : text) {
        const auto byte = Windows1252Byte(c);
        // A single character without a byte discards what was gathered and encodes the whole text
        // again, so the two encodings never mix. Halves of a surrogate pair end here too.
        if (!byte)
            return telemetry::Utf8(text);
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

namespace {

/// A folder for messages: its full path where it has one, else its name as given.
std::string Shown(const std::filesystem::path &folder)
{
    std::filesystem::path shown = folder;
    if (shown.empty() || shown.is_relative()) {
        // With an error_code a failure does not throw; an empty path then stays empty and gets the
        // fallback wording.
        std::error_code unnamed;
        const std::filesystem::path here = std::filesystem::current_path(unnamed);
        if (!unnamed)
            shown = here / shown;
    }
    shown = shown.lexically_normal();
    // Joining an empty folder to "/home/a" gives "/home/a/", whose parent is "/home/a"; a bare
    // root keeps its separator.
    if (shown.has_relative_path() && !shown.has_filename())
        shown = shown.parent_path(); // no trailing separator
    shown.make_preferred();
    return shown.empty() ? std::string("the working folder") : shown.string();
}

std::string Join(const std::filesystem::path &folder, const std::filesystem::path &file)
{
    return Shown(file.is_absolute() ? file : folder / file);
}

std::string FolderOf(const std::filesystem::path &folder, const std::filesystem::path &file)
{
    return Shown(file.is_absolute() ? file.parent_path() : (folder / file).parent_path());
}

WriteResult Write(const ReportSnapshot &snapshot, const std::filesystem::path &directory, bool workingFolder)
{
    const std::string name(ReportFileName);
    const ReplaceResult replaced = ReplaceFileAtomically(directory / name, EncodeReport(ReportText(snapshot)));
    const std::string reason = replaced.Reason.value_or("");
    const std::filesystem::path &file = replaced.Resolved;
    // Cases that break with a failure get the general message after the switch.
    switch (replaced.Failure) {
    case ReplaceFailure::None:
        break;
    case ReplaceFailure::NoFolder:
        if (workingFolder)
            return {false, "The folder " + Shown(directory) + " no longer exists", {}, {}};
        break;
    case ReplaceFailure::FolderNotWritable:
        return {false, "The folder " + FolderOf(directory, file) + " cannot be written: " + reason, {}, {}};
    case ReplaceFailure::LinkFolderNotWritable:
        return {false,
                name + " links into the folder " + FolderOf(directory, file) + ", which cannot be written: " + reason,
                {}, {}};
    case ReplaceFailure::FileNotWritable:
        return {false, "The report " + Join(directory, file) + " is write-protected: " + reason, {}, {}};
    case ReplaceFailure::NotRegularFile:
        return {false, name + " leads to " + Join(directory, file) + ", which is not a regular file", {}, {}};
    case ReplaceFailure::Other:
        break;
    }
    if (!replaced.Replaced)
        return {false, "Could not write " + name + ": " + reason, {}, {}};
    const std::string saved = Join(directory, name);
    // A reason beside a successful replace is only a doubt about durability: the new bytes are in
    // place, so Written stays true.
    if (replaced.Reason)
        return {true, {}, "Saved, but the system could not confirm that it is on disk: " + *replaced.Reason, saved};
    return {true, {}, {}, saved};
}

} // namespace

WorkingFolder CurrentWorkingFolder()
{
    // Must run while the folder still exists; on failure the path is empty and saving stays with
    // the working directory.
    std::error_code unnamed;
    return {std::filesystem::current_path(unnamed)};
}

WriteResult WriteTelemetryReport(const ReportSnapshot &snapshot, const WorkingFolder &folder)
{
    // Through the working directory while it is there, as a long path can only be reached.
    if (!WorkingFolderRemoved() || folder.AtStart.empty())
        return Write(snapshot, {}, true);
    // A folder made again at this path receives the report; if none is there, NoFolder selects the
    // "no longer exists" message.
    return Write(snapshot, folder.AtStart, true);
}

WriteResult WriteTelemetryReport(const ReportSnapshot &snapshot)
{
    return Write(snapshot, {}, false);
}

WriteResult WriteTelemetryReport(const ReportSnapshot &snapshot, const std::filesystem::path &directory)
{
    return Write(snapshot, directory, false);
}

} // namespace report
