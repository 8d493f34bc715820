// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "observation.h"
#include "received/paste.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace obslog {

/// One channel of a kept frame in words: "US 10.44 V in range", "TAB 300 out of range",
/// "MRXB no value".
std::u16string ChannelWords(std::size_t channel, std::u16string_view raw);

/// A kept frame in words for screen readers, after the time text a front end shows:
/// "TIME, US 10.44 V in range, IBS 1.54 A in range, ..., MRXB no value".
std::u16string FrameWords(const Observation &frame, std::u16string_view timeText);

/// What a kept frame puts in the window, as one step: its raw texts, an empty one left empty.
/// The reception time, or the date and time texts, are the front end's to set.
received::PastePlan FramePlan(const telemetry::RawTexts &raw);

} // namespace obslog
