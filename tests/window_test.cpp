// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/channeltable.h"
#include "telemetry/decoding.h"
#include "window/captions.h"
#include "window/focusorder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using ui::FocusControl;
using ui::FocusStop;
using ui::Form1FocusOrder;

// A stop that is not in the order gets the order's size, one past the last position, rather than
// an error.
std::ptrdiff_t Position(FocusStop stop)
{
    return std::find(Form1FocusOrder.begin(), Form1FocusOrder.end(), stop) - Form1FocusOrder.begin();
}

TEST(FocusOrder, StartsWithTimeDateExitThenDecodedBoxesFromTheLast)
{
    EXPECT_EQ(Form1FocusOrder[0], (FocusStop{FocusControl::Text3, 1}));
    EXPECT_EQ(Form1FocusOrder[1], (FocusStop{FocusControl::Text3, 0}));
    EXPECT_EQ(Form1FocusOrder[2], (FocusStop{FocusControl::CommandExit, 0}));
    // The sixteen decoded boxes take positions 3 to 18 in falling order, box i at 18 - i.
    EXPECT_EQ(Form1FocusOrder[3], (FocusStop{FocusControl::Text2, 15}));
    EXPECT_EQ(Form1FocusOrder[18], (FocusStop{FocusControl::Text2, 0}));
}

TEST(FocusOrder, RawBoxesFollowOneAnotherAndSaveComesAfterTheLast)
{
    // Starts at 1, since i - 1 would wrap round for an unsigned 0.
    for (std::size_t i = 1; i < telemetry::ChannelCount; ++i)
        EXPECT_EQ(Position({FocusControl::Text1, i}), Position({FocusControl::Text1, i - 1}) + 1) << i;
    EXPECT_EQ(Position({FocusControl::Command1, 0}), Position({FocusControl::Text1, 15}) + 1);
    // If raw box 15 stood last and Command1 were missing, the comparison above would still hold,
    // because Position would give the order's size. Asking for the last stop itself rules that
    // out.
    EXPECT_EQ(Form1FocusOrder.back(), (FocusStop{FocusControl::Command1, 0}));
}

TEST(FocusOrder, EveryControlOnce)
{
    for (const FocusStop stop : Form1FocusOrder)
        EXPECT_EQ(std::count(Form1FocusOrder.begin(), Form1FocusOrder.end(), stop), 1);
}

TEST(WindowRules, SavedWordsAndInitialDecodedText)
{
    EXPECT_EQ(ui::captions::SavedMessage("/home/listener/kavrin_telem.txt"), "Saved /home/listener/kavrin_telem.txt");
    EXPECT_EQ(telemetry::InitialDecodedText, u"0");
}

TEST(WindowRules, ChannelsWithAUnitAreTheTablesFirstTen)
{
    // The number is pinned as a literal, then HasUnit is held against the table for every channel,
    // those without a unit included.
    EXPECT_EQ(telemetry::UnitChannelCount, 10u);
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        EXPECT_EQ(telemetry::HasUnit(i), telemetry::ChannelTable[i].Unit.has_value()) << i;
}

} // namespace
