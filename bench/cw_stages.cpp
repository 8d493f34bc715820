// SPDX-License-Identifier: GPL-3.0-or-later
// Where the Morse decoder loses its decibels: one followed tone read as the decoder reads
// it, with the generator's own knowledge put in place of a stage's estimate (the tone's
// frequency, the element grid, the key-down level and noise, the tempering of the cells).
//   cw_stages CASE SNR RECORDINGS SEED STAGES...
// STAGES: any of "tone", "grid", "level", "untempered" joined by '+', or "none"; one line of
// counts each, and for the chosen digits by posterior (under 0.5, 0.9, 0.99, 0.999, and above)
// how many were wrong / how many there were / how many wrong their posteriors expect.
// "inphase" adds the decoder's second reading in the tone's phase ("again=N" N more of it),
// "truephase" reads the cells in the phase of the tone alone (the recording generated again
// without its noise), "genie" reads each cell with all but its noise known (the tone's own phase
// and key-down amplitude, the noise's true variance), "threshold=P" shows digits down to that
// posterior (0: the likeliest reading whole), "floor=DB" gives frames down to that frame SNR,
// "nostretch" whatever their weakest stretch's.
// Looking closer, on standard error: CW_STAGES_TONE=1 (or 2, each stray hop) the followed
// tone against the one sent, and the track smoothed for the reading in the tone's phase;
// CW_STAGES_PHASE=1 the phase that reading follows against the tone's own; CW_STAGES_SNR=1
// each frame's SNR and each frame missed; CW_STAGES_CELLS=SECONDS the cells before each sure wrong digit;
// CW_STAGES_MAP=1 every cell as sent over its log-likelihood ratio; CW_STAGES_CORR=1 how
// neighbouring key-up cells' noise correlates; CW_STAGES_LEVEL the level's spread (and with
// "level", the estimated noise and key-down power over the true; CW_STAGES_TRUE=noise or
// =amplitude puts in only that one),
// CW_STAGES_GRID the grid's edges, CW_STAGES_SLOPE (with "inphase") each reading's cells by
// their ratio against the keying sent, CW_STAGES_VERBOSE each wrong group shown,
// CW_STAGES_SPREAD where the posterior of each digit in doubt goes.
// Built on the decoder's internal stages, so that they can be called one by one.
#include "cw/cells.h"
#include "cw/coherent.h"
#include "cw/frames.h"
#include "cw/grammar.h"
#include "cw/spectrum.h"
#include "cw/timing.h"
#include "cw/window.h"
#include "bench/cw_cases.h"
#include "cw/testsignal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace cw {
using namespace detail; // the stages, one by one, as cw::Stage
} // namespace cw

namespace {

struct Stages {
    bool Tone = false, Grid = false, Level = false, Untempered = false;
    bool Pure = false, Coherent = false, NoLeak = false, NoSpread = false, InPhase = false, TruePhase = false;
    bool Genie = false, NoStretch = false;
    double Threshold = -1;
    double Temper = cw::Temper;
    long Reach = cw::AmplitudeReach;
    double FrameFloor = 0;
    int Again = 0;
    long Share = cw::ShareReach;
};

Stages ParseStages(const std::string &text)
{
    Stages s;
    s.Tone = text.find("tone") != std::string::npos;
    s.Grid = text.find("grid") != std::string::npos;
    s.Level = text.find("level") != std::string::npos;
    s.Untempered = text.find("untempered") != std::string::npos;
    s.Pure = text.find("pure") != std::string::npos;
    s.NoLeak = text.find("noleak") != std::string::npos;
    s.NoSpread = text.find("nospread") != std::string::npos;
    s.Coherent = text.find("coherent") != std::string::npos;
    s.InPhase = text.find("inphase") != std::string::npos;
    s.TruePhase = text.find("truephase") != std::string::npos;
    s.Genie = text.find("genie") != std::string::npos;
    s.NoStretch = text.find("nostretch") != std::string::npos;
    if (const auto t = text.find("threshold="); t != std::string::npos)
        s.Threshold = std::atof(text.c_str() + t + 10);
    if (const auto t = text.find("temper="); t != std::string::npos)
        s.Temper = std::atof(text.c_str() + t + 7);
    if (const auto t = text.find("again="); t != std::string::npos)
        s.Again = std::atoi(text.c_str() + t + 6);
    if (const auto t = text.find("floor="); t != std::string::npos)
        s.FrameFloor = std::atof(text.c_str() + t + 6);
    if (const auto t = text.find("share="); t != std::string::npos)
        s.Share = std::atol(text.c_str() + t + 6);
    if (const auto t = text.find("reach="); t != std::string::npos)
        s.Reach = std::atol(text.c_str() + t + 6);
    return s;
}

/// The benchmark's case at the decoder's own rate, three frames a recording (one with drift,
/// which sweeps once a recording), so that one analysis reads it whole.
cw::TestRecordingPlan Plan(const std::string &name, double snr, std::uint64_t seed)
{
    cw::TestRecordingPlan s = cw::BenchCase(name, snr, name == "drift" ? 1 : 3, seed);
    s.SampleRate = 8000;
    return s;
}

/// Cell boundaries on each frame's own keying grid, switching halfway between frames.
std::vector<double> TrueGrid(const cw::TestRecording &r, double unit, std::size_t samples)
{
    std::vector<double> grid;
    const double u = unit * cw::BaseRate;
    const double end = static_cast<double>(samples);
    for (std::size_t f = 0; f < r.FrameStarts.size(); ++f) {
        const double start = r.FrameStarts[f] * cw::BaseRate;
        const double from = f == 0 ? 0.0 : 0.5 * (r.FrameEnds[f - 1] + r.FrameStarts[f]) * cw::BaseRate;
        const double to = f + 1 < r.FrameStarts.size() ? 0.5 * (r.FrameEnds[f] + r.FrameStarts[f + 1]) * cw::BaseRate : end;
        for (double g = start + std::ceil((from - start) / u) * u; g < to && g <= end; g += u)
            grid.push_back(g);
    }
    return grid;
}

bool KeyedAt(const cw::TestRecording &r, double t)
{
    for (const auto &[a, b] : r.Beacon.KeyDown)
        if (t >= a && t < b)
            return true;
    return false;
}

/// Each cell's key-down power and noise from which cells were keyed and the fading.
void TrueLevels(const cw::TestRecording &r, cw::Cells &cells)
{
    const std::size_t count = cells.Power.size();
    std::vector<bool> on(count);
    std::vector<double> gain(count);
    double offSum = 0, offCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate;
        on[i] = KeyedAt(r, t);
        gain[i] = std::pow(10.0, r.Beacon.GainDbAt(t) / 10);
        if (!on[i]) {
            offSum += cells.Power[i];
            ++offCount;
        }
    }
    const double noise = offSum / std::max(1.0, offCount);
    double onSum = 0, onCount = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (on[i]) {
            onSum += (cells.Power[i] - noise) / gain[i];
            ++onCount;
        }
    const double a2 = std::max(0.01 * noise, onSum / std::max(1.0, onCount));
    // CW_STAGES_TRUE=noise or =amplitude puts in that one alone.
    const std::string which = std::getenv("CW_STAGES_TRUE") ? std::getenv("CW_STAGES_TRUE") : "";
    double noiseRatio = 0, levelRatio = 0;
    for (std::size_t i = 0; i < count; ++i) {
        noiseRatio += cells.Noise[i] / noise;
        levelRatio += cells.Amplitude2[i] / (a2 * gain[i]);
        if (which != "amplitude")
            cells.Noise[i] = noise;
        if (which != "noise")
            cells.Amplitude2[i] = a2 * gain[i];
    }
    if (std::getenv("CW_STAGES_LEVEL"))
        std::fprintf(stderr, "estimated over true: noise %.3f, key-down power %.3f\n", noiseRatio / static_cast<double>(count),
                     levelRatio / static_cast<double>(count));
}

/// Key down as a known complex amplitude, from the truly keyed cells around each cell.
std::vector<double> CoherentLlrs(const cw::TestRecording &r, const std::vector<std::complex<double>> &c, const cw::Cells &cells)
{
    const std::size_t count = c.size();
    std::vector<bool> on(count);
    for (std::size_t i = 0; i < count; ++i)
        on[i] = KeyedAt(r, 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate);
    std::vector<double> llr(count);
    constexpr long Reach = 8;
    for (std::size_t i = 0; i < count; ++i) {
        std::complex<double> sum = 0;
        double w = 0;
        for (long j = static_cast<long>(i) - Reach; j <= static_cast<long>(i) + Reach; ++j)
            if (j >= 0 && j < static_cast<long>(count) && j != static_cast<long>(i) && on[static_cast<std::size_t>(j)]) {
                sum += c[static_cast<std::size_t>(j)];
                w += 1;
            }
        const double noise = cells.Noise[i];
        if (w == 0) {
            llr[i] = 0;
            continue;
        }
        const std::complex<double> a = sum / w;
        const double spread = noise * (1 + 1 / w);
        llr[i] = std::clamp(-std::norm(c[i] - a) / spread - std::log(1 + 1 / w) + std::norm(c[i]) / noise, -12.0, 12.0);
    }
    return llr;
}

/// What a cell says with everything known but its noise: the tone's own phase and key-down
/// amplitude, the noise's true variance, a Gaussian in the in-phase part either way. Prints
/// how often its sign is wrong.
std::vector<double> GenieLlrs(const cw::TestRecording &r, const std::vector<std::complex<double>> &noisy,
                              std::vector<std::complex<double>> clean, const cw::Cells &cells)
{
    const std::size_t count = noisy.size();
    // Each recording is scaled to its own peak: the clean one to the noisy one's scale.
    std::complex<double> cross = 0;
    double own = 0;
    for (std::size_t i = 0; i < count; ++i) {
        cross += noisy[i] * std::conj(clean[i]);
        own += std::norm(clean[i]);
    }
    for (auto &c : clean)
        c *= cross.real() / own;
    std::vector<double> mags;
    double n2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        mags.push_back(std::abs(clean[i]));
        n2 += std::norm(noisy[i] - clean[i]);
    }
    std::sort(mags.begin(), mags.end());
    const double a = mags[mags.size() * 9 / 10];
    const double sigma2 = n2 / static_cast<double>(count) / 2;
    std::vector<double> llr(count);
    long wrong = 0, keyed = 0;
    // The tone's own phase at each cell: a keyed cell's clean sum, else the nearest keyed
    // cell's. Summed over cells around, it turned with what the followed track missed by, and
    // without the tone sent put in, cells read wrong by their phase alone.
    std::vector<long> before(count, -1), after(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
        before[i] = std::abs(clean[i]) > 0.5 * a ? static_cast<long>(i) : i > 0 ? before[i - 1] : -1;
        const std::size_t k = count - 1 - i;
        after[k] = std::abs(clean[k]) > 0.5 * a ? static_cast<long>(k) : k + 1 < count ? after[k + 1] : -1;
    }
    std::vector<double> phase(count, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const long j = before[i] < 0 || (after[i] >= 0 && after[i] - static_cast<long>(i) < static_cast<long>(i) - before[i]) ? after[i] : before[i];
        if (j >= 0)
            phase[i] = std::arg(clean[static_cast<std::size_t>(j)]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double x = (noisy[i] * std::polar(1.0, -phase[i])).real();
        const double mean = std::getenv("CW_STAGES_GENIE_EDGE") ? (clean[i] * std::polar(1.0, -phase[i])).real() : a;
        const bool on = KeyedAt(r, 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate);
        llr[i] = std::clamp((x * mean - mean * mean / 2) / sigma2, -cw::CellSure, cw::CellSure);
        wrong += (llr[i] > 0) != on;
        keyed += on;
    }
    std::fprintf(stderr, "genie: Es/N0 %.2f dB, cells wrong %.2f%% of %zu (%ld keyed)\n", 10 * std::log10(a * a / (2 * sigma2)),
                 100.0 * static_cast<double>(wrong) / static_cast<double>(count), count, keyed);
    return llr;
}

/// How far the phase followed in the reading in the tone's phase lies from the tone's own, over
/// the cells keyed, and how far the reference it reads by: the phase of the clean recording
/// mixed down by the same track.
void ShowPhaseError(const cw::TestRecording &r, const cw::TestRecording &clean, const std::vector<double> &hz,
                    const std::vector<double> &grid, const cw::Posteriors &post, double unit)
{
    const cw::StopCheck stop;
    const std::size_t n = r.Samples.size();
    const std::vector<double> share = cw::KeyDownShares(post, grid.size() - 1);
    std::vector<double> track;
    const std::vector<cw::Complex> z = cw::SecondMixDown(r.Samples.data(), n, grid, hz, share, stop, &track);
    const cw::Cells cells = cw::MeasureCells(z, grid);
    const std::vector<std::complex<double>> sums = cw::CellSums(z, grid);
    const std::vector<std::complex<double>> truth = cw::CellSums(cw::Demodulate(clean.Samples.data(), n, track, stop), grid);
    const std::vector<cw::PhaseState> phase = cw::CellPhases(sums, cells, share, unit);
    std::array<long, 5> within{};
    long keyed = 0, sure = 0, sureFar = 0;
    for (std::size_t i = 0; i < sums.size() && i < truth.size(); ++i) {
        if (!KeyedAt(r, 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate))
            continue;
        const double e = std::abs(std::remainder(phase[i].Theta - std::arg(truth[i]), 2 * cw::Pi));
        ++keyed;
        ++within[e < 0.25 ? 0 : e < 0.5 ? 1 : e < 1 ? 2 : e < 2 ? 3 : 4];
        if (phase[i].P00 < cw::PhaseSure) {
            ++sure;
            sureFar += e >= 1;
        }
    }
    std::fprintf(stderr, "phase error <0.25 <0.5 <1 <2 >=2 rad: %ld %ld %ld %ld %ld of %ld; sure %ld, of them >=1 rad %ld\n", within[0],
                 within[1], within[2], within[3], within[4], keyed, sure, sureFar);
}

struct Counts {
    long Frames = 0, Right = 0, Shown = 0, Wrong = 0;
    // Posterior of the chosen digit in bins, how often it was wrong, and how often the
    // posteriors say it would be.
    std::array<long, 5> Digits{}, Misses{};
    std::array<double, 5> Expected{};
};

int Bin(double p)
{
    return p < 0.5 ? 0 : p < 0.9 ? 1 : p < 0.99 ? 2 : p < 0.999 ? 3 : 4;
}

void Score(const cw::TestRecording &r, const std::vector<cw::Found> &found, Counts &c)
{
    for (std::size_t f = 0; f < r.FrameTexts.size(); ++f) {
        ++c.Frames;
        const cw::Transmission *match = nullptr;
        for (const cw::Found &x : found)
            if (std::abs(x.Item.Start - r.FrameStarts[f]) < 3)
                match = &x.Item;
        if (!match) {
            if (std::getenv("CW_STAGES_SNR"))
                std::fprintf(stderr, "missing frame at %.2f-%.2f s\n", r.FrameStarts[f], r.FrameEnds[f]);
            continue;
        }
        if (match->Text == r.FrameTexts[f])
            ++c.Right;
        if (std::getenv("CW_STAGES_SNR"))
            std::fprintf(stderr, "frame %.2f dB %s\n", match->SnrDb, match->Text == r.FrameTexts[f] ? "right" : "not");
        std::vector<std::string> truth, words;
        std::istringstream want(r.FrameTexts[f]), got(match->Text);
        for (std::string w; want >> w;)
            truth.push_back(w);
        for (std::string w; got >> w;)
            words.push_back(w);
        std::size_t k = 4;
        for (std::size_t g = 1; g + 1 < truth.size() && g < words.size(); ++g) {
            const std::string &have = words[g];
            // Calibration: the likeliest digit at each place against the one sent.
            for (std::size_t d = 0; d < have.size() && k + d < match->Characters.size(); ++d) {
                const cw::Character &ch = match->Characters[k + d];
                if (ch.Heard == '?' && ch.Confidence == 0)
                    continue;
                // By place: a group whose length is in doubt ends in a '?', and its digits
                // before it may still be right.
                const bool right = d < truth[g].size() && cw::DigitOf(ch.Heard) == truth[g][d];
                if (std::getenv("CW_STAGES_UNSURE"))
                    std::fprintf(stderr, "digit %.5f %d gain %.2f dB\n", ch.Confidence, right ? 1 : 0, r.Beacon.GainDbAt(0.5 * (ch.Start + ch.End)));
                const auto bin = static_cast<std::size_t>(Bin(ch.Confidence));
                ++c.Digits[bin];
                c.Misses[bin] += !right;
                c.Expected[bin] += 1 - std::min(1.0, ch.Confidence);
            }
            k += have.size();
            if (have.find('?') != std::string::npos)
                continue;
            if (have != truth[g] && std::getenv("CW_STAGES_VERBOSE"))
                std::fprintf(stderr, "wrong %s for %s: frame %.1f dB %.4f\n  sent %s\n  read %s\n", have.c_str(), truth[g].c_str(),
                             match->SnrDb, match->Confidence, r.FrameTexts[f].c_str(), match->Text.c_str());
            c.Shown += static_cast<long>(have.size());
            for (std::size_t d = 0; d < std::max(have.size(), truth[g].size()); ++d)
                if (d >= have.size() || d >= truth[g].size() || have[d] != truth[g][d])
                    ++c.Wrong;
        }
    }
}

/// The cells about each digit read wrong with a posterior of 0.99 or more.
void DumpWrong(const cw::TestRecording &r, const std::vector<cw::Found> &found, const cw::Cells &cells, const std::vector<double> &hz,
               const std::vector<double> &base)
{
    for (std::size_t f = 0; f < r.FrameTexts.size(); ++f)
        for (const cw::Found &x : found) {
            if (std::abs(x.Item.Start - r.FrameStarts[f]) >= 3)
                continue;
            std::istringstream want(r.FrameTexts[f]);
            std::vector<std::string> truth;
            for (std::string w; want >> w;)
                truth.push_back(w);
            std::size_t k = 4;
            std::istringstream got(x.Item.Text);
            std::vector<std::string> words;
            for (std::string w; got >> w;)
                words.push_back(w);
            for (std::size_t g = 1; g + 1 < truth.size() && g < words.size(); ++g) {
                for (std::size_t d = 0; d < words[g].size() && k + d < x.Item.Characters.size(); ++d) {
                    const cw::Character &ch = x.Item.Characters[k + d];
                    if (ch.Confidence < 0.99 || (d < truth[g].size() && cw::DigitOf(ch.Heard) == truth[g][d]))
                        continue;
                    std::fprintf(stderr, "wrong %c (%.5f) for %s in %s at %.2f-%.2f s\n", ch.Heard, ch.Confidence, truth[g].c_str(),
                                 words[g].c_str(), ch.Start, ch.End);
                    for (std::size_t i = 0; i + 1 < cells.Boundary.size(); ++i) {
                        const double t = 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate;
                        if (t < ch.Start - std::atof(std::getenv("CW_STAGES_CELLS")) || t > ch.End + 0.4)
                            continue;
                        const auto h = std::min(hz.size() - 1, static_cast<std::size_t>(std::max(0.0, (t * cw::Rate - cw::StftSize / 2.0) / cw::StftHop)));
                        std::fprintf(stderr, "  %7.3f %c p/N %6.2f A2/N %6.2f true A2/N %6.2f llr %6.2f tone err %5.1f base %5.1f\n", t,
                                     KeyedAt(r, t) ? '#' : '.', cells.Power[i] / cells.Noise[i], cells.Amplitude2[i] / cells.Noise[i],
                                     std::pow(10.0, r.Beacon.GainDbAt(t) / 10), cells.Llr[i], hz[h] - r.Beacon.ToneHzAt(t),
                                     base.empty() ? 0.0 : base[h] - r.Beacon.ToneHzAt(t));
                    }
                }
                k += words[g].size();
            }
        }
}

/// Where the posterior of each digit shown as '?' goes: the digits its place may hold, how
/// much of it a cut letter holds, whether the place is keyed at all, and the next place.
void ShowSpread(const cw::Posteriors &post)
{
    if (!std::getenv("CW_STAGES_SPREAD"))
        return;
    const auto starts = cw::FrameClusters(post.FrameStart, 1e-3);
    for (const auto &[at, best] : cw::FrameClusters(post.FrameStart, 0.5)) {
        const cw::FrameChoices frame = cw::FrameAt(post, at, starts);
        double cut = 0; // posterior of cut letters in the frame's groups, summed
        for (const cw::ArcPosterior &a : post.Arcs) {
            const char letter = cw::MorseTable[static_cast<std::size_t>(a.Pattern)].Letter;
            const cw::Family &f = cw::TheGrammar().Families[static_cast<std::size_t>(a.Family)];
            if (a.Cell >= at && a.Cell < frame.End && f.From >= cw::FrameBase + cw::GroupBase && f.From < cw::FrameBase + cw::ClosingState &&
                !(letter >= '0' && letter <= '9'))
                cut += a.Probability;
        }
        std::fprintf(stderr, "frame at cell %ld: cut letters %.4f\n", at, cut);
        for (int place = cw::GroupBase; place < cw::ClosingBase; ++place) {
            const auto &row = frame.Choices[static_cast<std::size_t>(place)];
            const double present = frame.Present[static_cast<std::size_t>(place)];
            char top = '0';
            for (char d = '0'; d <= '9'; ++d)
                if (row[static_cast<std::size_t>(d)].Sum > row[static_cast<std::size_t>(top)].Sum)
                    top = d;
            const double p = row[static_cast<std::size_t>(top)].Sum;
            if (present < 1e-3 || (p >= 0.99 && present > 0.99) || (p < 0.01 && present < 0.01))
                continue;
            std::fprintf(stderr, "  group %d digit %d: present %.4f, %c %.4f, others", (place - cw::GroupBase) / 3 + 1, (place - cw::GroupBase) % 3 + 1,
                         present, top, p);
            for (char d = '0'; d <= '9'; ++d)
                if (d != top && row[static_cast<std::size_t>(d)].Sum > 1e-3)
                    std::fprintf(stderr, " %c %.4f", d, row[static_cast<std::size_t>(d)].Sum);
            std::fprintf(stderr, "\n");
        }
    }
}

/// How far the followed tone lies from the one sent, over the hops keyed; with "2", each hop 8 Hz or more off.
void ShowToneError(const cw::TestRecording &r, const std::vector<double> &hz, const std::vector<double> &base)
{
    std::array<long, 5> within{};
    long keyed = 0;
    for (std::size_t h = 0; h < hz.size(); ++h) {
        const double t = (static_cast<double>(h) * cw::StftHop + cw::StftSize / 2.0) / cw::Rate;
        if (!KeyedAt(r, t))
            continue;
        const double e = std::abs(hz[h] - r.Beacon.ToneHzAt(t));
        if (e >= 8 && std::getenv("CW_STAGES_TONE")[0] == '2')
            std::fprintf(stderr, "  %.2f s: base %+.1f refined %+.1f Hz, gain %.1f dB\n", t, base[h] - r.Beacon.ToneHzAt(t),
                         hz[h] - r.Beacon.ToneHzAt(t), r.Beacon.GainDbAt(t));
        ++keyed;
        ++within[e < 1 ? 0 : e < 2 ? 1 : e < 4 ? 2 : e < 8 ? 3 : 4];
    }
    std::fprintf(stderr, "tone error <1 <2 <4 <8 >=8 Hz: %ld %ld %ld %ld %ld of %ld\n", within[0], within[1], within[2], within[3],
                 within[4], keyed);
}

/// With CW_STAGES_TONE, the track the reading in the tone's phase mixes down by (where the
/// tone was followed, `base` its path) against the one sent; with CW_STAGES_PHASE, the phase it follows.
void ShowSecondReading(const cw::TestRecording &r, const cw::TestRecording &clean, const std::vector<double> &base,
                       const std::vector<double> &hz, const std::vector<double> &grid, const cw::Posteriors &post, double unit)
{
    if (std::getenv("CW_STAGES_TONE") && !base.empty()) {
        std::vector<double> track;
        cw::SecondMixDown(r.Samples.data(), r.Samples.size(), grid, hz, cw::KeyDownShares(post, grid.size() - 1), cw::StopCheck{}, &track);
        std::fprintf(stderr, "second ");
        ShowToneError(r, track, base);
    }
    if (std::getenv("CW_STAGES_PHASE") && clean.Samples.size() == r.Samples.size())
        ShowPhaseError(r, clean, hz, grid, post, unit);
}

/// Correlation of neighbouring key-up cells' sums: noise that overlapping filters share.
void ShowNoiseCorrelation(const cw::TestRecording &r, const std::vector<cw::Complex> &z, const std::vector<double> &grid, const cw::Cells &cells)
{
    const std::vector<std::complex<double>> sums = cw::CellSums(z, grid);
    std::complex<double> cross = 0;
    double power = 0, count = 0;
    for (std::size_t i = 0; i + 2 < cells.Boundary.size(); ++i) {
        const double t0 = 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate;
        const double t1 = 0.5 * (cells.Boundary[i + 1] + cells.Boundary[i + 2]) / cw::BaseRate;
        if (KeyedAt(r, t0) || KeyedAt(r, t1) || KeyedAt(r, t0 - 0.06) || KeyedAt(r, t1 + 0.06))
            continue;
        cross += sums[i] * std::conj(sums[i + 1]);
        power += 0.5 * (std::norm(sums[i]) + std::norm(sums[i + 1]));
        ++count;
    }
    std::fprintf(stderr, "neighbouring key-up cells: correlation %.3f over %.0f pairs\n", std::abs(cross) / power, count);
}

/// Each cell as sent (# or .) over its log-likelihood ratio: A-L key down by 1-12, a-l key up, 0 nothing.
void ShowCellMap(const cw::TestRecording &r, const cw::Cells &cells)
{
    std::string sent, said;
    for (std::size_t i = 0; i + 1 < cells.Boundary.size(); ++i) {
        const double t = 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate;
        sent += KeyedAt(r, t) ? '#' : '.';
        const int m = std::min(12, static_cast<int>(std::lround(std::abs(cells.Llr[i]))));
        said += m == 0 ? '0' : static_cast<char>((cells.Llr[i] > 0 ? 'A' : 'a') + m - 1);
        if (sent.size() == 100 || i + 2 == cells.Boundary.size()) {
            std::fprintf(stderr, "%8.2f %s\n         %s\n", t, sent.c_str(), said.c_str());
            sent.clear();
            said.clear();
        }
    }
}

/// With CW_STAGES_SLOPE, how well the cells' ratios within the frames mean what they say: for
/// each reading, cells by their ratio rounded, how many were sent key up and key down, and
/// the log-odds those counts give (the ratio itself where it is calibrated).
struct SlopeTable {
    std::array<std::array<std::array<long, 2>, 2 * 12 + 1>, 3> Counts{};
};

SlopeTable &Slopes()
{
    static SlopeTable table;
    return table;
}

void CountSlope(const cw::TestRecording &r, const cw::Cells &cells, const std::vector<double> &llr, std::size_t reading)
{
    for (std::size_t i = 0; i < llr.size() && i + 1 < cells.Boundary.size(); ++i) {
        const double t = 0.5 * (cells.Boundary[i] + cells.Boundary[i + 1]) / cw::BaseRate;
        bool inFrame = false;
        for (std::size_t f = 0; f < r.FrameStarts.size(); ++f)
            inFrame |= t >= r.FrameStarts[f] && t < r.FrameEnds[f];
        if (inFrame)
            ++Slopes().Counts[reading][static_cast<std::size_t>(std::clamp(std::lround(llr[i]) + 12, 0L, 24L))][KeyedAt(r, t) ? 1 : 0];
    }
}

void ShowSlopes()
{
    const char *names[] = {"first", "given", "inphase"};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t b = 0; b < Slopes().Counts[k].size(); ++b) {
            const auto &[off, on] = Slopes().Counts[k][b];
            if (off + on > 0)
                std::fprintf(stderr, "%s ratio %+d: key up %ld, down %ld, log-odds %+.2f\n", names[k], static_cast<int>(b) - 12, off, on,
                             std::log((static_cast<double>(on) + 0.5) / (static_cast<double>(off) + 0.5)));
        }
}

/// The ratios of the first reading, of the cells measured again by its key down, and of the
/// reading in the tone's phase, as CoherentPass makes them, counted for ShowSlopes.
void CountSlopes(const cw::TestRecording &r, const std::vector<double> &grid, const std::vector<double> &hz, const cw::Cells &cells,
                 const cw::Posteriors &post, double unit)
{
    CountSlope(r, cells, cells.Llr, 0);
    const std::vector<double> share = cw::KeyDownShares(post, cells.Llr.size());
    const std::vector<cw::Complex> z = cw::SecondMixDown(r.Samples.data(), r.Samples.size(), grid, hz, share, cw::StopCheck{});
    const cw::Cells again = cw::MeasureCells(z, grid, share);
    const std::vector<std::complex<double>> sums = cw::CellSums(z, grid);
    CountSlope(r, again, again.Llr, 1);
    CountSlope(r, again, cw::InPhaseLlrs(sums, cw::CellPhases(sums, again, share, unit), again, share, again.Llr), 2);
}

void ReadOne(const cw::TestRecording &r, const cw::TestRecording &clean, const Stages &stages, Counts &c)
{
    cw::DecoderOptions options;
    if (stages.FrameFloor < 0) {
        options.FrameSnrFloorDb = stages.FrameFloor;
        options.StretchSnrFloorDb = std::min(options.StretchSnrFloorDb, stages.FrameFloor);
    }
    if (stages.NoStretch)
        options.StretchSnrFloorDb = -99;
    if (stages.Threshold >= 0)
        options.DigitConfidence = stages.Threshold;
    const cw::StopCheck stop;
    const float *x = r.Samples.data();
    const std::size_t n = r.Samples.size();
    std::vector<double> hz;
    std::vector<cw::Complex> z;
    std::vector<double> base; // the followed tone before its refinement
    if (stages.Tone) {
        const std::size_t hops = (n - cw::StftSize) / cw::StftHop + 1;
        for (std::size_t h = 0; h < hops; ++h)
            hz.push_back(r.Beacon.ToneHzAt((static_cast<double>(h) * cw::StftHop + cw::StftSize / 2.0) / cw::Rate));
        z = cw::Demodulate(x, n, hz, stop);
    } else {
        const cw::dsp::Fft fft(cw::StftSize);
        const cw::Spectrogram s = cw::Analyse(x, n, options, fft, stop);
        std::vector<std::uint8_t> mask(s.Level.size(), 0);
        double quality = 0;
        hz = cw::FollowTone(s, mask, quality, stop);
        base = hz;
        hz = cw::Refine(cw::Demodulate(x, n, hz, stop), hz, stop);
        z = cw::Demodulate(x, n, hz, stop);
        if (std::getenv("CW_STAGES_TONE"))
            ShowToneError(r, hz, base);
    }
    const double unit = 1.2 / 20;
    double rate = 1 / unit;
    std::vector<double> grid;
    if (stages.Grid) {
        grid = TrueGrid(r, unit, z.size());
    } else {
        rate = cw::KeyingRate(z, options);
        std::vector<double> offsets;
        grid = cw::CellGrid(z, rate, offsets);
    }
    if (std::getenv("CW_STAGES_GRID") && grid.size() > 2) {
        // How far each true edge lies from the nearest cell boundary, in cells.
        double sum = 0, far = 0, count = 0, worst = 0;
        for (const auto &[a, b] : r.Beacon.KeyDown)
            for (const double t : {a, b}) {
                const double m = t * cw::BaseRate;
                const auto it = std::lower_bound(grid.begin(), grid.end(), m);
                double e = 1e9;
                if (it != grid.end())
                    e = std::min(e, std::abs(*it - m));
                if (it != grid.begin())
                    e = std::min(e, std::abs(*(it - 1) - m));
                e /= unit * cw::BaseRate;
                sum += e;
                far += e > 0.2;
                worst = std::max(worst, e);
                ++count;
            }
        std::fprintf(stderr, "grid: rate %.4f (true %.4f), edge error mean %.3f, over 0.2 %.1f%%, worst %.2f cells\n", rate, 1 / unit,
                     sum / count, 100 * far / count, worst);
    }
    cw::Cells cells = cw::MeasureCells(z, grid);
    if (cells.Llr.size() < 20)
        return;
    if (stages.Reach != cw::AmplitudeReach)
        cw::FitLocally(cells.Power, cw::LocalPercentiles(cells.Power), cw::FitWindow(cells.Power).Share, cells, stages.Reach);
    if (stages.Level)
        TrueLevels(r, cells);
    if (std::getenv("CW_STAGES_LEVEL")) {
        double sum = 0, sum2 = 0, count = 0;
        for (std::size_t i = 0; i < cells.Amplitude2.size(); ++i) {
            const double v = 10 * std::log10(cells.Amplitude2[i] / cells.Noise[i]);
            sum += v;
            sum2 += v * v;
            ++count;
        }
        std::fprintf(stderr, "level spread %.2f dB\n", std::sqrt(std::max(0.0, sum2 / count - (sum / count) * (sum / count))));
    }
    cells.Llr = cw::CellLlrs(cells, stages.Untempered ? 1.0 : stages.Temper, stages.Share);
    if (stages.Pure)
        for (std::size_t i = 0; i < cells.Llr.size(); ++i)
            cells.Llr[i] = std::clamp(cw::LogI0(2 * std::sqrt(cells.Amplitude2[i] * cells.Power[i]) / cells.Noise[i]) -
                                          cells.Amplitude2[i] / cells.Noise[i],
                                      -12.0, 12.0);
    if (stages.NoLeak || stages.NoSpread) {
        const std::array<std::pair<double, double>, 6> spread = {{{0.2, 0.001}, {0.5, 0.1}, {0.7, 0.2}, {1.0, 0.399}, {1.4, 0.2}, {2.0, 0.1}}};
        auto logAdd = [](double a, double b) { return a > b ? a + std::log1p(std::exp(b - a)) : b + std::log1p(std::exp(a - b)); };
        for (std::size_t i = 0; i < cells.Llr.size(); ++i) {
            const double noise = cells.Noise[i];
            const double p = cells.Power[i];
            double on = -1e300;
            for (const auto &[scale, weight] : spread) {
                if (stages.NoSpread && scale != 1.0)
                    continue;
                const double a2i = scale * cells.Amplitude2[i];
                on = logAdd(on, std::log(stages.NoSpread ? 1.0 : weight) - a2i / noise + cw::LogI0(2 * std::sqrt(a2i * p) / noise));
            }
            const double off = stages.NoLeak ? 0.0 : logAdd(std::log(0.99), std::log(0.01 / 2) + p / (2 * noise));
            cells.Llr[i] = std::clamp((stages.Untempered ? 1.0 : stages.Temper) * (on - off), -12.0, 12.0);
        }
    }
    if (stages.Coherent)
        cells.Llr = CoherentLlrs(r, cw::CellSums(z, grid), cells);
    cw::TrackResult result;
    result.Wpm = 1.2 * rate;
    result.SnrDb = cw::SnrDb(cells.GlobalSnr, 1 / rate);
    if (stages.TruePhase) {
        const std::vector<std::complex<double>> truth = cw::CellSums(cw::Demodulate(clean.Samples.data(), n, hz, stop), grid);
        std::vector<cw::PhaseState> phase(truth.size());
        for (std::size_t i = 0; i < truth.size(); ++i) {
            phase[i].Theta = std::arg(truth[i]);
            phase[i].P00 = 1e-3;
        }
        cells.Llr = cw::InPhaseLlrs(cw::CellSums(z, grid), phase, cells, cw::KeyDownShares(cw::ForwardBackward(cells.Llr, stop), cells.Llr.size()), cells.Llr);
    }
    if (stages.Genie)
        cells.Llr = GenieLlrs(r, cw::CellSums(z, grid), cw::CellSums(cw::Demodulate(clean.Samples.data(), n, hz, stop), grid), cells);
    cw::Posteriors post = cw::ForwardBackward(cells.Llr, stop);
    ShowSecondReading(r, clean, stages.Tone ? std::vector<double>{} : base, hz, grid, post, 1 / rate);
    cw::Cells again; // as the decoder does, the frames' SNR from the cells the reading in the tone's phase read
    if (std::getenv("CW_STAGES_SLOPE") && stages.InPhase)
        CountSlopes(r, grid, hz, cells, post, 1 / rate);
    for (int k = 0; k < (stages.InPhase ? 1 + stages.Again : 0); ++k)
        post = cw::CoherentPass(x, n, grid, hz, cells.Llr.size(), std::move(post), 1 / rate, stop, &again);
    const cw::TrackScale scale{grid, again.Llr.size() == cells.Llr.size() ? again : cells, 0, 1 / rate, result.SnrDb};
    std::vector<std::pair<long, long>> spans;
    cw::ReadFrames(post, scale, hz[hz.size() / 2], options, result, spans);
    ShowSpread(post);
    std::vector<cw::Found> kept;
    if (std::getenv("CW_STAGES_VERBOSE"))
        std::fprintf(stderr, "track %.1f dB, %.2f WPM\n", result.SnrDb, result.Wpm);
    cw::KeepFrames(result.Frames, result.SnrDb >= options.SnrFloorDb, options, kept);
    if (std::getenv("CW_STAGES_CORR"))
        ShowNoiseCorrelation(r, z, grid, cells);
    if (std::getenv("CW_STAGES_MAP"))
        ShowCellMap(r, cells);
    if (std::getenv("CW_STAGES_CELLS"))
        DumpWrong(r, kept, cells, hz, base);
    Score(r, kept, c);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: cw_stages CASE SNR RECORDINGS SEED STAGES...\n");
        return 2;
    }
    const std::string name = argv[1];
    const double snr = std::atof(argv[2]);
    const int recordings = std::atoi(argv[3]);
    const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
    std::vector<Stages> stages;
    std::vector<std::string> names;
    for (int a = 5; a < argc; ++a) {
        stages.push_back(ParseStages(argv[a]));
        names.emplace_back(argv[a]);
    }
    std::vector<Counts> counts(stages.size());
    for (int k = 0; k < recordings; ++k) {
        const cw::TestRecordingPlan plan = Plan(name, snr, seed * 1000 + static_cast<std::uint64_t>(k));
        const cw::TestRecording r = cw::GenerateTestRecording(plan);
        // The same recording without its noise, for the tone's own phase, where it is asked for.
        cw::TestRecordingPlan quiet = plan;
        quiet.SnrDb = 80;
        const bool wanted = std::any_of(stages.begin(), stages.end(), [](const Stages &s) { return s.TruePhase || s.Genie; }) || std::getenv("CW_STAGES_PHASE");
        const cw::TestRecording clean = wanted ? cw::GenerateTestRecording(quiet) : cw::TestRecording{};
        for (std::size_t s = 0; s < stages.size(); ++s)
            ReadOne(r, clean, stages[s], counts[s]);
    }
    for (std::size_t s = 0; s < stages.size(); ++s) {
        const Counts &c = counts[s];
        std::printf("%s,%s,%g,%ld,%ld,%ld,%ld", names[s].c_str(), name.c_str(), snr, c.Frames, c.Right, c.Shown, c.Wrong);
        for (std::size_t b = 0; b < c.Digits.size(); ++b)
            std::printf(",%ld/%ld/%.1f", c.Misses[b], c.Digits[b], c.Expected[b]);
        std::printf("\n");
    }
    if (std::getenv("CW_STAGES_SLOPE"))
        ShowSlopes();
    return 0;
}
