// SPDX-License-Identifier: GPL-3.0-or-later
#include "received/paste.h"
#include "received/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace received;

namespace {

/// Frames in short: "3: 120 77 [1?0] . 5 @2026-12-22T06:40:00Z" -- the line, the slots up to
/// the last one given (unread ones in brackets, absent ones as dots), the time; frames
/// separated by " | ".
std::string Describe(const std::vector<Frame> &frames)
{
    std::string text;
    for (const Frame &frame : frames) {
        if (!text.empty())
            text += " | ";
        text += std::to_string(frame.Line) + ":";
        // One past the last slot that is not absent. Gaps before it show as dots, so values in
        // slots 0 and 8 alone print seven dots between them.
        std::size_t last = 0;
        for (std::size_t i = 0; i < frame.Values.size(); ++i) {
            if (frame.Values[i].State != SlotState::Absent)
                last = i + 1;
        }
        for (std::size_t i = 0; i < last; ++i) {
            const Slot &slot = frame.Values[i];
            text += ' ';
            text += slot.State == SlotState::Read     ? slot.Text
                    : slot.State == SlotState::Unread ? "[" + slot.Text + "]"
                                                      : std::string(".");
        }
        if (frame.Received)
            text += " @" + IsoTime(*frame.Received);
    }
    return text;
}

// The text is a std::string rather than a pointer because one row holds a NUL byte, which it
// passes with an explicit length.
struct Case {
    const char *name;
    std::string text;
    std::string frames;
};

const std::string Full = "120 77 96 150 20 30 25 26 27 28 1 2 3 4 5 6";
// Describe puts a space before each slot, so this begins with one and can follow "1:" directly.
const std::string FullRead = " 120 77 96 150 20 30 25 26 27 28 1 2 3 4 5 6";

// Pins down what counts as a frame. After RS30 a single number is enough and cut letters stand for
// digits; without a marker or a channel name it takes four numbers, unread ones included. A frame
// ends at its sixteenth slot, at the end of the line, at the next marker, or when a channel is
// given a second time.
TEST(ReadFrames, Table)
{
    // In a marked frame T and O read as 0, A as 1, U as 2, V as 3, E as 5, B and G as 7, D as 8
    // and N as 9, so OVBGD is 03778. A channel name moves the place to fill: after MRXB 5 the next
    // number opens a new frame at US. Stamps with an offset are turned to UTC, which may change
    // the date: 02:10 at +03:00 on 1 January is 23:10 on 31 December. Their fractions are dropped.
    const Case cases[] = {
        {"plain sixteen", Full, "1:" + FullRead},
        {"marked sixteen", "RS30 " + Full + " RS30", "1:" + FullRead},
        {"markers in any case, repeated", "rs30 Rs30 RS30 120 77", "1: 120 77"},
        {"marker ends the frame before it", "RS30 120 77 RS30 121 78", "1: 120 77 | 1: 121 78"},
        {"marker with no number makes none", "RS30 RS30", ""},
        {"sixteen numbers end a frame", Full + " 9 8 7 6", "1:" + FullRead + " | 1: 9 8 7 6"},
        {"the end of the line ends a frame", "120 77 96 150\n20 30 25 26", "1: 120 77 96 150 | 2: 20 30 25 26"},
        {"separators", "120/77,96;150=20:30\t25  26", "1: 120 77 96 150 20 30 25 26"},
        {"cut numbers in a marked frame", "RS30 1TT NN TTT AUT 4E6 OVBGD", "1: 100 99 000 120 456 03778"},
        {"cut letters in either case", "RS30 1tt nn", "1: 100 99"},
        {"cut numbers outside a marked frame are no numbers", "1TT NN 120 77 96 150", "1: 120 77 96 150"},
        {"unread digits in every form", "RS30 120 1?0 x X _ ?_ 1x 2_", "1: 120 [1?0] [x] [X] [_] [?_] [1x] [2_]"},
        {"unread digits count without a marker", "120 1?0 96 150", "1: 120 [1?0] 96 150"},
        {"unread with cut letters inside a marked frame", "RS30 1T?", "1: [1T?]"},
        {"names in any order and form", "IBS 77 US=120 TAB18", "1: 120 77 . . . . . . . 18"},
        {"names either case", "us 120 Ibs=77", "1: 120 77"},
        {"a name places the numbers after it", "TTXA 25 26 27", "1: . . . . . . 25 26 27"},
        {"longest name first", "USUN120 ISUN 5", "1: . . 120 5"},
        {"a name is no cut number", "RS30 TAB 18", "1: . . . . . . . . . 18"},
        {"a name before a word gives nothing", "US is 120", ""},
        {"named unread", "TTXA 1?0 TTXB1?1", "1: . . . . . . [1?0] [1?1]"},
        {"a channel given twice begins the next frame", "US 120 IBS 77 US 121 IBS 78", "1: 120 77 | 1: 121 78"},
        {"named values after MRXB start again", "MRXB 5 6 7 8 9", "1: . . . . . . . . . . . . . . . 5 | 1: 6 7 8 9"},
        {"no frame in plain CW", "CQ DE UA3XYZ 599", ""},
        {"fewer than four unmarked numbers", "120 77 96", ""},
        {"words between numbers are skipped", "RS30 120 QRM 77", "1: 120 77"},
        {"decimals and signs are no numbers", "12.5 -1 +3 120 77 96 150", "1: 120 77 96 150"},
        {"fldigi log line", "RX 435315000 : CW (2026-12-22 06:40Z): RS30 120 77 96 150",
         "1: 120 77 96 150 @2026-12-22T06:40:00Z"},
        {"older fldigi log line", "RX (2008-12-30 11:37Z): RS30 120 77", "1: 120 77 @2008-12-30T11:37:00Z"},
        {"fldigi stamp with its mode", "RX 145825000 : CW-USB (2026-12-22 06:40Z): 1 2 3 4",
         "1: 1 2 3 4 @2026-12-22T06:40:00Z"},
        {"ISO 8601 stamp", "2026-12-22T06:40:12Z RS30 120 77", "1: 120 77 @2026-12-22T06:40:12Z"},
        {"ISO 8601 stamp with an offset, to UTC", "2027-01-01T02:10:00+03:00 RS30 120",
         "1: 120 @2026-12-31T23:10:00Z"},
        {"ISO 8601 stamp with a fraction and a negative offset", "2026-12-22T23:40:12.5-0130 1 2 3 4",
         "1: 1 2 3 4 @2026-12-23T01:10:12Z"},
        {"a stamp without a zone gives no time but no numbers", "2026-12-22T06:40 RS30 120", "1: 120"},
        {"an impossible date is a stamp without a time", "2026-02-30T06:40:12Z 1 2 3 4", "1: 1 2 3 4"},
        {"an impossible fldigi date", "RX (2026-13-01 06:40Z): RS30 1", "1: 1"},
        {"TX lines skipped", "TX 435315000 : CW (2026-12-22 06:40Z): RS30 120 77", ""},
        {"logging lines skipped", "--- Logging started at Tue Dec 22 06:39:58 2026 UTC ---\n1 2 3 4", "2: 1 2 3 4"},
        {"two frames on two lines with their times",
         "RX 435315000 : CW (2026-12-22 06:40Z): RS30 120 77\n"
         "TX 435315000 : CW (2026-12-22 06:41Z): RS30 1 2\n"
         "RX 435315000 : CW (2026-12-22 06:42Z): RS30 121 78\r\n",
         "1: 120 77 @2026-12-22T06:40:00Z | 3: 121 78 @2026-12-22T06:42:00Z"},
        {"a stamp holds for its own line only", "RX (2026-12-22 06:40Z): RS30 1\nRS30 2", "1: 1 @2026-12-22T06:40:00Z | 2: 2"},
        {"NUL makes a line no text", std::string("RS30 120 77\0 96", 15) + "\nRS30 5", "2: 5"},
        {"invalid UTF-8 makes a line no text", "RS30 120 \xC3\x28 77\nRS30 \xE2\x82\xAC 5", "2: 5"},
        {"control characters make a line no text", "RS30 120 \x1b[0m 77", ""},
        {"empty text", "", ""},
    };
    // Comparing the described text covers line, slots and time at once. Lines that give no frame
    // still count, so a frame after a skipped line reports 2.
    for (const Case &c : cases)
        EXPECT_EQ(Describe(ReadFrames(c.text)), c.frames) << c.name;
}

TEST(ReadFrames, SixteenBitTextReadsAsItsUtf8)
{
    EXPECT_EQ(Describe(ReadFrames(std::u16string(u"RS30 1TT \u00B0 NN"))), "1: 100 99");
    EXPECT_EQ(Describe(ReadFrames(std::u16string(u"RS30 1 \xD800 2"))), "1: 1 2"); // half a pair is U+FFFD
}

TEST(ReadFrames, BinaryJunkGivesNoFrames)
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(17);
    std::string junk(1 << 16, '\0');
    for (char &c : junk)
        c = static_cast<char>(random());
    EXPECT_TRUE(ReadFrames(junk).empty());
}

TEST(ReadFrames, AFrameKeepsItsMarkAndCount)
{
    // Three lines, three kinds of frame: marked with two numbers, named with one, and sixteen bare
    // numbers that carry neither flag.
    const std::vector<Frame> frames = ReadFrames(std::string("RS30 1 2\nUS 5\n") + Full);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].Marked);
    EXPECT_EQ(frames[0].NumberCount, 2u);
    EXPECT_TRUE(frames[1].Named);
    EXPECT_FALSE(frames[2].Marked || frames[2].Named);
    EXPECT_EQ(frames[2].NumberCount, 16u);
}

TEST(ReceivedText, TimeOffsetOrNothing)
{
    Frame frame;
    EXPECT_EQ(ReceivedText(frame), "");
    // 65.25 s is one minute and 5.25 s, which is rounded to 5.3 here.
    frame.Offset = 65.25;
    EXPECT_EQ(ReceivedText(frame), "+00:01:05.3");
    // The offset is still set, so this shows that a known time takes precedence over it.
    frame.Received = UtcTime{2026, 12, 22, 6, 40, 12};
    EXPECT_EQ(ReceivedText(frame), "2026-12-22T06:40:12Z");
    // Hours run on past a day instead of wrapping: 25 hours stay +25.
    EXPECT_EQ(OffsetText(3600 * 25 + 0.04), "+25:00:00.0");
}

TEST(RawLine, QuestionMarksForUnreadAndAbsent)
{
    // The line has sixteen fields whatever was received, and a question mark does not tell an
    // unread slot from an absent one. With at, a text that gave no frame would throw instead of
    // reading past the end.
    EXPECT_EQ(RawLine(ReadFrames(std::string("RS30 120 1?0 96")).at(0)), "120 ? 96 ? ? ? ? ? ? ? ? ? ? ? ? ?");
}

// Writes a plan as one word for each box: a dash leaves the box alone, () empties it, brackets
// hold an unread text, and anything else is filled in. No plan at all means that the paste goes
// into the one box as ordinary text.
std::string Plan(std::string_view text, std::size_t box)
{
    const std::optional<PastePlan> plan = PlanPaste(text, box);
    if (!plan)
        return "single line";
    std::string described;
    for (std::size_t i = 0; i < plan->Channels.size(); ++i) {
        const std::optional<Slot> &slot = plan->Channels[i];
        described += i > 0 ? " " : "";
        described += !slot                                 ? "-"
                     : slot->State == SlotState::Read      ? slot->Text
                     : slot->State == SlotState::Unread    ? "[" + slot->Text + "]"
                                                           : std::string("()");
    }
    return described;
}

// The box matters for unmarked frames with fewer than sixteen numbers, which fill from there
// onward: 1 2 0 5 into box 5 goes to boxes 5 to 8. Sixteen numbers, a marked frame and named
// values have places of their own. Named values leave the other boxes alone, while a marked frame
// empties those it has nothing for. Of several frames the last is taken.
TEST(PlanPaste, Table)
{
    struct PasteCase {
        const char *name;
        std::string text;
        std::size_t box;
        std::string plan;
    };
    const PasteCase cases[] = {
        {"one number pastes as a single line", "120", 3, "single line"},
        {"three numbers paste as a single line", "1 2 0", 0, "single line"},
        {"a comma number pastes as a single line", "1,5", 0, "single line"},
        {"a marker with nothing after it pastes as a single line", "RS30", 0, "single line"},
        {"four numbers fill from the box onward", "1 2 0 5", 5, "- - - - - 1 2 0 5 - - - - - - -"},
        {"never past MRXB", "1 2 3 4 5 6", 13, "- - - - - - - - - - - - - 1 2 3"},
        {"sixteen numbers fill US to MRXB wherever pasted", Full, 9,
         "120 77 96 150 20 30 25 26 27 28 1 2 3 4 5 6"},
        {"a marked frame fills US to MRXB and empties the rest", "RS30 120 1?0", 7,
         "120 [1?0] () () () () () () () () () () () () () ()"},
        {"named values go to their channels", "TAB 18 US 120", 4, "120 - - - - - - - - 18 - - - - - -"},
        {"the last frame of several", "RS30 1\nRS30 2", 0, "2 () () () () () () () () () () () () () () ()"},
    };
    for (const PasteCase &c : cases)
        EXPECT_EQ(Plan(c.text, c.box), c.plan) << c.name;
}

TEST(PlanPaste, SixteenBitTextAsItsUtf8)
{
    // The window's text: a quick look turns away what cannot hold a frame before reading it.
    const std::string cases[] = {"120", "1 2 0", "1\n2\n0", "1 2 0 5", "1?0 2 3", "1?0 2 3 4", "RS30 120", "US120",
                                 "x", "\xC2\xA0 1 2", "2026-12-22T06:40:12Z 1 2 3 4", std::string(100000, '7'),
                                 std::string(100000, '7') + " 1 2 3", Full};
    for (const std::string &text : cases) {
        std::u16string wide;
        std::size_t at = 0;
        while (at < text.size()) {
            // Where char is signed the byte C2 would be negative and the comparison below would
            // fail, so it is made unsigned first.
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == 0xC2) { // the one two-byte character above
                // After the lead byte C2 the second byte equals the code point: C2 A0 is U+00A0.
                // This holds for no other lead byte.
                wide += static_cast<char16_t>(static_cast<unsigned char>(text[at + 1]));
                at += 2;
            } else {
                wide += static_cast<char16_t>(c);
                ++at;
            }
        }
        // Both overloads have to agree on the whole plan, or on there being none. The message is
        // cut to 40 characters because two of the texts hold 100000 digits.
        for (const std::size_t box : {0u, 7u})
            EXPECT_EQ(PlanPaste(std::u16string_view(wide), box), PlanPaste(std::string_view(text), box))
                << text.substr(0, 40);
    }
}

TEST(PlanPaste, CountsWhatIsLeftOutAndFindsTheFirstBoxToType)
{
    const std::optional<PastePlan> plan = PlanPaste(std::string_view("1 2 3 4 5 6"), 13);
    ASSERT_TRUE(plan);
    // Boxes 13, 14 and 15 take 1, 2 and 3; the other three numbers have no box left.
    EXPECT_EQ(plan->LeftOut, 3u);
    EXPECT_FALSE(FirstEmptied(*plan));
    const std::optional<PastePlan> marked = PlanPaste(std::u16string_view(u"RS30 1 2 3 4 5 6 1?0 8"), 0);
    ASSERT_TRUE(marked);
    // The seventh value, 1?0, is unread and lands in box 6. Boxes 8 to 15 are emptied too, but the
    // lowest one is wanted.
    EXPECT_EQ(FirstEmptied(*marked), 6u);
}

TEST(PlanFrame, EachFrameAsThePasteOfItsLineAlone)
{
    const std::vector<std::string> lines = {"RS30 120 1?0", "1 2 0 5", "TAB 18 US 120"};
    const std::string text = lines[0] + "\n" + lines[1] + "\n" + lines[2];
    const std::vector<Frame> frames = ReadFrames(text);
    // The loop below pairs frames and lines by index, which needs exactly one frame from each
    // line.
    ASSERT_EQ(frames.size(), lines.size());
    // Box 14 makes the unmarked line overflow, so what is left out has to agree as well.
    for (const std::size_t box : {0u, 5u, 14u}) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const PastePlan planned = PlanFrame(frames[i], box);
            EXPECT_EQ(planned, *PlanPaste(std::string_view(lines[i]), box)) << lines[i] << " into box " << box;
        }
    }
    PastePlan last = PlanFrame(frames.back(), 3);
    // PlanFrame sees a single frame and cannot know how many the text held, so the count is set by
    // hand before the plans are compared.
    last.FrameCount = frames.size();
    EXPECT_EQ(*PlanPaste(std::string_view(text), 3), last);
}

TEST(PasteMessage, Table)
{
    struct MessageCase {
        std::string text;
        std::size_t box;
        std::string message;
    };
    // Filled counts what was read: sixteen values with one unread make 15, and with two unread and
    // one absent 13. Absent channels are reported for a marked frame, but not for US 120, whose
    // plan leaves the other boxes alone. Numbers past MRXB come last: five from box 12 fill four
    // and leave one.
    const MessageCase cases[] = {
        {"RS30 120 77 96 150 20 30 1?0 26 27 28 1 2 3 4 5 6", 0, "Filled 15 channels. TTXA not read (copied as 1?0)."},
        {Full, 0, "Filled 16 channels."},
        {"US 120", 3, "Filled 1 channel."},
        {"RS30 120 x 96 150 20 30 25 26 27 28 1 2 3 4 ?_", 0,
         "Filled 13 channels. IBS not read (copied as x) and MRXA not read (copied as ?_). MRXB not received."},
        {"RS30 1 2 3 4 5 6 7 8 9 10 11 12 13", 0, "Filled 13 channels. SMB, MRXA and MRXB not received."},
        {"1 2 3 4 5", 14, "Filled 2 channels. 3 numbers past MRXB left out."},
        {"1 2 3 4 5 6", 12, "Filled 4 channels. 2 numbers past MRXB left out."},
        {"1 2 3 4 5", 12, "Filled 4 channels. 1 number past MRXB left out."},
    };
    for (const MessageCase &c : cases) {
        const std::optional<PastePlan> plan = PlanPaste(c.text, c.box);
        ASSERT_TRUE(plan) << c.text;
        EXPECT_EQ(PasteMessage(*plan), c.message) << c.text;
    }
}

TEST(ChannelByMnemonic, AnyCaseWholeNamesOnly)
{
    EXPECT_EQ(ChannelByMnemonic("us"), 0u);
    EXPECT_EQ(ChannelByMnemonic("MRXB"), 15u);
    // USU begins with US and is itself the beginning of USUN, so a match by prefix in either
    // direction would show here.
    EXPECT_FALSE(ChannelByMnemonic("USU"));
}

} // namespace
