// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The UTC start time a recording's name gives, as ground-station networks name them:
// "satnogs_1234567_2026-12-22T06-40-12.ogg".

#include <optional>
#include <string_view>

namespace cw {

/// A moment in UTC, to the second.
struct RecordingStart {
    int Year = 1970;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    friend bool operator==(const RecordingStart &, const RecordingStart &) = default;
};

/// The start time in a file name (folders are ignored), or nothing if the name gives none.
std::optional<RecordingStart> StartFromName(std::string_view path);

/// The start time plus an offset in seconds, whole seconds rounded down; the calendar is
/// the proleptic Gregorian one.
RecordingStart AddSeconds(const RecordingStart &start, double seconds);

} // namespace cw
