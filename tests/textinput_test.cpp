// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"
#include "telemetry/textinput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how pasted text is made fit for a one-line box, in three layers:
// telemetry::SingleLineText deals with line breaks, CleanBoxText also with controls and direction
// overrides, and FitPaste cuts the cleaned result to a number of characters. Tables of pasted and
// expected text drive each layer, and single tests cover number parsing, the bounds, the message
// and lone surrogates. Case serves the first two layers; FitCase adds the room and whether a cut
// is reported.
struct Case {
    std::u16string pasted;
    std::u16string kept;
};

class SingleLineTextTest : public testing::TestWithParam<Case>
{
};

TEST_P(SingleLineTextTest, ConvertsLineBreaks)
{
    EXPECT_EQ(telemetry::SingleLineText(GetParam().pasted), GetParam().kept);
}

// Line breaks at the end vanish however many there are, while elsewhere, even at the start, each
// becomes one blank. CR LF counts as one break, so "1\r\n5" gets one blank; LF CR counts as two,
// so "1\n\r5" gets two. Tabs are left alone at this layer.
INSTANTIATE_TEST_SUITE_P(Pastes, SingleLineTextTest,
                         testing::Values(Case{u"120\n", u"120"}, Case{u"120\r\n", u"120"}, Case{u"120\r", u"120"},
                                         Case{u"120\r\n\r\n\n", u"120"}, Case{u"1\n5", u"1 5"},
                                         Case{u"1\r\n5", u"1 5"}, Case{u"1\r5", u"1 5"},
                                         Case{u"1\n\r5", u"1  5"}, Case{u"1\r\n\r\n5", u"1  5"},
                                         Case{u"\n120", u" 120"}, Case{u"12 0\t", u"12 0\t"},
                                         Case{u"\r\n", u""}, Case{u"", u""}, Case{u"\u0661\n\u0662", u"\u0661 \u0662"}));

TEST(SingleLineText, PastedNumbersReadAsTyped)
{
    // A CR used to end the number; as a blank it is ignored like the others.
    EXPECT_EQ(telemetry::ParseRawValue(telemetry::SingleLineText(u"1\r5")), 15.0);
    // The inner CR LF becomes a blank and the last one goes, giving "1 5", which parses as 15.
    EXPECT_EQ(telemetry::ParseRawValue(telemetry::SingleLineText(u"1\r\n5\r\n")), 15.0);
    EXPECT_EQ(telemetry::ParseRawValue(telemetry::SingleLineText(u"120\n")), 120.0);
}

class CleanBoxTextTest : public testing::TestWithParam<Case>
{
};

TEST_P(CleanBoxTextTest, KeepsOnlyWhatAReaderSees)
{
    EXPECT_EQ(telemetry::CleanBoxText(GetParam().pasted), GetParam().kept);
}

// Characters that separate, such as tab, vertical tab or U+2028, turn into a blank; other controls
// and the overrides go without a trace. In "120\n\x01" the LF is not last when line breaks are
// handled, so it becomes a blank that stays after \x01 is dropped. Some literals are split so that
// the escape does not swallow the 5 as one more digit, and the length 3 carries the text past its
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Controls, CleanBoxTextTest,
    testing::Values(Case{u"120\n", u"120"}, Case{u"1\r\n5", u"1 5"}, Case{u"1\v5", u"1 5"}, Case{u"1\f5", u"1 5"},
                    Case{u"1\u00855", u"1 5"}, Case{u"1\u20285", u"1 5"}, Case{u"1\u20295", u"1 5"},
                    Case{u"1\t5", u"1 5"}, Case{std::u16string(u"1\0" u"5", 3), u"15"},
                    Case{u"\x1B[2J120", u"[2J120"}, Case{u"1\x7F" u"5", u"15"}, Case{u"1\u009B5", u"15"},
                    Case{u"\u202E021", u"021"}, Case{u"\u202A1\u202B2\u202C3\u202D", u"123"},
                    Case{u"\u20661\u20672\u20683\u2069", u"123"},
                    // marks that Qt's own dates use stay
                    Case{u"\u200F12/21\u200E\u061C", u"\u200F12/21\u200E\u061C"},
                    // the single-line rule first: only CR and LF at the end go
                    Case{u"120\v", u"120 "}, Case{u"120\n\x01", u"120 "},
                    Case{u"\U0001E951\U0001E952\U0001E950", u"\U0001E951\U0001E952\U0001E950"}, Case{u"", u""}));

struct FitCase {
    std::u16string pasted;
    // Counted in characters, not UTF-16 units, and spent only on what cleaning leaves.
    std::size_t room;
    std::u16string kept;
    bool cut;
};

class FitPasteTest : public testing::TestWithParam<FitCase>
{
};

TEST_P(FitPasteTest, CutsAtACharacterBoundary)
{
    const telemetry::FittedPaste fitted = telemetry::FitPaste(GetParam().pasted, GetParam().room);
    EXPECT_EQ(fitted.Text, GetParam().kept);
    EXPECT_EQ(fitted.Cut, GetParam().cut);
}

// Cut tells of lost characters, not of cleaning: "1\x1B20" shrinks to "120" and fits a room of 3,
// while "120\r\n5" becomes "120 5" and loses two. With no room at all, "\n" still counts as uncut
// because nothing of it remains to lose.
INSTANTIATE_TEST_SUITE_P(
    Pastes, FitPasteTest,
    testing::Values(FitCase{u"120", 3, u"120", false}, FitCase{u"1205", 3, u"120", true},
                    FitCase{u"120\r\n", 3, u"120", false}, // the line break at the end is no character
                    FitCase{u"120\r\n5", 3, u"120", true}, FitCase{u"1\x1B" u"20", 3, u"120", false},
                    FitCase{u"\u202E120\u202C", 3, u"120", false},
                    // Adlam digits take two UTF-16 units each: never half of one
                    FitCase{u"\U0001E951\U0001E952\U0001E950", 2, u"\U0001E951\U0001E952", true},
                    FitCase{u"\U0001E951\U0001E952", 2, u"\U0001E951\U0001E952", false},
                    FitCase{u"5", 0, u"", true}, FitCase{u"\n", 0, u"", false}, FitCase{u"", 0, u"", false}));

TEST(FitPaste, TenMegabytesKeepTheBound)
{
    const std::u16string huge(10 * 1024 * 1024, u'1');
    const telemetry::FittedPaste fitted = telemetry::FitPaste(huge, telemetry::RawTextBound);
    EXPECT_EQ(fitted.Text, std::u16string(telemetry::RawTextBound, u'1'));
    EXPECT_TRUE(fitted.Cut);
    EXPECT_EQ(telemetry::CharacterCount(fitted.Text), 32u);
}

TEST(FitPaste, BoundsAndMessage)
{
    EXPECT_EQ(telemetry::RawTextBound, 32u);
    EXPECT_EQ(telemetry::DateTimeTextBound, 64u);
    EXPECT_EQ(telemetry::PasteCutMessage(telemetry::RawTextBound), u"Pasted text cut to 32 characters");
    EXPECT_EQ(telemetry::PasteCutMessage(telemetry::DateTimeTextBound), u"Pasted text cut to 64 characters");
    // \U takes exactly eight hex digits, so the last 2 is a character of its own: three characters
    // in four units.
    EXPECT_EQ(telemetry::CharacterCount(u"1\U0001E9512"), 3u);
    EXPECT_EQ(telemetry::CharacterCount(std::u16string(1, char16_t(0xD800))), 1u);
    // Halves of a pair standing alone go, and cannot meet once a control between them is gone.
    const std::u16string halves{char16_t(0xD83A), u'\x01', char16_t(0xDD51), u'5'};
    // Were the control removed first, D83A and DD51 would join into U+1E951, so the halves have to
    // be judged by their neighbours in the pasted text.
    EXPECT_EQ(telemetry::CleanBoxText(halves), u"5");
    EXPECT_TRUE(telemetry::IsCleanBoxText(u"\U0001E951\u200F12"));
    EXPECT_FALSE(telemetry::IsCleanBoxText(halves));
}

TEST(IsBoxCharacter, ControlsAndOverridesAreNot)
{
    // Tab and the line breaks are refused here too, although CleanBoxText puts a blank in their
    // place.
    for (char32_t c = 0; c < 0x20; ++c)
        EXPECT_FALSE(telemetry::IsBoxCharacter(c)) << unsigned(c);
    for (char32_t c = 0x7F; c <= 0x9F; ++c)
        EXPECT_FALSE(telemetry::IsBoxCharacter(c)) << unsigned(c);
    // Space, '~' and U+00A0 sit right beside the refused ranges and catch a limit that is off by
    // one.
    for (const char32_t c : {U' ', U'~', U'\u00A0', U'\u00B0', U'\u200E', U'\u200F', U'\u061C', U'\u2030'})
        EXPECT_TRUE(telemetry::IsBoxCharacter(c)) << unsigned(c);
}

} // namespace
