// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"
#include "telemetry/textinput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    EXPECT_EQ(telemetry::ParseRawValue(telemetry::SingleLineText(u"1\r\n5\r\n")), 15.0);
    EXPECT_EQ(telemetry::ParseRawValue(telemetry::SingleLineText(u"120\n")), 120.0);
}

} // namespace
