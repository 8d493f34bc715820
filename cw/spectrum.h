// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and following the beacon's tone: the spectrogram, the tone's path through it, and
// the sound mixed down to complex baseband along it.
#pragma once

#include "cw/baseband.h"
#include "cw/decoder.h"
#include "cw/dsp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cw::detail {

/// Power per hop and bin over the searched band, each bin divided by its own noise floor, so
/// that a steady carrier stands no higher than noise and a keyed tone stands out.
struct Spectrogram {
    int Hops = 0;
    int Bins = 0;
    int FirstBin = 0;
    std::vector<float> Level; // Hops x Bins, smoothed over a few hops
    std::vector<float> NoisePerBin;
    /// As Level, with a keyed tone's own bins over the floor of the bins around them rather
    /// than their own, which lies among the tone's hops; empty where no bin keys so.
    std::vector<float> BesideLevel;
    std::vector<double> KeyedPerBin; // each bin's level in BesideLevel above 1.8, up to 40, summed over the hops
    /// The levels two tones are told apart and read side by side by.
    const std::vector<float> &LevelBeside() const { return BesideLevel.empty() ? Level : BesideLevel; }
    float At(int h, int b) const { return Level[static_cast<std::size_t>(h) * static_cast<std::size_t>(Bins) + static_cast<std::size_t>(b)]; }
};

/// The spectrogram's hops and bins for n samples.
struct SpectrumShape {
    int Hops = 0;
    int Bins = 0;
    int FirstBin = 0;
};
SpectrumShape ShapeOf(std::size_t n, const DecoderOptions &options);

/// Each hop's power per bin over the searched band (Hops x Bins), frames transformed two at a
/// time from the first.
std::vector<float> PowerRows(const float *x, std::size_t n, const DecoderOptions &options, const dsp::Fft &fft, const StopCheck &stop);

Spectrogram Analyse(const float *x, std::size_t n, const DecoderOptions &options, const dsp::Fft &fft, const StopCheck &stop);
/// The spectrogram of n samples from their power rows.
Spectrogram Analyse(std::vector<float> power, std::size_t n, const DecoderOptions &options, const StopCheck &stop);

/// The spectrogram with BesideLevel as its Level, for reading two tones side by side.
Spectrogram Beside(const Spectrogram &s);

/// The strongest path through the spectrogram that moves at most a bin a hop, away from the
/// bins masked out; its frequency per hop, refined between bins and smoothed.
std::vector<double> FollowTone(const Spectrogram &s, const std::vector<std::uint8_t> &mask, double &quality, const StopCheck &stop);

/// The sound moved down by the followed tone, filtered to +-50 Hz, at BaseRate.
std::vector<Complex> Demodulate(const float *x, std::size_t n, const std::vector<double> &hz, const StopCheck &stop);

/// The track corrected by the tone's residual rotation in the baseband: the spectrogram's
/// bins are too coarse for cells whose sum must stay coherent under fast drift.
std::vector<double> Refine(const std::vector<Complex> &z, const std::vector<double> &hz, const StopCheck &stop);

} // namespace cw::detail
