// SPDX-License-Identifier: GPL-3.0-or-later
#include "csvimport.h"

#include "frame/csv.h"
#include "texts.h"

#include <algorithm>

namespace obslog {

// Turns the header and records of a CSV into frames, and builds the key by which two frames count
// as one. ReadCsvHeader must run first: ReadCsvFrame indexes each record by the positions it
// found. The resulting frame holds views into the record's fields, so it must be used, or copied
// by ObservationOf, before those fields change. SameFrameKey and SameFrameKeySql state one rule
// twice, in memory and for SQLite, and must change together.
std::optional<CsvColumns> ReadCsvHeader(const std::vector<std::string> &fields, std::string &problem)
{
    // The first column of a name, as a header of some fifty columns is searched quickest.
    const auto column = [&fields](std::string_view name) -> std::optional<std::size_t> {
        const auto found = std::find(fields.begin(), fields.end(), name);
        return found == fields.end() ? std::nullopt : std::optional(static_cast<std::size_t>(found - fields.begin()));
    };
    CsvColumns header;
    header.Width = fields.size();
    const auto received = column("received_utc");
    // The decoder's header: the time, then each channel's raw, value and in-range columns.
    const std::vector<std::string> names = frame::CsvHeader();
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        // Channel 0 is at names[1], channel 2 at names[7].
        const std::string &name = names[1 + 3 * i];
        const auto found = column(name);
        // Tested inside the loop, so a missing received_utc ends the first pass and is the column
        // reported, even if a channel is missing too.
        if (!received || !found) {
            problem = "the first line is not a header of frames: it lacks the column " +
                      (received ? name : std::string("received_utc"));
            return std::nullopt;
        }
        header.Raw[i] = *found;
    }
    header.Received = *received;
    header.Kept = column("kept_utc");
    header.DateText = column("date_text");
    header.TimeText = column("time_text");
    header.Source = column("source");
    // All four or none: with one missing, the others are ignored and each record is read as plain
    // decoder output.
    header.LogForm = header.Kept && header.DateText && header.TimeText && header.Source;
    return header;
}

namespace {

/// The reception time or recording offset of a received_utc field; false when it is neither.
bool ReadReceived(const std::string &text, std::u16string_view fileName, CsvFrame &frame)
{
    // An empty field is accepted: ReceivedUtc stays unset and From keeps the file and line set by
    // the caller.
    if (text.empty())
        return true;
    if (const auto utc = ParseUtc(text)) {
        frame.ReceivedUtc = utc;
        return true;
    }
    // An offset replaces the file and line as the source, and ReceivedUtc stays unset.
    if (const auto offset = ParseOffset(text)) {
        frame.From = {SourceKind::Recording, std::u16string(fileName), *offset};
        return true;
    }
    return false;
}

} // namespace

std::optional<CsvFrame> ReadCsvFrame(const CsvColumns &header, const std::vector<std::string> &fields, bool malformed,
                                     std::size_t line, std::u16string_view fileName, UtcMs keptUtc, std::string &reason)
{
    if (malformed) {
        reason = "a quote out of place";
        return std::nullopt;
    }
    // Must come before the indexing below, as the header's positions are only sure to exist in a
    // record of the same width.
    if (fields.size() != header.Width) {
        reason = "it has " + std::to_string(fields.size()) + " fields where the header has " + std::to_string(header.Width);
        return std::nullopt;
    }
    CsvFrame frame;
    frame.From = {SourceKind::File, std::u16string(fileName), static_cast<std::int64_t>(line)};
    if (!ReadReceived(fields[header.Received], fileName, frame)) {
        reason = "received_utc \"" + fields[header.Received] + "\" is not a time";
        return std::nullopt;
    }
    frame.KeptUtc = keptUtc;
    if (header.LogForm) {
        const auto kept = ParseUtc(fields[*header.Kept]);
        const auto source = ParseSource(fields[*header.Source]);
        if (!kept) {
            reason = "kept_utc \"" + fields[*header.Kept] + "\" is not a time";
            return std::nullopt;
        }
        if (!source) {
            reason = "source \"" + fields[*header.Source] + "\" is not a source";
            return std::nullopt;
        }
        frame.KeptUtc = *kept;
        // Overrides even an offset just read from received_utc, since the source column states the
        // origin itself.
        frame.From = *source;
        frame.DateText = fields[*header.DateText];
        frame.TimeText = fields[*header.TimeText];
    }
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        frame.Raw[i] = fields[header.Raw[i]];
    return frame;
}

Observation ObservationOf(const CsvFrame &frame)
{
    Observation observation{frame.ReceivedUtc, frame.KeptUtc, ToUtf16(frame.DateText), ToUtf16(frame.TimeText), {}, frame.From};
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        observation.Raw[i] = ToUtf16(frame.Raw[i]);
    return observation;
}

std::u16string SameFrameKey(const Observation &frame)
{
    // Each part with its length before it, so that no two lists of parts give the same text.
    std::u16string key;
    // "ab" and "c" give 2:ab1:c, while "a" and "bc" give 1:a2:bc.
    const auto add = [&key](std::u16string_view part) {
        key += ToUtf16(std::to_string(part.size()));
        key += u':';
        key += part;
    };
    const auto number = [](std::int64_t n) { return ToUtf16(std::to_string(n)); };
    if (frame.ReceivedUtc) {
        add(number(*frame.ReceivedUtc));
    } else {
        // A number is never a lone dash, so a frame without a time cannot match one that has it.
        add(u"-");
        add(number(static_cast<int>(frame.From.Kind)));
        add(frame.From.Name);
        add(number(frame.From.Position));
        add(frame.DateText);
        add(frame.TimeText);
    }
    for (const std::u16string &raw : frame.Raw)
        add(raw);
    return key;
}

// A unique index in SQLite takes NULLs as distinct, so ifnull puts 0 for a missing time, and the
// IS NULL flag before it keeps that apart from a real time of 0. The raw columns are appended as
// given and must begin with their own comma.
std::string SameFrameKeySql(std::string_view rawColumns)
{
    // A column that is no part of the key is given a constant, so that it never tells frames apart.
    std::string key = "received_utc IS NULL, ifnull(received_utc, 0), "
                      "CASE WHEN received_utc IS NULL THEN source_kind ELSE -1 END, "
                      "CASE WHEN received_utc IS NULL THEN source_name ELSE '' END, "
                      "CASE WHEN received_utc IS NULL THEN source_position ELSE 0 END, "
                      "CASE WHEN received_utc IS NULL THEN date_text ELSE '' END, "
                      "CASE WHEN received_utc IS NULL THEN time_text ELSE '' END";
    key += rawColumns;
    return key;
}

} // namespace obslog
