// SPDX-License-Identifier: GPL-3.0-or-later
// The page's reading of a recording's length from its header, and its bound on what the
// browser decodes at once.

#include "web/soundlength.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Builds the opening bytes of WAV, FLAC and Ogg recordings by hand and checks the length and
// channel count that web::ReadSoundLength takes from them, then which lengths web::TooLongMessage
// turns down. The builders write headers without sound, so each case passes the file size as a
// separate number. Little writes integers low byte first, as the WAV and Ogg fields need, while
// Flac packs its fields high byte first.
std::string Little(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// Samples are 16-bit, so a frame takes 2 bytes per channel. The LIST chunk has an odd size, 3, and
// so is followed by a pad byte its size leaves out; a reader that skips only 3 bytes misses
// "data". Sound would start at byte 56.
std::string Wave(int channels, std::uint32_t rate, std::uint32_t dataBytes)
{
    const std::uint32_t align = 2u * static_cast<std::uint32_t>(channels);
    return "RIFF" + Little(36 + dataBytes, 4) + "WAVEfmt " + Little(16, 4) + Little(1, 2) + Little(channels, 2) +
           Little(rate, 4) + Little(rate * align, 4) + Little(align, 2) + Little(16, 2) + "LIST" + Little(3, 4) + "abc" +
           std::string(1, '\0') + "data" + Little(dataBytes, 4);
}

std::string Flac(std::uint32_t rate, int channels, std::uint64_t samples)
{
    // From the top: 20 bits of rate, 3 of channels less one, 5 of sample width less one (15 for
    // 16-bit), 36 of sample count.
    const std::uint64_t bits = std::uint64_t{rate} << 44 | std::uint64_t(channels - 1) << 41 | std::uint64_t{15} << 36 | samples;
    std::string info(10, '\0');
    for (int i = 7; i >= 0; --i)
        info.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    // The explicit 4 keeps the zero bytes, where a plain literal would end. 0x22 is 34, the
    // block's size: 10 + 8 + 16.
    return "fLaC" + std::string("\x80\x00\x00\x22", 4) + info + std::string(16, '\0');
}

// The single length byte holds a packet of at most 254 bytes, since 255 means that it continues.
std::string OggPage(std::uint64_t granule, const std::string &packet)
{
    return "OggS" + std::string(1, '\0') + std::string(1, '\x02') + Little(granule, 8) + Little(1, 4) + Little(0, 4) +
           Little(0, 4) + std::string(1, '\x01') + std::string(1, static_cast<char>(packet.size())) + packet;
}

struct Case {
    const char *name;
    std::string head;
    std::string tail;
    std::uint64_t size;
    double seconds; // < 0: no length read
    int channels;
};

TEST(SoundLength, HeadersOfEachFormat)
{
    const std::string vorbis = "\x01vorbis" + Little(0, 4) + std::string(1, '\x02') + Little(44100, 4) + std::string(16, '\0');
    const std::string opus = "OpusHead" + std::string(1, '\x01') + std::string(1, '\x01') + Little(312, 2) + Little(16000, 4);
    // Opus granules count at 48 kHz whatever rate the header gives: 48000 * 30 is 30 s, not the 90
    // s that 16000 would make.
    const Case cases[] = {
        {"wav", Wave(1, 8000, 16000), "", 1'000'000, 1.0, 1},
        // A recorder that stopped early: the header promises more than the file holds.
        {"wav cut short", Wave(2, 48000, 0xFFFFFF00u), "", 44 + 12 + 192000, 1.0, 2},
        {"flac", Flac(48000, 1, 48000 * 600), "", 1000, 600.0, 1},
        {"flac of unknown length", Flac(48000, 1, 0), "", 1000, -1, 1},
        {"ogg vorbis", OggPage(0, vorbis), OggPage(44100 * 90, "x") + "tail", 5000, 90.0, 2},
        {"opus", OggPage(0, opus), OggPage(312 + 48000 * 30, "x"), 5000, 30.0, 1},
        {"mp3", "ID3\x04" + std::string(20, '\0'), "", 5000, -1, 1},
        {"text", "RS30 120 77", "", 11, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty tail stands for a file short enough that its head is also its end.
        const auto length = web::ReadSoundLength(c.head, c.tail.empty() ? c.head : c.tail, c.size);
        ASSERT_EQ(length.has_value(), c.seconds >= 0);
        if (length) {
            EXPECT_NEAR(length->Seconds, c.seconds, 0.02);
            EXPECT_EQ(length->Channels, c.channels);
        }
    }
}

TEST(SoundLength, BoundNamesTheFileAndThePrograms)
{
    const struct {
        web::SoundLength length;
        bool refused;
    } cases[] = {
        {{3600, 1, 48000}, false},  // an hour of 48 kHz mono: 691 MB decoded
        {{3601, 1, 8000}, true},    // past the hour
        {{46 * 60, 2, 48000}, false},
        {{47 * 60, 2, 48000}, true}, // past 1 GB decoded
    };
    for (const auto &c : cases) {
        const std::string message = web::TooLongMessage(c.length, 1000, "pass.ogg");
        EXPECT_EQ(!message.empty(), c.refused) << c.length.Seconds << " s";
        if (c.refused) {
            EXPECT_EQ(message.rfind("pass.ogg holds ", 0), 0u) << message;
            EXPECT_NE(message.find("Kavrin CW Telemetry Decoder"), std::string::npos);
            EXPECT_NE(message.find("kavrin-decode"), std::string::npos);
        }
    }
    // With no length read, the byte count alone decides: the bound itself passes, one byte more is
    // refused.
    EXPECT_EQ(web::TooLongMessage(std::nullopt, web::LargestUnmeasuredBytes, "a.mp3"), "");
    EXPECT_EQ(web::TooLongMessage(std::nullopt, web::LargestUnmeasuredBytes + 1, "a.mp3").rfind("a.mp3 is 33 MB, too large", 0), 0u);
}

} // namespace
