// SPDX-License-Identifier: GPL-3.0-or-later
#include "sqlfunctions.h"

#include "telemetry/decoding.h"

#include <sqlite3.h>

#include <string_view>

namespace obslog {

namespace {

void DecodedValue(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const int channel = sqlite3_value_int(arguments[0]);
    // A channel outside the table yields NULL rather than an error, and ChannelTable is never
    // indexed with it.
    if (channel < 0 || static_cast<std::size_t>(channel) >= telemetry::ChannelCount ||
        sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // Fetched before the byte count, since this call may convert the value to UTF-8 and change its
    // length.
    const auto *text = sqlite3_value_text(arguments[1]);
    const int bytes = sqlite3_value_bytes(arguments[1]);
    if (!text || bytes == 0) {
        sqlite3_result_null(context);
        return;
    }
    // Raw texts are a few ASCII digits: widened on the stack, the rest converted by SQLite.
    char16_t wide[32];
    // The limit matches the size of wide; a longer text, or the first byte from 0x80 up, takes the
    // UTF-16 path instead.
    bool ascii = bytes <= 32;
    for (int i = 0; ascii && i < bytes; ++i) {
        ascii = text[i] < 0x80;
        wide[i] = text[i];
    }
    std::u16string_view raw;
    if (ascii) {
        raw = std::u16string_view(wide, static_cast<std::size_t>(bytes));
    } else {
        // This conversion may invalidate text, which is not used after it.
        const auto *text16 = static_cast<const char16_t *>(sqlite3_value_text16(arguments[1]));
        if (!text16) {
            sqlite3_result_error_nomem(context);
            return;
        }
        raw = std::u16string_view(text16, static_cast<std::size_t>(sqlite3_value_bytes16(arguments[1])) / 2);
    }
    const telemetry::TelemetryChannel &row = telemetry::ChannelTable[static_cast<std::size_t>(channel)];
    const double value = telemetry::ParseRawValue(raw);
    // A channel without a scale gives the raw number itself.
    sqlite3_result_double(context, row.Scale ? value * *row.Scale : value);
}

} // namespace

int RegisterSqlFunctions(sqlite3 *db)
{
    // SQLite enforces the count of two arguments, so DecodedValue does not check it; an index
    // expression accepts only deterministic functions.
    return sqlite3_create_function_v2(db, "kavrin_value", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, DecodedValue, nullptr, nullptr, nullptr);
}

} // namespace obslog
