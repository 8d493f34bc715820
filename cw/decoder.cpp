// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/decoder.h"

#include "cw/dsp.h"
#include "cw/morse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <numbers>
#include <optional>
#include <system_error>
#include <utility>

namespace cw {
namespace {

using Complex = std::complex<float>;

constexpr double Rate = 8000;                 // the decoder's own rate
constexpr std::size_t StftSize = 1024;
constexpr std::size_t StftHop = 512;
constexpr double BinHz = Rate / StftSize;
constexpr int Decimation = 16;
constexpr double BaseRate = Rate / Decimation; // complex baseband around the tone
constexpr double Pi = std::numbers::pi;

/// Whether whole-window analyses may run aside: the page's build has neither threads nor
/// C++ exceptions, and leaves the code for it out.
#ifdef __EMSCRIPTEN__
constexpr bool CanAnalyseAside = false;
#else
constexpr bool CanAnalyseAside = true;
#endif

/// Thrown from inside a long loop once the caller has asked the decoder to stop; Feed and
/// Finish catch it and drop the analysis it cut short.
struct Interrupted {};

/// Asked now and then inside long loops, so that a stop takes effect within a few
/// milliseconds wherever the decoder is.
class StopCheck {
public:
    StopCheck() = default;
    explicit StopCheck(const std::atomic<bool> *flag) : flag_(flag) {}
    /// Checks every `every`-th call of a loop whose counter is i.
    void operator()(std::size_t i = 0, std::size_t every = 1) const
    {
        if (flag_ && i % every == 0 && flag_->load(std::memory_order_relaxed))
            throw Interrupted{};
    }

private:
    const std::atomic<bool> *flag_ = nullptr;
};

double LogI0(double x)
{
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    return x - 0.5 * std::log(x) +
           std::log(0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// ---- Tone search -------------------------------------------------------------------------

/// Power per hop and bin over the searched band, each bin divided by its own noise floor, so
/// that a steady carrier stands no higher than noise and a keyed tone stands out.
struct Spectrogram {
    int Hops = 0;
    int Bins = 0;
    int FirstBin = 0;
    std::vector<float> Level; // Hops x Bins, smoothed over a few hops
    std::vector<float> NoisePerBin;
    std::vector<double> KeyedPerBin; // each bin's level above 1.8, up to 40, summed over the hops
    float At(int h, int b) const { return Level[static_cast<std::size_t>(h) * static_cast<std::size_t>(Bins) + static_cast<std::size_t>(b)]; }
};

/// The k-th smallest of each bin's values over the hops: narrowed first between two values
/// of a sample of the bin's hops, in one pass along the rows, so that the exact selection
/// runs over a few values only; a bin whose value falls outside them is selected whole.
std::vector<float> KthSmallest(const std::vector<float> &power, std::size_t hops, std::size_t bins, std::size_t k, const StopCheck &stop)
{
    // Some 2.4 standard deviations of the sample's count below the k-th value each side: at
    // 64 samples and 4 each side (1.7 of them), one bin in twelve was selected whole.
    constexpr std::size_t Samples = 128, Margin = 8;
    std::vector<float> kth(bins);
    std::vector<float> column(hops);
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
    // past `room` they are counted, not kept.
    const std::size_t room = hops / 4;
    std::vector<float> between(bins * (room + 1));
    std::vector<std::size_t> below(bins, 0), count(bins, 0);
    for (std::size_t h = 0; h < hops; ++h) {
        stop(h, 512);
        const float *row = &power[h * bins];
        for (std::size_t b = 0; b < bins; ++b) {
            // All read before the store, which the compiler cannot tell apart from them.
            const float v = row[b], low = lo[b], high = hi[b];
            const std::size_t c = count[b];
            below[b] += v < low;
            between[b * (room + 1) + std::min(c, room)] = v;
            count[b] = c + (static_cast<std::size_t>(v >= low) & static_cast<std::size_t>(v <= high));
        }
    }
    for (std::size_t b = 0; b < bins; ++b) {
        if (count[b] > room || below[b] > k || k >= below[b] + count[b]) {
            kth[b] = whole(b);
            continue;
        }
        float *v = &between[b * (room + 1)];
        const std::size_t rank = k - below[b];
        std::nth_element(v, v + rank, v + count[b]);
        kth[b] = v[rank];
    }
    return kth;
}

/// Each bin's floor over time, as the mean of noise alone.
std::vector<float> NoiseFloors(const std::vector<float> &power, int hops, int bins, const StopCheck &stop)
{
    const auto length = static_cast<std::size_t>(hops);
    // The 10th percentile over time: at the level of a steady tone, and for a keyed one in
    // its gaps. Fast keying fills most of a transform's 128 ms with key down: from the 20th
    // percentile the tone's own bin stood lower than its sidebands. Divided by 0.1054 it is
    // the mean of noise alone.
    const auto k = static_cast<std::size_t>(0.1 * static_cast<double>(length - 1));
    std::vector<float> floors = KthSmallest(power, length, static_cast<std::size_t>(bins), k, stop);
    for (float &f : floors)
        f = static_cast<float>(std::max(1e-30, static_cast<double>(f) / 0.1054));
    return floors;
}

/// Each bin's power over +-2 hops, over its floor, in place of the power; in `keyed`, each
/// bin's level above 1.8, up to 40, summed over the hops.
void SmoothOverHops(std::vector<float> &power, int hops, int bins, const std::vector<float> &floors, std::vector<double> &keyed)
{
    const auto width = static_cast<std::size_t>(bins);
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
            std::size_t b = 0;
            for (; b + 4 <= width; b += 4) {
                const dsp::Lanes v = dsp::Load(&sum[b]) + dsp::Load(row + b);
                std::memcpy(&sum[b], &v, sizeof v);
            }
            for (; b < width; ++b)
                sum[b] += row[b];
        }
        const auto count = static_cast<float>(to - from + 1);
        std::size_t b = 0;
        for (; b + 4 <= width; b += 4) {
            const dsp::Lanes v = dsp::Load(&sum[b]) / count / dsp::Load(&floors[b]);
            std::memcpy(&out[b], &v, sizeof v);
        }
        for (; b < width; ++b)
            out[b] = sum[b] / count / floors[b];
        // std::max(0.0, std::min(40.0, level) - 1.8) two bins at a time, by masks: as
        // branches it stalled on every bin that crossed either bound.
        typedef double Doubles __attribute__((vector_size(16)));
        typedef std::int64_t Masks __attribute__((vector_size(16)));
        const Doubles cap = {40.0, 40.0}, lift = {1.8, 1.8};
        for (b = 0; b + 2 <= width; b += 2) {
            const Doubles level = {static_cast<double>(out[b]), static_cast<double>(out[b + 1])};
            const Masks below = dsp::Bits<Masks>(level < cap);
            const Doubles capped = dsp::Bits<Doubles>((dsp::Bits<Masks>(level) & below) | (dsp::Bits<Masks>(cap) & ~below));
            const Doubles over = capped - lift;
            const Doubles add = dsp::Bits<Doubles>(dsp::Bits<Masks>(over) & dsp::Bits<Masks>(over > Doubles{}));
            keyed[b] += add[0];
            keyed[b + 1] += add[1];
        }
        for (; b < width; ++b)
            keyed[b] += std::max(0.0, std::min(40.0, static_cast<double>(out[b])) - 1.8);
        float *row = &power[static_cast<std::size_t>(h) * width];
        std::copy(row, row + width, before.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(h % 2) * width));
        std::copy(out.begin(), out.end(), row);
    }
}

Spectrogram Analyse(const float *x, std::size_t n, const DecoderOptions &options, const dsp::Fft &fft, const StopCheck &stop)
{
    Spectrogram s;
    if (n < StftSize)
        return s;
    s.Hops = static_cast<int>((n - StftSize) / StftHop + 1);
    s.FirstBin = static_cast<int>(std::ceil(options.MinToneHz / BinHz));
    const int lastBin = std::min(static_cast<int>(StftSize / 2 - 2), static_cast<int>(std::floor(options.MaxToneHz / BinHz)));
    s.Bins = std::max(1, lastBin - s.FirstBin + 1);
    std::vector<float> power(static_cast<std::size_t>(s.Hops) * static_cast<std::size_t>(s.Bins));
    std::vector<float> window(StftSize);
    for (std::size_t k = 0; k < StftSize; ++k)
        window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2 * Pi * static_cast<double>(k) / StftSize));
    // Two real frames in one complex transform, their parts apart and put straight in the
    // transform's bit-reversed order.
    std::vector<float> parts(2 * StftSize);
    float *re = parts.data(), *im = re + StftSize;
    std::vector<std::uint32_t> reversed(StftSize);
    for (std::size_t k = 0; k < StftSize; ++k)
        reversed[k] = static_cast<std::uint32_t>(fft.Reversed(k));
    for (int h = 0; h < s.Hops; h += 2) {
        stop(static_cast<std::size_t>(h), 256);
        const float *a = x + static_cast<std::size_t>(h) * StftHop;
        const bool pair = h + 1 < s.Hops;
        const float *b = pair ? a + StftHop : nullptr;
        for (std::size_t k = 0; k < StftSize; ++k) {
            re[reversed[k]] = a[k] * window[k];
            im[reversed[k]] = pair ? b[k] * window[k] : 0.0f;
        }
        fft.TransformParts(re, im, 0, StftSize);
        for (int bin = 0; bin < s.Bins; ++bin) {
            const std::size_t k = static_cast<std::size_t>(s.FirstBin + bin);
            const Complex xk(re[k], im[k]);
            const Complex xm = std::conj(Complex(re[StftSize - k], im[StftSize - k]));
            const Complex fa = (xk + xm) * 0.5f;
            const Complex fb = (xk - xm) * Complex(0, -0.5f);
            power[static_cast<std::size_t>(h) * static_cast<std::size_t>(s.Bins) + static_cast<std::size_t>(bin)] = std::norm(fa);
            if (pair)
                power[static_cast<std::size_t>(h + 1) * static_cast<std::size_t>(s.Bins) + static_cast<std::size_t>(bin)] = std::norm(fb);
        }
    }
    s.NoisePerBin = NoiseFloors(power, s.Hops, s.Bins, stop);
    SmoothOverHops(power, s.Hops, s.Bins, s.NoisePerBin, s.KeyedPerBin);
    s.Level = std::move(power);
    return s;
}

/// The strongest path of bins through the hops, at most a bin a hop, around masked cells.
std::vector<int> TonePath(const Spectrogram &s, const std::vector<std::uint8_t> &mask, const StopCheck &stop)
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
        stop(static_cast<std::size_t>(h), 256);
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

/// The strongest path through the spectrogram that moves at most a bin a hop, away from the
/// bins masked out; its frequency per hop, refined between bins and smoothed.
std::vector<double> FollowTone(const Spectrogram &s, const std::vector<std::uint8_t> &mask, double &quality, const StopCheck &stop)
{
    const std::vector<int> path = TonePath(s, mask, stop);
    const ToneTrace trace = CentreOnPeaks(s, mask, path, quality);
    return SmoothByWeight(trace, s.Hops);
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

/// The sound moved down by the followed tone, filtered to +-50 Hz, at BaseRate.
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
    for (std::size_t h = 0; h < hops; ++h) {
        stop(h, 256);
        const long centre = std::lround((static_cast<double>(h) * StftHop + StftSize / 2.0) / Decimation);
        std::complex<double> sum = 0;
        double energy = 0;
        for (long m = std::max(lag, centre - Reach); m < std::min(static_cast<long>(z.size()), centre + Reach); ++m) {
            sum += std::complex<double>(z[static_cast<std::size_t>(m)]) * std::conj(std::complex<double>(z[static_cast<std::size_t>(m - lag)]));
            energy += std::norm(z[static_cast<std::size_t>(m)]);
        }
        rotation[h] = sum;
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

/// The track corrected by the tone's residual rotation in the baseband: the spectrogram's
/// bins are too coarse for cells whose sum must stay coherent under fast drift.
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
    return refined;
}

// ---- Timing --------------------------------------------------------------------------------

/// Each sample's power summed from the start, for Edges.
std::vector<double> PowerPrefix(const std::vector<Complex> &z)
{
    std::vector<double> prefix(z.size() + 1, 0.0);
    for (std::size_t m = 0; m < z.size(); ++m)
        prefix[m + 1] = prefix[m] + std::norm(z[m]);
    return prefix;
}

/// Edges from PowerPrefix's sums, into out (sized to the sound, 0 where the reach falls
/// outside it).
void EdgesInto(const std::vector<double> &prefix, int half, Complex *out)
{
    const std::size_t n = prefix.size() - 1;
    const auto h = static_cast<std::size_t>(half);
    for (std::size_t m = 0; m < n; ++m)
        out[m] = m >= h && m + h <= n ? static_cast<float>((prefix[m + h] - prefix[m]) - (prefix[m] - prefix[m - h])) : 0.0f;
}

/// Change of the tone's power across each instant, over `half` samples each side. Every
/// element and gap lasts an odd number of dits, so rises fall on even dits and falls on odd
/// ones: the signed change repeats every two dits, and its phase there gives the dit grid.
std::vector<float> Edges(const std::vector<Complex> &z, int half)
{
    const std::vector<double> prefix = PowerPrefix(z);
    const std::size_t n = z.size();
    std::vector<float> d(n, 0.0f);
    const auto h = static_cast<std::size_t>(half);
    for (std::size_t m = h; m + h <= n; ++m)
        d[m] = static_cast<float>((prefix[m + h] - prefix[m]) - (prefix[m] - prefix[m - h]));
    return d;
}

/// The keying rate (dits a second) from the strongest periodicity of the edges.
double KeyingRate(const std::vector<Complex> &z, const DecoderOptions &options)
{
    std::size_t size = 1;
    while (size < z.size())
        size *= 2;
    size *= 2;
    // The same transform for every window of a length: its tables made once.
    std::optional<dsp::Fft> own;
    const dsp::Fft &fft = size <= (std::size_t{1} << dsp::Fft::SharedBits) ? dsp::Fft::Shared(size) : own.emplace(size);
    std::vector<Complex> data(size);
    const std::vector<double> prefix = PowerPrefix(z);
    std::vector<float> work;
    const double resolution = BaseRate / static_cast<double>(size);
    const double lowest = options.MinWpm / 1.2 / 2;
    const double highest = options.MaxWpm / 1.2 / 2;
    const auto first = std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(lowest / resolution)));
    const auto last = std::min(size / 2 - 2, static_cast<std::size_t>(std::ceil(highest / resolution)));
    double bestRate = 0;
    double bestSignificance = 0;
    // Edge detectors for fast and slow keying; the clearest periodicity wins.
    for (const int half : {6, 12, 24}) {
        // Past the sound the data stays 0: the transform writes only the bins asked for,
        // all within the sound, which the next edges overwrite.
        EdgesInto(prefix, half, data.data());
        if (last + 2 > z.size())
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(z.size()), data.end(), Complex(0));
        fft.Transform(data.data(), first - 1, last + 2, work);
        std::vector<double> magnitude(last + 2);
        for (std::size_t k = first - 1; k <= last + 1; ++k)
            magnitude[k] = std::abs(data[k]);
        std::size_t best = first;
        for (std::size_t k = first; k <= last; ++k)
            if (magnitude[k] > magnitude[best])
                best = k;
        // Three halves of the dit rate are as coherent: take the lowest that is nearly as strong.
        const double third = static_cast<double>(best) / 3;
        if (third >= static_cast<double>(first)) {
            std::size_t k = static_cast<std::size_t>(std::lround(third));
            for (std::size_t j = k - 2; j <= k + 2; ++j)
                if (j >= first && magnitude[j] > magnitude[k])
                    k = j;
            if (k > first && magnitude[k] > 0.5 * magnitude[best])
                best = k;
        }
        std::vector<double> band(magnitude.begin() + static_cast<std::ptrdiff_t>(first), magnitude.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        const double typical = std::max(1e-30, Percentile(band, 0.5));
        const double significance = magnitude[best] / typical;
        double offset = 0;
        const double lo = magnitude[best - 1];
        const double md = magnitude[best];
        const double hi = magnitude[best + 1];
        const double den = lo - 2 * md + hi;
        if (den < 0)
            offset = std::clamp(0.5 * (lo - hi) / den, -0.5, 0.5);
        if (significance > bestSignificance) {
            bestSignificance = significance;
            bestRate = 2 * (static_cast<double>(best) + offset) * resolution;
        }
    }
    return bestRate;
}

/// Stretches of keying: runs of tone power above the floor, joined over short gaps. The
/// power is that of the sum over a dit, as a matched filter sees it: over the filter's whole
/// band, a frame at -10 dB stood too little above its pauses to be told from them, and frames
/// keyed on different grids ran into one stretch.
std::vector<std::pair<std::size_t, std::size_t>> Activity(const std::vector<Complex> &z, double unit)
{
    const std::size_t n = z.size();
    const auto span = static_cast<std::size_t>(BaseRate); // 1 s
    const auto dit = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(unit)));
    std::vector<std::complex<double>> sums(n + 1, 0.0);
    for (std::size_t m = 0; m < n; ++m)
        sums[m + 1] = sums[m] + std::complex<double>(z[m]);
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t m = 0; m < n; ++m) {
        const std::size_t a = m > dit / 2 ? m - dit / 2 : 0;
        const std::size_t b = std::min(n, a + dit);
        prefix[m + 1] = prefix[m] + std::norm(sums[b] - sums[a]);
    }
    std::vector<double> smooth(n, 0.0);
    std::vector<double> sample;
    for (std::size_t m = 0; m < n; ++m) {
        const std::size_t a = m > span / 2 ? m - span / 2 : 0;
        const std::size_t b = std::min(n, m + span / 2);
        smooth[m] = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
        if (m % 50 == 0)
            sample.push_back(smooth[m]);
    }
    const double low = Percentile(sample, 0.1);
    const double high = Percentile(sample, 0.9);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (!(high > 1.6 * low)) {
        runs.emplace_back(0, n);
        return runs;
    }
    const double threshold = low + 0.15 * (high - low);
    std::size_t m = 0;
    while (m < n) {
        while (m < n && smooth[m] < threshold)
            ++m;
        const std::size_t start = m;
        while (m < n && smooth[m] >= threshold)
            ++m;
        if (m > start) {
            if (!runs.empty() && start - runs.back().second < static_cast<std::size_t>(1.8 * BaseRate))
                runs.back().second = m;
            else
                runs.emplace_back(start, m);
        }
    }
    return runs;
}

/// How strongly the edges from a to b repeat at angular rate w (per sample), every other
/// sample summed: the edges change slowly.
double EdgeLineUp(const std::vector<float> &edges, std::size_t a, std::size_t b, double w)
{
    const std::complex<double> step = std::polar(1.0, -2 * w);
    std::complex<double> rotor = std::polar(1.0, -w * static_cast<double>(a));
    std::complex<double> sum = 0;
    for (std::size_t m = a; m < b; m += 2) {
        sum += static_cast<double>(edges[m]) * rotor;
        rotor *= step;
    }
    return std::abs(sum);
}

/// The half dit rate near omega at which a stretch's edges line up best: its periodogram's
/// peak, searched in steps of a fifth of the peak's width and refined between them.
double StretchRate(const std::vector<float> &edges, std::size_t a, std::size_t b, double omega)
{
    const double length = static_cast<double>(b - a);
    if (length < 4 * BaseRate)
        return omega;
    const double width = 2 * Pi / length; // the peak's half width in angular rate
    const double step = 0.2 * width;
    const int reach = std::min(40, static_cast<int>(std::ceil(0.006 * omega / step)));
    std::vector<double> value(static_cast<std::size_t>(2 * reach + 1));
    int best = reach;
    for (int k = -reach; k <= reach; ++k) {
        value[static_cast<std::size_t>(k + reach)] = EdgeLineUp(edges, a, b, omega + k * step);
        if (value[static_cast<std::size_t>(k + reach)] > value[static_cast<std::size_t>(best)])
            best = k + reach;
    }
    double offset = 0;
    if (best > 0 && best < 2 * reach) {
        const double lo = value[static_cast<std::size_t>(best - 1)];
        const double md = value[static_cast<std::size_t>(best)];
        const double hi = value[static_cast<std::size_t>(best + 1)];
        const double den = lo - 2 * md + hi;
        if (den < 0)
            offset = std::clamp(0.5 * (lo - hi) / den, -0.5, 0.5);
    }
    return omega + (best - reach + offset) * step;
}

/// Cell boundaries in baseband samples: one dit each, on the grid of each stretch's edges.
std::vector<double> CellGrid(const std::vector<Complex> &z, double rate, std::vector<double> &segmentOffsets)
{
    const double unit = BaseRate / rate; // samples
    const std::vector<float> edges = Edges(z, std::max(2, static_cast<int>(std::lround(unit / 2))));
    const auto runs = Activity(z, unit);
    const double omega = Pi * rate / BaseRate; // half the dit rate
    struct Stretch {
        double Start, End, Offset, Unit;
    };
    std::vector<Stretch> stretches;
    for (const auto &[a, b] : runs) {
        // The dit rate over the whole window blurs where transmissions keyed apart meet, and
        // a rate off by a thousandth slips the grid by a cell over a frame: each stretch takes
        // the rate at which its own edges line up best, its whole length at once.
        const double w = StretchRate(edges, a, b, omega);
        std::complex<double> sum = 0;
        for (std::size_t m = a; m < b; ++m)
            sum += static_cast<double>(edges[m]) * std::polar(1.0, -w * static_cast<double>(m));
        const double stretchUnit = Pi / w;
        double offset = std::fmod(-std::arg(sum) / w + 2 * stretchUnit, stretchUnit);
        if (offset < 0)
            offset += stretchUnit;
        stretches.push_back({static_cast<double>(a), static_cast<double>(b), offset, stretchUnit});
        segmentOffsets.push_back(offset);
    }
    std::vector<double> grid;
    const double n = static_cast<double>(z.size());
    if (stretches.empty())
        return grid;
    double b = stretches.front().Offset;
    std::size_t s = 0;
    grid.push_back(b);
    while (b + stretches[s].Unit <= n) {
        const double t = b + stretches[s].Unit;
        while (s + 1 < stretches.size() && t > stretches[s].End + (stretches[s + 1].Start - stretches[s].End) / 2)
            ++s;
        const double o = stretches[s].Offset;
        const double u = stretches[s].Unit;
        double g = o + std::round((t - o) / u) * u;
        if (g <= b + 0.4 * u)
            g += u;
        if (g > n)
            break;
        grid.push_back(g);
        b = g;
    }
    return grid;
}

// ---- Cells and their likelihoods ------------------------------------------------------------

struct Cells {
    std::vector<double> Boundary; // baseband samples
    std::vector<double> Power;    // |sum|^2 over the cell
    std::vector<double> Llr;      // log p(on) / p(off)
    std::vector<double> Amplitude2;
    std::vector<double> Noise;
    double GlobalSnr = 0; // A^2 / sigma^2 per cell
};

/// Each cell's coherent sum, scaled to a dit's length.
std::vector<std::complex<double>> CellSums(const std::vector<Complex> &z, const std::vector<double> &grid)
{
    std::vector<std::complex<double>> prefix(z.size() + 1, 0.0);
    for (std::size_t m = 0; m < z.size(); ++m)
        prefix[m + 1] = prefix[m] + std::complex<double>(z[m]);
    auto integral = [&](double t) {
        const double clamped = std::clamp(t, 0.0, static_cast<double>(z.size()) - 1e-9);
        const auto i = static_cast<std::size_t>(clamped);
        return prefix[i] + std::complex<double>(z[i]) * (clamped - static_cast<double>(i));
    };
    const double unit = (grid.back() - grid.front()) / static_cast<double>(grid.size() - 1);
    std::vector<std::complex<double>> sums(grid.size() - 1);
    for (std::size_t i = 0; i + 1 < grid.size(); ++i)
        sums[i] = (integral(grid[i + 1]) - integral(grid[i])) * (unit / (grid[i + 1] - grid[i]));
    return sums;
}

/// Power of each cell's coherent sum, scaled to a dit's length.
std::vector<double> CellPowers(const std::vector<Complex> &z, const std::vector<double> &grid)
{
    const std::vector<std::complex<double>> sums = CellSums(z, grid);
    std::vector<double> power(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i)
        power[i] = std::norm(sums[i]);
    return power;
}

/// Probability that a cell of this power is key down: tone in noise (Rician) against noise
/// alone (exponential).
double KeyDownPosterior(double power, double amp2, double noise, double prior)
{
    const double llr = LogI0(2 * std::sqrt(amp2 * power) / noise) - amp2 / noise;
    const double odds = llr + std::log(prior / (1 - prior));
    return 1 / (1 + std::exp(-std::clamp(odds, -50.0, 50.0)));
}

/// The mixture of key down and key up fitted over the whole window.
struct WindowFit {
    double Noise = 0;
    double Amplitude2 = 0;
    double Share = 0.5; // of cells key down
};

WindowFit FitWindow(const std::vector<double> &p)
{
    const std::size_t count = p.size();
    WindowFit fit;
    fit.Noise = std::max(1e-30, Percentile(p, 0.2) / 0.223);
    fit.Amplitude2 = std::max(fit.Noise, Percentile(p, 0.8) - fit.Noise);
    for (int iteration = 0; iteration < 8; ++iteration) {
        double sw = 0, swp = 0, sf = 0, sfp = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double w = KeyDownPosterior(p[i], fit.Amplitude2, fit.Noise, fit.Share);
            sw += w;
            swp += w * p[i];
            sf += 1 - w;
            sfp += (1 - w) * p[i];
        }
        fit.Share = std::clamp(sw / static_cast<double>(count), 0.05, 0.95);
        fit.Noise = std::max(1e-30, sfp / std::max(1e-9, sf));
        fit.Amplitude2 = std::max(0.01 * fit.Noise, swp / std::max(1e-9, sw) - fit.Noise);
    }
    return fit;
}

/// Where the local fit starts: each stretch's own noise and key-down power from its
/// percentiles (its lower fifth is key up, its upper sixth key down), for every cell.
struct LocalStart {
    std::vector<double> Noise, On;
};

LocalStart LocalPercentiles(const std::vector<double> &p)
{
    const std::size_t count = p.size();
    constexpr long InitReach = 32;
    constexpr long InitStep = 8;
    std::vector<double> noiseAt, onAt;
    std::vector<double> window;
    for (long c = 0; c < static_cast<long>(count); c += InitStep) {
        window.assign(p.begin() + std::max(0L, c - InitReach), p.begin() + std::min(static_cast<long>(count), c + InitReach + 1));
        const double noise = std::max(1e-30, Percentile(window, 0.2) / 0.223);
        noiseAt.push_back(noise);
        onAt.push_back(std::max(0.01 * noise, Percentile(window, 0.85) - noise));
    }
    LocalStart start;
    start.Noise.resize(count);
    start.On.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i) / InitStep;
        const auto k = std::min(noiseAt.size() - 1, static_cast<std::size_t>(x));
        const std::size_t k1 = std::min(noiseAt.size() - 1, k + 1);
        const double f = std::clamp(x - static_cast<double>(k), 0.0, 1.0);
        start.Noise[i] = noiseAt[k] * (1 - f) + noiseAt[k1] * f;
        start.On[i] = onAt[k] * (1 - f) + onAt[k1] * f;
    }
    return start;
}

/// The local fit: each cell's noise and key-down power from the cells around it, weighted
/// by their posteriors, so that thresholds follow fading and changing noise.
constexpr long AmplitudeReach = 10;

void FitLocally(const std::vector<double> &p, const LocalStart &start, double share, Cells &cells, long amplitudeReach = AmplitudeReach)
{
    const std::size_t count = p.size();
    std::vector<double> w(count);
    for (std::size_t i = 0; i < count; ++i)
        w[i] = KeyDownPosterior(p[i], start.On[i], start.Noise[i], share);
    constexpr long NoiseReach = 60;
    constexpr double PriorWeight = 2;
    for (int iteration = 0; iteration < 3; ++iteration) {
        std::vector<double> wPrefix(count + 1, 0.0), wpPrefix(count + 1, 0.0), fPrefix(count + 1, 0.0), fpPrefix(count + 1, 0.0);
        for (std::size_t i = 0; i < count; ++i) {
            wPrefix[i + 1] = wPrefix[i] + w[i];
            wpPrefix[i + 1] = wpPrefix[i] + w[i] * p[i];
            fPrefix[i + 1] = fPrefix[i] + (1 - w[i]);
            fpPrefix[i + 1] = fpPrefix[i] + (1 - w[i]) * p[i];
        }
        auto range = [&](const std::vector<double> &v, long i, long reach) {
            const long a = std::max(0L, i - reach);
            const long b = std::min(static_cast<long>(count), i + reach + 1);
            // The cell itself is left out, so that it does not set its own threshold.
            return v[static_cast<std::size_t>(b)] - v[static_cast<std::size_t>(a)] -
                   (v[static_cast<std::size_t>(i) + 1] - v[static_cast<std::size_t>(i)]);
        };
        for (std::size_t i = 0; i < count; ++i) {
            const long li = static_cast<long>(i);
            const double noise = (range(fpPrefix, li, NoiseReach) + PriorWeight * 5 * start.Noise[i]) /
                                 (range(fPrefix, li, NoiseReach) + PriorWeight * 5);
            const double onMean = (range(wpPrefix, li, amplitudeReach) + PriorWeight * (start.On[i] + start.Noise[i])) /
                                  (range(wPrefix, li, amplitudeReach) + PriorWeight);
            cells.Noise[i] = std::max(1e-30, noise);
            cells.Amplitude2[i] = std::max(0.01 * noise, onMean - noise);
        }
        for (std::size_t i = 0; i < count; ++i)
            w[i] = KeyDownPosterior(p[i], cells.Amplitude2[i], cells.Noise[i], share);
    }
}

constexpr double CellSure = 12;

/// Each cell's log-likelihood ratio of key down to key up, from its local fit, tempered.
/// The key-down amplitude is a mixture over scales of the local estimate, each scale as
/// likely as the cells within shareReach say (0: a fixed mixture).
std::vector<double> CellLlrs(const Cells &cells, double temper, long shareReach)
{
    const std::size_t count = cells.Power.size();
    const std::vector<double> &p = cells.Power;
    std::vector<double> llr(count);
    // The local amplitude is an estimate, and under fading a cell's own may lie well below
    // it: key down is a mixture over amplitudes around the estimate, so that a faded dah is
    // not read as certainly key-up. The cells around share the amplitude: what they say of
    // each scale weighs it, so that the mixture is narrow where the level is steady and wide
    // where it is not. A fixed wide mixture cost about 2 dB on steady signals; without one,
    // wrong digits reached 0.4% under fading. Key up allows for some leakage of the cells
    // beside it. Tempered by `temper` (bench/cw_stages.cpp measures each choice).
    // A small share of key down far below the estimate stands for a tone lost for a moment.
    constexpr std::array<std::pair<double, double>, 8> Spread = {
        {{0.2, 0.001}, {0.5, 0.1}, {0.7, 0.15}, {0.85, 0.15}, {1.0, 0.25}, {1.2, 0.15}, {1.4, 0.12}, {2.0, 0.079}}};
    constexpr std::size_t Scales = Spread.size();
    auto logAdd = [](double a, double b) { return a > b ? a + std::log1p(std::exp(b - a)) : b + std::log1p(std::exp(a - b)); };
    // Each cell's key-down log-likelihood ratio at each scale, unmixed.
    std::vector<double> at(count * Scales);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < Scales; ++k) {
            const double a2i = Spread[k].first * cells.Amplitude2[i];
            at[i * Scales + k] = -a2i / cells.Noise[i] + LogI0(2 * std::sqrt(a2i * p[i]) / cells.Noise[i]);
        }
    // What a cell says of a scale: the log of its likelihood under it, key down or up by the
    // share of key down, summed over the cells around.
    constexpr double Share = 0.45;
    std::vector<double> say((count + 1) * Scales, 0.0);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < Scales; ++k)
            say[(i + 1) * Scales + k] =
                say[i * Scales + k] + logAdd(std::log(1 - Share), std::log(Share) + std::min(at[i * Scales + k], 60.0));
    const auto reach = static_cast<std::size_t>(std::max(0L, shareReach));
    for (std::size_t i = 0; i < count; ++i) {
        std::array<double, Scales> weight{};
        double top = -1e300;
        const std::size_t a = i > reach ? i - reach : 0;
        const std::size_t b = std::min(count, i + reach + 1);
        for (std::size_t k = 0; k < Scales; ++k) {
            // The cell itself is left out, so that it does not choose its own amplitude.
            const double said = say[b * Scales + k] - say[a * Scales + k] - (say[(i + 1) * Scales + k] - say[i * Scales + k]);
            weight[k] = std::log(Spread[k].second) + said;
            top = std::max(top, weight[k]);
        }
        double total = 0;
        for (std::size_t k = 0; k < Scales; ++k)
            total += std::exp(weight[k] - top);
        double on = -1e300;
        for (std::size_t k = 0; k < Scales; ++k)
            on = logAdd(on, weight[k] - top - std::log(total) + at[i * Scales + k]);
        const double off = logAdd(std::log(0.99), std::log(0.01 / 2) + p[i] / (2 * cells.Noise[i]));
        llr[i] = std::clamp(temper * (on - off), -CellSure, CellSure);
    }
    return llr;
}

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

Cells MeasureCells(const std::vector<Complex> &z, const std::vector<double> &grid)
{
    Cells cells;
    if (grid.size() < 2)
        return cells;
    cells.Boundary = grid;
    cells.Power = CellPowers(z, grid);
    const std::size_t count = cells.Power.size();
    const WindowFit fit = FitWindow(cells.Power);
    cells.GlobalSnr = fit.Amplitude2 / fit.Noise;
    cells.Amplitude2.assign(count, fit.Amplitude2);
    cells.Noise.assign(count, fit.Noise);
    // The whole window's fit takes a faded key-down for key-up, and then counts it as noise:
    // the local fit starts from each stretch's own percentiles instead.
    FitLocally(cells.Power, LocalPercentiles(cells.Power), fit.Share, cells);
    cells.Llr = CellLlrs(cells, Temper, ShareReach);
    return cells;
}

// ---- The beacon's grammar over the cells ------------------------------------------------------

/// Keying of a character as cells, 1 for key down.
std::vector<std::uint8_t> CellsOf(std::string_view code)
{
    std::vector<std::uint8_t> cells;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const int length = code[i] == '-' ? 3 : 1;
        cells.insert(cells.end(), static_cast<std::size_t>(length), 1);
        if (i + 1 < code.size())
            cells.push_back(0);
    }
    return cells;
}

struct Arc {
    int Pattern;  // index into MorseTable
    int Length;   // pattern cells
    int Gap;      // off cells after it
    double Weight;
};

struct Family {
    int From;
    int To;
    std::vector<Arc> Arcs;
    /// Its arcs are those of this shape, each weight times Scale.
    int Shape = -1;
    double Scale = 1;
};

/// Arcs that families share but for one factor, summed by the cells each spans (pattern and
/// gap), so that the passes over the grammar take a shape's likelihood once for all its
/// families and each family's sum runs over spans, not over arcs.
struct Shape {
    std::vector<Arc> Arcs;
    std::vector<int> Spans;  // ascending, distinct
    std::vector<int> SpanOf; // per arc, index into Spans
    int First = 0;           // its first slot in a cell's row of Emissions::Spanned
};

enum : int { Idle = 0, Text = 1, FrameBase = 2 };
// Places of a frame's characters: 1..3 "S30" of the first call, 4 + 3k + p digit p of group
// k, 52..55 the closing "RS30". Place 0 (the first R) is left from Idle.
constexpr int GroupBase = 4;
constexpr int ClosingBase = 52;
constexpr int Places = 56;
// The grammar's frame states: as the places, but each group, a raw number of 0 to 255, has
// six: its start, after a first digit 3 to 9, 1 or 2, and before a third digit of any value
// or of 0 to 5 (after 25). A beacon keys a whole frame in full digits or with cut numbers:
// the six twice, the second six for a frame with cut numbers, chosen once after the first call.
enum : int { GroupStart, AfterHigh, AfterOne, AfterTwo, BeforeAnyThird, BeforeLowThird, ModeStates };
constexpr int CutMode = ModeStates; // added to a group state: the same state in a frame with cut numbers
constexpr int GroupStates = 2 * ModeStates;
constexpr int ClosingState = GroupBase + 16 * GroupStates;
constexpr int StateCount = FrameBase + ClosingState + 4;
constexpr int FrameStartFamily = 1;

/// The place of the character keyed from a frame state.
int PlaceOf(int state)
{
    if (state < GroupBase)
        return state;
    if (state >= ClosingState)
        return state - ClosingState + ClosingBase;
    const int k = (state - GroupBase) / GroupStates;
    const int s = (state - GroupBase) % GroupStates % ModeStates;
    return GroupBase + 3 * k + (s == GroupStart ? 0 : s <= AfterTwo ? 1 : 2);
}

int PatternIndex(char letter)
{
    for (std::size_t i = 0; i < MorseTable.size(); ++i)
        if (MorseTable[i].Letter == letter)
            return static_cast<int>(i);
    return -1;
}

/// A family of every group alike, its states as places within a group, so that the passes
/// take the sixteen groups' sums side by side in vector lanes.
struct GroupFamily {
    int Shape;
    double Scale;
    int From, To; // group states (GroupStart ... BeforeLowThird)
    bool Next;    // To is in the next group (the closing call's state after the last)
};

struct Grammar {
    std::vector<Family> Families;
    std::vector<std::vector<std::uint8_t>> Keying; // per pattern
    std::vector<Shape> Shapes;
    int Slots = 0; // spans over all shapes
    /// Families [GroupsFrom, GroupsTo) are the groups', GroupFamilies of each group in turn.
    int GroupsFrom = 0, GroupsTo = 0;
    std::vector<GroupFamily> GroupFamilies;
    int FrameEndFamily = -1;
    int MaxSpan = 0;
    double IdleStay = 0;
};

/// Gives each family its shape: the first family with the same arcs, weights in proportion.
void ShareShapes(Grammar &g)
{
    auto same = [](const std::vector<Arc> &a, const std::vector<Arc> &b) {
        if (a.size() != b.size())
            return false;
        const double ratio = a.front().Weight / b.front().Weight;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k].Pattern != b[k].Pattern || a[k].Gap != b[k].Gap || std::abs(a[k].Weight / b[k].Weight / ratio - 1) > 1e-12)
                return false;
        return true;
    };
    for (Family &f : g.Families) {
        for (std::size_t k = 0; k < g.Shapes.size() && f.Shape < 0; ++k)
            if (same(f.Arcs, g.Shapes[k].Arcs)) {
                f.Shape = static_cast<int>(k);
                f.Scale = f.Arcs.front().Weight / g.Shapes[k].Arcs.front().Weight;
            }
        if (f.Shape >= 0)
            continue;
        Shape shape{f.Arcs, {}, {}, g.Slots};
        for (const Arc &a : f.Arcs)
            shape.Spans.push_back(a.Length + a.Gap);
        std::sort(shape.Spans.begin(), shape.Spans.end());
        shape.Spans.erase(std::unique(shape.Spans.begin(), shape.Spans.end()), shape.Spans.end());
        for (const Arc &a : f.Arcs)
            shape.SpanOf.push_back(static_cast<int>(std::lower_bound(shape.Spans.begin(), shape.Spans.end(), a.Length + a.Gap) - shape.Spans.begin()));
        g.Slots += static_cast<int>(shape.Spans.size());
        f.Shape = static_cast<int>(g.Shapes.size());
        g.Shapes.push_back(std::move(shape));
    }
}

/// The families every group has alike; none if any group differs, and then the passes take
/// each family on its own.
void AlikeGroups(Grammar &g)
{
    const int perGroup = (g.GroupsTo - g.GroupsFrom) / 16;
    const auto place = [](int state, int k) { return state - FrameBase - GroupBase - GroupStates * k; };
    for (int t = 0; t < perGroup; ++t) {
        const Family &f = g.Families[static_cast<std::size_t>(g.GroupsFrom + t)];
        const bool next = place(f.To, 0) >= GroupStates;
        g.GroupFamilies.push_back({f.Shape, f.Scale, place(f.From, 0), next ? place(f.To, 0) - GroupStates : place(f.To, 0), next});
    }
    for (int k = 0; k < 16; ++k)
        for (int t = 0; t < perGroup; ++t) {
            const Family &f = g.Families[static_cast<std::size_t>(g.GroupsFrom + perGroup * k + t)];
            const GroupFamily &a = g.GroupFamilies[static_cast<std::size_t>(t)];
            const int to = a.Next ? (k == 15 ? FrameBase + ClosingState : FrameBase + GroupBase + GroupStates * (k + 1) + a.To)
                                  : FrameBase + GroupBase + GroupStates * k + a.To;
            if (f.Shape != a.Shape || f.Scale != a.Scale || place(f.From, k) != a.From || f.To != to) {
                g.GroupFamilies.clear();
                g.GroupsFrom = g.GroupsTo;
                return;
            }
        }
}

// Cut letters are short, and each one a likely reading of a full digit's cells with an
// element lost: a chance of a cut number for each digit on its own spread the posteriors of
// frames keyed in full digits (at 0.1 a digit, 22 in 36 frames at -12 dB with everything else
// known had every digit at 0.99; 31 with no cut numbers at all). The grammar takes the kind
// of frame once instead: cut numbers are then likely at every digit, and a frame in full
// digits pays nothing for them.
constexpr double CutFrameChance = 0.05;
constexpr double CutChance = 0.5; // a digit's, in a frame with cut numbers

/// The digits from `first` to `last`, each of the given chance, sent in full or (at `cut`,
/// 0 for none) as a cut letter.
std::vector<std::pair<int, double>> DigitLetters(char first, char last, double chance, double cut)
{
    std::vector<std::pair<int, double>> letters;
    for (char d = first; d <= last; ++d) {
        std::vector<char> cuts;
        for (const auto &[letter, value] : CutNumbers)
            if (value == d && cut > 0)
                cuts.push_back(letter);
        const double full = cuts.empty() ? 1.0 : 1 - cut;
        letters.emplace_back(PatternIndex(d), chance * full);
        for (const char c : cuts)
            letters.emplace_back(PatternIndex(c), chance * cut / static_cast<double>(cuts.size()));
    }
    return letters;
}

using Priors = std::vector<std::pair<int, double>>; // a pattern or a gap's off cells, and its prior

/// The sixteen groups' families, each raw number from 0 to 255 equally likely, keyed without
/// leading zeros; each group's in full digits, then with cut numbers. Those with cut numbers
/// take their gaps exact: the passes' time goes by the spans of a group's arcs, and a gap a
/// cell off at every short cut letter would double them.
template <typename Add>
void AddGroups(const Add &family, const Priors &fullCharGap, const Priors &fullWordGap)
{
    const Priors exactCharGap = {{3, 1.0}}, exactWordGap = {{7, 1.0}};
    for (int k = 0; k < 16; ++k)
        for (const int mode : {0, CutMode}) {
            const Priors &charGap = mode ? exactCharGap : fullCharGap;
            const Priors &wordGap = mode ? exactWordGap : fullWordGap;
            const auto state = [k, mode](int s) { return FrameBase + GroupBase + GroupStates * k + mode + s; };
            const int after = k == 15 ? FrameBase + ClosingState : state(GroupStates + GroupStart);
            const double cut = mode ? CutChance : 0.0;
            const auto digits = [cut](char first, char last, double chance) { return DigitLetters(first, last, chance, cut); };
            family(state(GroupStart), after, digits('0', '9', 1.0 / 256), wordGap, 1);
            family(state(GroupStart), state(AfterOne), digits('1', '1', 110.0 / 256), charGap, 1);
            family(state(GroupStart), state(AfterTwo), digits('2', '2', 66.0 / 256), charGap, 1);
            family(state(GroupStart), state(AfterHigh), digits('3', '9', 10.0 / 256), charGap, 1);
            family(state(AfterHigh), after, digits('0', '9', 0.1), wordGap, 1);
            family(state(AfterOne), after, digits('0', '9', 1.0 / 110), wordGap, 1);
            family(state(AfterOne), state(BeforeAnyThird), digits('0', '9', 10.0 / 110), charGap, 1);
            family(state(AfterTwo), after, digits('0', '9', 1.0 / 66), wordGap, 1);
            family(state(AfterTwo), state(BeforeAnyThird), digits('0', '4', 10.0 / 66), charGap, 1);
            family(state(AfterTwo), state(BeforeLowThird), digits('5', '5', 6.0 / 66), charGap, 1);
            family(state(BeforeAnyThird), after, digits('0', '9', 0.1), wordGap, 1);
            family(state(BeforeLowThird), after, digits('0', '5', 1.0 / 6), wordGap, 1);
        }
}

Grammar MakeGrammar()
{
    Grammar g;
    for (const MorseCharacter &c : MorseTable)
        g.Keying.push_back(CellsOf(c.Code));
    // A machine keys its gaps exactly: a gap a cell off is for a grid that slips. Wider priors
    // cost frames at the weakest signals (bench/cw_stages.cpp, "genie"), where a digit's cells
    // then fit more than one reading.
    const std::vector<std::pair<int, double>> charGap = {{2, 0.02}, {3, 0.96}, {4, 0.02}};
    const std::vector<std::pair<int, double>> wordGap = {{6, 0.05}, {7, 0.9}, {8, 0.05}};
    const std::vector<std::pair<int, double>> endGap = {{3, 1.0}};
    auto family = [&g](int from, int to, const std::vector<std::pair<int, double>> &letters,
                       const std::vector<std::pair<int, double>> &gaps, double prior) {
        Family f{from, to, {}};
        for (const auto &[pattern, pp] : letters)
            for (const auto &[gap, gp] : gaps) {
                const int length = static_cast<int>(g.Keying[static_cast<std::size_t>(pattern)].size());
                f.Arcs.push_back({pattern, length, gap, prior * pp * gp});
                g.MaxSpan = std::max(g.MaxSpan, length + gap);
            }
        g.Families.push_back(std::move(f));
    };
    auto only = [](char letter) { return std::vector<std::pair<int, double>>{{PatternIndex(letter), 1.0}}; };
    std::vector<std::pair<int, double>> anyLetter;
    for (std::size_t i = 0; i < MorseTable.size(); ++i)
        anyLetter.emplace_back(static_cast<int>(i), 1.0 / static_cast<double>(MorseTable.size()));
    constexpr double FrameStart = 2e-4;
    constexpr double TextStart = 5e-3;
    g.IdleStay = 1 - FrameStart - TextStart;
    auto frame = [](int position) { return FrameBase + position; };
    // Order matters: FrameStartFamily is the first R.
    family(Idle, Text, anyLetter, charGap, TextStart * 0.6);
    family(Idle, frame(1), only('R'), charGap, FrameStart);
    family(Idle, Text, anyLetter, wordGap, TextStart * 0.4);
    family(Text, Text, anyLetter, charGap, 0.6);
    family(Text, Text, anyLetter, wordGap, 0.3);
    family(Text, Idle, anyLetter, endGap, 0.1);
    family(frame(1), frame(2), only('S'), charGap, 1);
    family(frame(2), frame(3), only('3'), charGap, 1);
    family(frame(3), frame(GroupBase), only('0'), wordGap, 1 - CutFrameChance);
    family(frame(3), frame(GroupBase + CutMode), only('0'), wordGap, CutFrameChance);
    g.GroupsFrom = static_cast<int>(g.Families.size());
    AddGroups(family, charGap, wordGap);
    g.GroupsTo = static_cast<int>(g.Families.size());
    family(frame(ClosingState), frame(ClosingState + 1), only('R'), charGap, 1);
    family(frame(ClosingState + 1), frame(ClosingState + 2), only('S'), charGap, 1);
    family(frame(ClosingState + 2), frame(ClosingState + 3), only('3'), charGap, 1);
    g.FrameEndFamily = static_cast<int>(g.Families.size());
    family(frame(ClosingState + 3), Idle, only('0'), endGap, 1);
    ShareShapes(g);
    AlikeGroups(g);
    return g;
}
const Grammar &TheGrammar()
{
    static const Grammar grammar = MakeGrammar();
    return grammar;
}

/// A character arc's posterior, where it starts, and what it stands for.
struct ArcPosterior {
    int Cell;
    int Length;
    int Family;
    int Pattern;
    double Probability;
};

struct Posteriors {
    std::vector<ArcPosterior> Arcs;
    std::vector<double> FrameStart; // per cell
};

/// The cells' likelihoods for the grammar's arcs, each scaled by the larger of its cells' two.
struct Emissions {
    static constexpr int MaxGap = 10;
    std::size_t Cells = 0;
    std::vector<double> OffPrefix; // sum of log key-up likelihoods
    std::vector<double> Keyed;     // cell x pattern: a character keyed from that cell
    std::vector<double> Gaps;      // (cell + 1) x (MaxGap + 1): key up for that long from it
    std::vector<double> Spanned;   // cell x Grammar::Slots: a shape's arcs of one span from that cell

    /// Key up over one cell.
    double Off(std::size_t i) const { return std::exp(OffPrefix[i + 1] - OffPrefix[i]); }
    /// An arc's character from cell i, the gap after it, and its prior.
    double Weight(std::size_t i, const Arc &a) const
    {
        return Keyed[i * MorseTable.size() + static_cast<std::size_t>(a.Pattern)] *
               Gaps[(i + static_cast<std::size_t>(a.Length)) * (MaxGap + 1) + static_cast<std::size_t>(a.Gap)] * a.Weight;
    }
};

/// Each shape's arcs from each cell summed by span; arcs that run past the last cell add nothing.
void SumBySpan(const Grammar &g, Emissions &e)
{
    const std::size_t n = e.Cells;
    const auto slots = static_cast<std::size_t>(g.Slots);
    e.Spanned.assign(n * slots, 0.0);
    // All shapes' arcs in one row, in their order, each with the places it reads and writes.
    struct Flat {
        std::size_t Keyed, Gap, Slot, Reach;
        double Weight;
    };
    std::vector<Flat> arcs;
    std::size_t reach = 0;
    for (const Shape &shape : g.Shapes)
        for (std::size_t k = 0; k < shape.Arcs.size(); ++k) {
            const Arc &a = shape.Arcs[k];
            const auto length = static_cast<std::size_t>(a.Length);
            arcs.push_back({static_cast<std::size_t>(a.Pattern), length * (Emissions::MaxGap + 1) + static_cast<std::size_t>(a.Gap),
                            static_cast<std::size_t>(shape.First + shape.SpanOf[k]), length + static_cast<std::size_t>(a.Gap), a.Weight});
            reach = std::max(reach, arcs.back().Reach);
        }
    constexpr std::size_t GapRow = Emissions::MaxGap + 1;
    // Cell by cell: each cell's rows of Keyed, Gaps and Spanned stay in the cache. Each sum
    // as Emissions::Weight gives it.
    for (std::size_t i = 0; i < n; ++i) {
        double *row = &e.Spanned[i * slots];
        const double *keyed = &e.Keyed[i * MorseTable.size()];
        const double *gaps = &e.Gaps[i * GapRow];
        if (i + reach <= n) {
            for (const Flat &a : arcs)
                row[a.Slot] += keyed[a.Keyed] * gaps[a.Gap] * a.Weight;
            continue;
        }
        for (const Flat &a : arcs)
            if (i + a.Reach <= n)
                row[a.Slot] += keyed[a.Keyed] * gaps[a.Gap] * a.Weight;
    }
}

Emissions MakeEmissions(const std::vector<double> &llr)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = llr.size();
    const std::size_t patterns = MorseTable.size();
    Emissions e;
    e.Cells = n;
    // Per-cell likelihoods scaled by their larger one: key up 1 or e^-llr, key down the other.
    e.OffPrefix.assign(n + 1, 0.0);
    std::vector<double> onPrefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double m = std::max(0.0, llr[i]);
        e.OffPrefix[i + 1] = e.OffPrefix[i] - m;
        onPrefix[i + 1] = onPrefix[i] + llr[i] - m;
    }
    e.Keyed.assign(n * patterns, 0.0);
    for (std::size_t p = 0; p < patterns; ++p) {
        const auto &keying = g.Keying[p];
        for (std::size_t i = 0; i + keying.size() <= n; ++i) {
            double log = 0;
            for (std::size_t k = 0; k < keying.size(); ++k)
                log += keying[k] ? onPrefix[i + k + 1] - onPrefix[i + k] : e.OffPrefix[i + k + 1] - e.OffPrefix[i + k];
            e.Keyed[i * patterns + p] = std::exp(log);
        }
    }
    constexpr int MaxGap = Emissions::MaxGap;
    e.Gaps.assign((n + 1) * (MaxGap + 1), 0.0);
    for (std::size_t i = 0; i <= n; ++i)
        for (int gap = 0; gap <= MaxGap && i + static_cast<std::size_t>(gap) <= n; ++gap)
            e.Gaps[i * (MaxGap + 1) + static_cast<std::size_t>(gap)] = std::exp(e.OffPrefix[i + static_cast<std::size_t>(gap)] - e.OffPrefix[i]);
    SumBySpan(g, e);
    return e;
}

/// Forward and backward probabilities per cell and state, each cell's row scaled to sum one.
struct Lattice {
    std::vector<double> Alpha, Beta;
    std::vector<double> ScaleA, ScaleB; // log of the scale up to each cell
    double At(const std::vector<double> &v, std::size_t cell, int state) const
    {
        return v[cell * StateCount + static_cast<std::size_t>(state)];
    }
};

/// Puts u into row scaled to sum one; gives the scale's log added to scaleBefore. Within a
/// character no arc may end at all: such a cell carries no mass, nor a scale.
double Normalise(const std::array<double, StateCount> &u, double *row, double scaleBefore)
{
    double total = 0;
    for (const double v : u)
        total += v;
    if (!(total > 0))
        total = 1;
    const double inverse = 1 / total;
    for (int q = 0; q < StateCount; ++q)
        row[q] = u[static_cast<std::size_t>(q)] * inverse;
    return scaleBefore + std::log(total);
}

/// exp(scale[at + step d] - base) for each span d, 0 where at + step d falls outside the scale:
/// what a row d cells away weighs against the row whose scale is base.
void Relative(const std::vector<double> &scale, std::size_t at, int step, double base, std::vector<double> &relative)
{
    for (std::size_t d = 1; d < relative.size(); ++d) {
        const bool inside = step < 0 ? at >= d : at + d < scale.size();
        relative[d] = inside ? std::exp(scale[step < 0 ? at - d : at + d] - base) : 0.0;
    }
}

constexpr std::size_t GroupLanes = 17; // the sixteen groups, and the closing call as a seventeenth's start

/// A lattice row's group states, each with the sixteen groups side by side, the closing call's
/// first state as the start of a seventeenth in either kind of frame.
void GroupRow(const double *row, double *out)
{
    for (int state = 0; state < GroupStates; ++state) {
        for (int k = 0; k < 16; ++k)
            out[static_cast<std::size_t>(state) * GroupLanes + static_cast<std::size_t>(k)] = row[FrameBase + GroupBase + GroupStates * k + state];
        out[static_cast<std::size_t>(state) * GroupLanes + 16] = state % ModeStates == GroupStart ? row[FrameBase + ClosingState] : 0.0;
    }
}

/// The families' sums of one cell's step in either pass: `far(state, d)` is the row of the
/// state d cells away (before in the forward pass, after in the backward), `lanes(state, d)`
/// that row's group states, `w` each shape's slots; each sum goes to `near` of the family's
/// other state. In the families' order for each state, so that the sums are as they were.
template <typename Far, typename Lanes>
void SumFamilies(const Grammar &g, const double *w, std::size_t reach, bool forward, Far far, Lanes lanes,
                 std::array<double, StateCount> &u)
{
    auto single = [&](const Family &f) {
        const Shape &shape = g.Shapes[static_cast<std::size_t>(f.Shape)];
        const double *sw = w + shape.First;
        double sum = 0;
        for (std::size_t k = 0; k < shape.Spans.size(); ++k) {
            const auto d = static_cast<std::size_t>(shape.Spans[k]);
            if (d > reach)
                break;
            sum += far(forward ? f.From : f.To, d) * sw[k];
        }
        u[static_cast<std::size_t>(forward ? f.To : f.From)] += f.Scale * sum;
    };
    for (int fi = 0; fi < g.GroupsFrom; ++fi)
        single(g.Families[static_cast<std::size_t>(fi)]);
    for (const GroupFamily &f : g.GroupFamilies) {
        const Shape &shape = g.Shapes[static_cast<std::size_t>(f.Shape)];
        const double *sw = w + shape.First;
        std::array<double, 16> sum{};
        for (std::size_t k = 0; k < shape.Spans.size(); ++k) {
            const auto d = static_cast<std::size_t>(shape.Spans[k]);
            if (d > reach)
                break;
            const double *row = lanes(forward ? f.From : f.To, d) + (!forward && f.Next ? 1 : 0);
            const double wk = sw[k];
            for (std::size_t lane = 0; lane < 16; ++lane)
                sum[lane] += row[lane] * wk;
        }
        for (int k = 0; k < 16; ++k) {
            const int from = FrameBase + GroupBase + GroupStates * k + f.From;
            const int to = f.Next ? (k == 15 ? FrameBase + ClosingState : FrameBase + GroupBase + GroupStates * (k + 1) + f.To)
                                  : FrameBase + GroupBase + GroupStates * k + f.To;
            u[static_cast<std::size_t>(forward ? to : from)] += f.Scale * sum[static_cast<std::size_t>(k)];
        }
    }
    for (std::size_t fi = static_cast<std::size_t>(g.GroupsTo); fi < g.Families.size(); ++fi)
        single(g.Families[fi]);
}

// No state is pruned: by the forward probability alone a frame whose first call is in doubt
// can look hopeless until its last, and pruning it made posteriors exceed one.
/// What either pass keeps besides the lattice: its rows' group states in lanes, and for the
/// cell at hand each span's weight against its scale, each slot's arcs and the new row.
struct PassWork {
    static constexpr std::size_t GroupRowSize = GroupStates * GroupLanes;
    PassWork(const Grammar &g, std::size_t n, std::vector<double> &rows, std::vector<double> &scale)
        : Lanes(LaneRows(g) * GroupRowSize), LaneMask(LaneRows(g) - 1), Relative(static_cast<std::size_t>(g.MaxSpan) + 1), Spanned(static_cast<std::size_t>(g.Slots))
    {
        rows.assign((n + 1) * StateCount, 0.0);
        scale.assign(n + 1, 0.0);
        for (const Shape &shape : g.Shapes)
            for (const int span : shape.Spans)
                SlotSpan.push_back(static_cast<std::size_t>(span));
    }
    /// Rows of lanes kept: a power of two above the longest span, the rows a step reaches.
    static std::size_t LaneRows(const Grammar &g) { return std::bit_ceil(static_cast<std::size_t>(g.MaxSpan) + 1); }
    double *LaneRow(std::size_t cell) { return &Lanes[(cell & LaneMask) * GroupRowSize]; }
    const double *LanesAt(std::size_t cell, int state) const
    {
        return &Lanes[(cell & LaneMask) * GroupRowSize + static_cast<std::size_t>(state) * GroupLanes];
    }
    std::vector<double> Lanes;
    std::size_t LaneMask;
    std::vector<double> Relative, Spanned;
    std::vector<std::size_t> SlotSpan; // each slot's span, the shapes' slots in a row
    std::array<double, StateCount> U{};
};

void Forward(const Emissions &e, Lattice &l, const StopCheck &stop)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = e.Cells;
    const auto slots = static_cast<std::size_t>(g.Slots);
    PassWork w(g, n, l.Alpha, l.ScaleA);
    l.Alpha[Idle] = 0.7;
    l.Alpha[Text] = 0.3;
    GroupRow(&l.Alpha[0], w.LaneRow(0));
    std::vector<double> &relative = w.Relative;
    std::vector<double> &spanned = w.Spanned; // each slot's arcs ending here, against the last row's scale
    std::array<double, StateCount> &u = w.U;
    for (std::size_t j = 1; j <= n; ++j) {
        stop(j, 128);
        Relative(l.ScaleA, j, -1, l.ScaleA[j - 1], relative);
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const std::size_t d = w.SlotSpan[slot];
            spanned[slot] = d <= j ? relative[d] * e.Spanned[(j - d) * slots + slot] : 0.0;
        }
        u.fill(0.0);
        u[Idle] = l.At(l.Alpha, j - 1, Idle) * e.Off(j - 1) * g.IdleStay;
        SumFamilies(
            g, spanned.data(), j, true, [&](int state, std::size_t d) { return l.At(l.Alpha, j - d, state); },
            [&](int state, std::size_t d) { return w.LanesAt(j - d, state); }, u);
        l.ScaleA[j] = Normalise(u, &l.Alpha[j * StateCount], l.ScaleA[j - 1]);
        GroupRow(&l.Alpha[j * StateCount], w.LaneRow(j));
    }
}

void Backward(const Emissions &e, Lattice &l, const StopCheck &stop)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = e.Cells;
    const auto slots = static_cast<std::size_t>(g.Slots);
    PassWork w(g, n, l.Beta, l.ScaleB);
    for (int q = 0; q < StateCount; ++q)
        l.Beta[n * StateCount + static_cast<std::size_t>(q)] = 1.0 / StateCount;
    l.ScaleB[n] = std::log(static_cast<double>(StateCount));
    GroupRow(&l.Beta[n * StateCount], w.LaneRow(n));
    std::vector<double> &relative = w.Relative;
    std::vector<double> &spanned = w.Spanned; // each slot's arcs starting here, against the next row's scale
    std::array<double, StateCount> &u = w.U;
    for (std::size_t i = n; i-- > 0;) {
        stop(i, 128);
        Relative(l.ScaleB, i, 1, l.ScaleB[i + 1], relative);
        for (std::size_t slot = 0; slot < slots; ++slot)
            spanned[slot] = relative[w.SlotSpan[slot]] * e.Spanned[i * slots + slot];
        u.fill(0.0);
        u[Idle] = l.At(l.Beta, i + 1, Idle) * e.Off(i) * g.IdleStay;
        SumFamilies(
            g, spanned.data(), n - i, false, [&](int state, std::size_t d) { return l.At(l.Beta, i + d, state); },
            [&](int state, std::size_t d) { return w.LanesAt(i + d, state); }, u);
        l.ScaleB[i] = Normalise(u, &l.Beta[i * StateCount], l.ScaleB[i + 1]);
        GroupRow(&l.Beta[i * StateCount], w.LaneRow(i));
    }
}

/// A family's arcs from cell i to the rows they reach, through its shape's span sums: its
/// posterior there over the forward probability of its first state.
double FamilyPosterior(const Grammar &g, const Emissions &e, const Lattice &l, const Family &f, std::size_t i,
                       const std::vector<double> &relative)
{
    const Shape &shape = g.Shapes[static_cast<std::size_t>(f.Shape)];
    const double *w = &e.Spanned[i * static_cast<std::size_t>(g.Slots) + static_cast<std::size_t>(shape.First)];
    double sum = 0;
    for (std::size_t k = 0; k < shape.Spans.size(); ++k) {
        const auto d = static_cast<std::size_t>(shape.Spans[k]);
        if (i + d > e.Cells)
            break;
        sum += l.At(l.Beta, i + d, f.To) * relative[d] * w[k];
    }
    return f.Scale * sum;
}

/// Each arc's posterior from the lattice: those of the frame's first R summed per cell too.
Posteriors ArcPosteriors(const Emissions &e, const Lattice &l, const StopCheck &stop)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = e.Cells;
    const double logZ = l.ScaleA[n];
    std::vector<double> relative(static_cast<std::size_t>(g.MaxSpan) + 1);
    Posteriors result;
    result.FrameStart.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        stop(i, 128);
        Relative(l.ScaleB, i, 1, logZ - l.ScaleA[i], relative);
        const double occupancy = std::exp(l.ScaleA[i] + l.ScaleB[i] - logZ); // a state's posterior over alpha times beta
        for (std::size_t fi = 0; fi < g.Families.size(); ++fi) {
            const Family &f = g.Families[fi];
            const double from = l.At(l.Alpha, i, f.From);
            if (from < 1e-12)
                continue;
            const bool text = f.To == Text || f.From == Text;
            const double least = text ? 1e-3 : 1e-5;
            // No arc of a family can hold more than the family's whole posterior, nor that more
            // than its first state's: one under the least kept is passed over (a little high
            // for safety). Most of a frame with cut numbers' families go by the state alone.
            if (fi != FrameStartFamily && (from * l.At(l.Beta, i, f.From) * occupancy * (1 + 1e-9) <= least ||
                                           FamilyPosterior(g, e, l, f, i, relative) * from * (1 + 1e-9) <= least))
                continue;
            for (const Arc &a : f.Arcs) {
                const std::size_t j = i + static_cast<std::size_t>(a.Length + a.Gap);
                if (j > n)
                    continue;
                const double xi = from * e.Weight(i, a) * l.At(l.Beta, j, f.To) * relative[static_cast<std::size_t>(a.Length + a.Gap)];
                if (fi == FrameStartFamily)
                    result.FrameStart[i] += xi;
                if (xi > least)
                    result.Arcs.push_back({static_cast<int>(i), a.Length, static_cast<int>(fi), a.Pattern, xi});
            }
        }
    }
    return result;
}

/// Each character's posterior at each place under the beacon's grammar and other text.
Posteriors ForwardBackward(const std::vector<double> &llr, const StopCheck &stop)
{
    const Emissions e = MakeEmissions(llr);
    Lattice l;
    Forward(e, l, stop);
    Backward(e, l, stop);
    return ArcPosteriors(e, l, stop);
}

// ---- Coherent cells ------------------------------------------------------------------------------

/// Each cell's posterior of key down, from the arcs keyed over it.
std::vector<double> KeyDownShares(const Posteriors &post, std::size_t count)
{
    const Grammar &g = TheGrammar();
    std::vector<double> share(count, 0.0);
    for (const ArcPosterior &a : post.Arcs) {
        const auto &keying = g.Keying[static_cast<std::size_t>(a.Pattern)];
        for (std::size_t k = 0; k < keying.size() && static_cast<std::size_t>(a.Cell) + k < count; ++k)
            if (keying[k])
                share[static_cast<std::size_t>(a.Cell) + k] += a.Probability;
    }
    for (double &s : share)
        s = std::clamp(s, 0.0, 1.0);
    return share;
}

/// The value below which half the weight lies; 0 for no weight. Reorders the values.
double WeightedMedian(std::vector<std::pair<double, double>> &values)
{
    double total = 0;
    for (const auto &[v, w] : values)
        total += w;
    if (!(total > 0))
        return 0;
    std::sort(values.begin(), values.end());
    double below = 0;
    for (const auto &[v, w] : values) {
        below += w;
        if (below >= total / 2)
            return v;
    }
    return values.back().first;
}

/// The track by a quadratic fitted about each hop, each hop weighed by `weight` and a taper:
/// a line lags a Doppler sweep's bend by hertz.
std::vector<double> FitTrackCurves(const std::vector<double> &hz, const std::vector<double> &weight, long reach)
{
    const std::size_t hops = hz.size();
    std::vector<double> fitted(hops);
    for (std::size_t h = 0; h < hops; ++h) {
        std::array<double, 5> s{};
        std::array<double, 3> t{};
        for (long d = std::max(-reach, -static_cast<long>(h)); d <= std::min(reach, static_cast<long>(hops - 1 - h)); ++d) {
            const double x = static_cast<double>(d) / static_cast<double>(reach);
            const auto k = static_cast<std::size_t>(static_cast<long>(h) + d);
            const double w = weight[k] * (1 - x * x) * (1 - x * x);
            const double f = hz[k] - hz[h];
            double p = w;
            for (std::size_t e = 0; e < 5; ++e, p *= x) {
                s[e] += p;
                if (e < 3)
                    t[e] += p * f;
            }
        }
        // The quadratic's value at the hop by Cramer's rule; where too little is keyed around,
        // the hop as it was.
        const double det = s[0] * (s[2] * s[4] - s[3] * s[3]) - s[1] * (s[1] * s[4] - s[3] * s[2]) + s[2] * (s[1] * s[3] - s[2] * s[2]);
        const double num = t[0] * (s[2] * s[4] - s[3] * s[3]) - s[1] * (t[1] * s[4] - s[3] * t[2]) + s[2] * (t[1] * s[3] - s[2] * t[2]);
        fitted[h] = hz[h] + (s[0] < 1 ? 0.0 : det > 1e-6 * s[0] * s[0] * s[0] ? num / det : t[0] / s[0]);
    }
    return fitted;
}

/// The refined track smoothed over about +-2 s, each hop weighed by how surely the cells there
/// are keyed: the refined track follows each hop's noise, and a baseband mixed down by it turns
/// by radians a second, too fast for a phase to be followed. Between transmissions the track
/// wanders off by tens of hertz: those hops weigh nothing, and a hop far off the line less.
std::vector<double> SmoothTrack(const std::vector<double> &hz, const std::vector<double> &grid, const std::vector<double> &share)
{
    const std::size_t hops = hz.size();
    std::vector<double> weight(hops, 0.0);
    for (std::size_t h = 0; h < hops; ++h) {
        const double m = (static_cast<double>(h) * StftHop + StftSize / 2.0) / Decimation;
        const auto i = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), m) - grid.begin());
        if (i > 0 && i < grid.size())
            weight[h] = share[i - 1];
    }
    constexpr long Reach = 32; // hops: about 2 s
    // Each hop against the weighted median of the hops around, those set back along the
    // median step from hop to hop, so that a sweep does not put it off by its slope: a
    // stretch of hops far off then weighs little, however long.
    std::vector<double> robust(hops, 0.0);
    std::vector<std::pair<double, double>> steps, levels;
    for (std::size_t h = 0; h < hops; ++h) {
        steps.clear();
        levels.clear();
        const long from = std::max(0L, static_cast<long>(h) - Reach);
        const long to = std::min(static_cast<long>(hops) - 1, static_cast<long>(h) + Reach);
        for (long k = from; k < to; ++k)
            steps.emplace_back(hz[static_cast<std::size_t>(k + 1)] - hz[static_cast<std::size_t>(k)],
                               std::min(weight[static_cast<std::size_t>(k)], weight[static_cast<std::size_t>(k + 1)]));
        const double step = WeightedMedian(steps);
        for (long k = from; k <= to; ++k)
            levels.emplace_back(hz[static_cast<std::size_t>(k)] - step * static_cast<double>(k - static_cast<long>(h)),
                                weight[static_cast<std::size_t>(k)]);
        const double off = (hz[h] - WeightedMedian(levels)) / 3.0;
        robust[h] = weight[h] / (1 + off * off * off * off);
    }
    return FitTrackCurves(hz, robust, Reach);
}

/// The track turned by what the cells mixed down by it still rotate from one keyed cell to
/// the next, over about +-1 s, each pair weighed by how surely both are keyed: noise between
/// the elements does not pull it as it pulls the refined track, and the turn between cells
/// stays unambiguous to half a cell's rate (8 Hz at 20 WPM), where a stray track puts the
/// phase followed beyond its reach. Where too little is keyed the track stands.
std::vector<double> DirectedTrack(const std::vector<double> &track, const std::vector<std::complex<double>> &sums,
                                  const std::vector<double> &grid, const std::vector<double> &share)
{
    constexpr long Reach = 16; // cells
    constexpr double Least = 3; // keyed pairs' weight
    const std::size_t count = sums.size();
    std::vector<std::complex<double>> turn(count, 0.0);
    std::vector<double> pairs(count, 0.0);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const double w = share[i] * share[i + 1];
        turn[i] = w * sums[i + 1] * std::conj(sums[i]);
        pairs[i] = w;
    }
    std::vector<double> hz(count, 0.0), weight(count, 0.0);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        std::complex<double> sum = 0;
        double w = 0;
        for (long d = -Reach; d <= Reach; ++d) {
            const long k = static_cast<long>(i) + d;
            if (k < 0 || k + 1 >= static_cast<long>(count))
                continue;
            const double taper = 1 - std::abs(static_cast<double>(d)) / (Reach + 1);
            sum += taper * turn[static_cast<std::size_t>(k)];
            w += taper * pairs[static_cast<std::size_t>(k)];
        }
        const double seconds = 0.5 * (grid[i + 2 < grid.size() ? i + 2 : i + 1] - grid[i]) / BaseRate;
        if (w >= Least && std::abs(sum) > 0 && seconds > 0) {
            hz[i] = std::arg(sum) / (2 * Pi * seconds);
            weight[i] = w;
        }
    }
    std::vector<double> turned = track;
    for (std::size_t h = 0; h < track.size(); ++h) {
        const double m = (static_cast<double>(h) * StftHop + StftSize / 2.0) / Decimation;
        const auto i = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), m) - grid.begin());
        if (i > 0 && i < grid.size() && weight[i - 1] > 0)
            turned[h] += hz[i - 1];
    }
    return turned;
}

/// The tone's phase at a cell, with its variance: from the cells before it alone, from those
/// after it alone, or both.
struct PhaseState {
    double Theta = 0, Step = 0;    // radians, and radians a cell
    double P00 = 10, P01 = 0, P11 = 0;
};

/// A Kalman filter of the phase and its rate over the cells in one direction, each cell taken
/// as key down as surely as `share` says: the state at each cell before that cell is taken in.
std::vector<PhaseState> FollowPhase(const std::vector<std::complex<double>> &sums, const Cells &cells, const std::vector<double> &share,
                                    bool forward, double unitSeconds)
{
    const std::size_t count = sums.size();
    std::vector<PhaseState> before(count);
    PhaseState s;
    s.P11 = std::pow(2 * Pi * 0.5 * unitSeconds, 2);
    // The track's residual wanders by some 0.5 Hz in a second, and stays within 3 Hz.
    constexpr double Wander = 0.5;
    constexpr double QTheta = 1e-4;
    const double maxStep = 2 * Pi * 3 * unitSeconds;
    const double qStep = std::pow(2 * Pi * Wander * std::sqrt(unitSeconds) * unitSeconds, 2);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = forward ? k : count - 1 - k;
        before[i] = s;
        const double h = share[i];
        const double a = std::sqrt(cells.Amplitude2[i]);
        if (h > 0.05 && a > 0) {
            const std::complex<double> turned = sums[i] * std::polar(1.0, -s.Theta);
            // Far from lock the angle itself; near it the quadrature part, which noise alone
            // moves less.
            const double z = s.P00 > 0.3 && h > 0.5 ? h * std::arg(turned) : turned.imag() / a;
            const double r = cells.Noise[i] / (2 * cells.Amplitude2[i]);
            const double sInv = 1 / (h * h * s.P00 + r);
            const double k0 = s.P00 * h * sInv, k1 = s.P01 * h * sInv;
            s.Theta += k0 * z;
            s.Step += k1 * z;
            const double p00 = s.P00, p01 = s.P01;
            s.P00 -= k0 * h * p00;
            s.P01 -= k0 * h * p01;
            s.P11 -= k1 * h * p01;
        }
        s.Theta += s.Step;
        s.P00 += 2 * s.P01 + s.P11 + QTheta;
        s.P01 += s.P11;
        // The rate stays within what the track may miss by, so that it never aliases.
        s.P11 = std::min(s.P11 + qStep, maxStep * maxStep);
        s.Step = std::clamp(s.Step, -2 * maxStep, 2 * maxStep);
    }
    return before;
}

/// Each cell's phase and rate from the cells on both sides of it, but not from itself, so that
/// its own noise cannot turn the reference toward it; P00 is the phase's variance, P11 the rate's.
std::vector<PhaseState> CellPhases(const std::vector<std::complex<double>> &sums, const Cells &cells, const std::vector<double> &share,
                                   double unitSeconds)
{
    const std::vector<PhaseState> f = FollowPhase(sums, cells, share, true, unitSeconds);
    const std::vector<PhaseState> b = FollowPhase(sums, cells, share, false, unitSeconds);
    std::vector<PhaseState> phase(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // Backward, the rate runs the other way.
        const double bTheta = b[i].Theta + 2 * Pi * std::round((f[i].Theta - b[i].Theta) / (2 * Pi));
        const double fd = f[i].P00 * f[i].P11 - f[i].P01 * f[i].P01;
        const double bd = b[i].P00 * b[i].P11 - b[i].P01 * b[i].P01;
        // Information matrices and vectors of each side, summed.
        const double fi00 = f[i].P11 / fd, fi01 = -f[i].P01 / fd, fi11 = f[i].P00 / fd;
        const double bi00 = b[i].P11 / bd, bi01 = b[i].P01 / bd, bi11 = b[i].P00 / bd;
        const double i00 = fi00 + bi00, i01 = fi01 + bi01, i11 = fi11 + bi11;
        const double v0 = fi00 * f[i].Theta + fi01 * f[i].Step + bi00 * bTheta - bi01 * b[i].Step;
        const double v1 = fi01 * f[i].Theta + fi11 * f[i].Step + bi01 * bTheta - bi11 * b[i].Step;
        const double det = i00 * i11 - i01 * i01;
        PhaseState &p = phase[i];
        if (!(det > 0) || !(fd > 0) || !(bd > 0)) {
            p.P00 = p.P11 = 1e9;
            continue;
        }
        p.Theta = (i11 * v0 - i01 * v1) / det;
        p.Step = (i00 * v1 - i01 * v0) / det;
        p.P00 = i11 / det;
        p.P01 = -i01 / det;
        p.P11 = i00 / det;
    }
    return phase;
}

constexpr double PhaseSure = 0.25; // rad^2: beyond it a cell keeps its power likelihood
constexpr double Coherence = 0.7;  // the share of key-down power in the phase followed, at least
// Key down's in-phase power over the noise in that part, at least: deeper in a fade the cell
// keeps its power likelihood. 12 held back half a steady signal's cells at -12 dB; under fading
// at -8 dB, 8 read 47.5% of 240 frames whole and 4 49.2%, neither with a wrong digit
// (bench/cw_stages.cpp).
constexpr double FadedSnr = 4;
// The in-phase ratios weighed above one: their digits at posteriors of 0.9 to 0.999 were wrong
// about half as often as those posteriors say (fading, -8 dB: 4 of 234 against 9, 0 of 283
// against 1). 1.3 with FadedSnr 4 read 51.9% of 360 such frames whole against 47.5% (2 wrong
// digits of 13239 shown against 1 of 13138), and 15.6% against 12.8% at -10 dB (none wrong).
constexpr double InPhaseWeight = 1.3;

/// Each cell's log-likelihood ratio from the part of its sum in the tone's phase, a Gaussian in
/// one dimension either way; a cell whose phase is uncertain keeps the one from its power. Key
/// down's mean and spread come from the cells around, weighed by their posteriors: the spread
/// is narrow where the level is steady and wide where it fades.
std::vector<double> InPhaseLlrs(const std::vector<std::complex<double>> &sums, const std::vector<PhaseState> &phase, const Cells &cells,
                                const std::vector<double> &share, std::vector<double> llr)
{
    const std::size_t count = sums.size();
    std::vector<double> r(count), w(count, 0.0);
    // The noise from the quadrature part wherever the phase is sure: the keying does not move
    // it, while the power fit counts unsure key-down cells as noise and at -12 dB took half the
    // cells of a steady signal for faded.
    std::vector<double> q2(count + 1, 0.0), qn(count + 1, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::complex<double> turned = sums[i] * std::polar(1.0, -phase[i].Theta);
        const bool sure = phase[i].P00 < PhaseSure;
        r[i] = turned.real();
        w[i] = sure ? share[i] : 0.0;
        q2[i + 1] = q2[i] + (sure ? turned.imag() * turned.imag() : 0.0);
        qn[i + 1] = qn[i] + (sure ? 1.0 : 0.0);
    }
    constexpr std::size_t NoiseReach = 60;
    constexpr double NoiseCells = 20;
    std::vector<double> sw(count + 1, 0.0), swr(count + 1, 0.0), swrr(count + 1, 0.0), swp(count + 1, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        sw[i + 1] = sw[i] + w[i];
        swr[i + 1] = swr[i] + w[i] * r[i];
        swrr[i + 1] = swrr[i] + w[i] * r[i] * r[i];
        swp[i + 1] = swp[i] + w[i] * (cells.Power[i] - cells.Noise[i]);
    }
    constexpr auto Reach = static_cast<std::size_t>(AmplitudeReach);
    constexpr double PriorWeight = 2;
    for (std::size_t i = 0; i < count; ++i) {
        const double variance = phase[i].P00;
        if (!(variance < PhaseSure))
            continue;
        const std::size_t a = i > Reach ? i - Reach : 0, b = std::min(count, i + Reach + 1);
        // The cell itself is left out, so that it does not set its own level.
        const double n0 = sw[b] - sw[a] - w[i];
        const double n1 = swr[b] - swr[a] - w[i] * r[i];
        const double n2 = swrr[b] - swrr[a] - w[i] * r[i] * r[i];
        const std::size_t qa = i > NoiseReach ? i - NoiseReach : 0, qb = std::min(count, i + NoiseReach + 1);
        const double noise = qn[qb] - qn[qa] > NoiseCells ? (q2[qb] - q2[qa]) / (qn[qb] - qn[qa]) : cells.Noise[i] / 2;
        // Where the phase followed is not the tone's, the cells around hold less of their
        // power in it than they should: the cell then keeps its power likelihood.
        const double held = n2 - n0 * noise;
        const double power = swp[b] - swp[a] - w[i] * (cells.Power[i] - cells.Noise[i]);
        if (!(n0 >= 2 && held >= Coherence * power))
            continue;
        const double prior = std::sqrt(cells.Amplitude2[i]) * std::exp(-variance / 2);
        const double mean = (n1 + PriorWeight * prior) / (n0 + PriorWeight);
        // Deep in a fade the phase and the level followed are least sure, and an error there
        // costs most: the power likelihood, with its wide mixture of amplitudes, stands.
        if (mean * mean < FadedSnr * noise)
            continue;
        const double spread =
            std::max(0.01 * mean * mean, (n2 + PriorWeight * (prior * prior + noise)) / (n0 + PriorWeight) - mean * mean - noise);
        const double on = noise + spread + mean * mean * variance / 2;
        const double value = -(r[i] - mean) * (r[i] - mean) / (2 * on) - 0.5 * std::log(on / noise) + r[i] * r[i] / (2 * noise);
        llr[i] = std::clamp(InPhaseWeight * value, -CellSure, CellSure);
    }
    return llr;
}

/// The sound mixed down anew for the reading in the tone's phase: by the refined track
/// smoothed where the first reading says it is keyed, then turned twice by the keyed cells'
/// own rotation, the first turn bringing a stray stretch within the second's reach.
std::vector<Complex> SecondMixDown(const float *x, std::size_t n, const std::vector<double> &grid, const std::vector<double> &refined,
                                   const std::vector<double> &share, const StopCheck &stop, std::vector<double> *followed = nullptr)
{
    std::vector<double> track = SmoothTrack(refined, grid, share);
    std::vector<Complex> z = Demodulate(x, n, track, stop);
    for (int k = 0; k < 2; ++k) {
        track = SmoothTrack(DirectedTrack(track, CellSums(z, grid), grid, share), grid, share);
        z = Demodulate(x, n, track, stop);
    }
    if (followed)
        *followed = std::move(track);
    return z;
}

/// The cells read again in the tone's phase: the sound mixed down anew by the first reading's
/// keying, the phase followed with that reading's key-down posteriors as soft decisions. The
/// first reading stands where too little was keyed.
/// `measured`, where given, takes the cells as mixed down for the second reading.
Posteriors CoherentPass(const float *x, std::size_t n, const std::vector<double> &grid, const std::vector<double> &refined,
                        std::size_t cellCount, Posteriors first, double unitSeconds, const StopCheck &stop, Cells *measured = nullptr)
{
    const std::vector<double> share = KeyDownShares(first, cellCount);
    double keyed = 0;
    for (const double s : share)
        keyed += s;
    if (keyed < 20)
        return first;
    const std::vector<Complex> z = SecondMixDown(x, n, grid, refined, share, stop);
    const Cells cells = MeasureCells(z, grid);
    if (cells.Llr.size() != cellCount)
        return first;
    const std::vector<std::complex<double>> sums = CellSums(z, grid);
    std::vector<double> llr = InPhaseLlrs(sums, CellPhases(sums, cells, share, unitSeconds), cells, share, cells.Llr);
    if (measured)
        *measured = cells;
    return ForwardBackward(llr, stop);
}

// ---- Reading a window ---------------------------------------------------------------------------

struct Found {
    Transmission Item;
    double Probability = 0;
    /// The SNR of the frame's weakest stretch, in dB in 2500 Hz.
    double WeakestSnrDb = 0;
};

double SnrDb(double cellSnr, double unitSeconds)
{
    return 10 * std::log10(std::max(1e-12, cellSnr / (unitSeconds * 2500)));
}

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

/// Characters sure at their place, summed over what the grammar takes them for.
std::vector<Character> SettledCharacters(const Posteriors &post, const TrackScale &scale, const DecoderOptions &options)
{
    std::vector<ArcPosterior> arcs = post.Arcs;
    std::sort(arcs.begin(), arcs.end(), [](const ArcPosterior &a, const ArcPosterior &b) {
        return a.Cell != b.Cell ? a.Cell < b.Cell : a.Pattern < b.Pattern;
    });
    std::vector<std::pair<std::pair<int, int>, std::pair<int, double>>> places; // (cell, pattern) -> (length, p)
    for (const ArcPosterior &a : arcs)
        if (!places.empty() && places.back().first == std::pair{a.Cell, a.Pattern})
            places.back().second.second += a.Probability;
        else
            places.push_back({{a.Cell, a.Pattern}, {a.Length, a.Probability}});
    std::vector<Character> settled;
    for (const auto &[key, value] : places) {
        if (value.second < options.DigitConfidence)
            continue;
        Character ch;
        ch.Heard = ch.Shown = MorseTable[static_cast<std::size_t>(key.second)].Letter;
        ch.Start = scale.TimeOf(key.first);
        ch.End = scale.TimeOf(key.first + value.first);
        ch.Confidence = std::min(1.0, value.second);
        settled.push_back(ch);
    }
    std::sort(settled.begin(), settled.end(), [](const Character &a, const Character &b) { return a.Start < b.Start; });
    return settled;
}

constexpr long ClusterReach = 25; // cells either side of a frame's first R

/// Clusters of the first R's posterior of at least `least`, in order: each one's centre cell
/// and posterior.
std::vector<std::pair<long, double>> FrameClusters(std::vector<double> start, double least)
{
    const std::size_t cellCount = start.size();
    constexpr long Reach = ClusterReach;
    std::vector<std::pair<long, double>> clusters;
    while (true) {
        double best = 0;
        long at = -1;
        std::vector<double> prefix(cellCount + 1, 0.0);
        for (std::size_t i = 0; i < cellCount; ++i)
            prefix[i + 1] = prefix[i] + start[i];
        for (long i = 0; i < static_cast<long>(cellCount); ++i) {
            const long a = std::max(0L, i - Reach);
            const long b = std::min(static_cast<long>(cellCount), i + Reach + 1);
            const double sum = prefix[static_cast<std::size_t>(b)] - prefix[static_cast<std::size_t>(a)];
            if (sum > best) {
                best = sum;
                at = i;
            }
        }
        if (at < 0 || best < least)
            break;
        // The window's first best sum may lie off centre: take the posterior's mean.
        double weighted = 0;
        for (long i = std::max(0L, at - Reach); i < std::min(static_cast<long>(cellCount), at + Reach + 1); ++i)
            weighted += static_cast<double>(i) * start[static_cast<std::size_t>(i)];
        const long centre = std::lround(weighted / best);
        double again = 0;
        for (long i = std::max(0L, centre - Reach); i < std::min(static_cast<long>(cellCount), centre + Reach + 1); ++i)
            again += start[static_cast<std::size_t>(i)];
        clusters.emplace_back(centre, std::max(best, again));
        for (long i = std::max(0L, at - 3 * Reach); i < std::min(static_cast<long>(cellCount), at + 3 * Reach); ++i)
            start[static_cast<std::size_t>(i)] = 0;
    }
    std::sort(clusters.begin(), clusters.end());
    return clusters;
}

/// What one frame's arcs say of one position and one shown character.
struct Choice {
    double Sum = 0, Best = 0;
    int Cell = 0, Length = 0, Pattern = 0;
};

/// A frame's arcs gathered by position (0..55) and shown character.
struct FrameChoices {
    std::vector<std::array<Choice, 128>> Choices = std::vector<std::array<Choice, 128>>(Places);
    std::array<double, Places> Present{}; // posterior that the position is keyed at all
    long End = 0;                     // cell after the closing call
};

FrameChoices GatherFrame(const Posteriors &post, long from, long to, long at)
{
    const Grammar &g = TheGrammar();
    FrameChoices frame;
    frame.End = at;
    for (const ArcPosterior &a : post.Arcs) {
        if (a.Cell < from || a.Cell >= to)
            continue;
        const Family &f = g.Families[static_cast<std::size_t>(a.Family)];
        int position = -1;
        if (a.Family == FrameStartFamily)
            position = 0;
        else if (f.From >= FrameBase)
            position = PlaceOf(f.From - FrameBase);
        if (position < 0)
            continue;
        const char letter = MorseTable[static_cast<std::size_t>(a.Pattern)].Letter;
        const char shown = position >= GroupBase && position < ClosingBase ? DigitOf(letter) : letter;
        Choice &c = frame.Choices[static_cast<std::size_t>(position)][static_cast<std::size_t>(shown)];
        c.Sum += a.Probability;
        frame.Present[static_cast<std::size_t>(position)] += a.Probability;
        if (a.Probability > c.Best) {
            c.Best = a.Probability;
            c.Cell = a.Cell;
            c.Length = a.Length;
            c.Pattern = a.Pattern;
        }
        if (a.Family == g.FrameEndFamily && a.Probability > 0.1)
            frame.End = std::max(frame.End, static_cast<long>(a.Cell + a.Length));
    }
    return frame;
}

/// The frame's text and characters: each digit the likeliest at its place, '?' below the
/// confidence asked for.
void SpellFrame(const FrameChoices &frame, const TrackScale &scale, const DecoderOptions &options, Transmission &t)
{
    auto addCharacter = [&](char shown, const Choice &c, double confidence) {
        Character ch;
        ch.Shown = shown;
        ch.Heard = c.Best > 0 ? MorseTable[static_cast<std::size_t>(c.Pattern)].Letter : '?';
        ch.Start = c.Best > 0 ? scale.TimeOf(c.Cell) : 0;
        ch.End = c.Best > 0 ? scale.TimeOf(c.Cell + c.Length) : 0;
        ch.Confidence = confidence;
        t.Characters.push_back(ch);
        t.Text += shown;
    };
    auto word = [&](int first) {
        for (int k = 0; k < 4; ++k) {
            const char letter = "RS30"[k];
            const Choice &c = frame.Choices[static_cast<std::size_t>(first + k)][static_cast<std::size_t>(letter)];
            addCharacter(c.Sum >= options.DigitConfidence ? letter : '?', c, c.Sum);
        }
    };
    auto present = [&](int position) { return frame.Present[static_cast<std::size_t>(position)]; };
    word(0);
    for (int k = 0; k < 16; ++k) {
        t.Text += ' ';
        int length = 1;
        for (int p = 1; p < 3; ++p)
            if (present(GroupBase + 3 * k + p) >= 0.5)
                length = p + 1;
        for (int p = 0; p < length; ++p) {
            const auto &row = frame.Choices[static_cast<std::size_t>(GroupBase + 3 * k + p)];
            char digit = '0';
            for (char d = '0'; d <= '9'; ++d)
                if (row[static_cast<std::size_t>(d)].Sum > row[static_cast<std::size_t>(digit)].Sum)
                    digit = d;
            const Choice &c = row[static_cast<std::size_t>(digit)];
            addCharacter(c.Sum >= options.DigitConfidence ? digit : '?', c, c.Sum);
        }
        // A group that may be longer than shown must not read as a shorter number.
        if (length < 3 && present(GroupBase + 3 * k + length) >= 1 - options.DigitConfidence)
            addCharacter('?', Choice{}, 0);
    }
    t.Text += ' ';
    word(ClosingBase);
}

/// A frame's arcs from its first R at `at`: they start after it and before the next frame's.
FrameChoices FrameAt(const Posteriors &post, long at, const std::vector<std::pair<long, double>> &starts)
{
    const long from = std::max(0L, at - ClusterReach);
    auto to = static_cast<long>(post.FrameStart.size());
    for (const auto &[other, share] : starts)
        if (other > at + ClusterReach)
            to = std::min(to, other - ClusterReach);
    return GatherFrame(post, from, to, at);
}

/// Power summed over cells from..to and the weight summed with it: key down weighed by its
/// share, or (keyDown false) key up by its share away from keyed cells, as the filter and the
/// grid spill some tone into the cells beside one.
std::pair<double, double> WeighedPower(const std::vector<double> &p, const std::vector<double> &share, std::size_t from, std::size_t to,
                                       bool keyDown)
{
    double weight = 0, power = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double beside = std::max(i > 0 ? share[i - 1] : 0.0, i + 1 < share.size() ? share[i + 1] : 0.0);
        const double w = keyDown ? share[i] : (1 - share[i]) * (1 - beside);
        weight += w;
        power += w * p[i];
    }
    return {weight, power};
}

constexpr double LeastCells = 20; // of key down and of key up, for a frame's own SNR

/// A frame's SNR from its own cells, split into key down and key up by what the reading
/// made of them: the local fit behind each cell's threshold takes part of the noise for key
/// down and part of a faint key-down for noise, and read about a decibel low near -10 dB
/// (bench/cw_bench.cpp, "snr"). The local fit's figure stands where too little was keyed.
double FrameSnrDb(const TrackScale &scale, const std::vector<double> &share, std::size_t from, std::size_t to)
{
    const std::vector<double> &p = scale.Measured.Power;
    to = std::min({to, p.size(), share.size()});
    const auto [on, onPower] = WeighedPower(p, share, from, to, true);
    const auto [off, offPower] = WeighedPower(p, share, from, to, false);
    if (on < LeastCells || off < LeastCells)
        return scale.LocalSnr(from, to);
    const double noise = offPower / off;
    return SnrDb(std::max(0.0, onPower / on - noise) / noise, scale.UnitSeconds);
}

/// The SNR of a frame's weakest stretch: its key-down power over windows of `reach` cells
/// against the noise of the whole frame's key-up cells. Under fading a frame's own SNR may
/// stand well above the floor while a deep fade in it lets a group slip.
double WeakestStretchSnrDb(const TrackScale &scale, const std::vector<double> &share, std::size_t from, std::size_t to,
                           std::size_t reach = 100)
{
    const std::vector<double> &p = scale.Measured.Power;
    to = std::min({to, p.size(), share.size()});
    const auto [off, offPower] = WeighedPower(p, share, from, to, false);
    if (off < LeastCells || to < from + reach)
        return FrameSnrDb(scale, share, from, to);
    const double noise = offPower / off;
    double weakest = 1e300;
    for (std::size_t a = from; a + reach <= to; a += reach / 4) {
        const auto [on, onPower] = WeighedPower(p, share, a, a + reach, true);
        if (on >= LeastCells / 2)
            weakest = std::min(weakest, std::max(0.0, onPower / on - noise) / noise);
    }
    return weakest < 1e300 ? SnrDb(weakest, scale.UnitSeconds) : FrameSnrDb(scale, share, from, to);
}

/// The frames of a track, and the cells each one spans.
void ReadFrames(const Posteriors &post, const TrackScale &scale, double toneHz, const DecoderOptions &options, TrackResult &result,
                std::vector<std::pair<long, long>> &frameSpans)
{
    const std::vector<std::pair<long, double>> clusters = FrameClusters(post.FrameStart, 0.5);
    // Where any other frame may start, however unlikely: its arcs are not this frame's.
    const std::vector<std::pair<long, double>> starts = FrameClusters(post.FrameStart, 1e-3);
    const std::vector<double> share = clusters.empty() ? std::vector<double>{} : KeyDownShares(post, scale.Measured.Power.size());
    for (const auto &[at, best] : clusters) {
        const long from = std::max(0L, at - ClusterReach);
        const FrameChoices frame = FrameAt(post, at, starts);
        const long end = std::max(frame.End, at + 1);
        frameSpans.emplace_back(from, end);
        Found found;
        found.Probability = best;
        Transmission &t = found.Item;
        t.Frame = true;
        t.Confidence = best;
        t.Wpm = result.Wpm;
        SpellFrame(frame, scale, options, t);
        t.Start = scale.TimeOf(static_cast<double>(at));
        t.End = scale.TimeOf(static_cast<double>(end));
        t.ToneHz = toneHz;
        t.SnrDb = FrameSnrDb(scale, share, static_cast<std::size_t>(at), static_cast<std::size_t>(end));
        t.WeakestSnrDb = WeakestStretchSnrDb(scale, share, static_cast<std::size_t>(at), static_cast<std::size_t>(end));
        found.WeakestSnrDb = t.WeakestSnrDb;
        result.Frames.push_back(std::move(found));
    }
}

/// Other text: characters likelier than not, outside every frame, a line per stretch.
void ReadOtherText(const Posteriors &post, const std::vector<std::pair<long, long>> &frameSpans, const TrackScale &scale,
                   double toneHz, const DecoderOptions &options, TrackResult &result)
{
    const Grammar &g = TheGrammar();
    std::vector<const ArcPosterior *> letters;
    for (const ArcPosterior &a : post.Arcs) {
        const Family &f = g.Families[static_cast<std::size_t>(a.Family)];
        if (a.Probability < 0.5 || !(f.To == Text || f.From == Text))
            continue;
        bool inFrame = false;
        for (const auto &[a0, b0] : frameSpans)
            inFrame = inFrame || (a.Cell >= a0 && a.Cell < b0);
        if (!inFrame)
            letters.push_back(&a);
    }
    std::sort(letters.begin(), letters.end(), [](const ArcPosterior *a, const ArcPosterior *b) { return a->Cell < b->Cell; });
    Transmission line;
    int lastEnd = -1000;
    auto flush = [&]() {
        bool anyShown = false;
        for (const Character &c : line.Characters)
            anyShown = anyShown || c.Shown != '?';
        if (anyShown) {
            line.ToneHz = toneHz;
            line.Wpm = result.Wpm;
            result.Texts.push_back(line);
        }
        line = Transmission{};
    };
    for (const ArcPosterior *a : letters) {
        if (!line.Characters.empty() && a->Cell - lastEnd > 14)
            flush();
        if (!line.Characters.empty() && a->Cell - lastEnd >= 5)
            line.Text += ' ';
        Character ch;
        ch.Heard = MorseTable[static_cast<std::size_t>(a->Pattern)].Letter;
        ch.Shown = a->Probability >= options.DigitConfidence ? ch.Heard : '?';
        ch.Start = scale.TimeOf(a->Cell);
        ch.End = scale.TimeOf(a->Cell + a->Length);
        ch.Confidence = a->Probability;
        if (line.Characters.empty()) {
            line.Start = ch.Start;
            line.SnrDb = scale.LocalSnr(static_cast<std::size_t>(a->Cell), static_cast<std::size_t>(a->Cell) + 200);
        }
        line.End = ch.End;
        line.Text += ch.Shown;
        line.Characters.push_back(ch);
        lastEnd = a->Cell + a->Length;
    }
    flush();
}

// Cells on either side of a tone report's moment: a frame's measure needs some 20 key-up
// cells that no keyed cell touches, and a letter gap holds one.
constexpr std::size_t ReportReach = 100;

/// The tone as it goes, once a second where it is keyed.
void ReportTone(std::size_t n, const std::vector<double> &hz, const TrackScale &scale, const std::vector<double> &share,
                TrackResult &result)
{
    const std::vector<double> &grid = scale.Grid;
    const double seconds = static_cast<double>(n) / Rate;
    for (double s = 0.5; s < seconds; s += 1.0) {
        const auto h = std::min(hz.size() - 1, static_cast<std::size_t>(std::max(0.0, (s * Rate - StftSize / 2.0) / StftHop)));
        const double cell = s * BaseRate;
        const auto i = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), cell) - grid.begin());
        if (i == 0 || i >= grid.size())
            continue;
        const std::size_t c = i - 1;
        const double unitSamples = scale.UnitSeconds * BaseRate;
        ToneReport report;
        report.Time = scale.Origin + s;
        report.FrequencyHz = hz[h];
        report.LevelDb = 10 * std::log10(std::max(1e-30, 4 * scale.Measured.Amplitude2[c] / (unitSamples * unitSamples)));
        // As a frame's: the local fit reads low, and saturates near +8 dB on a strong tone.
        report.SnrDb = FrameSnrDb(scale, share, c > ReportReach ? c - ReportReach : 0, c + ReportReach);
        report.Wpm = result.Wpm;
        result.Tones.push_back(report);
    }
}

/// The groups of t unread that differ from `likeliest`'s, and the characters in them.
void UnreadWhereUnlike(const Transmission &likeliest, Transmission &t)
{
    auto words = [](const std::string &text) {
        std::vector<std::pair<std::size_t, std::size_t>> spans; // first character, length
        std::size_t characters = 0;
        for (std::size_t a = 0; a <= text.size();) {
            const std::size_t b = std::min(text.find(' ', a), text.size());
            spans.emplace_back(characters, b - a);
            characters += b - a;
            a = b + 1;
        }
        return spans;
    };
    const auto theirs = words(likeliest.Text), ours = words(t.Text);
    std::string text;
    for (std::size_t g = 0; g < ours.size(); ++g) {
        const auto [first, length] = ours[g];
        std::string word = t.Text.substr(first + g, length);
        const bool group = g > 0 && g + 1 < ours.size();
        const bool alike = ours.size() == theirs.size() && word == likeliest.Text.substr(theirs[g].first + g, theirs[g].second);
        if (group && !alike)
            for (std::size_t k = 0; k < length; ++k) {
                word[k] = '?';
                t.Characters[first + k].Shown = '?';
            }
        text += (g ? " " : "") + word;
    }
    t.Text = text;
}

/// A digit of the reading in the tone's phase is shown only where the first reading's likeliest
/// group, sure or not, reads alike: where the two differ the phase followed may have slipped,
/// and a slip there is as sure as a right reading elsewhere.
void KeepAgreed(const Posteriors &first, const Posteriors &second, const TrackScale &scale, const DecoderOptions &options,
                TrackResult &result)
{
    const std::vector<std::pair<long, double>> clusters = FrameClusters(second.FrameStart, 0.5);
    const std::vector<std::pair<long, double>> starts = FrameClusters(second.FrameStart, 1e-3);
    DecoderOptions likeliest = options;
    likeliest.DigitConfidence = 0;
    for (std::size_t k = 0; k < clusters.size() && k < result.Frames.size(); ++k) {
        Transmission before;
        SpellFrame(FrameAt(first, clusters[k].first, starts), scale, likeliest, before);
        UnreadWhereUnlike(before, result.Frames[k].Item);
    }
}

/// Whether every frame that may start here is read whole and sure, or none may: the reading
/// in the tone's phase would then add nothing but time.
bool FramesSettled(const Posteriors &post, const TrackScale &scale, const DecoderOptions &options)
{
    TrackResult trial;
    std::vector<std::pair<long, long>> spans;
    ReadFrames(post, scale, 0, options, trial, spans);
    // A frame that may run past the end of the sound read is left to the next analysis: one
    // that starts too late to end in it, or one near the end whose closing call is unread.
    constexpr long ShortestFrame = 350, LongestFrame = 1400; // cells
    const auto cells = static_cast<long>(post.FrameStart.size());
    const auto candidates = FrameClusters(post.FrameStart, 0.01);
    const auto clusters = FrameClusters(post.FrameStart, 0.5);
    // Those of 0.5 and more are the first found of those of 0.01 and more, at the same cells.
    for (const auto &[at, p] : candidates)
        if (at < cells - ShortestFrame && std::none_of(clusters.begin(), clusters.end(), [at = at](const auto &c) { return c.first == at; }))
            return false;
    for (std::size_t k = 0; k < clusters.size() && k < trial.Frames.size(); ++k) {
        const Found &f = trial.Frames[k];
        const bool cut = clusters[k].first > cells - LongestFrame && f.Item.Text.ends_with("????");
        if (!cut && clusters[k].first < cells - ShortestFrame &&
            (f.Probability < options.FrameConfidence || f.Item.Text.find('?') != std::string::npos))
            return false;
    }
    return true;
}

/// The frames' SNR as the first mixing down measured it, which the floors below which a frame
/// is held back were set by; their weakest stretch's stays as the second measured it.
void FirstMeasuredSnrs(const Posteriors &post, const TrackScale &firstScale, const DecoderOptions &options, TrackResult &result)
{
    TrackResult trial;
    std::vector<std::pair<long, long>> spans;
    ReadFrames(post, firstScale, 0, options, trial, spans);
    for (std::size_t k = 0; k < trial.Frames.size() && k < result.Frames.size(); ++k)
        result.Frames[k].Item.SnrDb = trial.Frames[k].Item.SnrDb;
}

/// One followed tone read: its frames, other text, settled characters and tone reports.
/// openEnd: the sound goes on after x, so the last character may be cut by its end.
TrackResult ReadTrack(const float *x, std::size_t n, double origin, const std::vector<double> &hz, const DecoderOptions &options,
                      const StopCheck &stop, bool openEnd = false)
{
    TrackResult result;
    const std::vector<double> refined = Refine(Demodulate(x, n, hz, stop), hz, stop);
    const std::vector<Complex> z = Demodulate(x, n, refined, stop);
    if (z.size() < static_cast<std::size_t>(4 * BaseRate))
        return result;
    const double rate = KeyingRate(z, options);
    if (!(rate > 0))
        return result;
    result.Wpm = 1.2 * rate;
    std::vector<double> offsets;
    const std::vector<double> grid = CellGrid(z, rate, offsets);
    const Cells cells = MeasureCells(z, grid);
    if (cells.Llr.size() < 20)
        return result;
    result.SnrDb = SnrDb(cells.GlobalSnr, 1 / rate);
    result.CellNoise = Percentile(cells.Noise, 0.5);
    std::vector<double> llr = cells.Llr;
    // Cells that say nothing after the end, so that a character cut by it is not forced
    // into a shorter one that fits.
    if (openEnd)
        llr.resize(llr.size() + static_cast<std::size_t>(TheGrammar().MaxSpan), 0.0);
    Posteriors post = ForwardBackward(llr, stop);
    std::optional<Posteriors> first;
    Cells again;
    if (!openEnd && !FramesSettled(post, TrackScale{grid, cells, origin, 1 / rate, result.SnrDb}, options)) {
        first = post;
        post = CoherentPass(x, n, grid, refined, cells.Llr.size(), std::move(post), 1 / rate, stop, &again);
    }
    // A frame's weakest stretch from the cells as the second reading mixed them down, where it
    // ran: at a frame's start the followed path may lag the tone by tens of hertz, and the
    // first mixing down loses most of the call's power there.
    const TrackScale scale{grid, again.Llr.size() == cells.Llr.size() ? again : cells, origin, 1 / rate, result.SnrDb};
    const double toneAt = hz[hz.size() / 2];
    result.Settled = SettledCharacters(post, scale, options);
    std::vector<std::pair<long, long>> frameSpans;
    ReadFrames(post, scale, toneAt, options, result, frameSpans);
    if (first) {
        FirstMeasuredSnrs(post, TrackScale{grid, cells, origin, 1 / rate, result.SnrDb}, options, result);
        KeepAgreed(*first, post, scale, options, result);
    }
    ReadOtherText(post, frameSpans, scale, toneAt, options, result);
    ReportTone(n, hz, scale, KeyDownShares(post, cells.Llr.size()), result);
    return result;
}

/// What one whole-window analysis found, before it is given out.
struct WindowFinding {
    bool Read = false; // false for a window too short to analyse
    std::vector<Found> Frames;
    TrackResult First; // the strongest tone's track
};

} // namespace

struct Decoder::State {
    DecoderOptions Options;
    double InputRate = 0;
    bool Supported = true;
    bool Finished = false;
    std::optional<dsp::Resampler> Resample;
    std::vector<float> Mono;
    std::vector<float> Buffer; // at Rate, from BufferStart
    std::size_t BufferStart = 0;
    std::size_t Consumed = 0; // input frames
    std::vector<Event> Events;
    dsp::Fft Fft{StftSize};
    std::vector<std::pair<double, double>> Emitted; // frame spans given so far
    double NextLive = 0;   // seconds of sound at which to look at the last stretch again
    double LiveUntil = -1; // end of the last provisional character
    std::string LiveHeard;    // the last characters heard live, for the closing word
    double FramesDueAt = -1;  // seconds of sound at which to look for frames, if set
    double PauseLooked = -1;  // LiveUntil when a pause was last looked at
    double LastLiveTone = -1e300;
    std::size_t SoundFrom = 0; // sample (at Rate) where the sound began, after digital silence
    std::size_t ZeroRun = 0;   // exact zeros at the end of the sound so far
    std::uint64_t Dither = 0x9e3779b97f4a7c15ULL; // xorshift state, the same every run
    double Power = 0;          // the sound's mean power over about a second
    double NextBeside = 0;    // seconds of sound at which to look beside a neighbour again
    double ClosingSeen = -1;  // end of the last closing word heard beside a neighbour
    double BeaconHz = 0;      // the tone beside a neighbour that last keyed RS30, 0 for none yet
    StopCheck Stop;
    bool Stopped = false;
    /// A window's analysis under way elsewhere, with its own copy of the window.
    struct Aside {
        std::vector<float> Window;
        std::size_t Length = 0;
        double Origin = 0;
        bool Last = false;
        WindowFinding Found;
        std::exception_ptr Fault; // Interrupted among others
        std::atomic<bool> Done{false};
        std::function<void()> Wait; // called once
        void Join()
        {
            if (Wait)
                std::exchange(Wait, nullptr)();
        }
    };
    RunAside Run;
    std::size_t MostAside = 0;
    std::deque<std::unique_ptr<Aside>> Asides; // oldest first

    ~State();

    /// The last stretch of sound live looks read: at most `seconds`, none of it before the
    /// sound began; Cut when sound came before it, so that its first characters may be cut.
    struct Stretch {
        const float *X = nullptr;
        std::size_t Length = 0;
        double Origin = 0;
        bool Cut = false;
    };
    Stretch LastStretch(double seconds) const;
    /// Notes digital silence among the samples from `from` on, and dithers them.
    void NoteSound(std::size_t from);
    void Analyse(bool last);
    /// Gives out what an analysis of n samples from origin seconds on found.
    void Give(WindowFinding &found, double origin, std::size_t n, bool last);
    /// Starts the analysis of the buffer's window through Run, once fewer than MostAside are under way.
    void AnalyseAside(bool last);
    /// Gives out up to `most` of the oldest analyses under way, in order: those done, or
    /// waiting for them when `wait`.
    void GiveAsides(bool wait, std::size_t most = SIZE_MAX);
    void Live();
    /// Beside a neighbour the strongest path jumps between the two: each tone read with the
    /// other masked, so that a closing word on either brings the look for frames, and the
    /// tone that keys the beacon's word is the one the live text follows.
    void WatchBeside(const Spectrogram &s, const Stretch &look, double margin);
    /// The bins the live text's tone is looked for in: beside a neighbour, the beacon's alone;
    /// `beside` tells that a neighbour is there.
    std::vector<std::uint8_t> LiveMask(const Spectrogram &s, bool &beside) const;
    void LiveFrames();
    void EmitNewFrames(std::vector<Found> &frames, double emitUntil, std::vector<Event> &out);
    /// Feed's work, left by Interrupted when a stop is asked.
    void Take(const float *samples, std::size_t frames, int channels);
};

Decoder::State::Stretch Decoder::State::LastStretch(double seconds) const
{
    const std::size_t end = BufferStart + Buffer.size();
    const std::size_t from = std::max(end - std::min(Buffer.size(), static_cast<std::size_t>(seconds * Rate)), SoundFrom);
    if (from >= end)
        return {};
    return {Buffer.data() + (from - BufferStart), end - from, static_cast<double>(from) / Rate, from > SoundFrom};
}

namespace {

/// Whether a track's key-up cells hold no more than the noise its spectrogram bins show. A
/// strong steady carrier elsewhere (a test tone, say, from a source with no noise of its own)
/// leaks into them through the decimating filter, and its beat with what noise there is
/// reads as keying. Over keyed tones in noise, the ratio below stays under 0.3.
bool KeyUpIsNoise(const Spectrogram &s, const std::vector<double> &hz, const TrackResult &track)
{
    if (s.Hops <= 0 || s.Bins <= 0 || hz.size() < static_cast<std::size_t>(s.Hops))
        return false;
    double floor = 0;
    for (int h = 0; h < s.Hops; ++h) {
        const int b = std::clamp(static_cast<int>(std::lround(hz[static_cast<std::size_t>(h)] / BinHz)) - s.FirstBin, 0, s.Bins - 1);
        floor += s.NoisePerBin[static_cast<std::size_t>(b)];
    }
    floor /= s.Hops;
    // A cell sums a dit's length of baseband: its noise power goes as the dit, 1.2 / WPM.
    return track.CellNoise * track.Wpm <= 0.6 * floor;
}

} // namespace

void Decoder::State::Live()
{
    const Stretch look = LastStretch(std::max(4.0, Options.LiveSeconds));
    const std::size_t length = look.Length;
    if (length < StftSize * 8)
        return;
    const float *x = look.X;
    const double origin = look.Origin;
    const Spectrogram s = cw::Analyse(x, length, Options, Fft, Stop);
    double quality = 0;
    bool beside = false;
    const bool beaconKnown = BeaconHz > 0;
    const std::vector<double> hz = FollowTone(s, LiveMask(s, beside), quality, Stop);
    const TrackResult track = ReadTrack(x, length, origin, hz, Options, Stop, true);
    const double end = origin + static_cast<double>(length) / Rate;
    const double dit = track.Wpm > 0 ? 1.2 / track.Wpm : 0.06;
    const double margin = 5 * dit;
    if (end >= NextBeside) {
        NextBeside = end + 0.5;
        WatchBeside(s, look, margin);
    }
    // Until a tone has keyed RS30, the path would give the neighbour's text as the beacon's.
    if (beside && !beaconKnown)
        return;
    // A lone character in a look of seconds is no transmission yet: a steady tone's beat
    // with the noise gives one now and then, and a keyed signal gives the next within a word.
    if (track.SnrDb < Options.SnrFloorDb || !KeyUpIsNoise(s, hz, track) || track.Settled.size() < 2)
        return;
    Transmission t;
    t.Provisional = true;
    t.ToneHz = hz.back();
    t.SnrDb = track.SnrDb;
    t.Wpm = track.Wpm;
    // The first second may hold a character cut by the stretch's start; one that ends less
    // than five dits before its end may be the start of a longer one.
    for (const Character &c : track.Settled) {
        if ((look.Cut && c.Start < origin + 1) || c.Start < LiveUntil)
            continue;
        if (c.End > end - margin)
            break;
        if (t.Characters.empty())
            t.Start = c.Start;
        // A word gap is seven dits, a letter gap three.
        if (LiveUntil >= 0 && c.Start - LiveUntil > 5 * dit)
            t.Text += ' ';
        t.End = c.End;
        t.Text += c.Shown;
        t.Characters.push_back(c);
        LiveUntil = c.End;
        LiveHeard = (LiveHeard + c.Heard).substr(LiveHeard.size() >= 4 ? 1 : 0);
        // A frame ends with the word: look a second later, when its last element has surely ended.
        if (LiveHeard == "RS30")
            FramesDueAt = c.End + 1.1;
    }
    if (t.Characters.empty())
        return;
    // The readouts follow the tone about once a second while characters are read: in a
    // pause the track wanders off into the noise.
    for (auto tone = track.Tones.rbegin(); tone != track.Tones.rend(); ++tone)
        if (tone->Time >= t.Start - 1 && tone->Time <= t.End && tone->Time > LastLiveTone + 0.9) {
            Events.emplace_back(*tone);
            LastLiveTone = tone->Time;
            break;
        }
    Events.emplace_back(std::move(t));
}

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

/// Two keyed tones side by side, strongest first, as bins: where each bin's key-down level
/// summed over the window peaks, with a valley between them and far above the noise. None
/// for one tone alone, however it drifts: its sum has no valley.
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
            top = std::max(top, s.Level[static_cast<std::size_t>(h) * bins + b]);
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

/// All bins but those nearer to `keep` than to `away`, and nearer to `away` than 12 bins.
std::vector<std::uint8_t> MaskOther(const Spectrogram &s, int keep, int away)
{
    std::vector<std::uint8_t> mask(s.Level.size(), 0);
    const int reach = std::min(12, std::abs(keep - away) / 2);
    for (int h = 0; h < s.Hops; ++h)
        for (int b = std::max(0, away - reach); b <= std::min(s.Bins - 1, away + reach); ++b)
            mask[static_cast<std::size_t>(h) * static_cast<std::size_t>(s.Bins) + static_cast<std::size_t>(b)] = 1;
    return mask;
}

/// Characters shown as read, not '?'.
long ShownCount(const Transmission &t)
{
    return std::count_if(t.Characters.begin(), t.Characters.end(), [](const Character &c) { return c.Shown != '?'; });
}

/// Adds a tone's sure frames to those found; of two about the same time, the one with more
/// characters read is kept, then the likelier.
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

/// Where two tones are keyed side by side, the strongest path passes from one to the other
/// while one pauses: each is then followed with the other masked, the better frame kept.
void ReadSideBySide(const Spectrogram &s, const float *x, std::size_t n, double origin, const DecoderOptions &options,
                    const StopCheck &stop, std::vector<Found> &frames)
{
    const std::vector<int> two = options.Tones > 1 ? TwoTones(s) : std::vector<int>{};
    for (std::size_t k = 0; k < two.size(); ++k) {
        double quality = 0;
        const std::vector<double> hz = FollowTone(s, MaskOther(s, two[k], two[1 - k]), quality, stop);
        const TrackResult track = ReadTrack(x, n, origin, hz, options, stop);
        KeepFrames(track.Frames, track.SnrDb >= options.SnrFloorDb, options, frames);
    }
}

/// When an event begins, for putting the events of a pass in order.
double StartOf(const Event &e)
{
    if (const auto *t = std::get_if<Transmission>(&e))
        return t->Start;
    if (const auto *t = std::get_if<ToneReport>(&e))
        return t->Time;
    return std::get<Unreadable>(e).Start;
}

} // namespace

namespace {

/// The frames and the strongest tone's track in n samples from origin seconds on.
WindowFinding FindInWindow(const float *x, std::size_t n, double origin, const DecoderOptions &options, const dsp::Fft &fft,
                           const StopCheck &stop)
{
    WindowFinding found;
    if (n < StftSize * 8)
        return found;
    found.Read = true;
    const Spectrogram s = cw::Analyse(x, n, options, fft, stop);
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
    ReadSideBySide(s, x, n, origin, options, stop, frames);
    return found;
}

} // namespace

void Decoder::State::Analyse(bool last)
{
    WindowFinding found = FindInWindow(Buffer.data(), Buffer.size(), static_cast<double>(BufferStart) / Rate, Options, Fft, Stop);
    Give(found, static_cast<double>(BufferStart) / Rate, Buffer.size(), last);
}

void Decoder::State::Give(WindowFinding &found, double origin, std::size_t n, bool last)
{
    if (!found.Read)
        return;
    const double emitUntil = last ? 1e300 : origin + Options.HopSeconds;
    std::vector<Found> &frames = found.Frames;
    TrackResult &first = found.First;
    std::vector<Event> out;
    // Live, the tone was reported as it went.
    for (const ToneReport &t : first.Tones)
        if (t.Time >= origin && t.Time < emitUntil && !Options.Provisional)
            out.emplace_back(t);
    if (first.SnrDb < Options.SnrFloorDb)
        out.emplace_back(Unreadable{origin, std::min(emitUntil, origin + static_cast<double>(n) / Rate), first.SnrDb,
                                    "signal too weak to read"});
    EmitNewFrames(frames, emitUntil, out);
    // Live, other text came as it was heard.
    for (Transmission &t : first.Texts) {
        if (Options.Provisional)
            break;
        if (t.Start >= emitUntil || t.Start < origin)
            continue;
        bool inFrame = false;
        for (const auto &[a, b] : Emitted)
            inFrame = inFrame || (t.Start < b && t.End > a);
        if (!inFrame)
            out.emplace_back(std::move(t));
    }
    std::stable_sort(out.begin(), out.end(), [](const Event &a, const Event &b) { return StartOf(a) < StartOf(b); });
    for (Event &e : out)
        Events.push_back(std::move(e));
}

Decoder::State::~State()
{
    // Each analysis under way holds on to Stop and its own window until it returns.
    for (const std::unique_ptr<Aside> &a : Asides)
        a->Join();
}

void Decoder::State::AnalyseAside(bool last)
{
    GiveAsides(false);
    while (Asides.size() >= MostAside)
        GiveAsides(true, 1);
    auto aside = std::make_unique<Aside>();
    aside->Window = Buffer;
    aside->Length = Buffer.size();
    aside->Origin = static_cast<double>(BufferStart) / Rate;
    aside->Last = last;
    Aside &a = *aside;
    Asides.push_back(std::move(aside));
    const auto work = [&a, this] {
        try {
            a.Found = FindInWindow(a.Window.data(), a.Window.size(), a.Origin, Options, Fft, Stop);
        } catch (...) {
            a.Fault = std::current_exception();
        }
        a.Window = {};
        a.Done.store(true, std::memory_order_release);
    };
    try {
        a.Wait = Run(work);
    } catch (const std::system_error &) {
        // No thread to be had: here and now, as without Run.
        work();
    }
}

void Decoder::State::GiveAsides(bool wait, std::size_t most)
{
    for (std::size_t given = 0; given < most && !Asides.empty() && (wait || Asides.front()->Done.load(std::memory_order_acquire)); ++given) {
        std::unique_ptr<Aside> a = std::move(Asides.front());
        Asides.pop_front();
        a->Join();
        if (a->Fault)
            std::rethrow_exception(a->Fault);
        Give(a->Found, a->Origin, a->Length, a->Last);
    }
}

void Decoder::State::WatchBeside(const Spectrogram &s, const Stretch &look, double margin)
{
    const std::vector<int> two = Options.Tones > 1 ? TwoTones(s) : std::vector<int>{};
    const double end = look.Origin + static_cast<double>(look.Length) / Rate;
    for (std::size_t k = 0; k < two.size(); ++k) {
        double quality = 0;
        const std::vector<double> hz = FollowTone(s, MaskOther(s, two[k], two[1 - k]), quality, Stop);
        const TrackResult track = ReadTrack(look.X, look.Length, look.Origin, hz, Options, Stop, true);
        if (track.SnrDb < Options.SnrFloorDb)
            continue;
        const std::vector<Character> &heard = track.Settled;
        for (std::size_t i = 3; i < heard.size(); ++i) {
            const bool word = heard[i - 3].Heard == 'R' && heard[i - 2].Heard == 'S' && heard[i - 1].Heard == '3' &&
                              heard[i].Heard == '0' && heard[i].End - heard[i - 3].Start < 4;
            if (word)
                BeaconHz = hz.back();
            if (word && heard[i].End <= end - margin && heard[i].End > ClosingSeen + 1) {
                ClosingSeen = heard[i].End;
                FramesDueAt = heard[i].End + 1.1;
            }
        }
    }
}

std::vector<std::uint8_t> Decoder::State::LiveMask(const Spectrogram &s, bool &beside) const
{
    const std::vector<int> two = Options.Tones > 1 ? TwoTones(s) : std::vector<int>{};
    beside = !two.empty();
    if (two.empty() || BeaconHz == 0)
        return std::vector<std::uint8_t>(s.Level.size(), 0);
    auto away = [&](int bin) { return std::abs((bin + s.FirstBin) * BinHz - BeaconHz); };
    const std::size_t keep = away(two[0]) <= away(two[1]) ? 0 : 1;
    return MaskOther(s, two[keep], two[1 - keep]);
}

void Decoder::State::LiveFrames()
{
    const Stretch look = LastStretch(Options.LiveFrameSeconds);
    const std::size_t length = look.Length;
    if (length < StftSize * 8)
        return;
    const float *x = look.X;
    const double origin = look.Origin;
    const double end = origin + static_cast<double>(length) / Rate;
    const Spectrogram s = cw::Analyse(x, length, Options, Fft, Stop);
    std::vector<std::uint8_t> mask(s.Level.size(), 0);
    double quality = 0;
    const std::vector<double> hz = FollowTone(s, mask, quality, Stop);
    // Read as if the sound ended here: a frame still being keyed then fits no frame.
    const TrackResult track = ReadTrack(x, length, origin, hz, Options, Stop);
    std::vector<Found> frames;
    KeepFrames(track.Frames, track.SnrDb >= Options.SnrFloorDb, Options, frames);
    ReadSideBySide(s, x, length, origin, Options, Stop, frames);
    // Only whole frames that ended a while ago: the start of one still being keyed is sure
    // to be a frame long before its closing word is heard.
    std::erase_if(frames, [&](const Found &f) {
        const double last = f.Item.Characters.empty() ? f.Item.End : std::max(f.Item.End, f.Item.Characters.back().End);
        return !f.Item.Text.ends_with(" RS30") || last > end - 1 || (look.Cut && f.Item.Start < origin + 1);
    });
    EmitNewFrames(frames, 1e300, Events);
}

/// Gives the frames that start before emitUntil and that no earlier analysis gave.
void Decoder::State::EmitNewFrames(std::vector<Found> &frames, double emitUntil, std::vector<Event> &out)
{
    for (Found &f : frames) {
        if (f.Item.Start >= emitUntil)
            continue;
        bool seen = false;
        for (const auto &[a, b] : Emitted)
            seen = seen || std::abs(a - f.Item.Start) < 10;
        if (seen)
            continue;
        Emitted.emplace_back(f.Item.Start, f.Item.End);
        out.emplace_back(std::move(f.Item));
    }
}

Decoder::Decoder(double sampleRate, DecoderOptions options) : state_(std::make_unique<State>())
{
    state_->Options = options;
    state_->InputRate = sampleRate;
    state_->Supported = RateSupported(sampleRate);
    if (state_->Supported)
        state_->Resample.emplace(sampleRate, Rate, std::min(options.MaxToneHz + 100, 3600.0));
    else
        state_->Events.emplace_back(Unreadable{0, 0, 0, "sample rate outside 8 to 192 kHz"});
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder &&) noexcept = default;
Decoder &Decoder::operator=(Decoder &&) noexcept = default;

bool Decoder::RateSupported(double sampleRate)
{
    return sampleRate >= 8000 && sampleRate <= 192000;
}

namespace {

/// The channels' mean per frame, bounded, with what is not a number as silence.
void MixChannels(const float *samples, std::size_t frames, int channels, std::vector<float> &mono)
{
    mono.resize(frames);
    const auto width = static_cast<std::size_t>(channels);
    const float scale = 1.0f / static_cast<float>(channels);
    // One pass, and none of the mixing for mono sound, so that the loop stays in vector lanes.
    auto bounded = [](float v) {
        // False for infinities and NaN alike; without branches, so that it fills vector lanes.
        const bool finite = std::abs(v) <= std::numeric_limits<float>::max();
        const float clamped = std::min(std::max(v, -4.0f), 4.0f);
        return finite ? clamped : 0.0f;
    };
    if (width == 1) {
        // As bounded, four at a time: v - v is 0 only for a finite v.
        using Mask = dsp::IntLanes;
        const dsp::Lanes low = {-4.0f, -4.0f, -4.0f, -4.0f}, high = {4.0f, 4.0f, 4.0f, 4.0f};
        std::size_t f = 0;
        for (; f + 4 <= frames; f += 4) {
            const dsp::Lanes v = dsp::Load(samples + f);
            const Mask below = v < low;
            const Mask raised = (dsp::Bits<Mask>(low) & below) | (dsp::Bits<Mask>(v) & ~below);
            const Mask above = dsp::Bits<dsp::Lanes>(raised) > high;
            const Mask clamped = (dsp::Bits<Mask>(high) & above) | (raised & ~above);
            const Mask finite = v - v == dsp::Lanes{};
            const Mask out = clamped & finite;
            std::memcpy(mono.data() + f, &out, sizeof out);
        }
        for (; f < frames; ++f)
            mono[f] = bounded(samples[f]);
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = samples[f * width];
        for (std::size_t c = 1; c < width; ++c)
            sum += samples[f * width + c];
        mono[f] = bounded(sum * scale);
    }
}

} // namespace

void Decoder::AnalyseAside(RunAside run, std::size_t most)
{
    state_->Run = std::move(run);
    state_->MostAside = std::max<std::size_t>(1, most);
}

void Decoder::StopWhen(const std::atomic<bool> &stop)
{
    state_->Stop = StopCheck(&stop);
}

bool Decoder::Stopped() const
{
    return state_->Stopped;
}

void Decoder::Feed(const float *samples, std::size_t frames, int channels)
{
    State &s = *state_;
    if (!s.Supported || s.Finished || s.Stopped || frames == 0 || channels < 1)
        return;
    try {
        s.Take(samples, frames, channels);
    } catch (const Interrupted &) {
        // Events go to Events only once an analysis is whole, so that none is half given.
        s.Stopped = true;
    }
}

void Decoder::State::Take(const float *samples, std::size_t frames, int channels)
{
    State &s = *this;
    Stop();
    MixChannels(samples, frames, channels, s.Mono);
    s.Consumed += frames;
    const std::size_t before = s.Buffer.size();
    s.Resample->Process(s.Mono.data(), frames, s.Buffer);
    if (s.Options.Provisional)
        s.NoteSound(before);
    const double now = static_cast<double>(s.BufferStart + s.Buffer.size()) / Rate;
    if (s.Options.Provisional && now >= s.NextLive) {
        s.Live();
        s.NextLive = now + std::max(0.01, s.Options.LiveStepSeconds);
    }
    if (s.Options.Provisional && s.LiveUntil >= 0 && now - s.LiveUntil > 2 && s.PauseLooked < s.LiveUntil) {
        // A pause may follow a frame whose closing word was not read live.
        s.PauseLooked = s.LiveUntil;
        s.FramesDueAt = now;
    }
    if (s.Options.Provisional && s.FramesDueAt >= 0 && now >= s.FramesDueAt) {
        s.FramesDueAt = -1;
        s.LiveFrames();
    }
    const auto window = static_cast<std::size_t>(s.Options.WindowSeconds * Rate);
    const auto hop = static_cast<std::size_t>(s.Options.HopSeconds * Rate);
    const bool aside = CanAnalyseAside && s.Run && !s.Options.Provisional;
    while (s.Buffer.size() >= window) {
        if (aside)
            s.AnalyseAside(false);
        else
            s.Analyse(false);
        s.Buffer.erase(s.Buffer.begin(), s.Buffer.begin() + static_cast<std::ptrdiff_t>(hop));
        s.BufferStart += hop;
    }
    if (aside)
        s.GiveAsides(false);
}

void Decoder::State::NoteSound(std::size_t from)
{
    // A sound card starts with exact zeros: where sound begins after them, every bin's level
    // steps up at once, which reads as a key-down on whatever tone is followed.
    constexpr auto Silence = static_cast<std::size_t>(0.1 * Rate);
    for (std::size_t i = from; i < Buffer.size(); ++i) {
        if (Buffer[i] != 0.0f) {
            if (ZeroRun >= Silence)
                SoundFrom = BufferStart + i;
            ZeroRun = 0;
        } else {
            ++ZeroRun;
        }
    }
    // Noise 35 dB below the sound's level: a source with none of its own (a test tone, say)
    // would leave each bin's floor to rounding error, whose patterns read as keying, and a
    // steady tone's leak into a track elsewhere could not be told from keying there. Beside
    // any real input's own noise it is nothing.
    for (std::size_t i = from; i < Buffer.size(); ++i) {
        // The mean so far, then over about the last second.
        const double reach = 1 / std::min(Rate, static_cast<double>(BufferStart + i + 1));
        Power += reach * (static_cast<double>(Buffer[i]) * Buffer[i] - Power);
        Dither ^= Dither >> 12;
        Dither ^= Dither << 25;
        Dither ^= Dither >> 27;
        const double u = static_cast<double>((Dither * 0x2545f4914f6cdd1dULL) >> 11) * 0x1.0p-53;
        const double rms = std::max(1e-7, std::sqrt(Power) * 0.0178);
        Buffer[i] += static_cast<float>(rms * std::sqrt(12.0) * (u - 0.5));
    }
}

void Decoder::Finish()
{
    State &s = *state_;
    if (!s.Supported || s.Finished)
        return;
    s.Finished = true;
    try {
        if (!s.Stopped && CanAnalyseAside && s.Run && !s.Options.Provisional) {
            s.AnalyseAside(true);
            s.GiveAsides(true);
        } else if (!s.Stopped) {
            s.Analyse(true);
        }
    } catch (const Interrupted &) {
        s.Stopped = true;
    }
    s.Buffer.clear();
    s.Buffer.shrink_to_fit();
}

std::vector<Event> Decoder::TakeEvents()
{
    std::vector<Event> events;
    events.swap(state_->Events);
    return events;
}

double Decoder::Position() const
{
    return state_->InputRate > 0 ? static_cast<double>(state_->Consumed) / state_->InputRate : 0;
}

std::vector<Event> DecodeSamples(const std::vector<float> &samples, double sampleRate, DecoderOptions options)
{
    Decoder decoder(sampleRate, options);
    constexpr std::size_t Block = 4096;
    for (std::size_t i = 0; i < samples.size(); i += Block)
        decoder.Feed(samples.data() + i, std::min(Block, samples.size() - i));
    decoder.Finish();
    return decoder.TakeEvents();
}

std::vector<std::string> TransmissionLines(const std::vector<Event> &events, bool framesOnly)
{
    std::vector<std::string> lines;
    for (const Event &e : events)
        if (const auto *t = std::get_if<Transmission>(&e); t && !t->Provisional && (t->Frame || !framesOnly))
            lines.push_back(t->Text);
    return lines;
}

} // namespace cw
