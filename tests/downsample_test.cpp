// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/downsample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using telemetry::DownsampleLttb;
using telemetry::PlotPoint;

namespace {

// Checks the thinning of a plotted curve to a given number of points, where DownsampleLttb returns
// the indices of the points to keep. Wave makes the input: a slow sine around 12 with an optional
// spike added at one index, or none, as the default index is never reached. The tests cover the
// rules that hold for any curve, the cases where nothing is dropped, and one small example that
// can be worked out by hand.
std::vector<PlotPoint> Wave(std::size_t count, std::size_t spikeAt = SIZE_MAX, double spike = 0)
{
    std::vector<PlotPoint> points;
    for (std::size_t i = 0; i < count; ++i)
        points.push_back({static_cast<double>(i) * 60.0, 12 + std::sin(static_cast<double>(i) / 50.0) + (i == spikeAt ? spike : 0)});
    return points;
}

} // namespace

TEST(DownsampleLttb, KeepsEndsAndExtremesInOrder)
{
    struct Case {
        std::size_t count;
        std::size_t threshold;
        std::size_t spikeAt;
        double spike;
    };
    // The spikes stand in the middle, right beside an end and on an end itself. The sine stays
    // between 11 and 13 and the smallest spike is 3, so the spiked point is the highest or lowest
    // of its curve.
    const Case cases[] = {
        {1000, 100, 517, 9},   {1000, 100, 517, -9}, {1000, 3, 1, 5},  {100'000, 500, 99'998, -4},
        {10, 5, 4, 3},         {5000, 1000, 0, 7},   {5000, 999, 4999, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " points to " + std::to_string(c.threshold));
        const std::vector<PlotPoint> points = Wave(c.count, c.spikeAt, c.spike);
        const std::vector<std::size_t> kept = DownsampleLttb(points, c.threshold);
        ASSERT_GE(kept.size(), std::min(c.count, c.threshold) - 1);
        // One more than asked is allowed so that both extremes fit. With 1000 points to 3, the two
        // ends, the spike at index 1 and the lowest point of the sine already make four.
        EXPECT_LE(kept.size(), c.threshold + 1);
        EXPECT_EQ(kept.front(), 0u);
        EXPECT_EQ(kept.back(), c.count - 1);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
        // Comparing neighbours is enough to find a repeated index because the list is sorted.
        EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end()) << "an index twice";
        const auto [low, high] = std::minmax_element(points.begin(), points.end(),
                                                     [](const PlotPoint &a, const PlotPoint &b) { return a.Y < b.Y; });
        EXPECT_NE(std::find(kept.begin(), kept.end(), static_cast<std::size_t>(low - points.begin())), kept.end());
        EXPECT_NE(std::find(kept.begin(), kept.end(), static_cast<std::size_t>(high - points.begin())), kept.end());
        EXPECT_NE(std::find(kept.begin(), kept.end(), c.spikeAt), kept.end()) << "the spike";
    }
}

TEST(DownsampleLttb, FewPointsOrASmallThresholdKeepAll)
{
    // Nothing is dropped when the points already fit, as with 10 to 10, or when the threshold is
    // below 3 and leaves no room between the two ends. Zero points give an empty list.
    for (const auto &[count, threshold] : {std::pair<std::size_t, std::size_t>{0, 10}, {1, 10}, {10, 10}, {50, 2}, {50, 0}}) {
        std::vector<std::size_t> all(count);
        std::iota(all.begin(), all.end(), std::size_t{0});
        EXPECT_EQ(DownsampleLttb(Wave(count), threshold), all) << count << " to " << threshold;
    }
}

TEST(DownsampleLttb, PicksTheLargestTriangleInEachBucket)
{
    // Seven points to four: the inner five in buckets {1, 2} and {3, 4, 5}. The first holds
    // the peak; in the second, point 4 makes the largest triangle with the peak and the last
    // point, though point 3 lies higher.
    const std::vector<PlotPoint> points = {{0, 0}, {1, 1}, {2, 3}, {3, 2.4}, {4, 2}, {5, 1}, {6, 0}};
    // Measured from point 2 to point 6, twice the triangle areas are 0.6 for point 3, 2 for point
    // 4 and 1 for point 5, so 4 is kept between them.
    EXPECT_EQ(DownsampleLttb(points, 4), (std::vector<std::size_t>{0, 2, 4, 6}));
}
