// SPDX-License-Identifier: GPL-3.0-or-later
#include "csv.h"

namespace obslog::csv {

int Reader::Get()
{
    const int c = In_.get();
    if (c == '\n')
        ++NextLine_;
    return c;
}

bool Reader::Next(std::vector<std::string> &fields)
{
    fields.clear();
    Malformed_ = false;
    if (!Started_) {
        Started_ = true;
        if (In_.peek() == 0xEF) {
            char mark[3] = {};
            In_.read(mark, 3);
            if (std::string_view(mark, static_cast<std::size_t>(In_.gcount())) != "\xEF\xBB\xBF") {
                In_.clear();
                In_.seekg(0);
            }
        }
    }
    RecordLine_ = NextLine_;
    int c = Get();
    if (c == std::char_traits<char>::eof())
        return false;
    std::string field;
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote } state = State::FieldStart;
    for (;; c = Get()) {
        const bool end = c == std::char_traits<char>::eof();
        if (state == State::Quoted) {
            if (end) {
                Malformed_ = true;
                break;
            }
            if (c == '"')
                state = State::AfterQuote;
            else
                field += static_cast<char>(c);
            continue;
        }
        if (end || c == '\n' || c == '\r' || c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            if (c == ',') {
                state = State::FieldStart;
                continue;
            }
            if (c == '\r' && In_.peek() == '\n')
                Get();
            return true;
        }
        if (c == '"') {
            if (state == State::FieldStart) {
                state = State::Quoted;
            } else if (state == State::AfterQuote) {
                field += '"';
                state = State::Quoted;
            } else {
                Malformed_ = true;
                field += '"';
            }
            continue;
        }
        if (state == State::AfterQuote)
            Malformed_ = true;
        state = state == State::AfterQuote ? State::AfterQuote : State::Unquoted;
        field += static_cast<char>(c);
    }
    fields.push_back(std::move(field));
    return true;
}

} // namespace obslog::csv
