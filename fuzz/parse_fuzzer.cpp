// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzinput.h"
#include "telemetry/decoding.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::u16string text = fuzz::Utf16(data, size);
    const double value = telemetry::ParseRawValue(text);
    FUZZ_CHECK(!std::isnan(value));
    // Blanks anywhere are ignored, so one more in front changes nothing, not even the sign of zero.
    const double padded = telemetry::ParseRawValue(u" " + text);
    FUZZ_CHECK(std::memcmp(&value, &padded, sizeof value) == 0);
    return 0;
}
