// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzinput.h"
#include "telemetry/decoding.h"
#include "telemetry/digits.h"

#include <cmath>
#include <cstring>

namespace {

/// The text with every digit of another script, and each other decimal point, in ASCII.
std::u16string InAscii(const std::u16string &text)
{
    std::u16string ascii;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        const char32_t c = pair ? 0x10000 + ((text[i] - 0xD800) << 10) + (text[i + 1] - 0xDC00) : text[i];
        if (const int digit = telemetry::DigitValue(c); digit >= 0)
            ascii.push_back(static_cast<char16_t>(u'0' + digit));
        else if (telemetry::IsDecimalPoint(c))
            ascii.push_back(u'.');
        else
            ascii.append(text, i, pair ? 2 : 1);
        i += pair;
    }
    return ascii;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::u16string text = fuzz::Utf16(data, size);
    const double value = telemetry::ParseRawValue(text);
    FUZZ_CHECK(!std::isnan(value));
    // Blanks anywhere are ignored, so one more in front changes nothing, not even the sign of zero.
    FUZZ_CHECK(SameBits(value, telemetry::ParseRawValue(u" " + text)));
    // A digit of any script, in or beyond the BMP, reads as its ASCII digit does.
    FUZZ_CHECK(SameBits(value, telemetry::ParseRawValue(InAscii(text))));
    return 0;
}
