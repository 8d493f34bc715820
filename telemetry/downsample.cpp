// SPDX-License-Identifier: GPL-3.0-or-later
#include "downsample.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace telemetry {

std::vector<std::size_t> DownsampleLttb(std::span<const PlotPoint> points, std::size_t threshold)
{
    const std::size_t count = points.size();
    std::vector<std::size_t> kept;
    if (threshold < 3 || count <= threshold) {
        kept.resize(count);
        std::iota(kept.begin(), kept.end(), std::size_t{0});
        return kept;
    }

    std::size_t lowest = 0;
    std::size_t highest = 0;
    for (std::size_t i = 1; i < count; ++i) {
        lowest = points[i].Y < points[lowest].Y ? i : lowest;
        highest = points[i].Y > points[highest].Y ? i : highest;
    }

    // The inner points fall into threshold - 2 buckets; each bucket keeps the point that makes
    // the largest triangle with the point kept before it and the mean of the next bucket.
    // A bucket that holds the lowest or highest point keeps that one instead, so a single
    // spike is never drawn away; should both fall into one bucket, the other is kept as well.
    kept.reserve(threshold + 1);
    kept.push_back(0);
    const std::size_t buckets = threshold - 2;
    const double width = static_cast<double>(count - 2) / static_cast<double>(buckets);
    const auto bucketStart = [&](std::size_t bucket) {
        return std::min(count - 1, 1 + static_cast<std::size_t>(std::floor(static_cast<double>(bucket) * width)));
    };
    std::size_t previous = 0;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        const std::size_t first = bucketStart(bucket);
        const std::size_t last = bucket + 1 == buckets ? count - 1 : bucketStart(bucket + 1);
        if (first >= last)
            continue;
        const bool hasLowest = first <= lowest && lowest < last;
        const bool hasHighest = first <= highest && highest < last;
        if (hasLowest || hasHighest) {
            if (hasLowest && hasHighest && lowest != highest) {
                kept.push_back(std::min(lowest, highest));
                kept.push_back(std::max(lowest, highest));
            } else {
                kept.push_back(hasLowest ? lowest : highest);
            }
            previous = kept.back();
            continue;
        }
        // The next bucket's mean; after the last bucket, the last point.
        const std::size_t nextFirst = last;
        const std::size_t nextLast = bucket + 2 >= buckets ? count : bucketStart(bucket + 2);
        double meanX = 0;
        double meanY = 0;
        for (std::size_t i = nextFirst; i < std::max(nextLast, nextFirst + 1); ++i) {
            meanX += points[i].X;
            meanY += points[i].Y;
        }
        const double nextCount = static_cast<double>(std::max(nextLast, nextFirst + 1) - nextFirst);
        meanX /= nextCount;
        meanY /= nextCount;

        const PlotPoint &a = points[previous];
        double largest = -1;
        std::size_t chosen = first;
        for (std::size_t i = first; i < last; ++i) {
            const double area = std::fabs((a.X - meanX) * (points[i].Y - a.Y) - (a.X - points[i].X) * (meanY - a.Y));
            if (area > largest) {
                largest = area;
                chosen = i;
            }
        }
        kept.push_back(chosen);
        previous = chosen;
    }
    kept.push_back(count - 1);
    return kept;
}

} // namespace telemetry
