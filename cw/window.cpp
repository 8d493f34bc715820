// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/window.h"

#include "cw/baseband.h"
#include "cw/decoder.h"
#include "cw/dsp.h"
#include "cw/frames.h"
#include "cw/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cw::detail {
namespace {

/// Masks the bins around a followed tone, so that the next tone is looked for elsewhere.
void MaskTone(const Spectrogram &s, const std::vector<double> &hz, std::vector<std::uint8_t> &mask)
{
    for (int h = 0; h < s.Hops; ++h) {
        const int centre = static_cast<int>(std::lround(hz[static_cast<std::size_t>(h)] / BinHz)) - s.FirstBin;
        for (int b = std::max(0, centre - 8); b <= std::min(s.Bins - 1, centre + 8); ++b)
            mask[static_cast<std::size_t>(h) * static_cast<std::size_t>(s.Bins) + static_cast<std::size_t>(b)] = 1;
    }
}

/// Characters shown as read, not '?'.
long ShownCount(const Transmission &t)
{
    return std::count_if(t.Characters.begin(), t.Characters.end(), [](const Character &c) { return c.Shown != '?'; });
}

} // namespace

std::vector<int> TwoTones(const Spectrogram &s)
{
    const auto bins = static_cast<std::size_t>(s.Bins);
    const std::vector<double> &sum = s.KeyedPerBin;
    if (bins < 3)
        return {};
    const double noise = Percentile(sum, 0.5);
    const auto first = static_cast<std::size_t>(std::max_element(sum.begin(), sum.end()) - sum.begin());
    constexpr std::size_t Apart = 10; // bins: the second tone at least 78 Hz away
    std::size_t second = first;
    for (std::size_t b = 0; b < bins; ++b)
        if ((b + Apart <= first || b >= first + Apart) && (second == first || sum[b] > sum[second]))
            second = b;
    if (second == first || sum[second] < 0.2 * sum[first] || sum[second] < 20 * std::max(noise, 1.0))
        return {};
    const double valley = *std::min_element(sum.begin() + static_cast<std::ptrdiff_t>(std::min(first, second)),
                                            sum.begin() + static_cast<std::ptrdiff_t>(std::max(first, second)));
    if (valley > 0.2 * sum[second])
        return {};
    // At the same time, as a neighbour is: a drifting tone that dwells at the two ends of its
    // sweep has peaks and a valley too, but never keys at both at once.
    auto keyed = [&s, bins](int h, std::size_t centre) {
        float top = 0;
        for (std::size_t b = centre >= 2 ? centre - 2 : 0; b <= std::min(bins - 1, centre + 2); ++b)
            top = std::max(top, s.LevelBeside()[static_cast<std::size_t>(h) * bins + b]);
        return top > 3;
    };
    long both = 0, weaker = 0;
    for (int h = 0; h < s.Hops; ++h)
        if (keyed(h, second)) {
            ++weaker;
            both += keyed(h, first);
        }
    if (both < weaker / 10)
        return {};
    return {static_cast<int>(first), static_cast<int>(second)};
}

bool KeyedAlike(const Spectrogram &s, const std::vector<int> &two)
{
    if (two.size() < 2)
        return false;
    const auto bins = static_cast<std::size_t>(s.Bins);
    // Hops where the tone's bin or one beside it stands well above its floor. In 8 s looks
    // at -3 dB a noise bin taken for a second tone reached two fifths of the tone's count in
    // one look of twenty, a keyed neighbour at the tone's level in nine of ten.
    auto high = [&s, bins](int tone) {
        const auto centre = static_cast<std::size_t>(tone);
        long count = 0;
        for (int h = 0; h < s.Hops; ++h) {
            float top = 0;
            for (std::size_t b = centre >= 1 ? centre - 1 : 0; b <= std::min(bins - 1, centre + 1); ++b)
                top = std::max(top, s.Level[static_cast<std::size_t>(h) * bins + b]);
            count += top > 6;
        }
        return count;
    };
    const long first = high(two[0]), second = high(two[1]);
    return second >= 10 && 5 * second >= 2 * first;
}

std::vector<std::uint8_t> MaskOther(const Spectrogram &s, int keep, int away)
{
    std::vector<std::uint8_t> mask(s.Level.size(), 0);
    const int reach = std::min(12, std::abs(keep - away) / 2);
    for (int h = 0; h < s.Hops; ++h)
        for (int b = std::max(0, away - reach); b <= std::min(s.Bins - 1, away + reach); ++b)
            mask[static_cast<std::size_t>(h) * static_cast<std::size_t>(s.Bins) + static_cast<std::size_t>(b)] = 1;
    return mask;
}

void KeepFrames(const std::vector<Found> &found, bool readable, const DecoderOptions &options, std::vector<Found> &frames)
{
    auto better = [](const Found &a, const Found &b) {
        const long shownA = ShownCount(a.Item), shownB = ShownCount(b.Item);
        return shownA != shownB ? shownA > shownB : a.Probability > b.Probability;
    };
    for (const Found &f : found) {
        if (!readable || f.Probability < options.FrameConfidence || f.Item.SnrDb < options.FrameSnrFloorDb ||
            (f.Item.SnrDb < options.StretchFloorBelowDb && f.WeakestSnrDb < options.StretchSnrFloorDb))
            continue;
        bool replaced = false;
        bool weaker = false;
        for (Found &other : frames)
            if (std::abs(other.Item.Start - f.Item.Start) < 10) {
                if (better(f, other)) {
                    other = f;
                    replaced = true;
                } else {
                    weaker = true;
                }
            }
        if (!replaced && !weaker)
            frames.push_back(f);
    }
}

void ReadSideBySide(const Spectrogram &whole, const float *x, std::size_t n, double origin, const DecoderOptions &options,
                    const StopCheck &stop, std::vector<Found> &frames, std::vector<std::vector<ToneReport>> *sideTones)
{
    const std::vector<int> two = options.Tones > 1 ? TwoTones(whole) : std::vector<int>{};
    if (two.empty())
        return;
    const Spectrogram s = Beside(whole);
    for (std::size_t k = 0; k < two.size(); ++k) {
        double quality = 0;
        const std::vector<double> hz = FollowTone(s, MaskOther(s, two[k], two[1 - k]), quality, stop);
        const TrackResult track = ReadTrack(x, n, origin, hz, options, stop);
        KeepFrames(track.Frames, track.SnrDb >= options.SnrFloorDb, options, frames);
        if (sideTones)
            sideTones->push_back(track.Tones);
    }
}

const std::vector<ToneReport> &BeaconTones(const WindowFinding &found, double beaconHz)
{
    auto median = [](const std::vector<ToneReport> &tones) {
        std::vector<double> hz;
        for (const ToneReport &t : tones)
            hz.push_back(t.FrequencyHz);
        std::nth_element(hz.begin(), hz.begin() + static_cast<std::ptrdiff_t>(hz.size() / 2), hz.end());
        return hz[hz.size() / 2];
    };
    const std::vector<ToneReport> *best = &found.First.Tones;
    if (beaconHz <= 0 || best->empty())
        return *best;
    double nearest = std::abs(median(*best) - beaconHz);
    if (nearest < 20)
        return *best;
    for (const std::vector<ToneReport> &side : found.SideTones)
        if (!side.empty() && std::abs(median(side) - beaconHz) < nearest) {
            nearest = std::abs(median(side) - beaconHz);
            best = &side;
        }
    return *best;
}

double StartOf(const Event &e)
{
    if (const auto *t = std::get_if<Transmission>(&e))
        return t->Start;
    if (const auto *t = std::get_if<ToneReport>(&e))
        return t->Time;
    return std::get<Unreadable>(e).Start;
}

WindowFinding FindInWindow(const float *x, std::size_t n, double origin, const DecoderOptions &options, const dsp::Fft &fft,
                           const StopCheck &stop)
{
    return FindInWindow(x, n, origin, options, n < StftSize * 8 ? std::vector<float>{} : PowerRows(x, n, options, fft, stop), stop);
}

WindowFinding FindInWindow(const float *x, std::size_t n, double origin, const DecoderOptions &options, std::vector<float> power,
                           const StopCheck &stop)
{
    WindowFinding found;
    if (n < StftSize * 8)
        return found;
    found.Read = true;
    const Spectrogram s = Analyse(std::move(power), n, options, stop);
    std::vector<std::uint8_t> mask(s.Level.size(), 0);
    std::vector<Found> &frames = found.Frames;
    for (int tone = 0; tone < std::max(1, options.Tones); ++tone) {
        // Another tone is looked at only where the strongest gave no frame.
        if (tone > 0 && !frames.empty())
            break;
        double quality = 0;
        const std::vector<double> hz = FollowTone(s, mask, quality, stop);
        TrackResult track = ReadTrack(x, n, origin, hz, options, stop);
        MaskTone(s, hz, mask);
        const bool readable = track.SnrDb >= options.SnrFloorDb;
        KeepFrames(track.Frames, readable, options, frames);
        if (tone == 0) {
            if (!readable)
                track.Texts.clear();
            found.First = std::move(track);
        }
    }
    ReadSideBySide(s, x, n, origin, options, stop, frames, &found.SideTones);
    return found;
}

} // namespace cw::detail
