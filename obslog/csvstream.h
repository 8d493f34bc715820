// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <istream>
#include <string_view>

namespace obslog::csv {

/// The characters of a stream, a UTF-8 byte order mark skipped; -1 at the end.
class StreamSource {
public:
    explicit StreamSource(std::istream &in) : In_(&in)
    {
        if (In_->peek() != 0xEF)
            return;
        char mark[3] = {};
        In_->read(mark, 3);
        if (std::string_view(mark, static_cast<std::size_t>(In_->gcount())) != "\xEF\xBB\xBF") {
            In_->clear();
            In_->seekg(0);
        }
    }
    int Get()
    {
        const int c = In_->get();
        return c == std::char_traits<char>::eof() ? -1 : c;
    }
    int Peek()
    {
        const int c = In_->peek();
        return c == std::char_traits<char>::eof() ? -1 : c;
    }

private:
    std::istream *In_;
};

} // namespace obslog::csv
