// SPDX-License-Identifier: GPL-3.0-or-later
#include "sortkey.h"

#include "telemetry/decoding.h"

#include <algorithm>
#include <tuple>

namespace obslog {

std::optional<double> ChannelSortKey(std::u16string_view raw)
{
    if (raw.empty())
        return std::nullopt;
    return telemetry::ParseRawValue(raw);
}

std::string ChannelSortKeySql(std::string_view rawColumn)
{
    const std::string raw(rawColumn);
    // The first GLOB needs a leading digit, so an empty text falls through to NULL. Fifteen digits
    // stay below 2^53, exact as a double: '0042' gives 42, '4.2' stays text.
    return "(CASE WHEN " + raw + " GLOB '[0-9]*' AND " + raw + " NOT GLOB '*[^0-9]*' AND length(" + raw +
           ") <= 15 THEN CAST(" + raw + " AS INTEGER) WHEN " + raw + " = '' THEN NULL ELSE " + raw + " END)";
}

bool SqlHoldsNumber(std::u16string_view raw)
{
    return !raw.empty() && raw.size() <= 15 && std::all_of(raw.begin(), raw.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool SortsBefore(const std::optional<double> &aKey, std::int64_t aId, const std::optional<double> &bKey, std::int64_t bId,
                 bool descending)
{
    // The flag leads, so a missing key sorts before a real 0 although both carry 0.0.
    const auto a = std::tuple(aKey.has_value(), aKey.value_or(0.0), aId);
    const auto b = std::tuple(bKey.has_value(), bKey.value_or(0.0), bId);
    // Swapping the operands, rather than negating, keeps equal rows unordered both ways.
    return descending ? b < a : a < b;
}

} // namespace obslog
