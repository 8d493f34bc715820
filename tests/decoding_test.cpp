// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>

using namespace telemetry;

namespace {

// Checks the path of a raw text from number parsing through scaling and range colouring to the
// shown text and the one-line summaries. The channel tests go through DecodeOne, which fills a
// single box, and ExpectDecoded, which runs a table of such cases; the parser, the formatter and
// the summaries are also called directly with tables of their own. Narrow cuts each UTF-16 unit
// down to a char, so it gives readable text for ASCII alone, which is what the formatted numbers
// consist of. The tests share no state, so their order does not matter.
std::string Narrow(std::u16string_view text)
{
    return {text.begin(), text.end()};
}

/// Decodes one raw text on one channel with every other box empty.
DecodedValue DecodeOne(std::size_t channel, std::u16string_view raw, std::u16string_view separator = u".")
{
    RawTexts texts;
    texts[channel] = raw;
    const Readings readings = DecodeAllChannels(texts, separator);
    // A missing reading is recorded here without stopping the test. The value_or below then hands
    // back a default value instead of reading an empty optional, so the remaining cases still run.
    EXPECT_TRUE(readings[channel].has_value());
    return readings[channel].value_or(DecodedValue{});
}

// Aliases of the decoder's own constants: the tables test which verdict is given, whatever shade
// stands for it.
constexpr Rgb Green = InRangeColour;
constexpr Rgb Red = OutOfRangeColour;

/// One raw text on one channel and the reading it gives.
struct ChannelCase {
    std::size_t channel;
    std::u16string_view raw;
    // The expected decoded text with "." as separator. ExpectDecoded widens it char by char, so it
    // must stay ASCII.
    std::string text;
    Rgb colour;
};

void ExpectDecoded(std::span<const ChannelCase> cases)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ChannelCase &c = cases[i];
        // The trace names the row in a failure message, since the checks for all rows share the
        // same source lines.
        SCOPED_TRACE(testing::Message() << "case " << i << ": channel " << c.channel << " expects " << c.text);
        const DecodedValue value = DecodeOne(c.channel, c.raw);
        // Text and colour are compared together, so a right number with the wrong verdict fails
        // too.
        EXPECT_EQ(value, (DecodedValue{std::u16string(c.text.begin(), c.text.end()), c.colour}))
            << "gives " << Narrow(value.Text);
    }
}

} // namespace

TEST(DecodeAllChannels, ValuesAndRangeColours)
{
    // The verdict follows the raw number, not the scaled one. On channel 0 the edges 115 and 175
    // are still in range, while 114 and 176 are out; 115 * 0.087 gives 10.005. Text without a
    // number reads as 0, which is out of range on channels 0 and 1 but in range on channel 6.
    // "1,5" stops at the comma and reads 1, so channel 0 shows 0.087, while the blanks in "1 2 0"
    // are skipped and give 120.
    const ChannelCase cases[] = {
        {0, u"115", "10.005", Green},  {0, u"175", "15.225", Green}, {0, u"114", "9.918", Red},
        {0, u"176", "15.312", Red},    {0, u"120", "10.44", Green},  {1, u"10", "0.2", Green},
        {1, u"9", "0.18", Red},        {1, u"156", "3.12", Red},     {2, u"150", "18", Green},
        {2, u"151", "18.12", Red},     {3, u"5", "50", Green},       {3, u"251", "2510", Red},
        {4, u"200", "2000", Green},    {5, u"201", "2010", Red},     {6, u"0", "0", Green},
        {6, u"255", "255", Green},     {9, u"256", "256", Red},      {10, u"255.5", "255.5", Red},
        {12, u"-1", "-1", Red},        {15, u"007", "7", Green},     {0, u"abc", "0", Red},
        {1, u"abc", "0", Red},         {6, u"abc", "0", Green},      {6, u"1,5", "1", Green},
        {0, u"1,5", "0.087", Red},     {0, u"1 2 0", "10.44", Green}, {6, u"   ", "0", Green},
        {6, u"-0", "0", Green},        {0, u"1", "0.087", Red},      {0, u"12", "1.044", Red},
    };
    ExpectDecoded(cases);
}

TEST(DecodeAllChannels, DigitsOfEveryScript)
{
    // Digits of other scripts must give the same readings as ASCII ones: 120 * 0.12 is 14.4 on
    // channel 2 in each of the first three rows. The decoded text comes out in ASCII digits
    // whatever script went in.
    const ChannelCase cases[] = {
        {2, u"\u06F1\u06F2\u06F0", "14.4", Green}, // a Persian keyboard's 120 on USUN
        {2, u"\u0661\u0662\u0660", "14.4", Green},
        {2, u"\uFF11\uFF12\uFF10", "14.4", Green},
        {0, u"\u06F1\u06F2\u06F0", "10.44", Green},
        {0, u"\U0001D7CF\U0001D7D5\U0001D7D3", "15.225", Green}, // 175 beyond the BMP
        {0, u"\u0967\u0967\u096A", "9.918", Red},                  // 114 in Devanagari
        {6, u"\uFF11\uFF12\uFF10\uFF0E\uFF15", "120.5", Green},
        {10, u"\u06F2\u06F5\u06F5\u066B\u06F5", "255.5", Red},
        {6, u"\u06F1\u06F2\u06F0\u060C\u06F5", "120", Green}, // the Arabic comma ends the number
    };
    ExpectDecoded(cases);
    // The point in the raw text and the separator of the result are independent: U+066B is read as
    // a decimal point, giving 120.5 * 0.12 = 14.46, and the result is then written with the comma
    // asked for.
    EXPECT_EQ(Narrow(DecodeOne(2, u"\u06F1\u06F2\u06F0\u066B\u06F5", u",").Text), "14,46");
}

TEST(DecodeAllChannels, EmptyTextsGiveNoReadingAndOthersStillDecode)
{
    // Only the first and the last box are filled, so a slip at either end of the channel loop, or
    // a stop at the first empty box, would show.
    RawTexts texts;
    texts[0] = u"120";
    texts[15] = u"3";
    const Readings readings = DecodeAllChannels(texts);
    // Channels 1 to 14 have no text. They must hold no reading at all, which differs from
    // unreadable text such as "abc", which reads as 0.
    for (std::size_t i = 1; i < 15; ++i)
        EXPECT_FALSE(readings[i].has_value()) << i;
    EXPECT_EQ(readings[0], (DecodedValue{u"10.44", Green}));
    EXPECT_EQ(readings[15], (DecodedValue{u"3", Green}));
}

TEST(DecodeAllChannels, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(Narrow(DecodeOne(0, u"120", u",").Text), "10,44");
    EXPECT_EQ(Narrow(DecodeOne(6, u"1,5", u",").Text), "1");    // the raw text always reads "." alone
    // The separator changes the output alone: "1.5" is parsed with its point and shown as "1,5".
    EXPECT_EQ(Narrow(DecodeOne(6, u"1.5", u",").Text), "1,5");
    EXPECT_EQ(Narrow(DecodeOne(1, u"9", u",").Text), "0,18");
}

TEST(DecodeAllChannels, HugeNumbersAreInfiniteAndOutOfRange)
{
    // 400 nines lie far beyond the largest double, about 1.8e308, so the parser gives infinity.
    // Scaling keeps it infinite, and the negative one keeps its sign.
    const std::u16string huge(400, u'9');
    EXPECT_EQ(DecodeOne(6, huge), (DecodedValue{u"inf", Red}));
    EXPECT_EQ(DecodeOne(0, u"-" + huge), (DecodedValue{u"-inf", Red}));
}

TEST(ParseRawValue, PlainDecimalRules)
{
    struct Case {
        std::u16string_view text;
        double value;
    };
    // Space, tab and line feed are skipped wherever they stand, even between digits or after the
    // sign, but a carriage return or a no-break space ends the number. One sign may lead; a second
    // one leaves no number, so "--5" is 0. There are no exponents and no hexadecimal: "1E3" gives
    // 1, and "0x1F" gives the 0 before the x.
    const Case cases[] = {
        {u"", 0},          {u"120", 120},     {u" 1\t2\n0 ", 120}, {u"+5", 5},       {u"-5", -5},
        {u" - 5", -5},     {u"--5", 0},       {u"+-5", 0},         {u"5-", 5},       {u"-", 0},
        {u"abc", 0},       {u"12a", 12},      {u"1,5", 1},         {u"1.5", 1.5},    {u".5", 0.5},
        {u"5.", 5},        {u".", 0},         {u"1.2.3", 1.2},     {u"1E3", 1},      {u"&H10", 0},
        {u"0x1F", 0},      {u"007", 7},       {u"1\r2", 1},        {u"\u00B2", 0},   {u"255.5", 255.5},
        {u"1\u00A02", 1},  {u"0.087", 0.087}, {u"-0.0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        // The comparison is exact, so "0.087" must give the very double that the compiler makes of
        // 0.087. The row "-0.0" passes against 0 because the two zeros compare equal.
        EXPECT_EQ(ParseRawValue(c.text), c.value);
    }
}

TEST(ParseRawValue, DigitsOfEveryScript)
{
    struct Case {
        // Names the row in failure output, where the text itself could not be shown in ASCII.
        const char *what;
        std::u16string_view text;
        double value;
    };
    // Digits may be mixed freely, and those beyond the BMP arrive as surrogate pairs that the
    // parser has to join. A half without its partner ends the number. Blanks are not removed
    // before pairs are joined: a blank between the halves of a bold 1 leaves 1, not 11. Some
    // literals are split after a \x escape because the escape would otherwise take the following
    // "2" as one more hex digit.
    const Case cases[] = {
        {"Extended Arabic-Indic", u"\u06F1\u06F2\u06F0", 120},
        {"Arabic-Indic", u"\u0661\u0662\u0660", 120},
        {"full-width", u"\uFF11\uFF12\uFF10", 120},
        {"Devanagari", u"\u0967\u0968\u0966", 120},
        {"Thai nine, the end of its run", u"\u0E59", 9},
        {"mathematical bold, beyond the BMP", u"\U0001D7CF\U0001D7D0\U0001D7CE", 120},
        {"Adlam", u"\U0001E951\U0001E952\U0001E950", 120},
        {"Kawi, new in Unicode 15.0", u"\U00011F51\U00011F52\U00011F50", 120},
        {"segmented, the last run", u"\U0001FBF9\U0001FBF9", 99},
        {"mixed scripts", u"1\u06F2\u0663\uFF14\U0001D7D3", 12345},
        {"leading zeros of another script", u"\u0660\u0660\u0667", 7},
        {"sign and blanks", u" - \uFF11 \u0968", -12},
        {"full-width point", u"\uFF11\uFF12\uFF10\uFF0E\uFF15", 120.5},
        {"Arabic decimal separator", u"\u06F1\u06F2\u06F0\u066B\u06F5", 120.5},
        {"any point after any digits", u"12\u066B5", 12.5},
        {"a point of another script leads", u"\uFF0E5", 0.5},
        {"a second point ends the number", u"1.5\uFF0E5", 1.5},
        {"a full-width comma ends it, as a comma does", u"\uFF11\uFF0C\uFF15", 1},
        {"the Arabic thousands separator ends it", u"\u0661\u066C\u0665", 1},
        {"a digit that is not Nd (superscript)", u"1\u00B2", 1},
        {"a circled digit", u"\u2460", 0},
        {"just past a run of ten", u"\u066A", 0},
        {"lone high surrogate", u"1\xD835" u"2", 1},
        {"lone low surrogate", u"1\xDFCF" u"2", 1},
        {"high surrogate at the end", u"12\xD835", 12},
        {"surrogates in the wrong order", u"\xDFCF\xD835", 0},
        {"a blank between the halves of a pair", u"1\xD835 \xDFCF", 1},
        {"non-digit beyond the BMP", u"5\U0001F600" u"5", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseRawValue(c.text), c.value);
    }
}

TEST(ParseRawValue, LongNumbersInOtherScripts)
{
    // Past the short buffer and past 15 digits, the general conversion reads the same digits.
    const std::u16string ascii = u"-" + std::u16string(40, u'7') + u"." + std::u16string(40, u'3');
    // The same number in one UTF-16 unit per digit here and in two units per digit in the next
    // string, so an error in counting units against digits would show in one of them.
    std::u16string fullWidth;
    std::u16string bold;
    for (const char16_t c : ascii) {
        const bool digit = c >= u'0' && c <= u'9';
        // '7' becomes U+FF17 and the point U+FF0E; the minus sign stays ASCII.
        fullWidth.push_back(digit ? static_cast<char16_t>(u'\uFF10' + (c - u'0')) : c == u'.' ? u'\uFF0E' : c);
        // The bold digits share the high surrogate D835, and the low one counts up from DFCE, so
        // '7' becomes D835 DFD5. Sign and point are copied unchanged.
        bold += digit ? std::u16string{u'\xD835', static_cast<char16_t>(0xDFCE + (c - u'0'))} : std::u16string(1, c);
    }
    // The ASCII result serves as the reference, so the test needs no literal for an 80-digit
    // number and still demands the identical double.
    EXPECT_EQ(ParseRawValue(fullWidth), ParseRawValue(ascii));
    EXPECT_EQ(ParseRawValue(bold), ParseRawValue(ascii));
    EXPECT_EQ(ParseRawValue(std::u16string(400, u'\u0669')), std::numeric_limits<double>::infinity());
}

TEST(ParseRawValue, OutOfRangeNumbers)
{
    EXPECT_EQ(ParseRawValue(std::u16string(400, u'9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseRawValue(u"-" + std::u16string(400, u'9')), -std::numeric_limits<double>::infinity());
    // This is 1e-401, far below the smallest positive double of about 4.9e-324, so it must come
    // out as zero.
    const double tiny = ParseRawValue(u"0." + std::u16string(400, u'0') + u"1");
    EXPECT_EQ(tiny, 0.0);
    // An equality check cannot tell -0 from 0, hence signbit. The parser keeps the sign;
    // FormatValue drops it and shows "0".
    EXPECT_TRUE(std::signbit(ParseRawValue(u"-0")));
}

TEST(ParseRawValue, VeryLongTexts)
{
    // The length of the text must not count as the size of the number: 50000 leading zeros, inner
    // blanks or zeros after the point leave the value as it is, and a long tail of other
    // characters is ignored.
    EXPECT_EQ(ParseRawValue(std::u16string(50000, u'0') + u"42"), 42);
    EXPECT_EQ(ParseRawValue(u"1" + std::u16string(50000, u' ') + u"2"), 12);
    EXPECT_EQ(ParseRawValue(u"3." + std::u16string(50000, u'0')), 3);
    EXPECT_EQ(ParseRawValue(u"7" + std::u16string(50000, u'x')), 7);
}

TEST(FormatValue, FifteenSignificantDigitsShortestForm)
{
    struct Case {
        double value;
        std::string text;
    };
    // Rounding to 15 digits hides binary noise: 0.1 + 0.2 is 0.30000000000000004 and shows as 0.3.
    // Trailing zeros after the point are dropped, and large values keep plain digits without an
    // exponent: 123456789012345678 is rounded to 123456789012346 and filled up with three zeros.
    const Case cases[] = {
        {115 * 0.087, "10.005"},
        {150 * 0.12, "18"},
        {10 * 0.02, "0.2"},
        {0.1 + 0.2, "0.3"},
        {-2.5, "-2.5"},
        {-0.0, "0"},
        {0.0, "0"},
        {1e14, "100000000000000"},
        {1e15, "1000000000000000"},
        {123456789012345678.0, "123456789012346000"},
        {0.000125, "0.000125"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {9.9999999999999999, "10"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Narrow(FormatValue(c.value)), c.text);
    }
    EXPECT_EQ(Narrow(FormatValue(-0.5, u",")), "-0,5");
}

TEST(FormatValue, ExtremeMagnitudesStayPlainDecimal)
{
    const std::string largest = Narrow(FormatValue(std::numeric_limits<double>::max()));
    EXPECT_EQ(largest.size(), 309u);
    // Rounding to nearest would end in 232, a number above the largest double, which would read
    // back as infinity.
    EXPECT_EQ(largest.substr(0, 16), "1797693134862310"); // rounded down, so it reads back finite
    EXPECT_EQ(ParseRawValue(std::u16string(largest.begin(), largest.end())), 1.79769313486231e308);
    EXPECT_EQ(Narrow(FormatValue(-std::numeric_limits<double>::max())), "-" + largest);
    // A value that already has 15 digits must format to itself, so formatting and reading back
    // settles at once.
    EXPECT_EQ(Narrow(FormatValue(1.79769313486231e308)), largest);
    const std::string smallest = Narrow(FormatValue(std::numeric_limits<double>::denorm_min()));
    EXPECT_EQ(smallest.substr(0, 6), "0.0000");
    // A lone 5 would be enough to name this double, yet the fifteen digits of its true value
    // 4.94065645841247e-324 are expected.
    EXPECT_EQ(smallest.substr(smallest.size() - 15), "494065645841247");
    EXPECT_EQ(ParseRawValue(std::u16string(smallest.begin(), smallest.end())),
              std::numeric_limits<double>::denorm_min());
}

TEST(ReadingSummary, SaysValueUnitRawAndVerdict)
{
    struct Case {
        std::size_t channel;
        std::u16string_view raw;
        std::u16string_view separator;
        std::string summary;
    };
    // The summary repeats the number as it was read, not the text as typed: "abc" shows raw 0 and
    // Persian digits show raw 120. The separator applies to both numbers. A channel without a unit
    // has its comma straight after the value. The degree sign's bytes stand in a literal of their
    // own, or the escape would take the C as a hex digit.
    const Case cases[] = {
        {0, u"120", u".", "10.44 V, raw 120, normal range 115 to 175: in range"},
        {0, u"114", u".", "9.918 V, raw 114, normal range 115 to 175: out of range"},
        {0, u"115", u".", "10.005 V, raw 115, normal range 115 to 175: in range"},
        {0, u"176", u".", "15.312 V, raw 176, normal range 115 to 175: out of range"},
        {6, u"25", u".", "25 \xC2\xB0" "C, raw 25, normal range 0 to 255: in range"},
        {10, u"255.5", u",", "255,5, raw 255,5, normal range 0 to 255: out of range"},
        {1, u"abc", u".", "0 mA, raw 0, normal range 10 to 155: out of range"},
        {2, u"\u06F1\u06F2\u06F0", u".", "14.4 V, raw 120, normal range 0 to 150: in range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        const std::u16string summary = ReadingSummary(c.channel, c.raw, c.separator);
        std::string utf8;
        for (const char16_t ch : summary) {
            if (ch < 0x80) {
                utf8.push_back(static_cast<char>(ch));
            } else {
                // Two bytes reach up to U+07FF, which covers the degree sign: U+00B0 becomes C2
                // B0. A summary with a character above that would need a longer form here.
                utf8.push_back(static_cast<char>(0xC0 | (ch >> 6)));
                utf8.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
            }
        }
        EXPECT_EQ(utf8, c.summary);
    }
}

TEST(ShortReadingSummary, SaysValueUnitAndVerdict)
{
    struct Case {
        std::size_t channel;
        std::u16string_view raw;
        std::u16string_view separator;
        std::u16string_view summary;
    };
    // The short form leaves out the raw number and the normal range, but its verdict follows the
    // same raw limits: 114 is out of range on channel 0, and "abc" counts as an in-range 0 on
    // channel 10.
    const Case cases[] = {
        {0, u"120", u".", u"10.44 V, in range"},
        {0, u"114", u".", u"9.918 V, out of range"},
        {0, u"1", u".", u"0.087 V, out of range"},
        {1, u"10", u",", u"0,2 mA, in range"},
        {6, u"25", u".", u"25 \u00B0C, in range"},
        {15, u"256", u".", u"256, out of range"},
        {10, u"abc", u".", u"0, in range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(ShortReadingSummary(c.channel, c.raw, c.separator), std::u16string(c.summary));
    }
}

TEST(FormatValue, LongFractionsOfNormalNumbers)
{
    // Shortest digits far right of the point, then rounded to 15 significant digits.
    const std::string tiny = Narrow(FormatValue(1.2345678901234567e-300));
    // "0." takes 2 characters, then come 299 zeros because the first digit of 1.23e-300 stands at
    // decimal place 300, then the 15 digits.
    EXPECT_EQ(tiny.size(), 2u + 299 + 15);
    EXPECT_EQ(tiny.substr(tiny.size() - 15), "123456789012346");
    EXPECT_EQ(Narrow(FormatValue(1.5e-10)), "0.00000000015");
    EXPECT_EQ(Narrow(FormatValue(123456789012345.67)), "123456789012346");
}
