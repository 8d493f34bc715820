// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/recordingname.h"

#include <cmath>
#include <cstdint>

namespace cw {
namespace {

bool Digits(std::string_view s, std::size_t at, std::size_t count, int &value)
{
    if (at + count > s.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m)
{
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Leap(y) ? 29 : Days[m - 1];
}

// Days from 1970-01-01 (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int &y, int &m, int &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

} // namespace

std::optional<RecordingStart> StartFromName(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // YYYY-MM-DDTHH-MM-SS anywhere in the name, the time's parts joined by '-' or ':'.
    for (std::size_t at = 0; at + 19 <= name.size(); ++at) {
        RecordingStart t;
        if (!Digits(name, at, 4, t.Year) || name[at + 4] != '-' || !Digits(name, at + 5, 2, t.Month) ||
            name[at + 7] != '-' || !Digits(name, at + 8, 2, t.Day) || name[at + 10] != 'T' ||
            !Digits(name, at + 11, 2, t.Hour) || (name[at + 13] != '-' && name[at + 13] != ':') ||
            !Digits(name, at + 14, 2, t.Minute) || name[at + 16] != name[at + 13] || !Digits(name, at + 17, 2, t.Second))
            continue;
        if (at + 19 < name.size() && name[at + 19] >= '0' && name[at + 19] <= '9')
            continue;
        if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > DaysIn(t.Year, t.Month) || t.Hour > 23 ||
            t.Minute > 59 || t.Second > 59)
            continue;
        return t;
    }
    return std::nullopt;
}

RecordingStart AddSeconds(const RecordingStart &start, double seconds)
{
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    std::int64_t total = DaysFromCivil(start.Year, static_cast<unsigned>(start.Month), static_cast<unsigned>(start.Day)) * 86400 +
                         start.Hour * 3600 + start.Minute * 60 + start.Second + whole;
    std::int64_t days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
    std::int64_t rest = total - days * 86400;
    RecordingStart t;
    CivilFromDays(days, t.Year, t.Month, t.Day);
    t.Hour = static_cast<int>(rest / 3600);
    t.Minute = static_cast<int>(rest / 60 % 60);
    t.Second = static_cast<int>(rest % 60);
    return t;
}

} // namespace cw
