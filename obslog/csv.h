// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obslog::csv {

/// The characters of a text held whole, a UTF-8 byte order mark skipped; -1 at the end.
class TextSource {
public:
    explicit TextSource(std::string_view text) : Text_(text)
    {
        if (Text_.starts_with("\xEF\xBB\xBF"))
            Text_.remove_prefix(3);
    }
    int Get() { return At_ < Text_.size() ? static_cast<unsigned char>(Text_[At_++]) : -1; }
    int Peek() const { return At_ < Text_.size() ? static_cast<unsigned char>(Text_[At_]) : -1; }

private:
    std::string_view Text_;
    std::size_t At_ = 0;
};

/// Reads RFC 4180 records (CRLF or LF line ends) one at a time from a source of characters
/// (TextSource, or StreamSource of csvstream.h), which has skipped any byte order mark.
template <class Source>
class Reader {
public:
    explicit Reader(Source source) : Source_(std::move(source)) {}

    /// The next record's fields; false at the end of the input. A malformed record (a quote
    /// inside an unquoted field, text after a closing quote, an unclosed quote) is returned
    /// with Malformed() set.
    bool Next(std::vector<std::string> &fields);
    bool Malformed() const { return Malformed_; }
    /// The line the last record began on, from 1.
    std::size_t Line() const { return RecordLine_; }

private:
    int Get()
    {
        const int c = Source_.Get();
        if (c == '\n')
            ++NextLine_;
        return c;
    }
    /// Adds a character of an unquoted field, or of one after its closing quote (malformed).
    void Plain(std::string &field, int c, bool afterQuote)
    {
        Malformed_ = Malformed_ || afterQuote || c == '"';
        field += static_cast<char>(c);
    }

    Source Source_;
    std::size_t NextLine_ = 1;
    std::size_t RecordLine_ = 0;
    bool Malformed_ = false;
};

template <class Source>
bool Reader<Source>::Next(std::vector<std::string> &fields)
{
    fields.clear();
    Malformed_ = false;
    RecordLine_ = NextLine_;
    int c = Get();
    if (c == -1)
        return false;
    std::string field;
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote } state = State::FieldStart;
    for (;; c = Get()) {
        if (state == State::Quoted) {
            if (c == -1) {
                Malformed_ = true;
                break;
            }
            if (c == '"')
                state = State::AfterQuote;
            else
                field += static_cast<char>(c);
            continue;
        }
        if (c == -1 || c == '\n' || c == '\r' || c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            if (c == ',') {
                state = State::FieldStart;
                continue;
            }
            if (c == '\r' && Source_.Peek() == '\n')
                Get();
            return true;
        }
        if (c == '"' && state == State::FieldStart) {
            state = State::Quoted;
        } else if (c == '"' && state == State::AfterQuote) {
            field += '"';
            state = State::Quoted;
        } else {
            Plain(field, c, state == State::AfterQuote);
            if (state != State::AfterQuote)
                state = State::Unquoted;
        }
    }
    fields.push_back(std::move(field));
    return true;
}

} // namespace obslog::csv
