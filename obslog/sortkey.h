// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The order of the log by a channel, one rule for the desktop's SQLite log and the page's
// IndexedDB: frames without a value first, then by the raw number as the core reads it, ties
// by id. The SQL form is what every channel index holds; the C++ form reads every text.
namespace obslog {

/// A channel's sort key of a raw text: none for an empty text, else its raw number as the
/// core reads it (every channel's scale is positive, so this is the order of decoded values).
std::optional<double> ChannelSortKey(std::u16string_view raw);

/// The same key in SQLite's own SQL over a raw text column, so that any sqlite3 shell can
/// check and change the file: the number of a text of 1 to 15 ASCII digits (exactly as
/// ChannelSortKey reads it), NULL for an empty text, else the text itself, which SQLite sorts
/// after every number and the log reads apart with ChannelSortKey. Stored in every channel
/// index: a change here needs a migration.
std::string ChannelSortKeySql(std::string_view rawColumn);

/// Whether ChannelSortKeySql gives the number itself for this text (1 to 15 ASCII digits),
/// rather than NULL or the text.
bool SqlHoldsNumber(std::u16string_view raw);

/// Whether the row (aKey, aId) comes before (bKey, bId): by key, no key first, then by id;
/// all reversed when descending.
bool SortsBefore(const std::optional<double> &aKey, std::int64_t aId, const std::optional<double> &bKey, std::int64_t bId,
                 bool descending);

} // namespace obslog
