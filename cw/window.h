// SPDX-License-Identifier: GPL-3.0-or-later
// One whole window read: both tones of a pair keyed together, and the frames worth giving.
#pragma once

#include "cw/baseband.h"
#include "cw/decoder.h"
#include "cw/dsp.h"
#include "cw/frames.h"
#include "cw/spectrum.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cw::detail {

/// What one whole-window analysis found, before it is given out.
struct WindowFinding {
    bool Read = false; // false for a window too short to analyse
    std::vector<Found> Frames;
    TrackResult First; // the strongest tone's track
    /// Where two tones key side by side, each one's readouts, followed with the other masked.
    std::vector<std::vector<ToneReport>> SideTones;
};

/// Two keyed tones side by side, strongest first, as bins: where each bin's key-down level
/// summed over the window peaks, with a valley between them and far above the noise. None
/// for one tone alone, however it drifts: its sum has no valley.
std::vector<int> TwoTones(const Spectrogram &s);

/// Whether the second of two tones (as TwoTones gives them) keys as plainly as the first: in
/// a look of seconds a noise bin whose floor came out low sums as high as a weak keyed tone,
/// but it seldom rises far above its floor, where a tone's key down does again and again.
bool KeyedAlike(const Spectrogram &s, const std::vector<int> &two);

/// All bins but those nearer to `keep` than to `away`, and nearer to `away` than 12 bins.
std::vector<std::uint8_t> MaskOther(const Spectrogram &s, int keep, int away);

/// Adds a tone's sure frames to those found; of two about the same time, the one with more
/// characters read is kept, then the likelier.
void KeepFrames(const std::vector<Found> &found, bool readable, const DecoderOptions &options, std::vector<Found> &frames);

/// Where two tones are keyed side by side, the strongest path passes from one to the other
/// while one pauses: each is then followed with the other masked, the better frame kept.
/// sideTones, where given, takes each tone's readouts.
void ReadSideBySide(const Spectrogram &s, const float *x, std::size_t n, double origin, const DecoderOptions &options,
                    const StopCheck &stop, std::vector<Found> &frames, std::vector<std::vector<ToneReport>> *sideTones = nullptr);

/// Of the strongest tone's readouts and each side's, those whose median frequency lies
/// nearest beaconHz; the strongest's where none is known (0) or they lie within 20 Hz of it.
const std::vector<ToneReport> &BeaconTones(const WindowFinding &found, double beaconHz);

/// When an event begins, for putting the events of a pass in order.
double StartOf(const Event &e);

/// The frames and the strongest tone's track in n samples from origin seconds on.
WindowFinding FindInWindow(const float *x, std::size_t n, double origin, const DecoderOptions &options, const dsp::Fft &fft,
                           const StopCheck &stop);
/// The same from the window's power rows, as PowerRows gives them.
WindowFinding FindInWindow(const float *x, std::size_t n, double origin, const DecoderOptions &options, std::vector<float> power,
                           const StopCheck &stop);

} // namespace cw::detail
