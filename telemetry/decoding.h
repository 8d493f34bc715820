// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channeltable.h"
#include "colour.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

/// What a decoded box shows for one channel.
struct DecodedValue {
    std::u16string Text;
    Rgb Colour;

    friend bool operator==(const DecodedValue &, const DecodedValue &) = default;
};

/// A channel's result: nothing while its raw text is empty.
using ChannelReading = std::optional<DecodedValue>;

/// The raw texts of all channels, in channel order.
using RawTexts = std::array<std::u16string, ChannelCount>;
/// The readings of all channels, in channel order.
using Readings = std::array<ChannelReading, ChannelCount>;

/// Reads a raw text as a plain decimal number; unreadable text reads as 0.
double ParseRawValue(std::u16string_view text);

/// Shortest text of the value rounded to 15 significant digits, in plain decimal notation.
std::u16string FormatValue(double value, std::u16string_view decimalSeparator = u".");

/// A reading in words, for screen readers and tooltips:
/// "10.44 V, raw 120, normal range 115 to 175: in range".
std::u16string ReadingSummary(std::size_t channel, std::u16string_view rawText,
                              std::u16string_view decimalSeparator = u".");

/// The reading said while typing: "10.44 V, in range".
std::u16string ShortReadingSummary(std::size_t channel, std::u16string_view rawText,
                                   std::u16string_view decimalSeparator = u".");

/// What a decoded box shows before its channel's first reading, on PanelGrey.
inline constexpr std::u16string_view InitialDecodedText = u"0";

/// What a decoded box says before its channel's first reading.
inline constexpr std::u16string_view NoReadingSummary = u"no value entered yet";

/// Decodes every channel with a non-empty raw text.
Readings DecodeAllChannels(const RawTexts &rawTexts, std::u16string_view decimalSeparator = u".");

} // namespace telemetry
