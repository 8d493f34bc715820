// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/cells.h"

#include "cw/baseband.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace cw::detail {
namespace {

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
/// alone (exponential), at prior odds whose log is `priorOdds` (PriorOdds).
double KeyDownPosterior(double power, double amp2, double noise, double priorOdds)
{
    const double llr = LogI0(2 * std::sqrt(amp2 * power) / noise) - amp2 / noise;
    const double odds = llr + priorOdds;
    return 1 / (1 + std::exp(-std::clamp(odds, -50.0, 50.0)));
}

/// The prior odds' log that KeyDownPosterior takes, once for all the cells of one prior.
double PriorOdds(double prior)
{
    return std::log(prior / (1 - prior));
}

} // namespace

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

WindowFit FitWindow(const std::vector<double> &p)
{
    const std::size_t count = p.size();
    WindowFit fit;
    fit.Noise = std::max(1e-30, Percentile(p, 0.2) / 0.223);
    fit.Amplitude2 = std::max(fit.Noise, Percentile(p, 0.8) - fit.Noise);
    for (int iteration = 0; iteration < 8; ++iteration) {
        double sw = 0, swp = 0, sf = 0, sfp = 0;
        const double odds = PriorOdds(fit.Share);
        for (std::size_t i = 0; i < count; ++i) {
            const double w = KeyDownPosterior(p[i], fit.Amplitude2, fit.Noise, odds);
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

void FitGiven(const std::vector<double> &p, const std::vector<double> &w, const LocalStart &start, Cells &cells, long amplitudeReach)
{
    const std::size_t count = p.size();
    constexpr long NoiseReach = 60;
    constexpr double PriorWeight = 2;
    // The start's noise is a low percentile of all cells, which inside the keying lies among
    // key up's middle and reads the noise about twice too high; weighed as ten cells it held the
    // fit 25% high at -10 dB, and the first reading read 172 of 225 frames whole against 197
    // with the true noise (bench/cw_stages.cpp "level"). As one cell it only stands in where
    // no key up is near.
    constexpr double NoisePriorWeight = 1;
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
        const double noise = (range(fpPrefix, li, NoiseReach) + NoisePriorWeight * start.Noise[i]) /
                             (range(fPrefix, li, NoiseReach) + NoisePriorWeight);
        const double onMean = (range(wpPrefix, li, amplitudeReach) + PriorWeight * (start.On[i] + start.Noise[i])) /
                              (range(wPrefix, li, amplitudeReach) + PriorWeight);
        cells.Noise[i] = std::max(1e-30, noise);
        cells.Amplitude2[i] = std::max(0.01 * noise, onMean - noise);
    }
}

void FitLocally(const std::vector<double> &p, const LocalStart &start, double share, Cells &cells, long amplitudeReach)
{
    const std::size_t count = p.size();
    std::vector<double> w(count);
    const double odds = PriorOdds(share);
    for (std::size_t i = 0; i < count; ++i)
        w[i] = KeyDownPosterior(p[i], start.On[i], start.Noise[i], odds);
    // From a start that high the fit comes down over several rounds: 3 left it 4% high at
    // -10 dB (191 of those 225 frames whole), 8 within 1% (197).
    constexpr int Rounds = 8;
    for (int iteration = 0; iteration < Rounds; ++iteration) {
        FitGiven(p, w, start, cells, amplitudeReach);
        for (std::size_t i = 0; i < count; ++i)
            w[i] = KeyDownPosterior(p[i], cells.Amplitude2[i], cells.Noise[i], odds);
    }
}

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
    std::array<double, Scales> logSpread;
    for (std::size_t k = 0; k < Scales; ++k)
        logSpread[k] = std::log(Spread[k].second);
    for (std::size_t i = 0; i < count; ++i) {
        std::array<double, Scales> weight{};
        double top = -1e300;
        const std::size_t a = i > reach ? i - reach : 0;
        const std::size_t b = std::min(count, i + reach + 1);
        for (std::size_t k = 0; k < Scales; ++k) {
            // The cell itself is left out, so that it does not choose its own amplitude.
            const double said = say[b * Scales + k] - say[a * Scales + k] - (say[(i + 1) * Scales + k] - say[i * Scales + k]);
            weight[k] = logSpread[k] + said;
            top = std::max(top, weight[k]);
        }
        double total = 0;
        for (std::size_t k = 0; k < Scales; ++k)
            total += std::exp(weight[k] - top);
        double on = -1e300;
        const double logTotal = std::log(total);
        for (std::size_t k = 0; k < Scales; ++k)
            on = logAdd(on, weight[k] - top - logTotal + at[i * Scales + k]);
        const double off = logAdd(std::log(0.99), std::log(0.01 / 2) + p[i] / (2 * cells.Noise[i]));
        llr[i] = std::clamp(temper * (on - off), -CellSure, CellSure);
    }
    return llr;
}

namespace {

/// The cells' powers, with the whole window's fit as each cell's level until a local one.
Cells PowerCells(const std::vector<Complex> &z, const std::vector<double> &grid, WindowFit &fit)
{
    Cells cells;
    cells.Boundary = grid;
    cells.Power = CellPowers(z, grid);
    const std::size_t count = cells.Power.size();
    fit = FitWindow(cells.Power);
    cells.GlobalSnr = fit.Amplitude2 / fit.Noise;
    cells.Amplitude2.assign(count, fit.Amplitude2);
    cells.Noise.assign(count, fit.Noise);
    return cells;
}

} // namespace

Cells MeasureCells(const std::vector<Complex> &z, const std::vector<double> &grid)
{
    if (grid.size() < 2)
        return {};
    WindowFit fit;
    Cells cells = PowerCells(z, grid, fit);
    // The whole window's fit takes a faded key-down for key-up, and then counts it as noise:
    // the local fit starts from each stretch's own percentiles instead.
    FitLocally(cells.Power, LocalPercentiles(cells.Power), fit.Share, cells);
    cells.Llr = CellLlrs(cells, Temper, ShareReach);
    return cells;
}

Cells MeasureCells(const std::vector<Complex> &z, const std::vector<double> &grid, const std::vector<double> &keyDown)
{
    if (grid.size() < 2 || keyDown.size() + 1 != grid.size())
        return MeasureCells(z, grid);
    WindowFit fit;
    Cells cells = PowerCells(z, grid, fit);
    FitGiven(cells.Power, keyDown, LocalPercentiles(cells.Power), cells, GivenReach);
    cells.Llr = CellLlrs(cells, Temper, ShareReach);
    return cells;
}

} // namespace cw::detail
