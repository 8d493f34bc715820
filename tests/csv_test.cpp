// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame/csv.h"

#include <gtest/gtest.h>

namespace {

// Pins the CSV text made from received frames, from the quoting of one field up to the header and
// the 49 fields of a whole row.
TEST(CsvField, QuotesOnlyWhatNeedsIt)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},           {"120", "120"},         {"1,5", "\"1,5\""},  {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\r\nb", "\"a\r\nb\""}, {"a\nb", "\"a\nb\""}, {"1?0", "1?0"},
    };
    for (const auto &[text, field] : cases)
        EXPECT_EQ(frame::CsvField(text), field) << text;
}

TEST(CsvRow, CommasAndCrLf)
{
    EXPECT_EQ(frame::CsvRow({"a", "", "b,c"}), "a,,\"b,c\"\r\n");
}

TEST(CsvHeader, TimeThenThreeColumnsPerChannelInTableOrder)
{
    const std::vector<std::string> header = frame::CsvHeader();
    ASSERT_EQ(header.size(), 1u + 3 * telemetry::ChannelCount);
    EXPECT_EQ(header[0], "received_utc");
    EXPECT_EQ(header[1], "US_raw");
    EXPECT_EQ(header[2], "US_value");
    EXPECT_EQ(header[3], "US_in_range");
    // The time comes first and each channel takes three columns, so channel 15 ends at 1 + 3 * 15
    // + 2 = 48.
    EXPECT_EQ(header[48], "MRXB_in_range");
}

TEST(CsvFields, ReadUnreadAndAbsentChannels)
{
    const std::vector<received::Frame> frames =
        received::ReadFrames(std::string_view("2026-12-22T06:40:12Z RS30 120 1?0 96 300"));
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<std::string> fields = frame::CsvFields(frames[0]);
    ASSERT_EQ(fields.size(), 49u);
    EXPECT_EQ(fields[0], "2026-12-22T06:40:12Z");
    // Raw 120 gives 120 * 0.087 = 10.44 and lies within 115 to 175. The partly read 1?0 keeps its
    // raw text but gets no value or flag, and 300 gives 3000 with a 0, being over 250.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.begin() + 13),
              (std::vector<std::string>{"120", "10.44", "1", "1?0", "", "", "96", "11.52", "1", "300", "3000", "0"}));
    for (std::size_t i = 13; i < fields.size(); ++i)
        EXPECT_EQ(fields[i], "") << i;
}

} // namespace
