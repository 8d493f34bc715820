// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/spectrum.h"

#include "cw/baseband.h"
#include "cw/decoder.h"
#include "cw/dsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace cw::detail {
namespace {

/// The k-th smallest of each bin's values over the hops: narrowed first between two values
/// of a sample of the bin's hops, in one pass along the rows, so that the exact selection
/// runs over a few values only; a bin whose value falls outside them is selected whole.
KAVRIN_ALSO_AVX std::vector<float> KthSmallest(const std::vector<float> &power, std::size_t hops, std::size_t bins, std::size_t k, const StopCheck &stop)
{
    // Some 2.4 standard deviations of the sample's count below the k-th value each side: at
    // 64 samples and 4 each side (1.7 of them), one bin in twelve was selected whole.
    constexpr std::size_t Samples = 128, Margin = 8;
    std::vector<float> kth(bins), column(hops);
    auto whole = [&](std::size_t b) {
        for (std::size_t h = 0; h < hops; ++h)
            column[h] = power[h * bins + b];
        std::nth_element(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(k), column.end());
        return column[k];
    };
    if (hops < 8 * Samples) {
        for (std::size_t b = 0; b < bins; ++b)
            kth[b] = whole(b);
        return kth;
    }
    std::vector<float> lo(bins), hi(bins), sample(bins * Samples);
    for (std::size_t i = 0; i < Samples; ++i)
        for (std::size_t b = 0; b < bins; ++b)
            sample[b * Samples + i] = power[i * (hops / Samples) * bins + b];
    const std::size_t at = k * Samples / hops;
    const std::size_t low = at >= Margin ? at - Margin : 0, high = std::min(Samples - 1, at + Margin);
    for (std::size_t b = 0; b < bins; ++b) {
        float *v = &sample[b * Samples];
        std::nth_element(v, v + low, v + Samples);
        lo[b] = v[low];
        std::nth_element(v + low, v + high, v + Samples);
        hi[b] = v[high];
    }
    // Without branches: each value is written, and the place moves on only for those between;
    // past `room` they are counted, not kept. Four bins at a time in vector lanes, but for
    // the writes themselves.
    const std::size_t room = hops / 4;
    std::vector<float> between(bins * (room + 1));
    std::vector<std::int32_t> below(bins, 0), count(bins, 0);
    const auto most = static_cast<std::int32_t>(room);
    for (std::size_t h = 0; h < hops; ++h) {
        if (stop.Asked(h, 512))
            return {};
        const float *row = &power[h * bins];
        std::size_t b = 0;
#ifndef __wasm__ // the page has no vector lanes: there the plain loop, which is smaller
        const dsp::IntLanes full = {most, most, most, most};
        for (; b + 4 <= bins; b += 4) {
            const dsp::Lanes v = dsp::Load(row + b), low = dsp::Load(&lo[b]), high = dsp::Load(&hi[b]);
            const dsp::IntLanes c = dsp::Bits<dsp::IntLanes>(dsp::Load(reinterpret_cast<const float *>(&count[b])));
            const dsp::IntLanes under = dsp::Bits<dsp::IntLanes>(dsp::Load(reinterpret_cast<const float *>(&below[b])));
            const dsp::IntLanes over = c > full;
            const dsp::IntLanes at = (full & over) | (c & ~over);
            for (std::size_t q = 0; q < 4; ++q)
                between[(b + q) * (room + 1) + static_cast<std::size_t>(at[q])] = v[q];
            // A true comparison is -1 in every lane it holds.
            const dsp::IntLanes counted = c - ((v >= low) & (v <= high)), lower = under - (v < low);
            std::memcpy(&count[b], &counted, sizeof counted);
            std::memcpy(&below[b], &lower, sizeof lower);
        }
#endif
        for (; b < bins; ++b) {
            // All read before the store, which the compiler cannot tell apart from them.
            const float v = row[b], low = lo[b], high = hi[b];
            const std::int32_t c = count[b];
            below[b] += v < low;
            between[b * (room + 1) + static_cast<std::size_t>(std::min(c, most))] = v;
            count[b] = c + (static_cast<std::int32_t>(v >= low) & static_cast<std::int32_t>(v <= high));
        }
    }
    for (std::size_t b = 0; b < bins; ++b) {
        const auto under = static_cast<std::size_t>(below[b]), counted = static_cast<std::size_t>(count[b]);
        if (counted > room || under > k || k >= under + counted) {
            kth[b] = whole(b);
            continue;
        }
        float *v = &between[b * (room + 1)];
        const std::size_t rank = k - under;
        std::nth_element(v, v + rank, v + counted);
        kth[b] = v[rank];
    }
    return kth;
}

/// Each bin's floor over time, as the mean of noise alone; in `keyedFloors`, the same with a
/// keyed tone's own bins at the floor of the bins around them.
KAVRIN_ALSO_AVX std::vector<float> NoiseFloorsUnlessStopped(const std::vector<float> &power, int hops, int bins, std::vector<float> &keyedFloors,
                                                             const StopCheck &stop)
{
    const auto length = static_cast<std::size_t>(hops);
    const auto width = static_cast<std::size_t>(bins);
    // The 10th percentile over time: at the level of a steady tone, and for a keyed one in
    // its gaps. Divided by 0.1054 it is the mean of noise alone.
    constexpr double Mean = 0.1054;
    const auto k = static_cast<std::size_t>(0.1 * static_cast<double>(length - 1));
    std::vector<float> own = KthSmallest(power, length, width, k, stop);
    if (stop.Asked())
        return {};
    for (float &f : own)
        f = static_cast<float>(std::max(1e-30, static_cast<double>(f) / Mean));
    // A keyed tone's own bins hold key down in most hops, since at 20 WPM a letter's gap
    // barely holds the transform's 128 ms: their percentile lies among the tone's, 5 dB over
    // the noise where the tone stays in its bin and 1 dB where a sweep dwells. Where two
    // tones are told apart and read side by side, the floor of the bins around, away from
    // the tone's skirts, is taken there instead: beside a neighbour at -12 dB, a tone under
    // its own floor went unfound. Only where the bin keys: some hops as low as noise's
    // lowest tenth and a share far above, which neither noise alone nor a steady carrier
    // gives. The lone tone's path keeps the bin's own floor: under a fade, the path and
    // weights set by it read the weakest stretch as weak as it is.
    constexpr int Skirt = 2, Reach = 10;
    std::vector<float> around(width);
    std::vector<float> others;
    for (std::size_t b = 0; b < width; ++b) {
        others.clear();
        for (int d = Skirt + 1; d <= Reach; ++d)
            for (const long at : {static_cast<long>(b) - d, static_cast<long>(b) + d})
                if (at >= 0 && at < static_cast<long>(width))
                    others.push_back(own[static_cast<std::size_t>(at)]);
        if (others.empty()) {
            around[b] = own[b];
            continue;
        }
        std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(others.size() / 2), others.end());
        around[b] = others[others.size() / 2];
    }
    constexpr float High = 6;
    std::vector<float> lowBound(width), highBound(width);
    for (std::size_t b = 0; b < width; ++b) {
        lowBound[b] = static_cast<float>(Mean) * around[b];
        highBound[b] = High * around[b];
    }
    std::vector<std::uint32_t> low(width, 0), high(width, 0);
    for (std::size_t h = 0; h < length; ++h) {
        if (stop.Asked(h, 512))
            return {};
        const float *row = &power[h * width];
        for (std::size_t b = 0; b < width; ++b) {
            low[b] += static_cast<std::uint32_t>(row[b] < lowBound[b]);
            high[b] += static_cast<std::uint32_t>(row[b] > highBound[b]);
        }
    }
    // Noise alone leaves a tenth of its hops low and 0.25% high; a keyed tone at 20 WPM
    // leaves some 15% clean (a tenth of them low) and most of the rest high where it stays,
    // and a sweep the other way round where it dwells. A steady carrier, however weak or
    // strong, leaves low hops only where few stand high: clean times high, 0.015 at most,
    // against 0.08 for the keyed tones.
    constexpr double Keys = 0.04;
    constexpr std::uint32_t Fewest = 8;
    keyedFloors = own;
    const double n = static_cast<double>(length);
    for (std::size_t b = 0; b < width; ++b) {
        const double clean = low[b] / (0.1 * n), keyed = high[b] / n;
        if (around[b] < own[b] && low[b] >= Fewest && high[b] >= Fewest && clean * keyed >= Keys)
            keyedFloors[b] = around[b];
    }
    return own;
}

/// Each bin's power over +-2 hops, over its floor, in place of the power; in `beside` (left
/// empty where every bin kept its floor), the same over `keyedFloors`, and in `keyed`, each
/// bin's level over its keyed floor above 1.8, up to 40, summed over the hops.
KAVRIN_ALSO_AVX void SmoothOverHops(std::vector<float> &power, int hops, int bins, const std::vector<float> &floors, const std::vector<float> &keyedFloors,
                    std::vector<float> &beside, std::vector<double> &keyed)
{
    const auto width = static_cast<std::size_t>(bins);
    std::vector<float> gain(width);
    bool lifted = false;
    for (std::size_t b = 0; b < width; ++b) {
        gain[b] = floors[b] / keyedFloors[b];
        lifted = lifted || keyedFloors[b] != floors[b];
    }
    beside.clear();
    if (lifted)
        beside.resize(power.size());
    keyed.assign(width, 0.0);
    std::vector<float> sum(width), out(width);
    // The two rows before the one at hand as they were, since their places hold levels now.
    std::vector<float> before(2 * width);
    constexpr int Smooth = 2;
    for (int h = 0; h < hops; ++h) {
        const int from = std::max(0, h - Smooth);
        const int to = std::min(hops - 1, h + Smooth);
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = from; k <= to; ++k) {
            const float *row = k < h ? &before[static_cast<std::size_t>(k % 2) * width] : &power[static_cast<std::size_t>(k) * width];
            // Plain loops, which the compiler puts in lanes as wide as the processor's.
            for (std::size_t b = 0; b < width; ++b)
                sum[b] += row[b];
        }
        const auto count = static_cast<float>(to - from + 1);
        for (std::size_t b = 0; b < width; ++b)
            out[b] = sum[b] / count / floors[b];
        std::size_t b = 0;
        if (lifted) {
            float *to = &beside[static_cast<std::size_t>(h) * width];
            for (b = 0; b < width; ++b)
                to[b] = out[b] * gain[b];
        }
        const float *levels = lifted ? &beside[static_cast<std::size_t>(h) * width] : out.data();
        // std::max(0.0, std::min(40.0, level) - 1.8) two bins at a time, by masks: as
        // branches it stalled on every bin that crossed either bound.
        typedef double Doubles __attribute__((vector_size(16)));
        typedef std::int64_t Masks __attribute__((vector_size(16)));
        const Doubles cap = {40.0, 40.0}, lift = {1.8, 1.8};
        for (b = 0; b + 2 <= width; b += 2) {
            const Doubles level = {static_cast<double>(levels[b]), static_cast<double>(levels[b + 1])};
            const Masks below = dsp::Bits<Masks>(level < cap);
            const Doubles capped = dsp::Bits<Doubles>((dsp::Bits<Masks>(level) & below) | (dsp::Bits<Masks>(cap) & ~below));
            const Doubles over = capped - lift;
            const Doubles add = dsp::Bits<Doubles>(dsp::Bits<Masks>(over) & dsp::Bits<Masks>(over > Doubles{}));
            keyed[b] += add[0];
            keyed[b + 1] += add[1];
        }
        for (; b < width; ++b)
            keyed[b] += std::max(0.0, std::min(40.0, static_cast<double>(levels[b])) - 1.8);
        float *row = &power[static_cast<std::size_t>(h) * width];
        std::copy(row, row + width, before.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(h % 2) * width));
        std::copy(out.begin(), out.end(), row);
    }
}

/// The strongest path of bins through the hops, at most a bin a hop, around masked cells.
KAVRIN_ALSO_AVX std::vector<int> TonePathUnlessStopped(const Spectrogram &s, const std::vector<std::uint8_t> &mask, const StopCheck &stop)
{
    const int hops = s.Hops;
    const auto bins = static_cast<std::size_t>(s.Bins);
    std::vector<double> value(bins, 0.0);
    std::vector<double> next(bins), score(bins);
    std::vector<std::int8_t> back(static_cast<std::size_t>(hops) * bins, 0);
    auto scoreRow = [&](int h) {
        const std::uint8_t *masked = &mask[static_cast<std::size_t>(h) * bins];
        const float *level = &s.Level[static_cast<std::size_t>(h) * bins];
        for (std::size_t b = 0; b < bins; ++b)
            score[b] = masked[b] ? -4.0 : std::min(40.0, static_cast<double>(level[b])) - 1.8;
    };
    constexpr double MovePenalty = 0.6; // a bin a hop is 122 Hz/s, above the fastest drift
    scoreRow(0);
    value = score;
    for (int h = 1; h < hops; ++h) {
        if (stop.Asked(static_cast<std::size_t>(h), 256))
            return {};
        scoreRow(h);
        std::int8_t *from = &back[static_cast<std::size_t>(h) * bins];
        // Each bin from the best of itself and its neighbours, the neighbour taken only when
        // strictly better, the lower first; without branches, so that the row fills vector lanes.
        auto step = [&](std::size_t b, double left, double right) {
            double best = value[b];
            std::int8_t way = 0;
            way = left > best ? std::int8_t{-1} : way;
            best = left > best ? left : best;
            way = right > best ? std::int8_t{1} : way;
            best = right > best ? right : best;
            next[b] = best + score[b];
            from[b] = way;
        };
        constexpr double None = -std::numeric_limits<double>::infinity();
        if (bins == 1) {
            step(0, None, None);
        } else {
            step(0, None, value[1] - MovePenalty);
            for (std::size_t b = 1; b + 1 < bins; ++b)
                step(b, value[b - 1] - MovePenalty, value[b + 1] - MovePenalty);
            step(bins - 1, value[bins - 2] - MovePenalty, None);
        }
        // Keep the values small; only differences matter.
        const double top = *std::max_element(next.begin(), next.end());
        for (std::size_t b = 0; b < bins; ++b)
            value[b] = next[b] - top;
    }
    std::vector<int> path(static_cast<std::size_t>(hops));
    int b = static_cast<int>(std::max_element(value.begin(), value.end()) - value.begin());
    for (int h = hops - 1; h >= 0; --h) {
        path[static_cast<std::size_t>(h)] = b;
        b += back[static_cast<std::size_t>(h) * bins + static_cast<std::size_t>(b)];
        b = std::clamp(b, 0, static_cast<int>(bins) - 1);
    }
    return path;
}

/// The tone's frequency at each hop of the path and the weight of that hop's level.
struct ToneTrace {
    std::vector<double> Raw;
    std::vector<double> Weight;
};

/// The path centred on the nearby peak and refined between bins; its mean level in quality.
ToneTrace CentreOnPeaks(const Spectrogram &s, const std::vector<std::uint8_t> &mask, const std::vector<int> &path,
                        double &quality)
{
    const int hops = s.Hops;
    const int bins = s.Bins;
    std::vector<double> raw(static_cast<std::size_t>(hops));
    std::vector<double> weight(static_cast<std::size_t>(hops));
    quality = 0;
    for (int h = 0; h < hops; ++h) {
        // The path may run beside the tone on its skirt: centre it on the nearby peak.
        int c = path[static_cast<std::size_t>(h)];
        for (int k = std::max(0, c - 2); k <= std::min(bins - 1, c + 2); ++k)
            if (!mask[static_cast<std::size_t>(h) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] && s.At(h, k) > s.At(h, c))
                c = k;
        const double mid = s.At(h, c);
        double offset = 0;
        if (c > 0 && c + 1 < bins) {
            const double lo = std::log(std::max(1e-6f, s.At(h, c - 1)));
            const double md = std::log(std::max(1e-6, mid));
            const double hi = std::log(std::max(1e-6f, s.At(h, c + 1)));
            const double den = lo - 2 * md + hi;
            if (den < 0)
                offset = std::clamp(0.5 * (lo - hi) / den, -0.5, 0.5);
        }
        raw[static_cast<std::size_t>(h)] = (s.FirstBin + c + offset) * BinHz;
        // Squared, so that in a fade the few noise peaks the path chases weigh little beside
        // the keyed hops around it, which then carry the line across.
        const double above = std::max(0.0, mid - 2.0);
        weight[static_cast<std::size_t>(h)] = above * above;
        quality += mid;
    }
    quality /= std::max(1, hops);
    return {std::move(raw), std::move(weight)};
}

/// Each hop's frequency from a line fitted by weight through the hops around it.
std::vector<double> SmoothByWeight(const ToneTrace &trace, int hops)
{
    const std::vector<double> &raw = trace.Raw;
    const std::vector<double> &weight = trace.Weight;
    // Fitted with the key-down hops' weight, so that gaps take the frequency around them. A
    // line, not a mean: under a steep sweep the key-down hops seldom sit evenly about a hop,
    // and a mean then lags or leads the tone by the slope times their offset (tens of hertz
    // at a word's gap), enough to lose a dah.
    const auto count = static_cast<std::size_t>(hops);
    std::vector<double> mean(count), offset(count, 0.0), slope(count, 0.0), sure(count, 0.0);
    for (int h = 0; h < hops; ++h) {
        const auto at = static_cast<std::size_t>(h);
        double total = 0, sd = 0, sdd = 0, sf = 0, sdf = 0;
        // Wide enough to hold a few dozen keyed hops: a fade's own weight, noise peaks, is
        // never enough to set a line by.
        constexpr double Enough = 100;
        for (int reach = 16; reach <= 256 && total < Enough; reach *= 2) {
            total = sd = sdd = sf = sdf = 0;
            for (int d = std::max(-reach, -h); d <= std::min(reach, hops - 1 - h); ++d) {
                const double w = weight[at + static_cast<std::size_t>(d)];
                const double f = raw[at + static_cast<std::size_t>(d)];
                total += w;
                sd += w * d;
                sdd += w * d * d;
                sf += w * f;
                sdf += w * d * f;
            }
        }
        if (!(total > 0)) {
            mean[at] = raw[at];
            continue;
        }
        mean[at] = sf / total;
        offset[at] = sd / total;
        const double spread = sdd / total - offset[at] * offset[at];
        // The slope no more than a bin a hop, as the path moves; weighed by how well the
        // hops' spread sets it.
        slope[at] = spread > 4.0 ? std::clamp((sdf / total - offset[at] * mean[at]) / spread, -BinHz, BinHz) : 0.0;
        sure[at] = spread > 4.0 ? total * spread : 0.0;
    }
    // Each slope alone is noisy where the signal is weak: the slope taken over the hops
    // around, so that only the mean's offset from the hop is moved by it.
    std::vector<double> hz(count);
    constexpr int SlopeReach = 16;
    for (int h = 0; h < hops; ++h) {
        double ss = 0, total = 0;
        for (int k = std::max(0, h - SlopeReach); k <= std::min(hops - 1, h + SlopeReach); ++k) {
            ss += sure[static_cast<std::size_t>(k)] * slope[static_cast<std::size_t>(k)];
            total += sure[static_cast<std::size_t>(k)];
        }
        const auto at = static_cast<std::size_t>(h);
        hz[at] = mean[at] - (total > 0 ? ss / total : 0.0) * offset[at];
    }
    return hz;
}

/// fmod(v, 2 pi) as it is, without its cost where v is below 4 pi: there it is v or v - 2 pi,
/// both exact.
double Wrapped(double v)
{
    constexpr double Turn = 2 * Pi;
    if (v >= 0 && v < Turn)
        return v;
    if (v >= Turn && v < 2 * Turn)
        return v - Turn;
    return std::fmod(v, Turn);
}

/// Sample k of each of `count` blocks of Decimation samples from x, one block in each lane,
/// the lanes of missing blocks 0.
std::array<dsp::Lanes, Decimation> BlockSamples(const float *x, std::size_t count)
{
    // Zeroed only where some lanes stay empty: a block's zeroing cost as much as its mixing.
    std::array<dsp::Lanes, Decimation> samples;
    if (count < 4) {
        samples.fill(dsp::Lanes{});
        for (std::size_t k = 0; k < Decimation; ++k)
            for (std::size_t b = 0; b < count; ++b)
                samples[k][b] = x[b * Decimation + k];
        return samples;
    }
    for (std::size_t q = 0; q < Decimation; q += 4) {
        for (std::size_t b = 0; b < 4; ++b)
            samples[q + b] = dsp::Load(x + b * Decimation + q);
        dsp::Transpose(samples[q], samples[q + 1], samples[q + 2], samples[q + 3]);
    }
    return samples;
}

/// The sound moved down by the followed tone and decimated to BaseRate through a triangle
/// (two boxcars) of twice Decimation, each block of input mixed once and added to the two
/// outputs it falls under.
std::vector<Complex> MixDown(const float *x, std::size_t n, const std::vector<double> &hz, const StopCheck &stop)
{
    auto frequencyAt = [&hz](double sample) {
        const double h = (sample - StftSize / 2.0) / StftHop;
        if (h <= 0)
            return hz.front();
        const auto i = static_cast<std::size_t>(h);
        if (i + 1 >= hz.size())
            return hz.back();
        const double f = h - static_cast<double>(i);
        return hz[i] * (1 - f) + hz[i + 1] * f;
    };
    const std::size_t outputs = n / Decimation;
    std::vector<Complex> low(outputs);
    constexpr float Scale = 1.0f / (Decimation * Decimation);
    constexpr std::size_t Blocks = 4; // side by side, one in each vector lane
    double phase = 0;
    for (std::size_t block = 0; block < outputs; block += Blocks) {
        stop(block, 4096);
        const std::size_t count = std::min(Blocks, outputs - block);
        // Each block's rotor at each sample by doubling its step, so that no sample waits on
        // the one before it; the blocks' sums in lanes, each as it would be alone.
        // Each rotor row is written before it is read, the first one here.
        std::array<dsp::Lanes, Decimation> rotorRe, rotorIm;
        rotorRe[0] = dsp::Lanes{};
        rotorIm[0] = dsp::Lanes{};
        dsp::Lanes stepRe{}, stepIm{};
        for (std::size_t b = 0; b < count; ++b) {
            const double f = frequencyAt(static_cast<double>((block + b) * Decimation) + Decimation / 2.0);
            const float stepAngle = static_cast<float>(-2 * Pi * f / Rate);
            rotorRe[0][b] = std::cos(static_cast<float>(-phase));
            rotorIm[0][b] = std::sin(static_cast<float>(-phase));
            stepRe[b] = std::cos(stepAngle);
            stepIm[b] = std::sin(stepAngle);
            phase = Wrapped(phase + 2 * Pi * f * Decimation / Rate);
        }
        for (std::size_t filled = 1; filled < Decimation; filled *= 2) {
            for (std::size_t k = 0; k < filled; ++k) {
                rotorRe[filled + k] = rotorRe[k] * stepRe - rotorIm[k] * stepIm;
                rotorIm[filled + k] = rotorRe[k] * stepIm + rotorIm[k] * stepRe;
            }
            const dsp::Lanes r = stepRe * stepRe - stepIm * stepIm;
            stepIm = 2 * stepRe * stepIm;
            stepRe = r;
        }
        dsp::Lanes hereRe{}, hereIm{}, nextRe{}, nextIm{};
        const std::array<dsp::Lanes, Decimation> samples = BlockSamples(x + block * Decimation, count);
        for (std::size_t k = 0; k < Decimation; ++k) {
            const dsp::Lanes v = samples[k];
            const dsp::Lanes re = v * rotorRe[k];
            const dsp::Lanes im = v * rotorIm[k];
            hereRe += re * static_cast<float>(Decimation - static_cast<int>(k));
            hereIm += im * static_cast<float>(Decimation - static_cast<int>(k));
            nextRe += re * static_cast<float>(k);
            nextIm += im * static_cast<float>(k);
        }
        for (std::size_t b = 0; b < count; ++b) {
            low[block + b] += Complex(hereRe[b], hereIm[b]) * Scale;
            if (block + b + 1 < outputs)
                low[block + b + 1] += Complex(nextRe[b], nextIm[b]) * Scale;
        }
    }
    return low;
}

/// Each hop's rotation of z over `lag` samples, summed over +-0.25 s and +-3 hops; in
/// `coherence`, its size over the power summed alike: near 1 for a strong steady tone, and
/// for noise alone what the filter leaves correlated over the lag (about 0.3 over 4 samples,
/// with no rotation).
std::vector<std::complex<double>> Rotations(const std::vector<Complex> &z, std::size_t hops, long lag, std::vector<double> &coherence,
                                            const StopCheck &stop)
{
    constexpr long Reach = 125; // +-0.25 s
    std::vector<std::complex<double>> rotation(hops);
    std::vector<double> power(hops);
    // Each sample's product and power once: the windows of hops side by side overlap about
    // eightfold. Each window's sum still runs sample by sample, as it did.
    const long size = static_cast<long>(z.size());
    std::vector<std::complex<double>> turn(z.size());
    std::vector<double> norm(z.size()); // each float's power, held exactly
    for (long m = 0; m < size; ++m) {
        const auto i = static_cast<std::size_t>(m);
        if (m >= lag)
            turn[i] = std::complex<double>(z[i]) * std::conj(std::complex<double>(z[i - static_cast<std::size_t>(lag)]));
        norm[i] = std::norm(z[i]);
    }
    for (std::size_t h = 0; h < hops; ++h) {
        stop(h, 256);
        const long centre = std::lround((static_cast<double>(h) * StftHop + StftSize / 2.0) / Decimation);
        double re = 0, im = 0, energy = 0;
        for (long m = std::max(lag, centre - Reach); m < std::min(size, centre + Reach); ++m) {
            const auto i = static_cast<std::size_t>(m);
            re += turn[i].real();
            im += turn[i].imag();
            energy += norm[i];
        }
        rotation[h] = {re, im};
        power[h] = energy;
    }
    std::vector<std::complex<double>> smoothed(hops);
    coherence.assign(hops, 0.0);
    for (std::size_t h = 0; h < hops; ++h) {
        std::complex<double> sum = 0;
        double energy = 0;
        for (long d = -3; d <= 3; ++d) {
            const long k = static_cast<long>(h) + d;
            if (k >= 0 && k < static_cast<long>(hops)) {
                sum += rotation[static_cast<std::size_t>(k)];
                energy += power[static_cast<std::size_t>(k)];
            }
        }
        smoothed[h] = sum;
        coherence[h] = energy > 0 ? std::abs(sum) / energy : 0.0;
    }
    return smoothed;
}

/// A curve's value at the hop whose frequency is `at`, from the weight's moments of the
/// offset m and the frequency's v, as CurveAt gives it.
double CurveFrom(const std::array<double, 5> &m, const std::array<double, 3> &v, double at, int degree, double &balance)
{
    balance = m[0] > 0 ? m[1] / m[0] : 0.0;
    if (!(m[0] > 0))
        return at;
    // The constant term by Cramer's rule; the weighted mean where the hops set no curve.
    if (degree == 1) {
        const double det = m[0] * m[2] - m[1] * m[1];
        return at + (det > 1e-9 * m[0] * m[0] ? (v[0] * m[2] - m[1] * v[1]) / det : v[0] / m[0]);
    }
    const double a = m[2] * m[4] - m[3] * m[3], b = m[1] * m[4] - m[3] * m[2], c = m[1] * m[3] - m[2] * m[2];
    const double det = m[0] * a - m[1] * b + m[2] * c;
    if (!(det > 1e-9 * m[0] * m[0] * m[0]))
        return at + v[0] / m[0];
    return at + (v[0] * a - m[1] * (v[1] * m[4] - m[3] * v[2]) + m[2] * (v[1] * m[3] - m[2] * v[2])) / det;
}

/// The curve fitted through `hz` about hop h over `reach` hops each side, each hop weighed by
/// `weight` and a taper, a quadratic or (`degree` 1) a line: its value at h, and in `balance`
/// the weight's mean offset from h in reaches (near 0 where it lies evenly about h).
double CurveAt(const std::vector<double> &hz, const std::vector<double> &weight, std::size_t h, long reach, int degree, double &balance)
{
    std::array<double, 5> m{}; // the weight's moments of the offset, up to the 4th
    std::array<double, 3> v{}; // the frequency's, up to the 2nd
    const long from = std::max(-reach, -static_cast<long>(h));
    const long to = std::min(reach, static_cast<long>(hz.size() - 1 - h));
    for (long d = from; d <= to; ++d) {
        const auto k = static_cast<std::size_t>(static_cast<long>(h) + d);
        const double x = static_cast<double>(d) / static_cast<double>(reach), xx = x * x;
        const double w = weight[k] * (1 - xx) * (1 - xx);
        const double f = hz[k] - hz[h];
        m[0] += w;
        m[1] += w * x;
        m[2] += w * xx;
        m[3] += w * xx * x;
        m[4] += w * xx * xx;
        v[0] += w * f;
        v[1] += w * x * f;
        v[2] += w * xx * f;
    }
    return CurveFrom(m, v, hz[h], degree, balance);
}

/// CurveAt's quadratic at hops h and h + 1 side by side in vector lanes, both a whole reach
/// from either end; each lane's sums as CurveAt's, and its balance in balance[lane].
std::array<double, 2> CurvesAt(const std::vector<double> &hz, const std::vector<double> &weight, std::size_t h, long reach, double *balance)
{
    typedef double Pair __attribute__((vector_size(16)));
    Pair m[5] = {}, v[3] = {};
    const Pair at = {hz[h], hz[h + 1]};
    for (long d = -reach; d <= reach; ++d) {
        const auto k = static_cast<std::size_t>(static_cast<long>(h) + d);
        const double x = static_cast<double>(d) / static_cast<double>(reach), xx = x * x;
        Pair wk, hk;
        std::memcpy(&wk, &weight[k], sizeof wk);
        std::memcpy(&hk, &hz[k], sizeof hk);
        const Pair w = wk * (1 - xx) * (1 - xx);
        const Pair f = hk - at;
        m[0] += w;
        m[1] += w * x;
        m[2] += w * xx;
        m[3] += w * xx * x;
        m[4] += w * xx * xx;
        v[0] += w * f;
        v[1] += w * x * f;
        v[2] += w * xx * f;
    }
    std::array<double, 2> value;
    for (std::size_t lane = 0; lane < 2; ++lane)
        value[lane] = CurveFrom({m[0][lane], m[1][lane], m[2][lane], m[3][lane], m[4][lane]}, {v[0][lane], v[1][lane], v[2][lane]}, at[lane], 2,
                                balance[lane]);
    return value;
}

/// The refined track as curves fitted over about +-3 s, each hop weighed by its rotation's
/// size squared: each hop's rotation alone follows the noise by 1 to 4 Hz at -12 dB, enough to
/// turn a cell's sum away from the tone's phase, while a Doppler sweep bends slowly enough for
/// a quadratic over so long a reach. Squared, so that the strong keyed hops set the curve and
/// noise between transmissions next to nothing; fitted again with the hops far off the first
/// curve weighing less, so that a rotation read a turn off does not bend it.
std::vector<double> FitRefined(const std::vector<double> &hz, const std::vector<double> &path, const std::vector<std::complex<double>> &rotation)
{
    constexpr long Reach = 48;     // hops: about 3 s
    constexpr long EdgeReach = 16; // hops: about 1 s
    // At a transmission's start or end the weight lies to one side, and a quadratic fitted so
    // far from its data swings by hertz: there a line over a shorter reach.
    constexpr double OneSided = 0.2;
    constexpr double Off = 3;       // hertz from the first curve at which a hop weighs half
    // Where the path strayed this far from the tone, the tone sat on the filter's skirt and
    // the path's own steps moved it there: the hop's own rotation follows it better than a
    // curve through the stray's edges.
    constexpr double Strayed = 10; // hertz
    std::vector<double> weight(hz.size());
    for (std::size_t h = 0; h < hz.size(); ++h)
        weight[h] = std::norm(rotation[h]);
    auto fit = [&hz](const std::vector<double> &w) {
        std::vector<double> fitted(hz.size());
        const auto reach = static_cast<std::size_t>(Reach);
        for (std::size_t h = 0; h < hz.size();) {
            // Two hops at a time where both have a whole reach each side.
            const std::size_t count = SpeedOverSize && h >= reach && h + 1 + reach < hz.size() ? 2 : 1;
            double balance[2] = {};
            if (count == 2) {
                const std::array<double, 2> both = CurvesAt(hz, w, h, Reach, balance);
                fitted[h] = both[0];
                fitted[h + 1] = both[1];
            } else {
                fitted[h] = CurveAt(hz, w, h, Reach, 2, balance[0]);
            }
            for (std::size_t lane = 0; lane < count; ++lane)
                if (std::abs(balance[lane]) > OneSided)
                    fitted[h + lane] = CurveAt(hz, w, h + lane, EdgeReach, 1, balance[lane]);
            h += count;
        }
        return fitted;
    };
    std::vector<double> fitted = fit(weight);
    for (std::size_t h = 0; h < hz.size(); ++h) {
        const double off = (hz[h] - fitted[h]) / Off;
        weight[h] /= 1 + off * off * off * off;
    }
    fitted = fit(weight);
    for (std::size_t h = 0; h < hz.size(); ++h)
        if (std::abs(hz[h] - path[h]) > Strayed)
            fitted[h] = hz[h];
    return fitted;
}

} // namespace

SpectrumShape ShapeOf(std::size_t n, const DecoderOptions &options)
{
    SpectrumShape shape;
    if (n < StftSize)
        return shape;
    shape.Hops = static_cast<int>((n - StftSize) / StftHop + 1);
    shape.FirstBin = static_cast<int>(std::ceil(options.MinToneHz / BinHz));
    const int lastBin = std::min(static_cast<int>(StftSize / 2 - 2), static_cast<int>(std::floor(options.MaxToneHz / BinHz)));
    shape.Bins = std::max(1, lastBin - shape.FirstBin + 1);
    return shape;
}

KAVRIN_ALSO_AVX std::vector<float> PowerRowsUnlessStopped(const float *x, std::size_t n, const DecoderOptions &options, const dsp::Fft &fft,
                                                           const StopCheck &stop)
{
    const SpectrumShape shape = ShapeOf(n, options);
    const auto bins = static_cast<std::size_t>(shape.Bins);
    std::vector<float> power(static_cast<std::size_t>(shape.Hops) * bins);
    if (shape.Hops == 0)
        return power;
    std::vector<float> window(StftSize);
    for (std::size_t k = 0; k < StftSize; ++k)
        window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2 * Pi * static_cast<double>(k) / StftSize));
    // Two real frames in one complex transform, their parts apart and put straight in the
    // transform's bit-reversed order. A place's top two bits, the middle ones and the bottom
    // two reverse apart: for each middle, four runs of four samples (a quarter apart) turned
    // about fill four runs of four places, so that the products are taken in vector lanes.
    std::vector<float> parts(2 * StftSize);
    float *re = parts.data(), *im = re + StftSize;
    for (int h = 0; h < shape.Hops; h += 2) {
        if (stop.Asked(static_cast<std::size_t>(h), 256))
            return {};
        const float *a = x + static_cast<std::size_t>(h) * StftHop;
        const bool pair = h + 1 < shape.Hops;
        const float *b = pair ? a + StftHop : nullptr;
#ifdef __wasm__ // the page has no vector lanes: there the plain loop, which is smaller
        for (std::size_t k = 0; k < StftSize; ++k) {
            re[fft.Reversed(k)] = a[k] * window[k];
            im[fft.Reversed(k)] = pair ? b[k] * window[k] : 0.0f;
        }
#else
        constexpr std::size_t Quarter = StftSize / 4;
        constexpr std::size_t Flip[4] = {0, 2, 1, 3};
        for (std::size_t m = 0; m < Quarter; m += 4) {
            const std::size_t from = fft.Reversed(m);
            dsp::Lanes ra[4], ia[4];
            for (std::size_t low = 0; low < 4; ++low) {
                const std::size_t k = Flip[low] * Quarter + from;
                const dsp::Lanes w = dsp::Load(&window[k]);
                ra[low] = dsp::Load(a + k) * w;
                ia[low] = pair ? dsp::Load(b + k) * w : dsp::Lanes{};
            }
            dsp::Transpose(ra[0], ra[1], ra[2], ra[3]);
            dsp::Transpose(ia[0], ia[1], ia[2], ia[3]);
            for (std::size_t high = 0; high < 4; ++high) {
                std::memcpy(re + high * Quarter + m, &ra[Flip[high]], sizeof ra[0]);
                std::memcpy(im + high * Quarter + m, &ia[Flip[high]], sizeof ia[0]);
            }
        }
#endif
        fft.TransformParts(re, im, 0, StftSize);
        // Frame a's bin is (X[k] + conj X[N-k]) / 2 and frame b's (X[k] - conj X[N-k]) / 2i,
        // in plain parts: the same products and sums as in complex arithmetic, less its cost.
        float *rowA = &power[static_cast<std::size_t>(h) * bins];
        float *rowB = pair ? rowA + bins : nullptr;
        for (std::size_t bin = 0; bin < bins; ++bin) {
            const std::size_t k = static_cast<std::size_t>(shape.FirstBin) + bin, m = StftSize - k;
            const float ar = (re[k] + re[m]) * 0.5f, ai = (im[k] - im[m]) * 0.5f;
            rowA[bin] = ar * ar + ai * ai;
            if (pair) {
                const float br = (im[k] + im[m]) * 0.5f, bi = (re[k] - re[m]) * 0.5f;
                rowB[bin] = br * br + bi * bi;
            }
        }
    }
    return power;
}

std::vector<float> PowerRows(const float *x, std::size_t n, const DecoderOptions &options, const dsp::Fft &fft, const StopCheck &stop)
{
    std::vector<float> rows = PowerRowsUnlessStopped(x, n, options, fft, stop);
    stop();
    return rows;
}

Spectrogram Analyse(const float *x, std::size_t n, const DecoderOptions &options, const dsp::Fft &fft, const StopCheck &stop)
{
    return Analyse(PowerRows(x, n, options, fft, stop), n, options, stop);
}

Spectrogram Analyse(std::vector<float> power, std::size_t n, const DecoderOptions &options, const StopCheck &stop)
{
    Spectrogram s;
    const SpectrumShape shape = ShapeOf(n, options);
    if (shape.Hops == 0)
        return s;
    s.Hops = shape.Hops;
    s.Bins = shape.Bins;
    s.FirstBin = shape.FirstBin;
    std::vector<float> keyedFloors;
    s.NoisePerBin = NoiseFloorsUnlessStopped(power, s.Hops, s.Bins, keyedFloors, stop);
    stop();
    SmoothOverHops(power, s.Hops, s.Bins, s.NoisePerBin, keyedFloors, s.BesideLevel, s.KeyedPerBin);
    s.Level = std::move(power);
    return s;
}

Spectrogram Beside(const Spectrogram &s)
{
    Spectrogram beside = s;
    if (!s.BesideLevel.empty())
        beside.Level = s.BesideLevel;
    return beside;
}

std::vector<double> FollowTone(const Spectrogram &s, const std::vector<std::uint8_t> &mask, double &quality, const StopCheck &stop)
{
    const std::vector<int> path = TonePathUnlessStopped(s, mask, stop);
    stop();
    const ToneTrace trace = CentreOnPeaks(s, mask, path, quality);
    return SmoothByWeight(trace, s.Hops);
}

std::vector<Complex> Demodulate(const float *x, std::size_t n, const std::vector<double> &hz, const StopCheck &stop)
{
    const std::vector<Complex> low = MixDown(x, n, hz, stop);
    static const std::vector<float> taps = dsp::LowPass(49, 50.0 / BaseRate);
    const std::size_t outputs = low.size();
    std::vector<Complex> out(outputs);
    const long half = static_cast<long>(taps.size() / 2);
    const long size = static_cast<long>(outputs);
    // Where every tap falls inside the sound, tap by tap over all outputs, so that the inner
    // loop runs along the floats in vector lanes; each output's sum in the same order.
    const long inner = std::max(half, size - half);
    if (size > 2 * half) {
        auto *y = reinterpret_cast<float *>(out.data()) + 2 * half;
        const auto *v = reinterpret_cast<const float *>(low.data());
        const auto count = static_cast<std::size_t>(2 * (size - 2 * half));
        // Four outputs (eight floats) at a time held in registers through all taps.
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            dsp::Lanes a{}, b{};
            for (std::size_t k = 0; k < taps.size(); ++k) {
                a += dsp::Load(v + 2 * k + i) * taps[k];
                b += dsp::Load(v + 2 * k + i + 4) * taps[k];
            }
            std::memcpy(y + i, &a, sizeof a);
            std::memcpy(y + i + 4, &b, sizeof b);
        }
        for (std::size_t k = 0; k < taps.size(); ++k)
            for (std::size_t r = i; r < count; ++r)
                y[r] += v[2 * k + r] * taps[k];
    }
    for (long m = 0; m < size; ++m) {
        if (m == half && size > 2 * half)
            m = inner;
        // Only the taps that fall inside the sound.
        const long from = std::max(0L, half - m);
        const long to = std::min(static_cast<long>(taps.size()), size - m + half);
        // On the floats themselves: a copy of each complex value stalls on its store.
        const float *v = reinterpret_cast<const float *>(low.data()) + 2 * (m + from - half);
        const float *t = taps.data() + from;
        float re = 0, im = 0;
        for (long k = 0; k < to - from; ++k) {
            re += v[2 * k] * t[k];
            im += v[2 * k + 1] * t[k];
        }
        out[static_cast<std::size_t>(m)] = Complex(re, im);
    }
    return out;
}

std::vector<double> Refine(const std::vector<Complex> &z, const std::vector<double> &hz, const StopCheck &stop)
{
    constexpr long Lag = 10;      // 20 ms: unambiguous to +-25 Hz
    constexpr long WideLag = 4;   // 8 ms: to +-62 Hz, the filter's whole band, but noisier
    // In a fade the followed path may stray 20 to 45 Hz from the tone; the fine rotation then
    // wraps and moves the track 50 Hz the wrong way, and the cells there read key up with
    // confidence. The wide one says which turn; noise pulls it towards none, so that where
    // the tone is weak the fine one stands as it was.
    constexpr double WideSure = 0.2;
    std::vector<double> fineCoherence, wideCoherence;
    const std::vector<std::complex<double>> fine = Rotations(z, hz.size(), Lag, fineCoherence, stop);
    const std::vector<std::complex<double>> wide = Rotations(z, hz.size(), WideLag, wideCoherence, stop);
    const double turn = BaseRate / Lag;
    std::vector<double> refined(hz.size());
    for (std::size_t h = 0; h < hz.size(); ++h) {
        double shift = std::abs(fine[h]) > 0 ? std::arg(fine[h]) * BaseRate / (2 * Pi * Lag) : 0.0;
        if (wideCoherence[h] >= WideSure) {
            const double coarse = std::arg(wide[h]) * BaseRate / (2 * Pi * WideLag);
            shift += turn * std::clamp(std::round((coarse - shift) / turn), -1.0, 1.0);
        }
        refined[h] = hz[h] + shift;
    }
    return FitRefined(refined, hz, fine);
}

} // namespace cw::detail
