// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoding.h"
#include "digits.h"

#include <fast_float/fast_float.h>
#include <fmt/compile.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace telemetry {

namespace {

bool IsIgnoredBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

/// The value of the digit that starts at text[i], of any script, or -1 for any other
/// character; a surrogate pair counts as one character and moves i to the pair's second half.
int DigitAt(std::u16string_view text, std::size_t &i)
{
    const char32_t c = text[i];
    if (c - U'0' < 10) // ASCII first, at the cost of one test: nearly every raw text is
        return static_cast<int>(c - U'0');
    if (!IsHighSurrogate(c))
        return DigitValue(c); // a lone low surrogate is no digit
    if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1]))
        return -1;
    ++i;
    return DigitValue(0x10000 + ((c - 0xD800) << 10) + (text[i] - 0xDC00));
}

/// Digits of a plain decimal number from its first non-zero one on.
std::size_t SignificantDigits(const char *first, const char *last)
{
    std::size_t count = 0;
    bool leading = true;
    for (const char *c = first; c != last; ++c) {
        leading = leading && (*c == '-' || *c == '0' || *c == '.');
        count += !leading && *c != '.';
    }
    return count;
}

/// A plain decimal number with its '.' replaced by the separator.
std::u16string WithSeparator(const char *first, const char *last, std::u16string_view separator)
{
    const char *point = std::find(first, last, '.');
    if (point == last)
        return std::u16string(first, last);
    std::u16string text(first, point);
    text += separator;
    text.append(point + 1, last);
    return text;
}

/// The shortest digits that read back as the value, in plain decimal notation without an
/// exponent, or null when they do not fit; fmt gives those digits but switches to an
/// exponent for very large or small numbers.
char *ShortestFixed(char *first, char *last, double value)
{
    char shortest[32]; // the longest is 24 characters, "-2.2250738585072014e-308"
    const char *end = fmt::format_to(shortest, FMT_COMPILE("{}"), value);
    const std::string_view text(shortest, static_cast<std::size_t>(end - shortest));
    const std::size_t exponentMark = text.find('e');
    if (exponentMark == std::string_view::npos)
        return text.size() <= static_cast<std::size_t>(last - first) ? std::copy(text.begin(), text.end(), first)
                                                                      : nullptr;

    const bool negative = text.front() == '-';
    char digits[20];
    std::size_t digitCount = 0;
    for (std::size_t i = negative ? 1 : 0; i < exponentMark; ++i) {
        if (text[i] != '.')
            digits[digitCount++] = text[i];
    }
    int exponent = 0;
    const std::string_view exponentText = text.substr(exponentMark + 1);
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);
    bool fits = true;
    const auto put = [&first, last, &fits](char c) {
        fits = fits && first != last;
        if (fits)
            *first++ = c;
    };
    if (negative)
        put('-');
    if (exponent < 0) {
        put('0');
        put('.');
        for (int i = 0; i < -exponent - 1; ++i)
            put('0');
        for (std::size_t i = 0; i < digitCount; ++i)
            put(digits[i]);
    } else {
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
        for (std::size_t i = 0; i < std::max(wholeDigits, digitCount); ++i) {
            if (i == wholeDigits)
                put('.');
            put(i < digitCount ? digits[i] : '0');
        }
    }
    return fits ? first : nullptr;
}

} // namespace

double ParseRawValue(std::u16string_view text)
{
    bool negative = false;
    bool signSeen = false;
    bool pointSeen = false;
    bool digitSeen = false;
    bool nonZeroWholeDigit = false;
    std::size_t wholeDigits = 0; // significant digits before the point
    std::uint64_t wholeValue = 0;
    // Digits and at most one '.', without the sign: on the stack unless the text is long.
    char shortNumber[32];
    std::size_t shortLength = 0;
    std::string longNumber;
    bool isLong = false;
    const auto append = [&](char c) {
        if (!isLong && shortLength < sizeof shortNumber) {
            shortNumber[shortLength++] = c;
            return;
        }
        if (!isLong)
            longNumber.assign(shortNumber, shortLength);
        isLong = true;
        longNumber.push_back(c);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsIgnoredBlank(c))
            continue;
        if (shortLength == 0 && !signSeen && (c == u'+' || c == u'-')) {
            signSeen = true;
            negative = c == u'-';
        } else if (const int digit = DigitAt(text, i); digit >= 0) {
            // Every script's digit goes on as its ASCII digit, the form the conversion reads.
            digitSeen = true;
            if (!pointSeen && (wholeDigits > 0 || digit != 0) && ++wholeDigits <= 15)
                wholeValue = wholeValue * 10 + static_cast<std::uint64_t>(digit);
            nonZeroWholeDigit = nonZeroWholeDigit || (!pointSeen && digit != 0);
            append(static_cast<char>('0' + digit));
        } else if (IsDecimalPoint(c) && !pointSeen) {
            pointSeen = true;
            append('.');
        } else {
            break; // a mis-copied character ends the number
        }
    }
    if (!digitSeen)
        return 0.0;

    if (!pointSeen && wholeDigits <= 15) {
        // Up to 15 digits are exact in a double; no general conversion needed.
        const double whole = static_cast<double>(wholeValue);
        return negative ? -whole : whole;
    }
    const char *first = isLong ? longNumber.data() : shortNumber;
    const char *last = first + (isLong ? longNumber.size() : shortLength);
    double value = 0.0;
    const auto [end, error] = fast_float::from_chars(first, last, value, fast_float::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        // Only a number with a non-zero whole part can be too large; any other one is too small.
        value = nonZeroWholeDigit ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

std::u16string FormatValue(double value, std::u16string_view decimalSeparator)
{
    if (std::isnan(value))
        return u"nan";
    if (std::isinf(value))
        return value < 0 ? u"-inf" : u"inf";
    if (value == 0)
        return u"0"; // negative zero too

    const double magnitude = std::fabs(value);
    if (magnitude < 1e15 && value == std::trunc(value)) {
        // Whole numbers below 10^15 have at most 15 digits and convert exactly.
        char whole[24];
        const char *end = fmt::format_to(whole, FMT_COMPILE("{}"), static_cast<long long>(value));
        return std::u16string(static_cast<const char *>(whole), end);
    }
    // The shortest digits that identify a normal double are its value rounded to 15
    // significant digits whenever there are no more than 15 of them; only longer ones, and
    // subnormals with their coarser spacing, need rounding explicitly.
    if (magnitude >= std::numeric_limits<double>::min() && magnitude < 1e15) {
        char fixed[48];
        const char *end = ShortestFixed(std::begin(fixed), std::end(fixed), value);
        if (end && SignificantDigits(fixed, end) <= 15)
            return WithSeparator(fixed, end, decimalSeparator);
    }

    char buffer[40];
    const char *end = fmt::format_to(buffer, FMT_COMPILE("{:.14e}"), value);
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    // Rounded up, the very largest doubles would show a number that reads back as infinity;
    // they show the largest 15-digit number below them instead.
    constexpr double largestShown = 1.79769313486231e308;
    if (magnitude > largestShown)
        scientific = value < 0 ? "-1.79769313486231e+308" : "1.79769313486231e+308";
    const bool negative = scientific.front() == '-';
    const std::string_view body = scientific.substr(negative ? 1 : 0);
    const std::size_t exponentMark = body.find('e');

    // Significant digits without the point and without trailing zeros.
    char digits[20];
    std::size_t digitCount = 0;
    digits[digitCount++] = body[0];
    for (std::size_t i = 2; i < exponentMark; ++i)
        digits[digitCount++] = body[i];
    while (digitCount > 1 && digits[digitCount - 1] == '0')
        --digitCount;
    int exponent = 0;
    const std::string_view exponentText = body.substr(exponentMark + 1);
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);

    std::u16string text;
    if (negative)
        text.push_back(u'-');
    const auto appendDigits = [&text, &digits](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            text.push_back(static_cast<char16_t>(digits[i]));
    };
    if (exponent >= 0) {
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
        if (digitCount <= wholeDigits) {
            appendDigits(0, digitCount);
            text.append(wholeDigits - digitCount, u'0');
        } else {
            appendDigits(0, wholeDigits);
            text += decimalSeparator;
            appendDigits(wholeDigits, digitCount);
        }
    } else {
        text.push_back(u'0');
        text += decimalSeparator;
        text.append(static_cast<std::size_t>(-exponent - 1), u'0');
        appendDigits(0, digitCount);
    }
    return text;
}

namespace {

double Decode(const TelemetryChannel &channel, double raw)
{
    return channel.Scale ? raw * *channel.Scale : raw;
}

bool InRange(const TelemetryChannel &channel, double raw)
{
    return channel.RawMin <= raw && raw <= channel.RawMax;
}

/// The decoded value as a listener says it: "10.44 V".
std::u16string ValueWithUnit(const TelemetryChannel &channel, double raw, std::u16string_view decimalSeparator)
{
    std::u16string text = FormatValue(Decode(channel, raw), decimalSeparator);
    if (channel.Unit) {
        text += u" ";
        text += *channel.Unit;
    }
    return text;
}

} // namespace

std::u16string ReadingSummary(std::size_t channel, std::u16string_view rawText, std::u16string_view decimalSeparator)
{
    const TelemetryChannel &row = ChannelTable[channel];
    const double raw = ParseRawValue(rawText);
    std::u16string summary = ValueWithUnit(row, raw, decimalSeparator);
    summary += u", raw " + FormatValue(raw, decimalSeparator);
    summary += u", normal range " + FormatValue(row.RawMin, decimalSeparator) + u" to " +
               FormatValue(row.RawMax, decimalSeparator);
    summary += InRange(row, raw) ? u": in range" : u": out of range";
    return summary;
}

std::u16string ShortReadingSummary(std::size_t channel, std::u16string_view rawText,
                                   std::u16string_view decimalSeparator)
{
    const TelemetryChannel &row = ChannelTable[channel];
    const double raw = ParseRawValue(rawText);
    std::u16string summary = ValueWithUnit(row, raw, decimalSeparator);
    summary += InRange(row, raw) ? u", in range" : u", out of range";
    return summary;
}

Readings DecodeAllChannels(const RawTexts &rawTexts, std::u16string_view decimalSeparator)
{
    Readings readings;
    for (std::size_t i = 0; i < ChannelCount; ++i) {
        if (rawTexts[i].empty())
            continue;
        const TelemetryChannel &channel = ChannelTable[i];
        const double raw = ParseRawValue(rawTexts[i]);
        readings[i] = DecodedValue{FormatValue(Decode(channel, raw), decimalSeparator),
                                   InRange(channel, raw) ? InRangeColour : OutOfRangeColour};
    }
    return readings;
}

} // namespace telemetry
