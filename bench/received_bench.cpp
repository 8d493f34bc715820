// SPDX-License-Identifier: GPL-3.0-or-later
#include "received/reader.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// About 10 MB of a CW decoder's daily log: received frames with their stamps, some with cut
/// numbers and unread digits, chatter, sent lines and the logger's own notes.
const std::string &LogText()
{
    static const std::string text = [] {
        std::mt19937 random(30);
        std::string log;
        log.reserve(10'500'000);
        const char *chatter[] = {"CQ CQ DE UA3XYZ UA3XYZ K", "UA3XYZ DE DL1ABC 599 599 TU", "QRZ? DE RS30",
                                 "E E T I EE TTT NNN 5NN"};
        while (log.size() < 10'000'000) {
            const int minute = static_cast<int>(random() % 60);
            log += "RX 435315000 : CW (2026-12-22 06:";
            log += static_cast<char>('0' + minute / 10);
            log += static_cast<char>('0' + minute % 10);
            log += "Z): ";
            switch (random() % 4) {
            case 0:
            case 1:
                log += "RS30 RS30";
                for (int i = 0; i < 16; ++i) {
                    log += ' ';
                    const unsigned value = random() % 256;
                    log += random() % 20 == 0 ? std::string("1?0") : std::to_string(value);
                }
                log += " RS30\n";
                break;
            case 2:
                log += "RS30 1TT NN 9T AUT 20 30 25 26 27 28 1 2 3 4 5 6\n";
                break;
            default:
                log += chatter[random() % 4];
                log += '\n';
                break;
            }
            if (random() % 8 == 0)
                log += "TX 435315000 : CW (2026-12-22 06:41Z): UA3XYZ DE DL1ABC 5NN TU\n";
            if (random() % 64 == 0)
                log += "--- Logging started at Tue Dec 22 06:39:58 2026 UTC ---\n";
        }
        return log;
    }();
    return text;
}

// The reader as kavrin-decode uses it: each frame handed on as it is found.
void ReadFramesFromLog(benchmark::State &state)
{
    const std::string &text = LogText();
    std::size_t frames = 0;
    for (auto _ : state) {
        received::ForEachFrame(text, [&frames](const received::Frame &frame) {
            frames += frame.NumberCount;
            benchmark::DoNotOptimize(frame.Values.data());
        });
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadFramesFromLog)->Unit(benchmark::kMillisecond);

// Every frame kept: most of the extra time goes to the memory the frames take.
void CollectFramesFromLog(benchmark::State &state)
{
    const std::string &text = LogText();
    for (auto _ : state)
        benchmark::DoNotOptimize(received::ReadFrames(std::string_view(text)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CollectFramesFromLog)->Unit(benchmark::kMillisecond);

// Only the unavoidable work: the same bytes split into blank-separated string views.
void FloorSplitIntoViews(benchmark::State &state)
{
    const std::string &text = LogText();
    std::vector<std::string_view> groups;
    for (auto _ : state) {
        groups.clear();
        const char *p = text.data();
        const char *end = p + text.size();
        while (p < end) {
            while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
                ++p;
            const char *first = p;
            while (p < end && !(*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
                ++p;
            if (p > first)
                groups.emplace_back(first, static_cast<std::size_t>(p - first));
        }
        benchmark::DoNotOptimize(groups.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(FloorSplitIntoViews)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
