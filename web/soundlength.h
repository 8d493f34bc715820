// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How much sound a recording holds, from its header and its last bytes, before the browser
// decodes it: the browser decodes a whole file at once, so a long one is refused beforehand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

/// What a recording's header says of its sound.
struct SoundLength {
    double Seconds = 0;
    int Channels = 1;
    double SampleRate = 0;
};

/// The length a WAV (RIFF, RF64), FLAC or Ogg (Vorbis, Opus) file gives in its header; `head`
/// is the file's first bytes, `tail` its last ones (Ogg keeps the length in its last page),
/// `size` its size in bytes. Nothing for another format or a header that does not say.
std::optional<SoundLength> ReadSoundLength(std::string_view head, std::string_view tail, std::uint64_t size);

/// Bytes of head and tail ReadSoundLength looks at.
inline constexpr std::size_t SoundLengthHeadBytes = 65536;
inline constexpr std::size_t SoundLengthTailBytes = 65536;

/// Longest sound the page decodes, and most bytes of decoded sound at the file's own rate.
inline constexpr double LongestRecordingSeconds = 3600;
inline constexpr double LargestDecodedBytes = 1024.0 * 1024 * 1024;
/// Largest file of a format whose header does not give its length (MP3 and others).
inline constexpr std::uint64_t LargestUnmeasuredBytes = 32u * 1024 * 1024;

/// Empty when the page can decode the file, else why not, naming the file and the programs
/// that can.
std::string TooLongMessage(const std::optional<SoundLength> &length, std::uint64_t size, std::string_view name);

} // namespace web
