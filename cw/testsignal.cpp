// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/testsignal.h"

#include "cw/morse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace cw {
namespace {

/// xoshiro256** with a splitmix64 seed: the same numbers from every standard library.
class Random {
public:
    explicit Random(std::uint64_t seed)
    {
        for (auto &s : state_) {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            s = z ^ (z >> 31);
        }
    }
    std::uint64_t Next()
    {
        const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = Rotl(state_[3], 45);
        return result;
    }
    /// Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    int Below(int n) { return static_cast<int>(Uniform() * n); }
    double Gaussian()
    {
        if (spare_) {
            spare_ = false;
            return spareValue_;
        }
        const double u = 1.0 - Uniform();
        const double v = Uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        spareValue_ = r * std::sin(2 * std::numbers::pi * v);
        spare_ = true;
        return r * std::cos(2 * std::numbers::pi * v);
    }

private:
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4] = {};
    bool spare_ = false;
    double spareValue_ = 0;
};

/// Key-down intervals in seconds of a text keyed from a start time, and the time it ends.
struct Keying {
    std::vector<std::pair<double, double>> On;
    double End = 0;
};

void KeyText(const std::string &text, double start, double unit, Keying &keying)
{
    double t = start;
    for (const char c : text) {
        if (c == ' ') {
            t += 4 * unit; // with the 3 after the last character: 7
            continue;
        }
        const std::string_view code = CodeOf(c);
        for (std::size_t i = 0; i < code.size(); ++i) {
            const double length = (code[i] == '-' ? 3 : 1) * unit;
            keying.On.emplace_back(t, t + length);
            t += length + (i + 1 < code.size() ? unit : 0);
        }
        t += 3 * unit;
    }
    keying.End = t - 3 * unit;
}

/// The keying envelope at time t: raised-cosine edges of `rise` centred on each edge.
double Envelope(const Keying &keying, std::size_t &cursor, double t, double rise)
{
    while (cursor < keying.On.size() && keying.On[cursor].second + rise < t)
        ++cursor;
    if (cursor >= keying.On.size())
        return 0;
    const auto [on, off] = keying.On[cursor];
    auto edge = [rise](double x) { // 0 before -rise/2, 1 after +rise/2
        if (x <= -rise / 2)
            return 0.0;
        if (x >= rise / 2)
            return 1.0;
        return 0.5 - 0.5 * std::cos(std::numbers::pi * (x + rise / 2) / rise);
    };
    return edge(t - on) * (1.0 - edge(t - off));
}

std::string NeighbourText(Random &random, int words)
{
    static constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text;
    for (int w = 0; w < words; ++w) {
        if (w)
            text += ' ';
        const int length = 2 + random.Below(5);
        for (int i = 0; i < length; ++i)
            text += Letters[static_cast<std::size_t>(random.Below(static_cast<int>(Letters.size())))];
    }
    return text;
}

/// A digit as keyed: now and then a cut number standing for it.
char KeyedDigit(Random &random, char d, double cutShare)
{
    if (!(random.Uniform() < cutShare))
        return d;
    std::vector<char> cuts;
    for (const auto &[letter, digit] : CutNumbers)
        if (digit == d)
            cuts.push_back(letter);
    if (cuts.empty())
        return d;
    return cuts[static_cast<std::size_t>(random.Below(static_cast<int>(cuts.size())))];
}

/// Keys the beacon's frames one after another and notes in the recording what each carried.
void KeyFrames(const TestRecordingPlan &plan, Random &random, double unit, Keying &beacon,
               TestRecording &recording)
{
    double t = plan.LeadSeconds;
    for (int f = 0; f < plan.Frames; ++f) {
        std::array<int, 16> values{};
        std::string keyed = "RS30";
        std::string shown = "RS30";
        for (int &value : values) {
            value = random.Below(256);
            const std::string digits = std::to_string(value);
            keyed += ' ';
            shown += ' ' + digits;
            for (const char d : digits)
                keyed += KeyedDigit(random, d, plan.CutShare);
        }
        keyed += " RS30";
        shown += " RS30";
        recording.FrameStarts.push_back(t);
        KeyText(keyed, t, unit, beacon);
        recording.FrameEnds.push_back(beacon.End);
        recording.FrameTexts.push_back(shown);
        recording.FrameValues.push_back(values);
        t = beacon.End + plan.PauseSeconds;
    }
}

/// A slower neighbour keying random words from start to end, if the plan asks for one.
Keying KeyNeighbour(const TestRecordingPlan &plan, Random &random, double duration, double neighbourUnit)
{
    Keying neighbour;
    if (plan.NeighbourOffsetHz != 0) {
        double at = 0.4;
        while (at < duration) {
            KeyText(NeighbourText(random, 6), at, neighbourUnit, neighbour);
            at = neighbour.End + 7 * neighbourUnit;
        }
    }
    return neighbour;
}

constexpr double FadeStep = 0.05;

/// Slow fading: a smoothed Gaussian process in dB, correlation time about 3 s, one value a step.
std::vector<double> FadeTrack(const TestRecordingPlan &plan, Random &random, double duration)
{
    std::vector<double> fade(static_cast<std::size_t>(duration / FadeStep) + 3, 0.0);
    if (plan.FadingDb > 0) {
        const double a = std::exp(-FadeStep / 3.0);
        double g = random.Gaussian();
        for (double &v : fade) {
            g = a * g + std::sqrt(1 - a * a) * random.Gaussian();
            v = g * plan.FadingDb;
        }
    }
    return fade;
}

/// What every sample of the mix shares: the keyings, levels, sweep, fading and starting phases.
struct Mix {
    const TestRecordingPlan &Plan;
    const Keying &Beacon;
    const Keying &Neighbour;
    std::vector<double> Fade;
    double NoiseSigma = 0;
    double NeighbourAmplitude = 0;
    double CarrierAmplitude = 0;
    double Tau = 0;
    double Swing = 0;
    double Middle = 0;
    double Phase0 = 0;
    double NeighbourPhase0 = 0;
    double CarrierPhase0 = 0;
    std::size_t BeaconCursor = 0;
    std::size_t NeighbourCursor = 0;
    double Rise = 0;
};

/// Sample n of the mix before scaling: beacon, neighbour, carrier and noise.
double MixSample(Mix &mix, Random &random, std::size_t n)
{
    const TestRecordingPlan &plan = mix.Plan;
    const double time = static_cast<double>(n) / plan.SampleRate;
    double phase = 2 * std::numbers::pi * plan.ToneHz * time + mix.Phase0;
    if (mix.Swing != 0)
        phase += 2 * std::numbers::pi * mix.Swing * mix.Tau * std::log(std::cosh((time - mix.Middle) / mix.Tau));
    double amplitude = Envelope(mix.Beacon, mix.BeaconCursor, time, mix.Rise);
    if (plan.FadingDb > 0 && amplitude > 0) {
        const double x = time / FadeStep;
        const std::size_t i = static_cast<std::size_t>(x);
        const double g = mix.Fade[i] + (mix.Fade[i + 1] - mix.Fade[i]) * (x - static_cast<double>(i));
        amplitude *= std::pow(10.0, g / 20);
    }
    double v = amplitude * std::cos(phase);
    if (plan.NeighbourOffsetHz != 0)
        v += mix.NeighbourAmplitude * Envelope(mix.Neighbour, mix.NeighbourCursor, time, plan.NeighbourRiseSeconds) *
             std::cos(phase + 2 * std::numbers::pi * plan.NeighbourOffsetHz * time + mix.NeighbourPhase0);
    if (plan.CarrierOffsetHz != 0)
        v += mix.CarrierAmplitude *
             std::cos(phase + 2 * std::numbers::pi * plan.CarrierOffsetHz * time + mix.CarrierPhase0);
    v += mix.NoiseSigma * random.Gaussian();
    return v;
}

} // namespace

TestRecording GenerateTestRecording(const TestRecordingPlan &plan)
{
    Random random(plan.Seed);
    TestRecording recording;
    recording.SampleRate = plan.SampleRate;
    const double unit = 1.2 / plan.Wpm;

    Keying beacon;
    KeyFrames(plan, random, unit, beacon, recording);
    const double duration = plan.Frames > 0 ? beacon.End + plan.TrailSeconds : plan.NoiseSeconds;

    const double neighbourUnit = 1.2 / (plan.Wpm * 0.83);
    const Keying neighbour = KeyNeighbour(plan, random, duration, neighbourUnit);

    const std::size_t count = static_cast<std::size_t>(duration * plan.SampleRate);
    recording.Samples.resize(count);
    Mix mix{plan, beacon, neighbour, {}};
    // Signal power 1/2 (unit amplitude); noise density set by the SNR in 2500 Hz.
    const double noiseDensity = 0.5 / (std::pow(10.0, plan.SnrDb / 10) * 2500.0);
    mix.NoiseSigma = std::sqrt(noiseDensity * plan.SampleRate / 2);
    mix.NeighbourAmplitude = std::pow(10.0, plan.NeighbourLevelDb / 20);
    mix.CarrierAmplitude = std::pow(10.0, plan.CarrierLevelDb / 20);

    // Doppler-like sweep: f0 + D tanh((t - tc) / tau), steepest (D / tau) in the middle.
    mix.Tau = 5.0;
    mix.Swing = plan.DriftHzPerSecond * mix.Tau;
    mix.Middle = duration / 2;

    mix.Fade = FadeTrack(plan, random, duration);

    mix.Phase0 = random.Uniform() * 2 * std::numbers::pi;
    mix.NeighbourPhase0 = random.Uniform() * 2 * std::numbers::pi;
    mix.CarrierPhase0 = random.Uniform() * 2 * std::numbers::pi;
    mix.Rise = 0.004;
    recording.Beacon = {beacon.On, plan.ToneHz, mix.Swing, mix.Tau, mix.Middle, mix.Fade, FadeStep};
    double peak = 1e-9;
    for (std::size_t n = 0; n < count; ++n) {
        const double v = MixSample(mix, random, n);
        recording.Samples[n] = static_cast<float>(v);
        peak = std::max(peak, std::abs(v));
    }
    const double scale = 0.9 / peak;
    for (float &s : recording.Samples)
        s = static_cast<float>(s * scale);
    return recording;
}

double TestRecording::Truth::ToneHzAt(double t) const
{
    return ToneHz + (Swing != 0 ? Swing * std::tanh((t - Middle) / Tau) : 0.0);
}

double TestRecording::Truth::GainDbAt(double t) const
{
    if (FadeDb.size() < 2)
        return 0;
    const double x = std::clamp(t / FadeStep, 0.0, static_cast<double>(FadeDb.size() - 2));
    const auto i = static_cast<std::size_t>(x);
    return FadeDb[i] + (FadeDb[i + 1] - FadeDb[i]) * (x - static_cast<double>(i));
}

bool WriteWav(const std::string &path, const std::vector<float> &samples, double sampleRate)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<unsigned char> bytes;
    auto put = [&bytes](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto tag = [&bytes](const char *t) { bytes.insert(bytes.end(), t, t + 4); };
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    bytes.reserve(bytes.size() + dataBytes);
    for (const float s : samples) {
        const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        put(static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))), 2);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace cw
