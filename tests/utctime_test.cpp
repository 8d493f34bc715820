// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/utctime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

using namespace telemetry;

// Each row is checked in both directions, so it may only hold a time that its count of seconds
// turns back into. The leap second therefore stands outside the table: its count also belongs to
// the first second of 2017, and one count gives back one time.
TEST(UtcTime, SecondsFromTheEpochAndBack)
{
    struct Case {
        UtcTime time;
        std::int64_t seconds;
    };
    // The row at -1 needs rounding down: plain C++ division takes -1 / 86400 to 0, the day of the
    // epoch itself, while the right day is the one before.
    const Case cases[] = {
        {{1970, 1, 1, 0, 0, 0}, 0},
        {{1969, 12, 31, 23, 59, 59}, -1},
        {{2026, 12, 22, 6, 40, 12}, 1'797'921'612},
        {{2024, 2, 29, 23, 59, 59}, 1'709'251'199},
        {{2000, 3, 1, 0, 0, 0}, 951'868'800},
        {{1, 1, 1, 0, 0, 0}, -62'135'596'800},
        {{9999, 12, 31, 23, 59, 59}, 253'402'300'799},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SecondsSinceEpoch(c.time), c.seconds) << c.seconds;
        EXPECT_EQ(UtcFromSeconds(c.seconds), c.time) << c.seconds;
    }
    // A leap second's 60 is the next minute's first.
    EXPECT_EQ(SecondsSinceEpoch({2016, 12, 31, 23, 59, 60}), SecondsSinceEpoch({2017, 1, 1, 0, 0, 0}));
}

// Second 60 is refused here although SecondsSinceEpoch accepts it. 2000 divides by 400 and so has
// a 29 February; 1900 does not.
TEST(UtcTime, WhichDatesAndClocksExist)
{
    struct Case {
        UtcTime time;
        bool valid;
    };
    const Case cases[] = {
        {{2024, 2, 29, 12, 0, 0}, true},  {{2023, 2, 29, 12, 0, 0}, false}, {{2000, 2, 29, 0, 0, 0}, true},
        {{1900, 2, 29, 0, 0, 0}, false},  {{2026, 4, 31, 0, 0, 0}, false},  {{2026, 12, 31, 23, 59, 59}, true},
        {{2026, 13, 1, 0, 0, 0}, false},  {{2026, 0, 1, 0, 0, 0}, false},   {{2026, 1, 0, 0, 0, 0}, false},
        {{2026, 1, 1, 24, 0, 0}, false},  {{2026, 1, 1, 0, 60, 0}, false},  {{2026, 1, 1, 0, 0, 60}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValid(c.time), c.valid) << c.time.Year << '-' << c.time.Month << '-' << c.time.Day;
}

TEST(UtcTime, ReadsDatesAndClocksByShape)
{
    struct Case {
        std::string_view text;
        char separator;
        bool read;
        // 19 is ten characters of date, the T and eight of clock; 16 is the same with a clock of
        // hours and minutes.
        std::size_t end; ///< where reading stopped, when it read
        UtcTime time;
    };
    // Only the shape counts: 99 is read as a month or an hour, and ranges are left to IsValid. A
    // different separator after the minutes ends the clock there, but the right one followed by a
    // single digit fails the whole reading.
    const Case cases[] = {
        {"2026-12-22T06:40:12Z", ':', true, 19, {2026, 12, 22, 6, 40, 12}},
        {"2026-12-22T06:40Z", ':', true, 16, {2026, 12, 22, 6, 40, 0}},
        {"2026-12-22T06-40-12.ogg", '-', true, 19, {2026, 12, 22, 6, 40, 12}},
        {"2026-12-22T06-40:12", '-', true, 16, {2026, 12, 22, 6, 40, 0}},
        {"2026-99-99T99:99:99", ':', true, 19, {2026, 99, 99, 99, 99, 99}},
        {"2026-12-22T06:40:1", ':', false, 0, {}},
        {"2026-12-22T6:40", ':', false, 0, {}},
        {"2026-12-2", ':', false, 0, {}},
        {"2026/12/22T06:40", ':', false, 0, {}},
        {"", ':', false, 0, {}},
    };
    for (const Case &c : cases) {
        UtcTime t;
        std::size_t at = 0;
        // The size is tested before the character is looked at, and at++ steps over the T so that
        // ReadClock starts on the hour.
        const bool read = ReadDate(c.text, at, t) && at < c.text.size() && c.text[at++] == 'T' &&
                          ReadClock(c.text, at, c.separator, t);
        EXPECT_EQ(read, c.read) << c.text;
        if (read && c.read) {
            EXPECT_EQ(at, c.end) << c.text;
            EXPECT_EQ(t, c.time) << c.text;
        }
    }
}
