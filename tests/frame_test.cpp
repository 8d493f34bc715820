// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame/observation.h"
#include "report/report.h"

#include "coretest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using frame::Observation;

using coretest::ReadBytes;
using coretest::Wide;

namespace {

/// Types a text into a raw box one character at a time, as the window sees it.
void Type(Observation &observation, std::size_t channel, std::string_view text, std::u16string_view separator)
{
    // Passes the whole text so far on each step: "150" arrives as "1", "15" and "150", so the
    // partial values are decoded too. The cast suits ASCII, and an empty text makes no call at
    // all.
    std::u16string typed;
    for (const char c : text) {
        typed.push_back(static_cast<char16_t>(c));
        frame::SetRawText(observation, channel, typed, separator);
    }
}

// Runs the full saving path, from observation to snapshot to text to encoded bytes, so the
// fixtures also pin encoding and line ends.
std::string SavedBytes(const Observation &observation)
{
    return report::EncodeReport(report::ReportText(frame::ReportSnapshotOf(observation)));
}

TEST(Observation, AtStartShowsTheInitialTextOnGreyAndSavesTheFixture)
{
    // Date and time are handed in as ready text, which keeps the saved bytes independent of the
    // clock.
    const Observation observation = frame::NewObservation(u"12/21/2026", u"11:03:38 PM");
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        EXPECT_TRUE(observation.Raw[i].empty());
        // The "0" on screen is only a placeholder: no reading stands behind it, and grey sets it
        // apart from a decoded zero.
        EXPECT_FALSE(observation.Readings[i]);
        EXPECT_EQ(observation.Shown[i], (telemetry::DecodedValue{u"0", telemetry::PanelGrey}));
    }
    EXPECT_EQ(SavedBytes(observation), ReadBytes(KAVRIN_FIXTURES "/report_at_start.txt"));
}

TEST(Observation, MixedValuesInGermanSaveTheFixture)
{
    Observation observation = frame::NewObservation(u"21.12.2026", u"23:03:38");
    // One raw text per channel, in channel order. Blanks at index 2 and the empty text at index 8
    // are different cases: blanks decode to 0, while an empty box yields no reading.
    const char *raws[16] = {"120", "1234", "   ", "5", "15", "0", "25", "30", "", "18", "1", "2", "3", "4", "5", "255"};
    for (std::size_t i = 0; i < 16; ++i)
        frame::SetRawText(observation, i, Wide(raws[i]), u",");
    // Must follow the loop, which first decodes "5" to 50; emptying a box that never held a value
    // would leave the grey "0".
    frame::SetRawText(observation, 3, u"", u","); // keeps its decoded 50
    EXPECT_EQ(observation.Shown[3], (telemetry::DecodedValue{u"50", telemetry::InRangeColour}));
    EXPECT_FALSE(observation.Readings[3]);
    EXPECT_EQ(SavedBytes(observation), ReadBytes(KAVRIN_FIXTURES "/report_mixed.txt"));
}

TEST(Observation, EmptiedBoxKeepsItsLastValueAndColourOnScreenAndInTheReport)
{
    Observation observation = frame::NewObservation(u"d", u"t");
    Type(observation, 0, "150", u".");
    EXPECT_EQ(observation.Shown[0], (telemetry::DecodedValue{u"13.05", telemetry::InRangeColour}));
    frame::SetRawText(observation, 0, u"", u".");
    // Editing a second channel after the first was emptied shows that an update elsewhere does not
    // reset the retained value.
    Type(observation, 1, "200", u".");
    EXPECT_EQ(observation.Shown[0], (telemetry::DecodedValue{u"13.05", telemetry::InRangeColour}));
    EXPECT_EQ(observation.Shown[1], (telemetry::DecodedValue{u"4", telemetry::OutOfRangeColour}));
    const report::ReportSnapshot snapshot = frame::ReportSnapshotOf(observation);
    // Raw and decoded may disagree in a snapshot: the raw text follows the box, the decoded text
    // follows the screen.
    EXPECT_EQ(snapshot.Channels[0].Raw, u"");
    EXPECT_EQ(snapshot.Channels[0].Decoded, u"13.05");
}

/// Each step's shown texts equal what DecodeAllChannels gives for the boxes at that moment.
TEST(Observation, DecodesAsTheWindowDoesInEveryDecimalSeparator)
{
    struct Case {
        std::u16string_view separator;
        std::string_view raw;
        std::u16string_view shown;
        telemetry::Rgb colour;
    };
    // Channel 0 multiplies by 0.087, so 120 gives 10.44. The separator shapes the output only:
    // "1,5" counts as 1 and gives 0,087 even where the comma is the decimal mark. Letters and
    // blanks decode to an out-of-range 0 instead of leaving the box grey.
    const Case cases[] = {
        {u".", "120", u"10.44", telemetry::InRangeColour},
        {u",", "120", u"10,44", telemetry::InRangeColour},
        {u"\u066B", "120", u"10\u066B44", telemetry::InRangeColour},
        {u",", "1,5", u"0,087", telemetry::OutOfRangeColour},
        {u".", "abc", u"0", telemetry::OutOfRangeColour},
        {u".", "   ", u"0", telemetry::OutOfRangeColour},
    };
    for (const Case &c : cases) {
        // A fresh observation for each case, since a value retained from the previous one could
        // hide a failed decode.
        Observation observation = frame::NewObservation(u"", u"");
        Type(observation, 0, c.raw, c.separator);
        EXPECT_EQ(observation.Shown[0].Text, c.shown) << c.raw;
        EXPECT_EQ(observation.Shown[0].Colour, c.colour) << c.raw;
        // Readings mirror the current boxes and retain nothing, which is why they can be compared
        // with a complete decode from scratch.
        EXPECT_EQ(observation.Readings, telemetry::DecodeAllChannels(observation.Raw, c.separator));
    }
}

TEST(Observation, SnapshotCarriesTheTablesCaptionsAndUnitsOnlyWhereAChannelHasOne)
{
    const report::ReportSnapshot snapshot = frame::ReportSnapshotOf(frame::NewObservation(u"D", u"T"));
    EXPECT_EQ(snapshot.Date, u"D");
    EXPECT_EQ(snapshot.Time, u"T");
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        EXPECT_EQ(snapshot.Channels[i].Mnemonic, telemetry::ChannelTable[i].Mnemonic);
        EXPECT_EQ(snapshot.Channels[i].Description, telemetry::ChannelTable[i].Description);
        // A channel without a unit carries an empty text in the snapshot, so the report needs no
        // optional.
        EXPECT_EQ(snapshot.Channels[i].Unit, telemetry::ChannelTable[i].Unit.value_or(u""));
    }
}

TEST(Observation, APasteFillsEmptiesAndKeepsBoxesAsItsPlanSays)
{
    Observation observation = frame::NewObservation(u"", u"");
    // The three filled boxes lie before, at the start of and after the pasted range of channels 6
    // to 9.
    frame::SetRawText(observation, 0, u"150", u".");
    frame::SetRawText(observation, 6, u"25", u".");
    frame::SetRawText(observation, 15, u"7", u".");
    // Four unmarked numbers pasted into TTXA: TTXA to TAB filled, US and MRXB kept.
    frame::ApplyPaste(observation, *received::PlanPaste(std::string_view("30 31 1?2 33"), 6), u".");
    EXPECT_EQ(observation.Raw[0], u"150");
    EXPECT_EQ(observation.Raw[6], u"30");
    EXPECT_EQ(observation.Raw[7], u"31");
    // The unreadable "1?2" still uses up its place, emptying channel 8, so "33" lands in channel 9
    // instead of moving up.
    EXPECT_EQ(observation.Raw[8], u"");
    EXPECT_EQ(observation.Raw[9], u"33");
    EXPECT_EQ(observation.Raw[15], u"7");
    // The unread channel keeps showing its last value, as an emptied box does.
    EXPECT_EQ(observation.Shown[8].Text, u"0");
    EXPECT_EQ(observation.Shown[6].Text, u"30");
    // A marked frame empties every channel it did not receive.
    frame::ApplyPaste(observation, *received::PlanPaste(std::string_view("RS30 120"), 3), u".");
    // The marker overrides the box pasted into: although the paste starts at channel 3, "120" goes
    // to channel 0.
    EXPECT_EQ(observation.Raw[0], u"120");
    for (std::size_t i = 1; i < telemetry::ChannelCount; ++i)
        EXPECT_EQ(observation.Raw[i], u"") << i;
    // Emptying by paste follows the same rule as emptying by hand: the raw "7" is gone, but its
    // decoded value stays on screen.
    EXPECT_EQ(observation.Shown[15].Text, u"7");
}

} // namespace
