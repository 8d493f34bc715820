// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace telemetry {

/// One point of a plotted series: X is the time, Y the decoded value.
struct PlotPoint {
    double X = 0;
    double Y = 0;

    friend bool operator==(const PlotPoint &, const PlotPoint &) = default;
};

/// Indices, in increasing order, of about `threshold` points that draw like the whole series
/// (largest-triangle-three-buckets), always with the first, the last, the lowest and the
/// highest point: at most threshold + 1, when the lowest and highest share a bucket. Points
/// are expected in increasing X. With no more points than the threshold, or a threshold
/// below 3, every index is returned.
std::vector<std::size_t> DownsampleLttb(std::span<const PlotPoint> points, std::size_t threshold);

} // namespace telemetry
