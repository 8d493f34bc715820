// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "observation.h"

#include <optional>
#include <string>
#include <string_view>

namespace obslog {

/// "2026-12-22T08:39:13Z", with ".250" before the Z when there are milliseconds.
std::string FormatUtc(UtcMs time);
/// Appends FormatUtc(time) to out.
void AppendUtc(std::string &out, UtcMs time);
/// Reads YYYY-MM-DDTHH:MM:SS[.fraction]Z.
std::optional<UtcMs> ParseUtc(std::string_view text);

/// An offset into a recording as "+HH:MM:SS.s" (tenths).
std::string FormatOffset(std::int64_t milliseconds);
/// Reads +HH:MM:SS[.fraction] (hours may have more digits).
std::optional<std::int64_t> ParseOffset(std::string_view text);

/// "typed", "pasted", "live", "file:LINE:NAME" or "recording:SECONDS:NAME".
std::string FormatSource(const Source &source);
std::optional<Source> ParseSource(std::string_view text);

/// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
/// UTF-16 of UTF-8 text; a malformed sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);

} // namespace obslog
