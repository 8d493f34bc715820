// SPDX-License-Identifier: GPL-3.0-or-later
// The keying's timing: the element rate from the periodicity of the keying edges, and the grid
// of cells each element fills.
#pragma once

#include "cw/baseband.h"
#include "cw/decoder.h"

#include <vector>

namespace cw::detail {

/// The keying rate (dits a second) from the strongest periodicity of the edges.
double KeyingRate(const std::vector<Complex> &z, const DecoderOptions &options);

/// Cell boundaries in baseband samples: one dit each, on the grid of each stretch's edges.
std::vector<double> CellGrid(const std::vector<Complex> &z, double rate, std::vector<double> &segmentOffsets);

} // namespace cw::detail
