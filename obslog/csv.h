// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace obslog::csv {

/// Reads RFC 4180 records (CRLF or LF line ends, a UTF-8 byte order mark skipped) one at a time.
class Reader {
public:
    explicit Reader(std::istream &in) : In_(in) {}

    /// The next record's fields; false at the end of the input. A malformed record (a quote
    /// inside an unquoted field, text after a closing quote, an unclosed quote) is returned
    /// with Malformed() set.
    bool Next(std::vector<std::string> &fields);
    bool Malformed() const { return Malformed_; }
    /// The line the last record began on, from 1.
    std::size_t Line() const { return RecordLine_; }

private:
    int Get();
    std::istream &In_;
    std::size_t NextLine_ = 1;
    std::size_t RecordLine_ = 0;
    bool Malformed_ = false;
    bool Started_ = false;
};

} // namespace obslog::csv
