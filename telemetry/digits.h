// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "digittable.h"

#include <algorithm>

namespace telemetry {

/// The value 0 to 9 of a decimal digit of any script, or -1 for any other code point.
constexpr int DigitValue(char32_t c)
{
    if (c - U'0' < 10) // what nearly every raw text holds, without a search
        return static_cast<int>(c - U'0');
    if (c < DigitZeros[1]) // no script before Arabic has digits of its own
        return -1;
    const auto next = std::upper_bound(DigitZeros.begin(), DigitZeros.end(), c);
    const char32_t offset = c - *(next - 1);
    return offset < 10 ? static_cast<int>(offset) : -1;
}

/// Whether a code point is a decimal point: "." or the full-width and Arabic ones.
constexpr bool IsDecimalPoint(char32_t c) { return c == U'.' || c == U'\uFF0E' || c == U'\u066B'; }

} // namespace telemetry
