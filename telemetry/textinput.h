// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace telemetry {

/// Text pasted into a single-line box: line breaks at its end dropped, and each inner
/// CR LF, CR or LF turned into one blank, so that "120" with its line break reads "120".
std::u16string SingleLineText(std::u16string_view text);

} // namespace telemetry
