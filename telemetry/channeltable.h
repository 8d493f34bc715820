// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace telemetry {

/// Number of channels in one CW telemetry frame.
inline constexpr std::size_t ChannelCount = 16;

/// One channel of the CW telemetry frame as the tool presents it.
struct TelemetryChannel {
    std::u16string_view Mnemonic;
    std::u16string_view Description;
    std::optional<std::u16string_view> Unit;
    /// Multiplier from raw to decoded value; without one the raw number is shown as it is.
    std::optional<double> Scale;
    /// Inclusive range of normal raw numbers (tested on the raw number, not the decoded one).
    double RawMin = 0;
    double RawMax = 0;
};

// Texts stay exactly as listeners know them from the frame's key, odd ones included:
// channel 3's description ends in a blank with no colon, and channel 1 pairs 0.02 with "mA".
inline constexpr std::array<TelemetryChannel, ChannelCount> ChannelTable{{
    {u"US", u"OnBoard Voltage:", u"V", 0.087, 115, 175},
    {u"IBS", u"OnBoard Current:", u"mA", 0.02, 10, 155},
    {u"USUN", u"Charge Voltage from Solar battery:", u"V", 0.12, 0, 150},
    {u"ISUN", u"Charge current from solar battery ", u"mA", 10, 0, 250},
    {u"ITXA", u"D.C. current of the 435 MHz TX A:", u"mA", 10, 0, 200},
    {u"ITXB", u"D.C. current of the 145 MHz TX B:", u"mA", 10, 0, 200},
    {u"TTXA", u"Temperature of the 435 MHz TX A:", u"\u00B0C", std::nullopt, 0, 255},
    {u"TTXB", u"Temperature of the 145 MHz TX B:", u"\u00B0C", std::nullopt, 0, 255},
    {u"TNAP", u"Temperature of the Navigation Unit:", u"\u00B0C", std::nullopt, 0, 255},
    {u"TAB", u"Temperature of onboard battery:", u"\u00B0C", std::nullopt, 0, 255},
    {u"MSEP", u"operational Mode of power supply:", std::nullopt, std::nullopt, 0, 255},
    {u"MCON", u"operational mode of controller:", std::nullopt, std::nullopt, 0, 255},
    {u"SMA", u"operational mode of channel A:", std::nullopt, std::nullopt, 0, 255},
    {u"SMB", u"operational mode of channel B:", std::nullopt, std::nullopt, 0, 255},
    {u"MRXA", u"operational mode of RX A:", std::nullopt, std::nullopt, 0, 255},
    {u"MRXB", u"operational mode of RX B:", std::nullopt, std::nullopt, 0, 255},
}};

/// Number of channels with a unit; they all come first in the table.
inline constexpr std::size_t UnitChannelCount = [] {
    std::size_t count = 0;
    while (count < ChannelTable.size() && ChannelTable[count].Unit)
        ++count;
    return count;
}();
static_assert(
    [] {
        for (std::size_t i = UnitChannelCount; i < ChannelTable.size(); ++i)
            if (ChannelTable[i].Unit)
                return false;
        return true;
    }(),
    "every channel with a unit must come before every channel without one");

/// Whether a channel's value is shown and written with a unit after it.
constexpr bool HasUnit(std::size_t channel)
{
    return channel < UnitChannelCount;
}

/// A description for speech and accessible names: without its closing colon or blanks.
constexpr std::u16string_view SpokenDescription(std::u16string_view description)
{
    while (!description.empty() && description.front() == u' ')
        description.remove_prefix(1);
    while (!description.empty() && description.back() == u' ')
        description.remove_suffix(1);
    if (!description.empty() && description.back() == u':')
        description.remove_suffix(1);
    return description;
}

} // namespace telemetry
