// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame/csv.h"
#include "obslog/csv.h"
#include "obslog/csvstream.h"
#include "obslog/framewords.h"
#include "obslog/texts.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace obslog;

// Checks the texts an observation log is made of: times, offsets, sources, UTF conversion, CSV
// records and the words of a telemetry frame. The time and source tables run both ways, so a
// formatter and its parser cannot drift apart unnoticed, and lists of bad texts pin down what the
// parsers refuse. The CSV tests write a field and read it back, then run one text through two
// kinds of source. The last two tests turn raw channel texts into words and into a plan for
// filling boxes.
TEST(UtcText, ReadsWhatItWrites)
{
    struct Case {
        UtcMs time;
        std::string text;
    };
    // A fraction is written when the time is not a whole second, and then with three digits: 250
    // ms gives .250. The rows cover both sides of 1970, a leap day and the last millisecond of the
    // year 9999.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'766'400'000'000, "2025-12-22T10:40:00Z"},
        {1'766'400'000'250, "2025-12-22T10:40:00.250Z"},
        {951'782'400'000, "2000-02-29T00:00:00Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FormatUtc(c.time), c.text);
        EXPECT_EQ(ParseUtc(c.text), c.time) << c.text;
    }
    // Reading is wider than writing: a single fraction digit counts as tenths, so .5 is 500 ms.
    EXPECT_EQ(ParseUtc("2025-12-22T10:40:00.5Z"), 1'766'400'000'500);
    for (const char *bad : {"", "2025-12-22 10:40:00Z", "2025-12-22T10:40:00", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                            "2025-12-22T24:00:00Z", "2025-12-22T10:40:00.Z", "2025-12-22T10:40:00Zx", "+00:00:01.0"})
        EXPECT_FALSE(ParseUtc(bad)) << bad;
}

TEST(OffsetText, ReadsWhatItWrites)
{
    EXPECT_EQ(FormatOffset(723'500), "+00:12:03.5");
    EXPECT_EQ(FormatOffset(0), "+00:00:00.0");
    // Tenths are cut, not rounded: 59 ms past the hour stays .0, where rounding would give .1. The
    // hours may grow past two digits.
    EXPECT_EQ(FormatOffset(100 * 3'600'000 + 59), "+100:00:00.0");
    EXPECT_EQ(ParseOffset("+00:12:03.5"), 723'500);
    EXPECT_EQ(ParseOffset("+01:00:00"), 3'600'000);
    EXPECT_EQ(ParseOffset("+100:00:00.25"), 360'000'250);
    for (const char *bad : {"", "00:12:03.5", "+0:12:03.5", "+00:60:00.0", "+00:12:03.", "+00:12:03.5s", "-00:00:01.0"})
        EXPECT_FALSE(ParseOffset(bad)) << bad;
}

TEST(SourceText, ReadsWhatItWrites)
{
    struct Case {
        Source source;
        std::string text;
    };
    // A file's number is written as it is, a recording's as seconds: 723'450 becomes 723.45 and
    // 5000 becomes 5. The name is what follows the second colon, so a:b.txt keeps its own colon.
    // The umlaut's bytes stand in a separate literal because \xBC would take the b and e after it
    // as further hex digits.
    const Case cases[] = {
        {{SourceKind::Typed, {}, 0}, "typed"},
        {{SourceKind::Pasted, {}, 0}, "pasted"},
        {{SourceKind::Live, {}, 0}, "live"},
        {{SourceKind::File, u"pass.txt", 12}, "file:12:pass.txt"},
        {{SourceKind::File, u"a:b.txt", 1}, "file:1:a:b.txt"},
        {{SourceKind::Recording, u"\u00FCber.wav", 723'450}, "recording:723.45:\xC3\xBC" "ber.wav"},
        {{SourceKind::Recording, u"x.wav", 5000}, "recording:5:x.wav"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FormatSource(c.source), c.text);
        EXPECT_EQ(ParseSource(c.text), c.source) << c.text;
    }
    for (const char *bad : {"", "Typed", "file:x:a.txt", "file::a.txt", "recording:1.2.3:x", "camera"})
        EXPECT_FALSE(ParseSource(bad)) << bad;
}

TEST(Utf, ConvertsBothWaysAndReplacesWhatIsMalformed)
{
    const std::u16string text = u"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf16(ToUtf8(text)), text);
    // One U+FFFD replaces the bad byte and reading goes on with the b after it.
    EXPECT_EQ(ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong
    EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Csv, QuotesOnlyWhatNeedsIt)
{
    struct Case {
        std::string field;
        std::string written;
    };
    const Case cases[] = {{"120", "120"}, {"", ""}, {"1,5", "\"1,5\""}, {"say \"7\"", "\"say \"\"7\"\"\""},
                          {"a\r\nb", "\"a\r\nb\""}, {" 12 ", " 12 "}};
    for (const Case &c : cases) {
        std::string out;
        frame::AppendCsvField(out, c.field);
        EXPECT_EQ(out, c.written);
        // The line end closes the record, so even the empty field must come back as one record
        // holding one empty field.
        const std::string record = out + "\r\n";
        csv::Reader reader{csv::TextSource(record)};
        std::vector<std::string> fields;
        ASSERT_TRUE(reader.Next(fields));
        EXPECT_FALSE(reader.Malformed());
        EXPECT_EQ(fields, std::vector<std::string>{c.field});
    }
}

/// Every record of the text, with its line and whether it is malformed.
struct ReadRecord {
    std::vector<std::string> fields;
    std::size_t line;
    bool malformed;

    friend bool operator==(const ReadRecord &, const ReadRecord &) = default;
};

// Next refills the same vector for the following record, so the fields are copied out, and Line
// and Malformed are asked before Next is called again.
template <class Source>
std::vector<ReadRecord> ReadAll(csv::Reader<Source> reader)
{
    std::vector<ReadRecord> records;
    std::vector<std::string> fields;
    while (reader.Next(fields))
        records.push_back({fields, reader.Line(), reader.Malformed()});
    return records;
}

TEST(Csv, ReadsRecordsWithTheirLinesFromATextAndAStreamAlike)
{
    const std::string text = "\xEF\xBB\xBF" "a,b\r\n\"x\r\ny\",2\nlast,\"q\"\"\"\n\"open,\nbad\"x,1\r\nend";
    const std::vector<ReadRecord> expected = {
        {{"a", "b"}, 1, false}, {{"x\r\ny", "2"}, 2, false}, {{"last", "q\""}, 4, false},
        {{"open,\nbadx", "1"}, 5, true}, {{"end"}, 7, false},
    };
    EXPECT_EQ(ReadAll(csv::Reader{csv::TextSource(text)}), expected);
    std::istringstream in(text);
    EXPECT_EQ(ReadAll(csv::Reader{csv::StreamSource(in)}), expected);
    // Without a byte order mark the first byte is the first field's.
    std::istringstream plain("\xEF" "a,b\n");
    // EF alone begins like a byte order mark. When BB does not follow, the byte must be given back
    // as data.
    EXPECT_EQ(ReadAll(csv::Reader{csv::StreamSource(plain)}), (std::vector<ReadRecord>{{{"\xEF" "a", "b"}, 1, false}}));
    EXPECT_EQ(ReadAll(csv::Reader{csv::TextSource("\xEF" "a,b\n")}), (std::vector<ReadRecord>{{{"\xEF" "a", "b"}, 1, false}}));
}

TEST(FrameWords, EachChannelWithItsUnitAndVerdict)
{
    struct Case {
        std::size_t channel;
        std::u16string raw;
        std::u16string words;
    };
    // Channel 0 scales by 0.087: 120 gives 10.44 and 100 gives 8.7. An empty text gets neither a
    // unit nor a verdict.
    const Case cases[] = {
        {0, u"120", u"US 10.44 V in range"}, {0, u"100", u"US 8.7 V out of range"},
        {8, u"20", u"TNAP 20 \u00B0C in range"}, {15, u"", u"MRXB no value"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChannelWords(c.channel, c.raw), c.words) << c.channel;
    Observation frame;
    frame.Raw[0] = u"120";
    const std::u16string words = FrameWords(frame, u"2026-12-22T06:40:00Z");
    EXPECT_TRUE(words.starts_with(u"2026-12-22T06:40:00Z, US 10.44 V in range, IBS no value, USUN no value"));
    EXPECT_TRUE(words.ends_with(u", MRXA no value, MRXB no value"));
}

TEST(FramePlan, AKeptFrameFillsEveryBoxAndEmptiesTheEmptyOnes)
{
    telemetry::RawTexts raw;
    raw[0] = u"120";
    raw[7] = u"١٢٠"; // kept as typed, read by the window as 120
    const received::PastePlan plan = FramePlan(raw);
    EXPECT_EQ(plan.FrameCount, 1u);
    EXPECT_FALSE(plan.Received.has_value());
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const bool kept = i == 0 || i == 7;
        // A slot must be there even for an empty text: Absent empties the box, while a channel
        // without a slot would leave the box as it was.
        ASSERT_TRUE(plan.Channels[i].has_value()) << i;
        EXPECT_EQ(plan.Channels[i]->State, kept ? received::SlotState::Read : received::SlotState::Absent) << i;
    }
    EXPECT_EQ(plan.Channels[0]->Text, "120");
    EXPECT_EQ(plan.Channels[7]->Text, "١٢٠");
}
