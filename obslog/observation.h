// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/decoding.h"
#include "telemetry/downsample.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obslog {

/// Milliseconds since 1970-01-01T00:00:00Z.
using UtcMs = std::int64_t;

/// How a frame reached the program.
enum class SourceKind : int {
    Typed = 0,
    Pasted = 1,
    File = 2,      ///< Name is the file's name, Position its line (from 1).
    Recording = 3, ///< Name is the recording's name, Position the offset in milliseconds.
    Live = 4,
};

/// Where a frame came from.
struct Source {
    SourceKind Kind = SourceKind::Typed;
    std::u16string Name;
    std::int64_t Position = 0;

    friend bool operator==(const Source &, const Source &) = default;
};

/// A frame as it is kept: only what was received and when; values and verdicts are decoded
/// from the raw texts whenever they are shown.
struct Observation {
    /// When the frame was received, if known.
    std::optional<UtcMs> ReceivedUtc;
    /// When the frame was kept in the log.
    UtcMs KeptUtc = 0;
    /// The date and time boxes' texts as the listener saw them.
    std::u16string DateText;
    std::u16string TimeText;
    /// An empty text is a channel without a value.
    telemetry::RawTexts Raw;
    Source From;

    friend bool operator==(const Observation &, const Observation &) = default;
};

/// A frame in the log with its row id.
struct KeptObservation {
    std::int64_t Id = 0;
    Observation Frame;

    friend bool operator==(const KeptObservation &, const KeptObservation &) = default;
};

/// The time a frame is sorted and plotted by: its reception time, else the moment it was kept.
inline UtcMs Moment(const Observation &frame) { return frame.ReceivedUtc.value_or(frame.KeptUtc); }

/// What went wrong, in classes a caller acts on differently.
enum class ErrorKind {
    None,
    ReadOnly,     ///< The folder or file may not be written.
    DiskFull,     ///< No room left on the disk.
    Damaged,      ///< The file is not a log or is corrupt.
    NewerVersion, ///< The log was written by a newer version of the program; it is left alone.
    Io,           ///< Any other failure of the system or of SQLite.
    BadInput,     ///< An argument or an imported text that cannot be used.
    Cancelled,    ///< Stopped at the caller's request; nothing changed.
};

/// A failure with its reason in plain words, or none.
struct Error {
    ErrorKind Kind = ErrorKind::None;
    std::string Message;

    explicit operator bool() const { return Kind != ErrorKind::None; }
};

/// Which frames a query covers.
struct Filter {
    /// Inclusive bounds on the frame's Moment.
    std::optional<UtcMs> From;
    std::optional<UtcMs> To;
    std::optional<SourceKind> Kind;
    /// Only with this source name (a file's or recording's), when given.
    std::optional<std::u16string> SourceName;
};

/// The order of a table: by Moment, or by one channel's decoded value (frames without a value
/// for that channel come first in ascending order, last in descending order). Ties go by id.
struct Sort {
    enum class Column { Moment, Channel };
    Column By = Column::Moment;
    std::size_t Channel = 0;
    bool Descending = true;
};

/// Where the previous page ended, for keyset paging: the last row's sort key and id.
struct PageCursor {
    /// The Moment, or the raw number of the sorted channel (its order is the order of decoded
    /// values); none for a frame without a value in that channel.
    std::optional<double> Key;
    std::int64_t Id = 0;

    friend bool operator==(const PageCursor &, const PageCursor &) = default;
};

/// One page of a table: after a cursor (keyset, cheap at any depth) or at an offset.
struct PageRequest {
    Filter Where;
    Sort Order;
    std::size_t Limit = 100;
    std::size_t Offset = 0;          ///< Used when After is empty.
    std::optional<PageCursor> After; ///< Rows after this one.
};

/// A page of rows and the cursor of its last row (none when the page is empty).
struct Page {
    std::vector<KeptObservation> Rows;
    std::optional<PageCursor> Last;
};

/// One channel over time: X in UtcMs, Y the decoded value, and whether the raw number is in
/// the channel's range, in increasing time.
struct Series {
    std::vector<telemetry::PlotPoint> Points;
    std::vector<std::uint8_t> InRange;
};

} // namespace obslog
