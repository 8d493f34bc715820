// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/channeltable.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace report {

/// The report's bare file name, opened relative to the current working directory.
inline constexpr std::string_view ReportFileName = "kavrin_telem.txt";

/// One channel's texts as the main window shows them.
struct ReportChannel {
    std::u16string Mnemonic;
    std::u16string Raw;
    std::u16string Description;
    std::u16string Decoded;
    /// Written for channels 0 to 9 only.
    std::u16string Unit;
};

/// The main window's texts at the moment of Save.
struct ReportSnapshot {
    std::u16string Date;
    std::u16string Time;
    std::array<ReportChannel, telemetry::ChannelCount> Channels;
};

/// Outcome of a Save; Error names the file and the system's reason when nothing was written.
struct WriteResult {
    bool Written = false;
    std::string Error;
    /// Set when the report was written but the system could not confirm that it is on disk.
    std::string Warning;
    /// The report written, as a full path where the system can name its folder.
    std::string Saved;
};

/// The folder the program was started in: Save writes through the working directory, and
/// by this path only once that folder has been removed (and perhaps made again).
struct WorkingFolder {
    std::filesystem::path AtStart;
};

/// The working directory now, by its full path; empty where the system cannot name it.
WorkingFolder CurrentWorkingFolder();

/// The text followed by blanks up to width characters; never shortened.
std::u16string PadRight(std::u16string_view text, std::size_t width);

/// The 24 report lines, each ended by CR LF.
std::u16string ReportText(const ReportSnapshot &snapshot);

/// Windows-1252 bytes of the text, or UTF-8 throughout when Windows-1252 cannot hold all of it.
std::string EncodeReport(std::u16string_view text);

/// Replaces the report in the current working directory; an earlier report survives a failure.
[[nodiscard]] WriteResult WriteTelemetryReport(const ReportSnapshot &snapshot);

/// Replaces the report in the working directory or, once that folder is gone, in the folder at its path.
[[nodiscard]] WriteResult WriteTelemetryReport(const ReportSnapshot &snapshot, const WorkingFolder &folder);

/// Replaces the report in the given directory; an earlier report survives a failure.
[[nodiscard]] WriteResult WriteTelemetryReport(const ReportSnapshot &snapshot,
                                               const std::filesystem::path &directory);

} // namespace report
