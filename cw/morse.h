// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Morse code as data, and the beacon's cut numbers.

#include <array>
#include <string_view>

namespace cw {

/// One character of the Morse code: its letter and its elements ('.' dit, '-' dah).
struct MorseCharacter {
    char Letter;
    std::string_view Code;
};

/// Every character the decoder knows, letters first, then digits and signs.
inline constexpr std::array<MorseCharacter, 41> MorseTable = {{
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
    {'/', "-..-."}, {'?', "..--.."}, {'.', ".-.-.-"}, {',', "--..--"}, {'=', "-...-"},
}};

/// The beacon's cut numbers: a letter sent for a digit.
inline constexpr std::array<std::pair<char, char>, 10> CutNumbers = {{
    {'T', '0'}, {'O', '0'}, {'A', '1'}, {'U', '2'}, {'V', '3'},
    {'E', '5'}, {'B', '7'}, {'G', '7'}, {'D', '8'}, {'N', '9'},
}};

/// The digit a letter stands for in a number group ('0'..'9'), or 0 if it stands for none.
constexpr char DigitOf(char letter)
{
    if (letter >= '0' && letter <= '9')
        return letter;
    for (const auto &[cut, digit] : CutNumbers)
        if (cut == letter)
            return digit;
    return 0;
}

/// The Morse code of a letter, or an empty view if it has none.
constexpr std::string_view CodeOf(char letter)
{
    for (const MorseCharacter &c : MorseTable)
        if (c.Letter == letter)
            return c.Code;
    return {};
}

/// Length of a character in dit units, its element gaps included, the gap after it not.
constexpr int UnitsOf(std::string_view code)
{
    int units = 0;
    for (const char e : code)
        units += (e == '-' ? 3 : 1) + 1;
    return units - 1;
}

} // namespace cw
