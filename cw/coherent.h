// SPDX-License-Identifier: GPL-3.0-or-later
// The second reading, in the tone's phase: the track smoothed by the first reading's key-down
// posteriors, the phase followed along it, and each cell read by its in-phase part.
#pragma once

#include "cw/baseband.h"
#include "cw/cells.h"
#include "cw/grammar.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace cw::detail {

/// The tone's phase at a cell, with its variance: from the cells before it alone, from those
/// after it alone, or both.
struct PhaseState {
    double Theta = 0, Step = 0;    // radians, and radians a cell
    double P00 = 10, P01 = 0, P11 = 0;
};

/// Each cell's phase and rate from the cells on both sides of it, but not from itself, so that
/// its own noise cannot turn the reference toward it; P00 is the phase's variance, P11 the rate's.
std::vector<PhaseState> CellPhases(const std::vector<std::complex<double>> &sums, const Cells &cells, const std::vector<double> &share,
                                   double unitSeconds);

constexpr double PhaseSure = 0.25; // rad^2: beyond it a cell keeps its power likelihood

/// Each cell's log-likelihood ratio from the part of its sum in the tone's phase, a Gaussian in
/// one dimension either way; a cell whose phase is uncertain keeps the one from its power. Key
/// down's mean and spread come from the cells around, weighed by their posteriors: the spread
/// is narrow where the level is steady and wide where it fades.
std::vector<double> InPhaseLlrs(const std::vector<std::complex<double>> &sums, const std::vector<PhaseState> &phase, const Cells &cells,
                                const std::vector<double> &share, std::vector<double> llr);

/// The sound mixed down anew for the reading in the tone's phase: by the refined track
/// smoothed where the first reading says it is keyed, then turned twice by the keyed cells'
/// own rotation, the first turn bringing a stray stretch within the second's reach.
std::vector<Complex> SecondMixDown(const float *x, std::size_t n, const std::vector<double> &grid, const std::vector<double> &refined,
                                   const std::vector<double> &share, const StopCheck &stop, std::vector<double> *followed = nullptr);

/// The cells read again in the tone's phase: the sound mixed down anew by the first reading's
/// keying, the phase followed with that reading's key-down posteriors as soft decisions. The
/// first reading stands where too little was keyed.
/// `measured`, where given, takes the cells as mixed down for the second reading.
Posteriors CoherentPass(const float *x, std::size_t n, const std::vector<double> &grid, const std::vector<double> &refined,
                        std::size_t cellCount, Posteriors first, double unitSeconds, const StopCheck &stop, Cells *measured = nullptr);

} // namespace cw::detail
