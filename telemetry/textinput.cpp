// SPDX-License-Identifier: GPL-3.0-or-later
#include "textinput.h"

namespace telemetry {

namespace {

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

} // namespace

std::u16string SingleLineText(std::u16string_view text)
{
    while (!text.empty() && IsLineBreak(text.back()))
        text.remove_suffix(1);
    std::u16string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i; // one break, written in two characters
        line += IsLineBreak(text[i]) ? u' ' : text[i];
    }
    return line;
}

} // namespace telemetry
