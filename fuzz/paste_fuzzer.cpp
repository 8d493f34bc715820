// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzinput.h"
#include "telemetry/textinput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t room = data[0] % 70; // up to past the date and time boxes' bound
    const std::u16string text = fuzz::Utf16(data + 1, size - 1);
    const std::u16string clean = telemetry::CleanBoxText(text);
    FUZZ_CHECK(telemetry::IsCleanBoxText(clean));
    FUZZ_CHECK(telemetry::CleanBoxText(clean) == clean); // cleaning twice changes nothing
    const telemetry::FittedPaste fitted = telemetry::FitPaste(text, room);
    // The cut keeps the start of the cleaned text, whole characters, at most the room.
    FUZZ_CHECK(clean.compare(0, fitted.Text.size(), fitted.Text) == 0);
    FUZZ_CHECK(telemetry::CharacterCount(fitted.Text) <= room);
    FUZZ_CHECK(fitted.Cut == (telemetry::CharacterCount(clean) > room));
    FUZZ_CHECK(fitted.Cut || fitted.Text == clean);
    if (fitted.Cut) {
        FUZZ_CHECK(telemetry::CharacterCount(fitted.Text) == room);
        const char16_t last = fitted.Text.empty() ? 0 : fitted.Text.back();
        const bool endsInHighHalf = last >= 0xD800 && last <= 0xDBFF;
        const char16_t next = clean[fitted.Text.size()];
        FUZZ_CHECK(!(endsInHighHalf && next >= 0xDC00 && next <= 0xDFFF)); // no pair cut in two
    }
    return 0;
}
