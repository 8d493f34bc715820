// SPDX-License-Identifier: GPL-3.0-or-later
#include "texts.h"

#include "telemetry/utf8.h"

#include <charconv>
#include <cstdio>

namespace obslog {

namespace {

// Civil dates to days since 1970-01-01 and back, for the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

/// Reads exactly `width` digits at text[at].
bool Digits(std::string_view text, std::size_t at, std::size_t width, unsigned &value)
{
    if (at + width > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

/// Reads ".digits" at text[at] as milliseconds (rounded down), moving at past it.
bool Fraction(std::string_view text, std::size_t &at, std::int64_t &milliseconds)
{
    milliseconds = 0;
    if (at == text.size() || text[at] != '.')
        return true;
    ++at;
    std::size_t digits = 0;
    std::int64_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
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
    const std::int64_t days = FloorDiv(time, 86'400'000);
    const auto ms = static_cast<unsigned>(time - days * 86'400'000);
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days, y, m, d);
    if (y < 0 || y > 9999) {
        // Outside four-digit years: rare enough for the general conversion.
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%04lld", static_cast<long long>(y));
        out.append(text, static_cast<std::size_t>(length));
    } else {
        const auto year = static_cast<unsigned>(y);
        out += static_cast<char>('0' + year / 1000);
        out += static_cast<char>('0' + year / 100 % 10);
        out += static_cast<char>('0' + year / 10 % 10);
        out += static_cast<char>('0' + year % 10);
    }
    const auto two = [&out](unsigned value) {
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    };
    const unsigned seconds = ms / 1000;
    out += '-';
    two(m);
    out += '-';
    two(d);
    out += 'T';
    two(seconds / 3600);
    out += ':';
    two(seconds / 60 % 60);
    out += ':';
    two(seconds % 60);
    if (ms % 1000 != 0) {
        out += '.';
        out += static_cast<char>('0' + ms % 1000 / 100);
        two(ms % 100);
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
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!Digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
        !Digits(text, 8, 2, d) || text[10] != 'T' || !Digits(text, 11, 2, h) || text[13] != ':' ||
        !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s))
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t ms = 0;
    if (!Fraction(text, at, ms) || at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
    static constexpr unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > monthDays[mo - 1] || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap)
        return std::nullopt;
    const std::int64_t days = DaysFromCivil(y, mo, d);
    return ((days * 24 + h) * 60 + mi) * 60'000 + s * 1000 + ms;
}

std::string FormatOffset(std::int64_t milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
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
    if (error != std::errc() || end - text.data() < 3 || hours < 0)
        return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    unsigned minutes = 0, seconds = 0;
    if (at + 6 > text.size() || text[at] != ':' || !Digits(text, at + 1, 2, minutes) || text[at + 3] != ':' ||
        !Digits(text, at + 4, 2, seconds) || minutes > 59 || seconds > 59)
        return std::nullopt;
    at += 6;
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
        return "file:" + std::to_string(source.Position) + ":" + ToUtf8(source.Name);
    case SourceKind::Recording: {
        // Seconds with as many decimals as the milliseconds need.
        std::string seconds = std::to_string(source.Position / 1000);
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
    text.remove_prefix(file ? 5 : 10);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view number = text.substr(0, colon);
    Source source{file ? SourceKind::File : SourceKind::Recording, ToUtf16(text.substr(colon + 1)), 0};
    if (file) {
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), source.Position);
        if (error != std::errc() || end != number.data() + number.size() || source.Position < 0)
            return std::nullopt;
        return source;
    }
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (error != std::errc() || seconds < 0)
        return std::nullopt;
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
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                             : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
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
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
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
