// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

namespace {

// A typical frame as a listener copies it.
const char *const Frame[16] = {"142", "77", "96", "12", "8", "7", "23", "21", "19", "18", "5", "3", "1", "1", "0", "0"};

// The texts are widened before the timed loop, so the figure covers decoding alone.
void DecodeFrame(benchmark::State &state)
{
    telemetry::RawTexts texts;
    // Copying char by char into char16_t is a valid widening only because the frame is plain
    // ASCII. Frame has 16 entries, so texts must not hold more.
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = std::u16string(Frame[i], Frame[i] + std::char_traits<char>::length(Frame[i]));
    for (auto _ : state)
        benchmark::DoNotOptimize(telemetry::DecodeAllChannels(texts));
}
BENCHMARK(DecodeFrame);

// Only the unavoidable work: read each number and write it back.
void FloorFromCharsToChars(benchmark::State &state)
{
    std::string texts[16];
    for (std::size_t i = 0; i < 16; ++i)
        texts[i] = Frame[i];
    char out[32];
    for (auto _ : state) {
        for (const std::string &text : texts) {
            // from_chars leaves its target unchanged on failure, so an unreadable text would be
            // written back as 0.
            double value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            benchmark::DoNotOptimize(std::to_chars(out, out + sizeof out, value));
        }
        // Makes the compiler assume the digits in out are read, so their writes are not dropped as
        // dead stores.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FloorFromCharsToChars);

} // namespace

BENCHMARK_MAIN();
