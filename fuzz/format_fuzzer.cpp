// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzinput.h"
#include "telemetry/decoding.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    double value = 0;
    if (size < sizeof value)
        return 0;
    std::memcpy(&value, data, sizeof value);
    const std::u16string text = telemetry::FormatValue(value);
    if (!std::isfinite(value)) {
        FUZZ_CHECK(text == u"inf" || text == u"-inf" || text == u"nan");
        return 0;
    }
    std::size_t significant = 0;
    bool leadingZeros = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        FUZZ_CHECK((c >= u'0' && c <= u'9') || c == u'.' || (c == u'-' && i == 0));
        if (c >= u'1' && c <= u'9')
            leadingZeros = false;
        if (c >= u'0' && c <= u'9' && !leadingZeros)
            ++significant;
    }
    FUZZ_CHECK(text.find(u'.') == std::u16string::npos || text.back() != u'0'); // no trailing zeros
    FUZZ_CHECK(text.find(u'.') == std::u16string::npos || significant <= 15);
    // Read back and shown again, the text stays the same.
    FUZZ_CHECK(telemetry::FormatValue(telemetry::ParseRawValue(text)) == text);
    // The separator is the only difference between locales.
    std::u16string comma = text;
    for (char16_t &c : comma)
        c = c == u'.' ? u',' : c;
    FUZZ_CHECK(telemetry::FormatValue(value, u",") == comma);
    return 0;
}
