// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

/// The input as 16-bit characters, two bytes each, little-endian; a last odd byte is dropped.
inline std::u16string Utf16(const std::uint8_t *data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

/// The text cut at every U+0000 into at most count pieces; missing pieces are empty.
inline std::vector<std::u16string> Split(const std::u16string &text, std::size_t count)
{
    std::vector<std::u16string> pieces(count);
    std::size_t piece = 0;
    for (const char16_t c : text) {
        if (c == 0) {
            if (++piece == count)
                break;
        } else {
            pieces[piece].push_back(c);
        }
    }
    return pieces;
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                                     \
    do {                                                                                                          \
        if (!(condition))                                                                                         \
            __builtin_trap();                                                                                     \
    } while (false)
