// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/soundlength.h"

#include <cmath>

namespace web {
namespace {

std::uint64_t Little(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

bool Has(std::string_view bytes, std::size_t at, std::string_view magic)
{
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::optional<SoundLength> Wave(std::string_view head, std::uint64_t size)
{
    const bool rf64 = Has(head, 0, "RF64");
    std::uint64_t dataSize = 0;
    int channels = 0;
    double rate = 0;
    std::uint64_t blockAlign = 0;
    std::size_t at = 12;
    std::uint64_t bigData = 0;
    while (at + 8 <= head.size()) {
        const std::string_view id = head.substr(at, 4);
        const std::uint64_t length = Little(head, at + 4, 4);
        if (id == "ds64" && at + 8 + 24 <= head.size())
            bigData = Little(head, at + 8 + 8, 8);
        if (id == "fmt " && at + 8 + 16 <= head.size()) {
            channels = static_cast<int>(Little(head, at + 10, 2));
            rate = static_cast<double>(Little(head, at + 12, 4));
            blockAlign = Little(head, at + 20, 2);
        }
        if (id == "data") {
            dataSize = rf64 && length == 0xFFFFFFFFu ? bigData : length;
            // A recorder that stopped early leaves the header's size unwritten or too large.
            const std::uint64_t room = size > at + 8 ? size - (at + 8) : 0;
            if (dataSize == 0 || dataSize > room)
                dataSize = room;
            break;
        }
        at += 8 + static_cast<std::size_t>(length + (length & 1));
    }
    if (channels < 1 || rate <= 0 || blockAlign == 0 || dataSize == 0)
        return std::nullopt;
    return SoundLength{static_cast<double>(dataSize / blockAlign) / rate, channels, rate};
}

std::optional<SoundLength> Flac(std::string_view head)
{
    // STREAMINFO is the first block: 20 bits of rate, 3 of channels less one, 5 of bits per
    // sample less one, 36 of samples in all (0: not known).
    if (head.size() < 8 + 18 || (static_cast<unsigned char>(head[4]) & 0x7F) != 0)
        return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i)
        bits = bits << 8 | static_cast<unsigned char>(head[8 + 10 + i]);
    const double rate = static_cast<double>(bits >> 44);
    const int channels = static_cast<int>((bits >> 41) & 7) + 1;
    const std::uint64_t samples = bits & ((std::uint64_t{1} << 36) - 1);
    if (rate <= 0 || samples == 0)
        return std::nullopt;
    return SoundLength{static_cast<double>(samples) / rate, channels, rate};
}

std::optional<SoundLength> Ogg(std::string_view head, std::string_view tail)
{
    if (head.size() < 28)
        return std::nullopt;
    const std::size_t segments = static_cast<unsigned char>(head[26]);
    const std::size_t packet = 27 + segments;
    int channels = 0;
    double rate = 0;
    double skip = 0;
    if (Has(head, packet, "\x01vorbis") && head.size() >= packet + 16) {
        channels = static_cast<unsigned char>(head[packet + 11]);
        rate = static_cast<double>(Little(head, packet + 12, 4));
    } else if (Has(head, packet, "OpusHead") && head.size() >= packet + 12) {
        channels = static_cast<unsigned char>(head[packet + 9]);
        rate = 48000; // Opus counts its granules at 48 kHz whatever it was recorded at
        skip = static_cast<double>(Little(head, packet + 10, 2));
    }
    if (channels < 1 || rate <= 0)
        return std::nullopt;
    // The last page's granule position counts the samples up to its end.
    for (std::size_t at = tail.size() >= 14 ? tail.size() - 14 + 1 : 0; at-- > 0;) {
        if (!Has(tail, at, "OggS"))
            continue;
        const auto granule = static_cast<double>(Little(tail, at + 6, 8));
        if (granule > 1e15) // -1: no packet ends on this page
            continue;
        if (granule <= skip)
            return std::nullopt;
        return SoundLength{(granule - skip) / rate, channels, rate};
    }
    return std::nullopt;
}

std::string Duration(double seconds)
{
    const auto minutes = static_cast<long long>(std::ceil(seconds / 60));
    if (minutes < 60)
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

} // namespace

std::optional<SoundLength> ReadSoundLength(std::string_view head, std::string_view tail, std::uint64_t size)
{
    if ((Has(head, 0, "RIFF") || Has(head, 0, "RF64")) && Has(head, 8, "WAVE"))
        return Wave(head, size);
    if (Has(head, 0, "fLaC"))
        return Flac(head);
    if (Has(head, 0, "OggS"))
        return Ogg(head, tail);
    return std::nullopt;
}

std::string TooLongMessage(const std::optional<SoundLength> &length, std::uint64_t size, std::string_view name)
{
    const std::string others = " Open it in the desktop program, Kavrin CW Telemetry Decoder, or decode it with "
                               "kavrin-decode: both read a recording of any length as it goes.";
    if (length) {
        const double bytes = length->Seconds * length->SampleRate * length->Channels * 4;
        if (length->Seconds <= LongestRecordingSeconds && bytes <= LargestDecodedBytes)
            return {};
        return std::string(name) + " holds " + Duration(length->Seconds) +
               " of sound, too long for the browser, which decodes a whole recording at once: the page takes "
               "up to one hour of sound, and up to 1 GB of it decoded (46 minutes of 48 kHz stereo)." +
               others;
    }
    if (size <= LargestUnmeasuredBytes)
        return {};
    // Rounded up: a file just over the bound is not said to be of the bound's size.
    constexpr std::uint64_t megabyte = 1024 * 1024;
    return std::string(name) + " is " + std::to_string((size + megabyte - 1) / megabyte) +
           " MB, too large for the browser, which decodes a whole recording at once: the page takes files "
           "of this kind up to 32 MB." +
           others;
}

} // namespace web
