// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Morse benchmark's cases, shared by the side-by-side bench and the stage-by-stage one.

#include "cw/testsignal.h"

#include <cstdint>
#include <string>

namespace cw {

/// A case of the benchmark at 48 kHz and 20 WPM: plain, drift, neighbour, carrier or fading.
inline TestRecordingPlan BenchCase(const std::string &name, double snr, int frames, std::uint64_t seed)
{
    TestRecordingPlan s;
    s.SampleRate = 48000;
    s.Wpm = 20;
    s.SnrDb = snr;
    s.Frames = frames;
    s.Seed = seed;
    s.ToneHz = 800 + static_cast<double>(seed % 7) * 100;
    if (name == "drift") {
        s.DriftHzPerSecond = 100;
        s.ToneHz = 1200;
        // One sweep per frame, as a pass brings one.
    } else if (name == "neighbour") {
        s.NeighbourOffsetHz = 150;
        s.NeighbourLevelDb = 0;
    } else if (name == "carrier") {
        s.CarrierOffsetHz = 250;
        s.CarrierLevelDb = 10;
    } else if (name == "fading") {
        // Log-normal, 3 dB spread, about 3 s correlation time.
        s.FadingDb = 3;
    }
    return s;
}

} // namespace cw
