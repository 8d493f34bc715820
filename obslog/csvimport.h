// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "csv.h"
#include "observation.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rules of importing a CSV of frames and of telling one frame from another, without the
// SQLite store, so that the desktop log and the web page keep frames alike.
namespace obslog {

/// A CSV line that was not imported, and why.
struct RejectedLine {
    std::size_t Line = 0;
    std::string Reason;

    friend bool operator==(const RejectedLine &, const RejectedLine &) = default;
};

/// Where each column of an imported CSV file sits, from its header.
struct CsvColumns {
    std::size_t Width = 0;
    std::size_t Received = 0;
    std::array<std::size_t, telemetry::ChannelCount> Raw{};
    std::optional<std::size_t> Kept;
    std::optional<std::size_t> DateText;
    std::optional<std::size_t> TimeText;
    std::optional<std::size_t> Source;
    /// The log's own export, which says when and from where each frame was kept.
    bool LogForm = false;
};

/// The columns a header names; nullopt, with the problem in words, when it is no header of frames.
std::optional<CsvColumns> ReadCsvHeader(const std::vector<std::string> &fields, std::string &problem);

/// One imported frame; its texts are the file's UTF-8, views into the record's fields.
struct CsvFrame {
    std::optional<UtcMs> ReceivedUtc;
    UtcMs KeptUtc = 0;
    Source From;
    std::string_view DateText;
    std::string_view TimeText;
    std::array<std::string_view, telemetry::ChannelCount> Raw{};
};

/// The frame of the record on `line`; nullopt, with the reason, when the line is refused.
/// Frames of kavrin-decode --csv come from the file's line (or the recording's offset) and
/// are kept at `keptUtc`; the log's own export says when and where from.
std::optional<CsvFrame> ReadCsvFrame(const CsvColumns &header, const std::vector<std::string> &fields, bool malformed,
                                     std::size_t line, std::u16string_view fileName, UtcMs keptUtc, std::string &reason);

/// Reads a CSV of frames, the log's export or kavrin-decode --csv, and gives each frame to
/// `keep` (which returns false to stop); blank lines are passed over and refused lines
/// collected. Returns the problem that leaves the whole file unread (empty, no header of
/// frames), or an empty text.
template <class Source, class Keep>
std::string ReadCsvFrames(csv::Reader<Source> &reader, std::u16string_view fileName, UtcMs keptUtc, Keep &&keep,
                          std::vector<RejectedLine> &rejected)
{
    std::vector<std::string> fields;
    if (!reader.Next(fields))
        return "the file is empty";
    std::string problem;
    const std::optional<CsvColumns> header = ReadCsvHeader(fields, problem);
    if (!header)
        return problem;
    while (reader.Next(fields)) {
        if (fields.size() == 1 && fields[0].empty() && !reader.Malformed())
            continue; // a blank line
        std::string reason;
        const std::optional<CsvFrame> frame =
            ReadCsvFrame(*header, fields, reader.Malformed(), reader.Line(), fileName, keptUtc, reason);
        if (!frame)
            rejected.push_back({reader.Line(), std::move(reason)});
        else if (!keep(*frame))
            break;
    }
    return {};
}

/// The frame with its texts as UTF-16 (a malformed UTF-8 sequence becomes U+FFFD).
Observation ObservationOf(const CsvFrame &frame);

/// The key that makes two frames the same, which the log keeps once: the reception time and
/// raw texts when the time is known, else the source, the date and time texts and the raw
/// texts. Equal keys for the same frame, different keys otherwise.
std::u16string SameFrameKey(const Observation &frame);

/// The same key as the SQL expressions of the log's unique index, over the columns
/// received_utc, source_kind, source_name, source_position, date_text, time_text and the
/// channels' raw columns `rawColumns` (", us_raw, ...").
std::string SameFrameKeySql(std::string_view rawColumns);

} // namespace obslog
