// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/channeltable.h"

#include "received/reader.h"
#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using telemetry::ChannelTable;

// Holds the channel table to a second copy of its values and to the rules that its rows must
// share. The first test compares the rows one by one; later ones check text lengths, units by kind
// of reading, whole raw limits within a byte and unique mnemonics. Two tests go beyond the table:
// one reads mnemonics back through received::ChannelByMnemonic, the other builds a report whose
// lines must follow the table. A channel is known by its index, so moving a row breaks several
// tests.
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
    // The loop indexes expected, which has 16 rows, by the table's size; a longer table would read
    // past its end.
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
        // "Temperature of the Navigation Unit:" has exactly 35 characters, so the limit is already
        // reached.
        EXPECT_LE(channel.Description.size(), 35u);
    }
    // Channel 3 ends in a blank where the other descriptions end in a colon: 33 characters of text
    // and the blank make 34.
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
    // The third case fixes the order: the outer blanks go first, then one closing colon, so " a: b
    // : " becomes "a: b :" and then "a: b ". The inner colon and the blank before the closing one
    // stay.
    for (const auto &c : cases)
        EXPECT_TRUE(telemetry::SpokenDescription(c.description) == c.spoken);
}

namespace {

/// The unit a channel's kind of reading needs, known from its description.
std::optional<std::u16string_view> UnitOfKind(std::u16string_view description)
{
    const auto says = [description](std::u16string_view word) {
        return description.find(word) != std::u16string_view::npos;
    };
    if (says(u"Voltage"))
        return u"V";
    // Without its first letter the word matches both "OnBoard Current" and "Charge current".
    if (says(u"urrent"))
        return u"mA";
    if (says(u"Temperature"))
        return u"\u00B0C";
    return std::nullopt;
}

// Keeps one byte per UTF-16 unit, so positions and lengths in the result match those in the
// source. The degree sign becomes the single byte B0, which is not ASCII, but comparisons hold as
// long as both sides pass through here.
std::string Ascii(std::u16string_view text)
{
    std::string ascii;
    for (const char16_t c : text)
        ascii.push_back(static_cast<char>(c));
    return ascii;
}

} // namespace

TEST(ChannelTable, EachKindOfReadingHasItsUnit)
{
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &channel = ChannelTable[i];
        EXPECT_EQ(channel.Unit, UnitOfKind(channel.Description));
        // Mode codes are read as they are: no unit, no scale.
        if (channel.Description.find(u"ode") != std::u16string_view::npos) {
            EXPECT_FALSE(channel.Unit);
            EXPECT_FALSE(channel.Scale);
        }
    }
}

TEST(ChannelTable, ScalesArePositiveAndGoWithAUnit)
{
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        SCOPED_TRACE(i);
        // Temperatures have a unit but no scale, so the rule runs one way only: a scale calls for
        // a unit.
        if (!ChannelTable[i].Scale)
            continue;
        EXPECT_GT(*ChannelTable[i].Scale, 0.0);
        EXPECT_TRUE(ChannelTable[i].Unit) << "a scaled reading without a unit";
    }
}

TEST(ChannelTable, RangesAreOrderedWholeRawBytes)
{
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &channel = ChannelTable[i];
        EXPECT_LE(0.0, channel.RawMin);
        EXPECT_LT(channel.RawMin, channel.RawMax);
        EXPECT_LE(channel.RawMax, 255.0);
        // The cast drops any fraction, so a limit of 10.5 would be compared with 10 and fail.
        EXPECT_EQ(channel.RawMin, static_cast<int>(channel.RawMin));
        EXPECT_EQ(channel.RawMax, static_cast<int>(channel.RawMax));
    }
}

TEST(ChannelTable, UnitChannelsComeFirstAndEndAtTheUnitCount)
{
    // The report writes a unit on the first ten decoded lines.
    EXPECT_EQ(telemetry::UnitChannelCount, 10u);
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        SCOPED_TRACE(i);
        // Comparing the two truth values checks both directions: channels 0 to 9 must have a unit
        // and 10 to 15 must not.
        EXPECT_EQ(ChannelTable[i].Unit.has_value(), i < telemetry::UnitChannelCount);
        EXPECT_EQ(telemetry::HasUnit(i), i < telemetry::UnitChannelCount);
    }
}

TEST(ChannelTable, MnemonicsAreUniqueAndReadBackToTheirChannel)
{
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string mnemonic = Ascii(ChannelTable[i].Mnemonic);
        for (const char c : mnemonic)
            EXPECT_TRUE(c >= 'A' && c <= 'Z') << mnemonic;
        for (std::size_t j = i + 1; j < ChannelTable.size(); ++j)
            EXPECT_FALSE(ChannelTable[i].Mnemonic == ChannelTable[j].Mnemonic) << mnemonic;
        EXPECT_EQ(received::ChannelByMnemonic(mnemonic), i);
        std::string lower = mnemonic;
        for (char &c : lower)
            c = static_cast<char>(c - 'A' + 'a');
        EXPECT_EQ(received::ChannelByMnemonic(lower), i);
    }
}

TEST(ChannelTable, ReportListsTheChannelsInTableOrder)
{
    report::ReportSnapshot snapshot{u"22.12.2026", u"09:00:00", {}};
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        auto &channel = snapshot.Channels[i];
        channel.Mnemonic = ChannelTable[i].Mnemonic;
        // Each channel gets its own letter, a to p, as raw text, and d plus that letter as decoded
        // text, so swapped channels show.
        channel.Raw = std::u16string(1, static_cast<char16_t>(u'a' + i));
        channel.Description = ChannelTable[i].Description;
        channel.Decoded = u"d" + channel.Raw;
        channel.Unit = ChannelTable[i].Unit.value_or(u"");
    }
    const std::string text = Ascii(report::ReportText(snapshot));
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 24u);

    // Raw items on lines 4 to 6, in channel order; decoded lines from line 8, a blank after eight.
    const std::string rawLines = lines[3] + lines[4] + lines[5];
    std::size_t at = 0;
    for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string item = Ascii(report::PadRight(ChannelTable[i].Mnemonic, 4)) + " " +
                                 static_cast<char>('a' + i);
        // The search starts behind the previous item, so an item that comes too early in the
        // report is not found. The first item is "US", padded to four, a blank and "a".
        const std::size_t found = rawLines.find(item, at);
        ASSERT_NE(found, std::string::npos) << rawLines;
        at = found + item.size();

        // Channel 0 is at index 7 and channel 7 at 14; the blank line at 15 moves channel 8 to 16
        // and channel 15 to 23, the last of the 24.
        const std::string &line = lines[7 + i + (i >= 8 ? 1 : 0)];
        EXPECT_EQ(line.rfind(Ascii(ChannelTable[i].Description), 0), 0u) << line;
        const std::string decoded = std::string("d") + static_cast<char>('a' + i);
        const std::string ending = telemetry::HasUnit(i) ? decoded + " " + Ascii(*ChannelTable[i].Unit) : decoded;
        // The min keeps a line shorter than the ending from wrapping the unsigned subtraction,
        // which would make substr throw; such a line just fails the comparison.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ending.size())), ending) << line;
    }
    EXPECT_EQ(lines[15], "");
}
