#include "decoding.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace telemetry {

namespace {

bool IsIgnoredBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string Widen(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}

} // namespace

double ParseRawValue(std::u16string_view text)
{
    bool negative = false;
    bool signSeen = false;
    bool pointSeen = false;
    bool digitSeen = false;
    bool nonZeroWholeDigit = false;
    std::string number; // digits and at most one '.', without the sign
    for (const char16_t c : text) {
        if (IsIgnoredBlank(c))
            continue;
        if (number.empty() && !signSeen && (c == u'+' || c == u'-')) {
            signSeen = true;
            negative = c == u'-';
        } else if (IsDigit(c)) {
            digitSeen = true;
            nonZeroWholeDigit = nonZeroWholeDigit || (!pointSeen && c != u'0');
            number.push_back(static_cast<char>(c));
        } else if (c == u'.' && !pointSeen) {
            pointSeen = true;
            number.push_back('.');
        } else {
            break; // a mis-copied character ends the number
        }
    }
    if (!digitSeen)
        return 0.0;

    double value = 0.0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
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

    // Scientific with 14 decimals is the value correctly rounded to 15 significant digits.
    char buffer[40];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value,
                                      std::chars_format::scientific, 14);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    const bool negative = scientific.front() == '-';
    const std::string_view body = scientific.substr(negative ? 1 : 0);
    const std::size_t exponentMark = body.find('e');
    std::string digits;
    digits.push_back(body[0]);
    digits.append(body.substr(2, exponentMark - 2));
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    const std::string_view exponentText = body.substr(exponentMark + 1);
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);

    std::u16string text = negative ? u"-" : u"";
    if (exponent >= 0) {
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= wholeDigits) {
            text += Widen(digits);
            text.append(wholeDigits - digits.size(), u'0');
        } else {
            text += Widen(std::string_view(digits).substr(0, wholeDigits));
            text += decimalSeparator;
            text += Widen(std::string_view(digits).substr(wholeDigits));
        }
    } else {
        text += u"0";
        text += decimalSeparator;
        text.append(static_cast<std::size_t>(-exponent - 1), u'0');
        text += Widen(digits);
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

} // namespace

std::u16string ReadingSummary(std::size_t channel, std::u16string_view rawText, std::u16string_view decimalSeparator)
{
    const TelemetryChannel &row = ChannelTable[channel];
    const double raw = ParseRawValue(rawText);
    std::u16string summary = FormatValue(Decode(row, raw), decimalSeparator);
    if (row.Unit) {
        summary += u" ";
        summary += *row.Unit;
    }
    summary += u", raw " + FormatValue(raw, decimalSeparator);
    summary += u", normal range " + FormatValue(row.RawMin, decimalSeparator) + u" to " +
               FormatValue(row.RawMax, decimalSeparator);
    summary += InRange(row, raw) ? u": in range" : u": out of range";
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
