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

/// Decodes every channel with a non-empty raw text.
Readings DecodeAllChannels(const RawTexts &rawTexts, std::u16string_view decimalSeparator = u".");

} // namespace telemetry
