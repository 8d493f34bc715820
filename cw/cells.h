// SPDX-License-Identifier: GPL-3.0-or-later
// Cells and how sure each one is of key down: their sums and powers, the local fit of level
// and noise, and each cell's log-likelihood ratio.
#pragma once

#include "cw/baseband.h"

#include <complex>
#include <vector>

namespace cw::detail {

struct Cells {
    std::vector<double> Boundary; // baseband samples
    std::vector<double> Power;    // |sum|^2 over the cell
    std::vector<double> Llr;      // log p(on) / p(off)
    std::vector<double> Amplitude2;
    std::vector<double> Noise;
    double GlobalSnr = 0; // A^2 / sigma^2 per cell
};

/// Each cell's coherent sum, scaled to a dit's length.
std::vector<std::complex<double>> CellSums(const std::vector<Complex> &z, const std::vector<double> &grid);

/// The mixture of key down and key up fitted over the whole window.
struct WindowFit {
    double Noise = 0;
    double Amplitude2 = 0;
    double Share = 0.5; // of cells key down
};

WindowFit FitWindow(const std::vector<double> &p);

/// Where the local fit starts: each stretch's own noise and key-down power from its
/// percentiles (its lower fifth is key up, its upper sixth key down), for every cell.
struct LocalStart {
    std::vector<double> Noise, On;
};

LocalStart LocalPercentiles(const std::vector<double> &p);

/// The local fit: each cell's noise and key-down power from the cells around it, weighted
/// by their posteriors, so that thresholds follow fading and changing noise.
constexpr long AmplitudeReach = 10;

void FitLocally(const std::vector<double> &p, const LocalStart &start, double share, Cells &cells, long amplitudeReach = AmplitudeReach);

/// The local fit with each cell's share of key down given: its noise and key-down power from
/// the cells around it, each weighed by its share, the cell itself left out.
void FitGiven(const std::vector<double> &p, const std::vector<double> &keyDown, const LocalStart &start, Cells &cells,
              long amplitudeReach = AmplitudeReach);

constexpr double CellSure = 12;

/// Each cell's log-likelihood ratio of key down to key up, from its local fit, tempered.
/// The key-down amplitude is a mixture over scales of the local estimate, each scale as
/// likely as the cells within shareReach say (0: a fixed mixture).
std::vector<double> CellLlrs(const Cells &cells, double temper, long shareReach);

constexpr long ShareReach = 20;

// With the tone followed as it was sent, the cells' ratios are calibrated untempered, steady
// or fading: digits at a posterior of 0.99 to 0.999 were wrong no more often than it says,
// and neighbouring cells' noise correlates by under a tenth, too little to matter. What is
// left is the tone lost for a second or two in a deep fade: there the cells say nothing, and
// a frame can slip a group between two such stretches and show its digits a place early.
// Tempered less, more such frames are given: at -8 dB under fading, 0.8 showed 20 wrong
// digits in 10000 (one frame), 0.7 three and 0.6 one; of steady frames at -8 dB 0.6 read
// 64% whole, 0.7 75%, 0.8 84%.
constexpr double Temper = 0.7;

Cells MeasureCells(const std::vector<Complex> &z, const std::vector<double> &grid);

/// The cells measured again with each one's share of key down from a first reading over the
/// grammar: in a fade the cells' own posteriors take faint key-down for noise, the grammar's
/// much less, and the level can be taken over more cells (+-20, about 1.2 s at 20 WPM, well
/// within a 3 s fade). Under fading at -8 and -10 dB, 87% and 58% of 200 frames whole against
/// 85% and 54%, no digit shown wrong (bench/cw_bench.cpp); a reach of 10 read as many.
constexpr long GivenReach = 20;

Cells MeasureCells(const std::vector<Complex> &z, const std::vector<double> &grid, const std::vector<double> &keyDown);

} // namespace cw::detail
