// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a seeded test recording for the shell and window tests and prints the frames sent in
// it, one a line: make_recording FILE [rate=48000] [wpm=30] [snr=10] [tone=800] [frames=1]
// [seed=1] [lead=1.5] [noise=60]. The file's extension picks WAV, FLAC or OGG Vorbis.

#include "cw/testsignal.h"

#ifdef KAVRIN_WAV_ONLY
#include <cmath>
#include <cstdint>
#include <fstream>
#else
#include <sndfile.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#ifdef KAVRIN_WAV_ONLY
// Built only under KAVRIN_WAV_ONLY. The sample count is known at the start, so the header goes out
// with its final sizes and nothing has to be patched afterwards.
static bool WriteWave(const std::string &path, const cw::TestRecording &recording)
{
    std::ofstream out(path, std::ios::binary);
    // Writes the low bytes of a value, lowest first, as RIFF requires: put(48000, 4) gives 80 BB
    // 00 00.
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto rate = static_cast<std::uint32_t>(recording.SampleRate);
    const auto data = static_cast<std::uint32_t>(recording.Samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36.
    put(36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(data, 4);
    // Clamping comes before scaling, so a loud sample stops at 32767 instead of wrapping. The cast
    // through int16_t keeps the sign bits: -1.0 becomes -32767, stored as 0x8001.
    for (const float sample : recording.Samples)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767))), 2);
    // A failed open or write leaves the stream in a failed state, so one check covers the steps
    // before it.
    if (!out) {
        std::fprintf(stderr, "make_recording: %s: cannot write\n", path.c_str());
        return false;
    }
    return true;
}
#endif

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_recording FILE [key=value]...\n");
        return 2;
    }
    const std::string path = argv[1];
    // The keys double as the list of accepted settings, so a new setting needs its default here.
    std::map<std::string, double> values{{"rate", 48000}, {"wpm", 30}, {"snr", 10},  {"tone", 800},
                                         {"frames", 1},   {"seed", 1},  {"lead", 1.5}, {"noise", 60}};
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        // The test for a missing "=" must stand by itself: substr up to npos is the whole
        // argument, so a bare "rate" would otherwise pass as a known key.
        if (equals == std::string::npos || !values.count(argument.substr(0, equals))) {
            std::fprintf(stderr, "make_recording: unknown setting %s\n", argv[i]);
            return 2;
        }
        values[argument.substr(0, equals)] = std::strtod(argument.c_str() + equals + 1, nullptr);
    }
    cw::TestRecordingPlan plan;
    plan.SampleRate = values["rate"];
    plan.Wpm = values["wpm"];
    plan.SnrDb = values["snr"];
    plan.ToneHz = values["tone"];
    plan.Frames = static_cast<int>(values["frames"]);
    plan.Seed = static_cast<std::uint64_t>(values["seed"]);
    plan.LeadSeconds = values["lead"];
    plan.NoiseSeconds = values["noise"];
    const cw::TestRecording recording = cw::GenerateTestRecording(plan);

#ifdef KAVRIN_WAV_ONLY
    // Where there is no libsndfile (the web build's tools run under node): 16-bit PCM WAV.
    if (!WriteWave(path, recording))
        return 2;
#else
    // Without a dot, find_last_of gives npos, and npos + 1 wraps to 0: the whole path is the
    // extension, and the format stays WAV.
    const std::string extension = path.substr(path.find_last_of('.') + 1);
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (extension == "flac")
        format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else if (extension == "ogg")
        format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SF_INFO info{};
    info.samplerate = static_cast<int>(recording.SampleRate);
    info.channels = 1;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "make_recording: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return 2;
    }
    // In blocks: libvorbis's encoder fails on one very large write.
    for (std::size_t at = 0; at < recording.Samples.size(); at += 4096) {
        // The last block may be short: 10000 samples go out as 4096, 4096 and 1808.
        const auto count = static_cast<sf_count_t>(std::min<std::size_t>(4096, recording.Samples.size() - at));
        if (sf_writef_float(file, recording.Samples.data() + at, count) != count) {
            std::fprintf(stderr, "make_recording: %s: %s\n", path.c_str(), sf_strerror(file));
            sf_close(file);
            return 2;
        }
    }
    // Closing finishes the file, so its failure counts as a failed write.
    if (sf_close(file) != 0)
        return 2;
#endif
    // Printed after the file is finished, so a failed run puts no frames on standard output.
    for (std::size_t i = 0; i < recording.FrameTexts.size(); ++i)
        std::printf("%.1f\t%s\n", recording.FrameStarts[i], recording.FrameTexts[i].c_str());
    return 0;
}
