// SPDX-License-Identifier: GPL-3.0-or-later
#include "texts.h"

#include "telemetry/utctime.h"
#include "telemetry/utf8.h"

#include <charconv>
#include <cstdio>

namespace obslog {

namespace {

// Turns the values of an observation log into text and reads them back: UTC moments, offsets into
// a recording, the source of an observation, and strings between UTF-8 and UTF-16. The parsers
// walk the text with an index that each helper moves on, and they accept a text only when that
// index ends exactly where the format does; otherwise they return nullopt. Fraction serves all
// three parsers, so decimals of a second mean the same in each. Nothing is kept between calls.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

using telemetry::ReadDigits;

/// Reads ".digits" at text[at] as milliseconds (rounded down), moving at past it.
bool Fraction(std::string_view text, std::size_t &at, std::int64_t &milliseconds)
{
    // With no dot there is no fraction: the result is zero milliseconds and success, and at stays
    // put. A dot without a digit after it fails.
    milliseconds = 0;
    if (at == text.size() || text[at] != '.')
        return true;
    ++at;
    std::size_t digits = 0;
    std::int64_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // The scale runs 100, 10, 1 and then 0, so ".25" gives 200 + 50 = 250, and digits after
        // the third are consumed without changing the result.
        milliseconds += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
        ++digits;
    }
    return digits > 0;
}

} // namespace

void AppendUtc(std::string &out, UtcMs time)
{
    // Rounding down keeps ms within 0 to 999 before 1970 too: for time -1, seconds is -1 and ms is
    // 999, where plain division would leave ms at -1.
    const std::int64_t seconds = FloorDiv(time, 1000);
    const auto ms = static_cast<unsigned>(time - seconds * 1000);
    const telemetry::UtcTime t = telemetry::UtcFromSeconds(seconds);
    if (t.Year < 0 || t.Year > 9999) {
        // Outside four-digit years: rare enough for the general conversion.
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%04d", t.Year);
        out.append(text, static_cast<std::size_t>(length));
    } else {
        const auto year = static_cast<unsigned>(t.Year);
        out += static_cast<char>('0' + year / 1000);
        out += static_cast<char>('0' + year / 100 % 10);
        out += static_cast<char>('0' + year / 10 % 10);
        out += static_cast<char>('0' + year % 10);
    }
    // Writes exactly two digits, so the value must lie within 0 to 99.
    const auto two = [&out](int value) {
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    };
    out += '-';
    two(t.Month);
    out += '-';
    two(t.Day);
    out += 'T';
    two(t.Hour);
    out += ':';
    two(t.Minute);
    out += ':';
    two(t.Second);
    // Whole seconds get no fraction; otherwise it has three digits, the hundreds here and the rest
    // from two(): 5 ms becomes ".005".
    if (ms % 1000 != 0) {
        out += '.';
        out += static_cast<char>('0' + ms % 1000 / 100);
        two(static_cast<int>(ms % 100));
    }
    out += 'Z';
}

std::string FormatUtc(UtcMs time)
{
    std::string text;
    AppendUtc(text, time);
    return text;
}

std::optional<UtcMs> ParseUtc(std::string_view text)
{
    telemetry::UtcTime t;
    std::size_t at = 0;
    // Index 19 is the end of "YYYY-MM-DDTHH:MM:SS", so a clock without seconds is refused here.
    // The size check must come before text[at++], which would otherwise read past a text that ends
    // with the date.
    if (!telemetry::ReadDate(text, at, t) || at == text.size() || text[at++] != 'T' ||
        !telemetry::ReadClock(text, at, ':', t) || at != 19)
        return std::nullopt;
    std::int64_t ms = 0;
    // Exactly one character may remain after the fraction, which also keeps text[at] in range, and
    // it must be a capital Z.
    if (!Fraction(text, at, ms) || at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
    // A leap second's 60 is taken; it counts as the next minute's first.
    if (!telemetry::DateExists(t.Year, t.Month, t.Day) || t.Hour > 23 || t.Minute > 59 || t.Second > 60)
        return std::nullopt;
    return telemetry::SecondsSinceEpoch(t) * 1000 + ms;
}

std::string FormatOffset(std::int64_t milliseconds)
{
    // The format has only a plus sign, so a negative offset is written as zero.
    if (milliseconds < 0)
        milliseconds = 0;
    // Tenths are cut, not rounded: 3725678 ms gives 37256 tenths and "+01:02:05.6". Reading that
    // back yields 3725600.
    const std::int64_t tenths = milliseconds / 100;
    const std::int64_t seconds = tenths / 10;
    char text[40];
    const int length = std::snprintf(text, sizeof text, "+%02lld:%02lld:%02lld.%lld", static_cast<long long>(seconds / 3600),
                                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                                      static_cast<long long>(tenths % 10));
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::int64_t> ParseOffset(std::string_view text)
{
    if (text.empty() || text[0] != '+')
        return std::nullopt;
    std::size_t at = 1;
    std::int64_t hours = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), hours);
    // The hours end at index 3 or later, so they take at least two characters after the plus:
    // "+1:00:00" fails and "+100:00:00" passes.
    if (error != std::errc() || end - text.data() < 3 || hours < 0)
        return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    int minutes = 0, seconds = 0;
    // ":MM:SS" takes six characters; checking for them first keeps both text[at++] reads inside
    // the text.
    if (at + 6 > text.size() || text[at++] != ':' || !ReadDigits(text, at, 2, minutes) || text[at++] != ':' ||
        !ReadDigits(text, at, 2, seconds) || minutes > 59 || seconds > 59)
        return std::nullopt;
    std::int64_t ms = 0;
    if (!Fraction(text, at, ms) || at != text.size())
        return std::nullopt;
    return (hours * 3600 + minutes * 60 + seconds) * 1000 + ms;
}

std::string FormatSource(const Source &source)
{
    switch (source.Kind) {
    case SourceKind::Typed:
        return "typed";
    case SourceKind::Pasted:
        return "pasted";
    case SourceKind::Live:
        return "live";
    case SourceKind::File:
        // The name goes last because it may itself hold colons; ParseSource splits at the first
        // colon after the number.
        return "file:" + std::to_string(source.Position) + ":" + ToUtf8(source.Name);
    case SourceKind::Recording: {
        // Seconds with as many decimals as the milliseconds need.
        std::string seconds = std::to_string(source.Position / 1000);
        // A position of 12500 becomes "12", then ".500" trimmed to ".5", so "12.5". As ms is not
        // zero, a nonzero digit stops the trimming before the dot.
        if (const std::int64_t ms = source.Position % 1000; ms != 0) {
            char fraction[8];
            std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms));
            std::string digits = fraction;
            while (digits.back() == '0')
                digits.pop_back();
            seconds += digits;
        }
        return "recording:" + seconds + ":" + ToUtf8(source.Name);
    }
    }
    return "typed";
}

std::optional<Source> ParseSource(std::string_view text)
{
    if (text == "typed")
        return Source{SourceKind::Typed, {}, 0};
    if (text == "pasted")
        return Source{SourceKind::Pasted, {}, 0};
    if (text == "live")
        return Source{SourceKind::Live, {}, 0};
    const bool file = text.starts_with("file:");
    const bool recording = text.starts_with("recording:");
    if (!file && !recording)
        return std::nullopt;
    // The lengths of "file:" and "recording:".
    text.remove_prefix(file ? 5 : 10);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view number = text.substr(0, colon);
    // The rest after the colon is the name, even if it is empty or holds more colons.
    Source source{file ? SourceKind::File : SourceKind::Recording, ToUtf16(text.substr(colon + 1)), 0};
    if (file) {
        // A line number must use up the whole field, so "file:12.5:a" is refused, while a
        // recording may carry decimals.
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), source.Position);
        if (error != std::errc() || end != number.data() + number.size() || source.Position < 0)
            return std::nullopt;
        return source;
    }
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (error != std::errc() || seconds < 0)
        return std::nullopt;
    // from_chars stops at the dot and Fraction goes on from there: "12.5" gives 12 seconds and 500
    // ms, stored as 12500.
    std::size_t at = static_cast<std::size_t>(end - number.data());
    std::int64_t ms = 0;
    if (!Fraction(number, at, ms) || at != number.size())
        return std::nullopt;
    source.Position = seconds * 1000 + ms;
    return source;
}

std::string ToUtf8(std::u16string_view text) { return telemetry::Utf8(text); }

std::u16string ToUtf16(std::string_view text)
{
    std::u16string out;
    // One unit per byte is enough: a byte yields at most one unit, and four bytes yield a pair.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Zero marks a byte that cannot begin a character: a continuation byte, 0xC0 or 0xC1,
        // which would only begin overlong forms, or 0xF5 and above, beyond U+10FFFF.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                             : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // A sequence cut off by the end of the text is malformed; testing this first keeps the
        // loop from reading past the end.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are not characters.
        valid = valid && !(length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) &&
                !(length == 4 && (c < 0x10000 || c > 0x10FFFF));
        if (!valid) {
            // Only one byte is skipped, so that a good character right after a broken sequence
            // survives: E2 82 41 becomes two U+FFFD and then "A".
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper
            // bits give D83D and lower ten bits DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

} // namespace obslog
