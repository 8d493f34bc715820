// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct sqlite3;

namespace obslog {

/// Registers kavrin_value(channel, raw): the channel's decoded value of a raw text, read as
/// the core reads it, or NULL for an empty text. The log's indexes are built on it, so every
/// connection that writes the file needs it (the sqlite3 shell gets it from the extension
/// module built beside the library). Returns an SQLite result code.
int RegisterSqlFunctions(sqlite3 *db);

} // namespace obslog
