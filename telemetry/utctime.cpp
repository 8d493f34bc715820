// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/utctime.h"

namespace telemetry {
namespace {

// Converts between UTC calendar fields and a count of seconds through a day number, and reads the
// fixed-width parts of a time stamp. The readers share a cursor, at, which each successful step
// moves on; they check shape only, so IsValid has to follow before the fields are trusted as a
// date.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years run from March here, so a leap day falls at the year's end: 1970-01-01 counts as year
    // 1969, day 306.
    y -= m <= 2;
    // Division truncates towards zero, so the offset makes negative years round down: year -1
    // gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, UtcTime &t)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing; the last term keeps day 146096 in year 399 instead
    // of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    t.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Needs t.Month set first: January and February belong to the next civil year.
    t.Year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (t.Month <= 2));
}

bool Expect(std::string_view text, std::size_t &at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

} // namespace

bool DateExists(int year, int month, int day)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month test must come first, as it guards the array index.
    return month >= 1 && month <= 12 && day >= 1 && day <= (month == 2 && IsLeap(year) ? 29 : days[month - 1]);
}

bool IsValid(const UtcTime &t)
{
    return DateExists(t.Year, t.Month, t.Day) && t.Hour >= 0 && t.Hour <= 23 && t.Minute >= 0 && t.Minute <= 59 &&
           t.Second >= 0 && t.Second <= 59;
}

// Checks no ranges: 30 February 2023 gives the same count as 2 March.
std::int64_t SecondsSinceEpoch(const UtcTime &t)
{
    const std::int64_t days = DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day));
    return (days * 24 + t.Hour) * 3600 + t.Minute * 60 + t.Second;
}

UtcTime UtcFromSeconds(std::int64_t seconds)
{
    // Rounds down, so rest stays within 0 to 86399: -1 gives day -1 and 23:59:59.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    UtcTime t;
    CivilFromDays(days, t);
    t.Hour = static_cast<int>(rest / 3600);
    t.Minute = static_cast<int>(rest / 60 % 60);
    t.Second = static_cast<int>(rest % 60);
    return t;
}

bool ReadDigits(std::string_view text, std::size_t &at, std::size_t count, int &value)
{
    // Testing at first keeps the unsigned subtraction from wrapping.
    if (at > text.size() || text.size() - at < count)
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    at += count;
    return true;
}

bool ReadDate(std::string_view text, std::size_t &at, UtcTime &t)
{
    return ReadDigits(text, at, 4, t.Year) && Expect(text, at, '-') && ReadDigits(text, at, 2, t.Month) &&
           Expect(text, at, '-') && ReadDigits(text, at, 2, t.Day);
}

bool ReadClock(std::string_view text, std::size_t &at, char separator, UtcTime &t)
{
    if (!ReadDigits(text, at, 2, t.Hour) || !Expect(text, at, separator) || !ReadDigits(text, at, 2, t.Minute))
        return false;
    t.Second = 0;
    // A separator commits to seconds: "12:30" passes, "12:30:" fails.
    return !Expect(text, at, separator) || ReadDigits(text, at, 2, t.Second);
}

} // namespace telemetry
