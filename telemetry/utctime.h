// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Moments in UTC, their calendar and the reading of their ISO 8601 parts, for every reader of
// time stamps: received text, recordings' names and the log's columns.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace telemetry {

/// A moment in UTC, to the second.
struct UtcTime {
    int Year = 1970;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    friend bool operator==(const UtcTime &, const UtcTime &) = default;
};

/// Whether the day is one of the proleptic Gregorian calendar.
bool DateExists(int year, int month, int day);

/// Whether the date exists and the clock reads from 00:00:00 to 23:59:59.
bool IsValid(const UtcTime &time);

/// Seconds from 1970-01-01T00:00:00Z; a second of 60 counts as the next minute's first.
std::int64_t SecondsSinceEpoch(const UtcTime &time);

/// The moment that many seconds from 1970-01-01T00:00:00Z, before it when negative.
UtcTime UtcFromSeconds(std::int64_t seconds);

/// Reads exactly `count` ASCII digits at text[at], moving at past them.
bool ReadDigits(std::string_view text, std::size_t &at, std::size_t count, int &value);

/// Reads "YYYY-MM-DD" at text[at], moving at past it: the shape only, not whether it exists.
bool ReadDate(std::string_view text, std::size_t &at, UtcTime &time);

/// Reads "HH<separator>MM" at text[at] and "<separator>SS" when it follows (else the second
/// is 0), moving at past them: the shape only.
bool ReadClock(std::string_view text, std::size_t &at, char separator, UtcTime &time);

} // namespace telemetry
