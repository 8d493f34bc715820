// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Frames as RFC 4180 CSV rows, UTF-8 with CR LF line ends.

#include "received/reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace frame {

/// One field, quoted when it holds a comma, a quote, a CR or an LF; inner quotes doubled.
std::string CsvField(std::string_view text);

/// Appends CsvField(text) to out.
void AppendCsvField(std::string &out, std::string_view text);

/// The fields joined by commas and ended by CR LF.
std::string CsvRow(const std::vector<std::string> &fields);

/// "received_utc", then "<MNEMONIC>_raw", "<MNEMONIC>_value", "<MNEMONIC>_in_range" per channel.
std::vector<std::string> CsvHeader();

/// The fields of one frame under CsvHeader: its reception time (ISO 8601 UTC, an offset into a
/// recording, or empty), then per channel the raw text (an unread one as copied, an absent one
/// empty), the decoded value with "." as the point and "1" or "0" for in range (both empty
/// unless read).
std::vector<std::string> CsvFields(std::string_view receivedText, const received::Slots &values);

/// CsvFields of a frame with its ReceivedText.
std::vector<std::string> CsvFields(const received::Frame &frame);

} // namespace frame
