// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telemetry {

/// Most characters a raw box holds: far beyond any raw value, small enough that no paste can stall the window.
inline constexpr std::size_t RawTextBound = 32;
/// Most characters the date or the time box holds; the longest date or time of any locale is about half of it.
inline constexpr std::size_t DateTimeTextBound = 64;

/// Text pasted into a single-line box: line breaks at its end dropped, and each inner
/// CR LF, CR or LF turned into one blank, so that "120" with its line break reads "120".
std::u16string SingleLineText(std::u16string_view text);

/// Whether a box may hold the character: no control, no bidirectional override, embedding
/// or isolate, and no half of a surrogate pair standing alone.
bool IsBoxCharacter(char32_t c);

/// Whether every character of the text is one a box may hold.
bool IsCleanBoxText(std::u16string_view text);

/// Text as a box takes it in, typed, pasted or dropped: the single-line rule, then the other
/// line and page breaks and tabs as blanks, and the remaining controls and bidirectional
/// overrides, embeddings and isolates dropped, as is half a surrogate pair standing alone.
/// The marks U+200E, U+200F and U+061C stay.
std::u16string CleanBoxText(std::u16string_view text);

/// Characters (code points) in the text; a surrogate pair counts once.
std::size_t CharacterCount(std::u16string_view text);

/// A paste as a box takes it in.
struct FittedPaste {
    /// Cleaned and cut at a character boundary to at most the room left.
    std::u16string Text;
    /// Whether the cleaned paste had more than would fit.
    bool Cut = false;
};

/// The cleaned paste cut to `room` characters. Only what is kept is cleaned, so a paste of
/// any size costs about as much as the room.
FittedPaste FitPaste(std::u16string_view pasted, std::size_t room);

/// What a box says when a paste did not fit: "Pasted text cut to N characters".
std::u16string PasteCutMessage(std::size_t bound);

} // namespace telemetry
