// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/recordingname.h"

#include <cmath>
#include <cstdint>

namespace cw {
namespace {

/// YYYY-MM-DDTHH-MM-SS at name[at], the time's parts joined by '-' or ':', and no digit after.
std::optional<RecordingStart> StartAt(std::string_view name, std::size_t at)
{
    RecordingStart t;
    if (!telemetry::ReadDate(name, at, t) || at >= name.size() || name[at] != 'T')
        return std::nullopt;
    const std::size_t clock = ++at;
    // The clock's third character picks the separator; a name ending before it gives '\0', which
    // the next test refuses.
    const char separator = at + 2 < name.size() ? name[at + 2] : '\0';
    // HH-MM-SS in full is eight characters, so a clock read at any other length is refused.
    if ((separator != '-' && separator != ':') || !telemetry::ReadClock(name, at, separator, t) || at - clock != 8)
        return std::nullopt;
    if (at < name.size() && name[at] >= '0' && name[at] <= '9')
        return std::nullopt;
    if (!telemetry::IsValid(t))
        return std::nullopt;
    return t;
}

} // namespace

std::optional<RecordingStart> StartFromName(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // 19 is 10 for the date, 1 for the T and 8 for the clock; subtracting it from the size instead
    // would wrap for shorter names.
    for (std::size_t at = 0; at + 19 <= name.size(); ++at) {
        if (const std::optional<RecordingStart> start = StartAt(name, at))
            return start;
    }
    return std::nullopt;
}

RecordingStart AddSeconds(const RecordingStart &start, double seconds)
{
    // Floored before the cast, which alone rounds towards zero: -0.5 gives -1, not 0.
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    return telemetry::UtcFromSeconds(telemetry::SecondsSinceEpoch(start) + whole);
}

} // namespace cw
