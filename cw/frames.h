// SPDX-License-Identifier: GPL-3.0-or-later
// Frames and other text from the posteriors of one followed tone, each with its SNR and times.
#pragma once

#include "cw/baseband.h"
#include "cw/cells.h"
#include "cw/decoder.h"
#include "cw/grammar.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace cw::detail {

struct Found {
    Transmission Item;
    double Probability = 0;
    /// The SNR of the frame's weakest stretch, in dB in 2500 Hz.
    double WeakestSnrDb = 0;
};

double SnrDb(double cellSnr, double unitSeconds);

/// The key up heard while listening, for looks too short to hold enough of their own: the
/// weight and power of key-up cells, the power per second of a dit (so that looks read at
/// slightly different speeds add up), older cells weighing less, and where they end.
struct HeardNoise {
    double Weight = 0;
    double Power = 0;
    double Until = -1e300; // seconds of sound
};

struct TrackResult {
    /// Characters whose place and letter are settled, whatever the grammar made of them.
    std::vector<Character> Settled;
    std::vector<Found> Frames;
    std::vector<Transmission> Texts;
    std::vector<ToneReport> Tones;
    double SnrDb = -99;
    double Wpm = 0;
    /// The median key-up power of a cell.
    double CellNoise = 0;
    /// The SNR over all the track's cells, measured as a frame's is (live, with the noise heard).
    double CellsSnrDb = -99;
    /// Live: the noise heard before, with this track's key up added.
    HeardNoise Heard;
};

/// Where cells lie in the recording, and how far the tone stands above the noise there.
struct TrackScale {
    const std::vector<double> &Grid;
    const Cells &Measured;
    double Origin = 0;
    double UnitSeconds = 0;
    double WindowSnrDb = 0;

    /// Seconds from the start of the sound at a (fractional) cell.
    double TimeOf(double cell) const
    {
        const double c = std::clamp(cell, 0.0, static_cast<double>(Grid.size() - 1));
        const auto i = static_cast<std::size_t>(c);
        const double b = i + 1 < Grid.size() ? Grid[i] + (Grid[i + 1] - Grid[i]) * (c - static_cast<double>(i)) : Grid[i];
        return Origin + b / BaseRate;
    }
    /// The SNR over cells from..to, that of the window where there are none.
    double LocalSnr(std::size_t from, std::size_t to) const
    {
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i = from; i < to && i < Measured.Amplitude2.size(); ++i, ++count)
            sum += Measured.Amplitude2[i] / Measured.Noise[i];
        return count ? SnrDb(sum / static_cast<double>(count), UnitSeconds) : WindowSnrDb;
    }
};

/// Clusters of the first R's posterior of at least `least`, in order: each one's centre cell
/// and posterior.
std::vector<std::pair<long, double>> FrameClusters(std::vector<double> start, double least);

/// What one frame's arcs say of one position and one shown character.
struct Choice {
    double Sum = 0, Best = 0;
    int Cell = 0, Length = 0, Pattern = 0;
};

/// A frame's arcs gathered by position (0..55) and shown character.
struct FrameChoices {
    std::vector<std::array<Choice, 128>> Choices = std::vector<std::array<Choice, 128>>(Places);
    std::array<double, Places> Present{}; // posterior that the position is keyed at all
    long End = 0;                     // cell after the closing call, else after the last character read
};

/// Unreads each frame's groups whose doubt of place (or of where they end), times the digits
/// shown in the groups that doubt it as much, is more than one digit may have.
void KeepPlacedGroups(const Posteriors &post, const DecoderOptions &options, TrackResult &result);

/// A frame's arcs from its first R at `at`: they start after it and before the next frame's.
FrameChoices FrameAt(const Posteriors &post, long at, const std::vector<std::pair<long, double>> &starts);

/// The frames of a track, and the cells each one spans; each frame's own SNR measured on
/// snrScale's cells where given, which lie on scale's grid (its weakest stretch's always on
/// scale's).
void ReadFrames(const Posteriors &post, const TrackScale &scale, double toneHz, const DecoderOptions &options, TrackResult &result,
                std::vector<std::pair<long, long>> &frameSpans, const TrackScale *snrScale = nullptr);

/// One followed tone read: its frames, other text, settled characters and tone reports.
/// openEnd: the sound goes on after x, so the last character may be cut by its end.
/// heard: live, the key up heard before, which joins the track's own in its readouts' SNR.
/// goesOn: the keying surely goes on, as inside a frame, so that a character is settled as
/// sure among the readings in which its text does not end with it.
TrackResult ReadTrack(const float *x, std::size_t n, double origin, const std::vector<double> &hz, const DecoderOptions &options,
                      const StopCheck &stop, bool openEnd = false, const HeardNoise *heard = nullptr, bool goesOn = false);

} // namespace cw::detail
