// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace telemetry {

/// UTF-8 of 16-bit text; half a surrogate pair, which holds no character, becomes U+FFFD.
std::string Utf8(std::u16string_view text);

} // namespace telemetry
