// SPDX-License-Identifier: GPL-3.0-or-later
#include "textinput.h"

namespace telemetry {

namespace {

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

/// Breaks other than CR and LF, and the tab: each reads as one blank.
bool IsBlankLike(char32_t c)
{
    return c == U'\t' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// The code point at i, and how many units it takes; half a pair stands for itself.
char32_t CodePointAt(std::u16string_view text, std::size_t i, std::size_t &units)
{
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        units = 2;
        return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
    }
    units = 1;
    return c;
}

/// Cleans the text after the single-line rule's trailing breaks are gone, keeping at most
/// `room` characters; reports whether any kept character was left over.
bool CleanInto(std::u16string &out, std::u16string_view text, std::size_t room)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t units = 1;
        const char32_t c = CodePointAt(text, i, units);
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++units; // one break, written in two characters
        const bool blank = c == U'\r' || c == U'\n' || IsBlankLike(c);
        if (blank || IsBoxCharacter(c)) {
            if (kept == room)
                return true;
            ++kept;
            if (blank)
                out.push_back(u' ');
            else
                out.append(text.substr(i, units));
        }
        i += units;
    }
    return false;
}

std::u16string_view WithoutTrailingBreaks(std::u16string_view text)
{
    while (!text.empty() && IsLineBreak(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::u16string SingleLineText(std::u16string_view text)
{
    text = WithoutTrailingBreaks(text);
    std::u16string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i; // one break, written in two characters
        line += IsLineBreak(text[i]) ? u' ' : text[i];
    }
    return line;
}

bool IsBoxCharacter(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return false; // C0 and C1 controls and DEL
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return false; // bidirectional embeddings, overrides and isolates
    if (c >= 0xD800 && c <= 0xDFFF)
        return false; // no character: two halves could meet once what stood between is gone
    return !IsBlankLike(c);
}

bool IsCleanBoxText(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t units = 1;
        if (!IsBoxCharacter(CodePointAt(text, i, units)))
            return false;
        i += units;
    }
    return true;
}

std::u16string CleanBoxText(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    CleanInto(out, WithoutTrailingBreaks(text), std::u16string::npos);
    return out;
}

std::size_t CharacterCount(std::u16string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        std::size_t units = 1;
        CodePointAt(text, i, units);
        i += units;
    }
    return count;
}

FittedPaste FitPaste(std::u16string_view pasted, std::size_t room)
{
    FittedPaste fitted;
    fitted.Cut = CleanInto(fitted.Text, WithoutTrailingBreaks(pasted), room);
    return fitted;
}

std::u16string PasteCutMessage(std::size_t bound)
{
    std::u16string message = u"Pasted text cut to ";
    for (const char c : std::to_string(bound))
        message.push_back(static_cast<char16_t>(c));
    return message + u" characters";
}

} // namespace telemetry
