// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct sqlite3;

namespace obslog {

/// Registers kavrin_value(channel, raw): the channel's decoded value of a raw text, read as
/// the core reads it, or NULL for an empty text. The second schema's channel indexes were
/// built on it, so a log of that schema needs it until it is migrated. Returns an SQLite
/// result code.
int RegisterSqlFunctions(sqlite3 *db);

} // namespace obslog
