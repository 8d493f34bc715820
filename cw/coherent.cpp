// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/coherent.h"

#include "cw/baseband.h"
#include "cw/cells.h"
#include "cw/grammar.h"
#include "cw/spectrum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace cw::detail {
namespace {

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
/// the next, over about +-1.4 s, each pair weighed by how surely both are keyed: noise between
/// the elements does not pull it as it pulls the refined track, and the turn between cells
/// stays unambiguous to half a cell's rate (8 Hz at 20 WPM), where a stray track puts the
/// phase followed beyond its reach. Where too little is keyed the track stands.
std::vector<double> DirectedTrack(const std::vector<double> &track, const std::vector<std::complex<double>> &sums,
                                  const std::vector<double> &grid, const std::vector<double> &share)
{
    // Cells: at -12 dB +-24 read more frames whole than +-16, steady (291 of 360 against 286)
    // and sweeping (99 of 120 against 91); +-48 lagged the sweep.
    constexpr long Reach = 24;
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

constexpr double Coherence = 0.7;  // the share of key-down power in the phase followed, at least

// Key down's in-phase power over the noise in that part, at least: deeper in a fade the cell
// keeps its power likelihood. 12 held back half a steady signal's cells at -12 dB; under fading
// at -8 dB, 8 read 47.5% of 240 frames whole and 4 49.2%, neither with a wrong digit
// (bench/cw_stages.cpp). With the level from the first reading's key down, 2 read 59 of 100
// frames whole at -10 dB against 56 with 4, none with a wrong digit (bench/cw_bench.cpp).
constexpr double FadedSnr = 2;

// The in-phase ratios weighed above one: their digits at posteriors of 0.9 to 0.999 were wrong
// about half as often as those posteriors say (fading, -8 dB: 4 of 234 against 9, 0 of 283
// against 1). 1.3 with FadedSnr 4 read 51.9% of 360 such frames whole against 47.5% (2 wrong
// digits of 13239 shown against 1 of 13138), and 15.6% against 12.8% at -10 dB (none wrong).
constexpr double InPhaseWeight = 1.3;

// Key down's in-phase evidence weighed more as far as the level fades (the near level and the
// one over +-LongReach apart): there a faded element's cells fall short of the near level, and
// digits read right in a fade stood just under the floor they are shown at. Under fading at
// -8 dB 72 of 80 frames read whole against 71, and 182 of 200 against 181; at -10 dB 277 of
// 400 against 273, at -12 dB 248 of 800 against 238, no digit shown wrong the more
// (bench/cw_bench.cpp, "point"). 1.6 read 183 of those 200, but of 401 one-frame recordings
// at -8 dB it lost one frame and showed a wrong digit at 0.991; key up weighed as key down
// (1.5) showed one more wrong digit at -12 dB.
constexpr double FadingKeyDownWeight = 1.45;

// Cells over which a steady key-down level is taken. At -12 dB +-60 read 193 of 225 steady
// frames whole against 186 with the near level alone (bench/cw_stages.cpp "inphase"; with all
// but the noise known, 196), and in the decoder 198 of 240 against 195 (bench/cw_bench.cpp);
// under fading at -8 and -10 dB 195 and 134 against 196 and 131, no digit shown wrong the more.
constexpr std::size_t LongReach = 60;

} // namespace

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
        const double nearLevel = (n1 + PriorWeight * prior) / (n0 + PriorWeight);
        const double nearSpread = (n2 + PriorWeight * (prior * prior + noise)) / (n0 + PriorWeight) - nearLevel * nearLevel;
        // A steady level is known better from more cells: the near level is drawn towards the
        // one over +-LongReach as far as the two agree within what the noise lets them differ
        // by, and a fading level, which differs by more, keeps the near one.
        const std::size_t la = i > LongReach ? i - LongReach : 0, lb = std::min(count, i + LongReach + 1);
        const double l0 = sw[lb] - sw[la] - w[i];
        const double farLevel = (swr[lb] - swr[la] - w[i] * r[i] + PriorWeight * prior) / (l0 + PriorWeight);
        const double farSpread = (swrr[lb] - swrr[la] - w[i] * r[i] * r[i] + PriorWeight * (prior * prior + noise)) / (l0 + PriorWeight) - farLevel * farLevel;
        const double chance = std::max(1e-30, noise * (1 / (n0 + PriorWeight) - 1 / (l0 + PriorWeight)));
        const double apart = std::max(0.0, (farLevel - nearLevel) * (farLevel - nearLevel) - chance);
        const double steady = chance / (chance + apart);
        const double mean = nearLevel + steady * (farLevel - nearLevel);
        // Deep in a fade the phase and the level followed are least sure, and an error there
        // costs most: the power likelihood, with its wide mixture of amplitudes, stands.
        if (mean * mean < FadedSnr * noise)
            continue;
        const double spread = std::max(0.01 * mean * mean, nearSpread + steady * (farSpread - nearSpread) - noise);
        // A phase error of variance v spreads the in-phase part by A^2 (1 - e^-v)^2 / 2, not by
        // the A^2 v / 2 it puts into the quadrature part: at -12 dB that wider key down cost
        // 9 of 360 frames read whole.
        const double slip = 1 - std::exp(-variance);
        const double on = noise + spread + mean * mean * slip * slip / 2;
        const double value = -(r[i] - mean) * (r[i] - mean) / (2 * on) - 0.5 * std::log(on / noise) + r[i] * r[i] / (2 * noise);
        const double weight = value > 0 ? InPhaseWeight + (FadingKeyDownWeight - InPhaseWeight) * (1 - steady) : InPhaseWeight;
        llr[i] = std::clamp(weight * value, -CellSure, CellSure);
    }
    return llr;
}

std::vector<Complex> SecondMixDown(const float *x, std::size_t n, const std::vector<double> &grid, const std::vector<double> &refined,
                                   const std::vector<double> &share, const StopCheck &stop, std::vector<double> *followed)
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

Posteriors CoherentPass(const float *x, std::size_t n, const std::vector<double> &grid, const std::vector<double> &refined,
                        std::size_t cellCount, Posteriors first, double unitSeconds, const StopCheck &stop, Cells *measured)
{
    const std::vector<double> share = KeyDownShares(first, cellCount);
    double keyed = 0;
    for (const double s : share)
        keyed += s;
    if (keyed < 20)
        return first;
    const std::vector<Complex> z = SecondMixDown(x, n, grid, refined, share, stop);
    const Cells cells = MeasureCells(z, grid, share);
    if (cells.Llr.size() != cellCount)
        return first;
    const std::vector<std::complex<double>> sums = CellSums(z, grid);
    std::vector<double> llr = InPhaseLlrs(sums, CellPhases(sums, cells, share, unitSeconds), cells, share, cells.Llr);
    if (measured)
        *measured = cells;
    return ForwardBackward(llr, stop);
}

} // namespace cw::detail
