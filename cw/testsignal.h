// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Seeded test recordings of the beacon: machine-keyed frames in noise, with drift, fading,
// a neighbouring CW signal and a steady carrier, so that a case sounds the same every run.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cw {

/// What a test recording holds.
struct TestRecordingPlan {
    double SampleRate = 8000;
    double Wpm = 20;
    double ToneHz = 800;
    /// Key-down tone power over the noise power in 2500 Hz.
    double SnrDb = 10;
    /// Largest rate of a Doppler-like sweep of the tone (0: steady).
    double DriftHzPerSecond = 0;
    /// Spread of slow log-normal fading of the tone's amplitude (0: none).
    double FadingDb = 0;
    /// A second keyed signal this far from the tone (0: none), at this level against the tone.
    double NeighbourOffsetHz = 0;
    double NeighbourLevelDb = 0;
    /// How long the neighbour's key takes to rise and fall: keyed in 4 ms, its clicks 150 Hz
    /// away hold as much power in the tone's dit filter as noise at +20 dB SNR.
    double NeighbourRiseSeconds = 0.004;
    /// A steady carrier this far from the tone (0: none), at this level against the tone.
    double CarrierOffsetHz = 0;
    double CarrierLevelDb = 0;
    /// Frames sent one after another; 0 gives noise (and whatever else is asked) only.
    int Frames = 1;
    /// Share of digits sent as cut numbers (letters), 0 to 1.
    double CutShare = 0;
    /// Silence before the first frame, between frames and after the last.
    double LeadSeconds = 1.5;
    double PauseSeconds = 3.37;
    double TrailSeconds = 1.5;
    /// Length of a recording without frames.
    double NoiseSeconds = 60;
    std::uint64_t Seed = 1;
};

/// A generated recording and what was sent in it.
struct TestRecording {
    std::vector<float> Samples;
    double SampleRate = 0;
    /// Each frame as the decoder should print it, "RS30 120 77 ... RS30".
    std::vector<std::string> FrameTexts;
    std::vector<std::array<int, 16>> FrameValues;
    std::vector<double> FrameStarts;
    std::vector<double> FrameEnds;
    /// What the beacon was at each moment, for measuring the decoder's stages against.
    struct Truth {
        /// Key-down stretches in seconds, each edge at the middle of its rise.
        std::vector<std::pair<double, double>> KeyDown;
        double ToneHz = 0, Swing = 0, Tau = 1, Middle = 0;
        /// Fading in dB, one value every FadeStep seconds from the start.
        std::vector<double> FadeDb;
        double FadeStep = 0.05;
        /// The tone's frequency at t seconds.
        double ToneHzAt(double t) const;
        /// The tone's amplitude gain from fading at t seconds, in dB.
        double GainDbAt(double t) const;
    } Beacon;
};

/// The recording the plan describes, mono, samples within -1 to 1.
TestRecording GenerateTestRecording(const TestRecordingPlan &plan);

/// Writes samples as a 16-bit PCM WAV file; false if the file cannot be written.
bool WriteWav(const std::string &path, const std::vector<float> &samples, double sampleRate);

} // namespace cw
