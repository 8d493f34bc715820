// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"
#include "telemetry/digits.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <string>

using namespace telemetry;

namespace {

constexpr UVersionInfo TableVersion = {15, 0, 0, 0};

/// Whether version a comes before version b.
bool Older(const UVersionInfo a, const UVersionInfo b)
{
    return std::lexicographical_compare(a, a + U_MAX_VERSION_LENGTH, b, b + U_MAX_VERSION_LENGTH);
}

/// Whether ICU's character was already assigned in the table's Unicode version.
bool InTableVersion(UChar32 c)
{
    UVersionInfo age;
    u_charAge(c, age);
    return !Older(TableVersion, age);
}

/// The text of one code point, as a raw box holds it.
std::u16string Utf16(char32_t c)
{
    if (c < 0x10000)
        return std::u16string(1, static_cast<char16_t>(c));
    return {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

} // namespace

TEST(DigitTable, HoldsAtLeastTheUnicodeVersionOfItsTable)
{
    UVersionInfo icu;
    u_getUnicodeVersion(icu);
    ASSERT_FALSE(Older(icu, TableVersion))
        << "ICU's Unicode " << int(icu[0]) << "." << int(icu[1]) << " is older than the table's";
}

TEST(DigitTable, AgreesWithIcuOnEveryCodePoint)
{
    int digits = 0;
    int beyondBmp = 0;
    for (UChar32 c = 0; c <= UCHAR_MAX_VALUE; ++c) {
        // A newer ICU may know digits added after the table's version; those are left out.
        const bool nd = u_charType(c) == U_DECIMAL_DIGIT_NUMBER && InTableVersion(c);
        const int expected = nd ? u_charDigitValue(c) : -1;
        const int value = DigitValue(static_cast<char32_t>(c));
        if (value != expected) {
            ADD_FAILURE() << std::hex << "U+" << c << ": table gives " << value << ", ICU " << expected;
            continue;
        }
        digits += nd;
        beyondBmp += nd && c > 0xFFFF;
    }
    EXPECT_EQ(digits, 680);
    EXPECT_EQ(beyondBmp, 310);
}

TEST(DigitTable, EveryDigitReadsAsItsValue)
{
    // Each digit alone and after a one, through the parser's own decoding of pairs.
    for (UChar32 c = 0; c <= UCHAR_MAX_VALUE; ++c) {
        if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER || !InTableVersion(c))
            continue;
        const double value = u_charDigitValue(c);
        EXPECT_EQ(ParseRawValue(Utf16(static_cast<char32_t>(c))), value) << std::hex << "U+" << c;
        EXPECT_EQ(ParseRawValue(u"1" + Utf16(static_cast<char32_t>(c))), 10 + value) << std::hex << "U+" << c;
    }
}
