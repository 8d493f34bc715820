// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/channeltable.h"

#include <gtest/gtest.h>

using telemetry::ChannelTable;

TEST(ChannelTable, RowsAsTabulated)
{
    struct Row {
        std::u16string_view mnemonic, description;
        std::optional<std::u16string_view> unit;
        std::optional<double> scale;
        double rawMin, rawMax;
    };
    const Row expected[] = {
        {u"US", u"OnBoard Voltage:", u"V", 0.087, 115, 175},
        {u"IBS", u"OnBoard Current:", u"mA", 0.02, 10, 155},
        {u"USUN", u"Charge Voltage from Solar battery:", u"V", 0.12, 0, 150},
        {u"ISUN", u"Charge current from solar battery ", u"mA", 10, 0, 250},
        {u"ITXA", u"D.C. current of the 435 MHz TX A:", u"mA", 10, 0, 200},
        {u"ITXB", u"D.C. current of the 145 MHz TX B:", u"mA", 10, 0, 200},
        {u"TTXA", u"Temperature of the 435 MHz TX A:", u"\u00B0C", {}, 0, 255},
        {u"TTXB", u"Temperature of the 145 MHz TX B:", u"\u00B0C", {}, 0, 255},
        {u"TNAP", u"Temperature of the Navigation Unit:", u"\u00B0C", {}, 0, 255},
        {u"TAB", u"Temperature of onboard battery:", u"\u00B0C", {}, 0, 255},
        {u"MSEP", u"operational Mode of power supply:", {}, {}, 0, 255},
        {u"MCON", u"operational mode of controller:", {}, {}, 0, 255},
        {u"SMA", u"operational mode of channel A:", {}, {}, 0, 255},
        {u"SMB", u"operational mode of channel B:", {}, {}, 0, 255},
        {u"MRXA", u"operational mode of RX A:", {}, {}, 0, 255},
        {u"MRXB", u"operational mode of RX B:", {}, {}, 0, 255},
    };
    static_assert(ChannelTable.size() == 16);
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ChannelTable[i].Mnemonic == expected[i].mnemonic);
        EXPECT_TRUE(ChannelTable[i].Description == expected[i].description);
        EXPECT_EQ(ChannelTable[i].Unit, expected[i].unit);
        EXPECT_EQ(ChannelTable[i].Scale, expected[i].scale);
        EXPECT_EQ(ChannelTable[i].RawMin, expected[i].rawMin);
        EXPECT_EQ(ChannelTable[i].RawMax, expected[i].rawMax);
    }
}

TEST(ChannelTable, TextsFitTheReportColumns)
{
    for (const auto &channel : ChannelTable) {
        EXPECT_GE(channel.Mnemonic.size(), 2u);
        EXPECT_LE(channel.Mnemonic.size(), 4u);
        EXPECT_LE(channel.Description.size(), 35u);
    }
    EXPECT_EQ(ChannelTable[3].Description.size(), 34u);
    EXPECT_EQ(ChannelTable[3].Description.back(), u' ');
}

TEST(SpokenDescription, DropsTheClosingColonAndBlanks)
{
    const struct {
        std::u16string_view description;
        std::u16string_view spoken;
    } cases[] = {
        {telemetry::ChannelTable[0].Description, u"OnBoard Voltage"},
        {telemetry::ChannelTable[3].Description, u"Charge current from solar battery"},
        {u" a: b : ", u"a: b "},
        {u"", u""},
        {u":", u""},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(telemetry::SpokenDescription(c.description) == c.spoken);
}
