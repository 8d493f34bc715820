// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/timing.h"

#include "cw/baseband.h"
#include "cw/decoder.h"
#include "cw/dsp.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace cw::detail {
namespace {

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
[[maybe_unused]] double EdgeLineUp(const std::vector<float> &edges, std::size_t a, std::size_t b, double w)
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

/// EdgeLineUp at each of `count` angular rates w, four side by side in vector lanes, each
/// rotor and sum as it would be alone.
[[maybe_unused]] void EdgeLineUps(const std::vector<float> &edges, std::size_t a, std::size_t b, const double *w, std::size_t count, double *out)
{
    typedef double Pair __attribute__((vector_size(16)));
    for (std::size_t first = 0; first < count; first += 4) {
        double lanes[4][4]; // step and rotor, real and imaginary, per rate
        for (std::size_t l = 0; l < 4; ++l) {
            const double rate = w[std::min(first + l, count - 1)];
            const std::complex<double> step = std::polar(1.0, -2 * rate);
            const std::complex<double> rotor = std::polar(1.0, -rate * static_cast<double>(a));
            lanes[0][l] = step.real();
            lanes[1][l] = step.imag();
            lanes[2][l] = rotor.real();
            lanes[3][l] = rotor.imag();
        }
        Pair stepRe[2], stepIm[2], re[2], im[2], sumRe[2] = {}, sumIm[2] = {};
        std::memcpy(stepRe, lanes[0], sizeof stepRe);
        std::memcpy(stepIm, lanes[1], sizeof stepIm);
        std::memcpy(re, lanes[2], sizeof re);
        std::memcpy(im, lanes[3], sizeof im);
        for (std::size_t m = a; m < b; m += 2) {
            const double e = edges[m];
            const Pair ev = {e, e};
            for (std::size_t v = 0; v < 2; ++v) {
                sumRe[v] += ev * re[v];
                sumIm[v] += ev * im[v];
                const Pair r = re[v] * stepRe[v] - im[v] * stepIm[v];
                im[v] = re[v] * stepIm[v] + im[v] * stepRe[v];
                re[v] = r;
            }
        }
        for (std::size_t l = 0; l < 4 && first + l < count; ++l)
            out[first + l] = std::abs(std::complex<double>(sumRe[l / 2][l % 2], sumIm[l / 2][l % 2]));
    }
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
    if constexpr (SpeedOverSize) {
        std::vector<double> rates(value.size());
        for (int k = -reach; k <= reach; ++k)
            rates[static_cast<std::size_t>(k + reach)] = omega + k * step;
        EdgeLineUps(edges, a, b, rates.data(), rates.size(), value.data());
    } else {
        for (int k = -reach; k <= reach; ++k)
            value[static_cast<std::size_t>(k + reach)] = EdgeLineUp(edges, a, b, omega + k * step);
    }
    int best = reach;
    for (int k = -reach; k <= reach; ++k)
        if (value[static_cast<std::size_t>(k + reach)] > value[static_cast<std::size_t>(best)])
            best = k + reach;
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

} // namespace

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

} // namespace cw::detail
