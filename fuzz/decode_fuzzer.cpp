// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzinput.h"
#include "telemetry/decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::u16string> pieces = fuzz::Split(fuzz::Utf16(data, size), telemetry::ChannelCount);
    telemetry::RawTexts texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = pieces[i];
    const telemetry::Readings readings = telemetry::DecodeAllChannels(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        FUZZ_CHECK(readings[i].has_value() == !texts[i].empty());
        if (!readings[i])
            continue;
        const telemetry::DecodedValue &value = *readings[i];
        FUZZ_CHECK(value.Colour == telemetry::InRangeColour || value.Colour == telemetry::OutOfRangeColour);
        if (value.Text != u"inf" && value.Text != u"-inf")
            FUZZ_CHECK(telemetry::FormatValue(telemetry::ParseRawValue(value.Text)) == value.Text);
    }
    return 0;
}
