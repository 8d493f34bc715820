// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder fed as a sound card feeds it: blocks of 50 ms, events taken after each, what
// comes while the sound goes on told apart from what comes only at its end.

#include "cw/decoder.h"
#include "cw/testsignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <ostream>

#include <string>
#include <utility>
#include <vector>

namespace {

/// What a listener saw while the sound went on, and at Stop.
struct Heard {
    std::string Live;                  // provisional characters as shown, as they came
    std::vector<std::string> Frames;   // frames given while listening
    std::vector<double> FrameDelays;   // seconds of sound after each frame's end
    std::vector<std::string> AtStop;   // frames given only by Finish
    std::vector<cw::ToneReport> Tones; // tone readouts while listening
    std::vector<std::pair<double, double>> CharacterDelays; // each character's end, and its delay
    std::vector<std::pair<cw::Character, double>> Given; // each provisional character, and the sound heard when it came
    std::vector<std::pair<double, double>> LiveSnrs; // each provisional transmission's SNR, and the sound heard by then
    std::vector<double> TonesHeardAt;  // the sound heard by each tone readout
};

Heard Listen(const std::vector<float> &samples, double rate)
{
    cw::DecoderOptions options;
    options.Provisional = true;
    cw::Decoder decoder(rate, options);
    const auto block = static_cast<std::size_t>(rate / 20);
    Heard heard;
    const auto take = [&](bool finished) {
        for (const cw::Event &e : decoder.TakeEvents()) {
            if (const auto *tone = std::get_if<cw::ToneReport>(&e); tone && !finished) {
                heard.Tones.push_back(*tone);
                heard.TonesHeardAt.push_back(decoder.Position());
            }
            const auto *t = std::get_if<cw::Transmission>(&e);
            if (t && t->Provisional) {
                heard.Live += t->Text;
                heard.LiveSnrs.emplace_back(t->SnrDb, decoder.Position());
                for (const cw::Character &c : t->Characters) {
                    heard.CharacterDelays.emplace_back(c.End, decoder.Position() - c.End);
                    heard.Given.emplace_back(c, decoder.Position());
                }
            } else if (t && t->Frame && finished) {
                heard.AtStop.push_back(t->Text);
            } else if (t && t->Frame) {
                heard.Frames.push_back(t->Text);
                heard.FrameDelays.push_back(decoder.Position() - t->End);
            }
        }
    };
    for (std::size_t at = 0; at < samples.size(); at += block) {
        decoder.Feed(samples.data() + at, std::min(block, samples.size() - at));
        take(false);
    }
    decoder.Finish();
    take(true);
    return heard;
}

/// Exact zeros, as a sound card gives before its first sound, then the samples.
std::vector<float> AfterSilence(double seconds, double rate, const std::vector<float> &samples)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

/// A live case: the recording and what comes before it.
struct LiveCase {
    const char *Name;
    cw::TestRecordingPlan Plan;
    double SilenceSeconds = 0;
};

std::vector<LiveCase> LiveCases()
{
    return {
        // Until the first sound the card gives exact zeros: the noise's start read as a "." or "E".
        {"after_digital_silence", {.ToneHz = 800, .SnrDb = 15, .LeadSeconds = 1.5, .TrailSeconds = 3, .Seed = 3}, 3},
        // The first second of sound once held back as if a character might be cut there.
        {"short_lead", {.ToneHz = 800, .SnrDb = 15, .LeadSeconds = 0.5, .TrailSeconds = 3, .Seed = 3}, 0.2},
        {"short_lead_44k", {.SampleRate = 44100, .Wpm = 30, .ToneHz = 800, .SnrDb = 15, .LeadSeconds = 0.5, .TrailSeconds = 3, .Seed = 3}},
        // The strongest path jumps to the neighbour: the closing word was never heard live,
        // nor a pause, so the frame came only at Stop, and the live text was the two mixed.
        {"beside_a_neighbour", {.ToneHz = 800, .SnrDb = 10, .NeighbourOffsetHz = 150, .TrailSeconds = 3, .Seed = 5}},
        {"beside_a_stronger_neighbour_below",
         {.ToneHz = 900, .SnrDb = 10, .NeighbourOffsetHz = -160, .NeighbourLevelDb = 6, .TrailSeconds = 3, .Seed = 7}},
    };
}

void PrintTo(const LiveCase &c, std::ostream *out)
{
    *out << c.Name;
}

class LiveReads : public testing::TestWithParam<LiveCase> {};

TEST_P(LiveReads, GivesTheFrameAboutASecondAfterItEnds)
{
    const LiveCase &c = GetParam();
    const cw::TestRecording recording = cw::GenerateTestRecording(c.Plan);
    const Heard heard = Listen(AfterSilence(c.SilenceSeconds, recording.SampleRate, recording.Samples), recording.SampleRate);
    EXPECT_EQ(heard.Frames, recording.FrameTexts);
    EXPECT_TRUE(heard.AtStop.empty());
    for (const double delay : heard.FrameDelays)
        EXPECT_LE(delay, 2);
    EXPECT_EQ(heard.Live, recording.FrameTexts.front());
    // The first seconds of sound set the tone and the speed.
    for (const auto &[end, delay] : heard.CharacterDelays)
        if (end > c.SilenceSeconds + 5) {
            EXPECT_LE(delay, 0.5) << "character ending at " << end;
        }
}

INSTANTIATE_TEST_SUITE_P(Recordings, LiveReads, testing::ValuesIn(LiveCases()),
                         [](const testing::TestParamInfo<LiveCase> &info) { return std::string(info.param.Name); });

/// Characters as keyed: each one's letter, first element's start and last element's end.
struct Keyed {
    char Letter;
    double Start, End;
};

std::vector<Keyed> KeyedCharacters(const cw::TestRecording &recording, double wpm)
{
    std::string letters;
    for (const std::string &text : recording.FrameTexts)
        for (const char c : text)
            if (c != ' ')
                letters += c;
    std::vector<Keyed> keyed;
    const auto &down = recording.Beacon.KeyDown;
    // Elements one dit apart, characters three.
    for (std::size_t k = 0, first = 0; k < down.size(); ++k)
        if (k + 1 == down.size() || down[k + 1].first - down[k].second > 2 * 1.2 / wpm) {
            keyed.push_back({keyed.size() < letters.size() ? letters[keyed.size()] : '?', down[first].first, down[k].second});
            first = k + 1;
        }
    return keyed;
}

/// A stretch of a recording listened to, and how soon each character must come.
struct DelayCase {
    const char *Name;
    cw::TestRecordingPlan Plan;
    double Seconds; // of the recording listened to
};

void PrintTo(const DelayCase &c, std::ostream *out)
{
    *out << c.Name;
}

class LiveDelays : public testing::TestWithParam<DelayCase> {};

// Each character as keyed, within half a second of its last element in the sound's own time,
// and as sent. In noise a look now and then took a noise bin for a neighbour beside the
// beacon, and the live text waited for a closing word to tell the two apart: seconds late.
TEST_P(LiveDelays, GiveEachCharacterWithinHalfASecondOfItsEnd)
{
    const DelayCase &c = GetParam();
    const cw::TestRecording recording = cw::GenerateTestRecording(c.Plan);
    const std::vector<float> sound(recording.Samples.begin(),
                                   recording.Samples.begin() + static_cast<std::ptrdiff_t>(c.Seconds * recording.SampleRate));
    const Heard heard = Listen(sound, recording.SampleRate);
    const std::vector<Keyed> keyed = KeyedCharacters(recording, c.Plan.Wpm);
    std::vector<int> given(keyed.size(), 0);
    for (const auto &[character, at] : heard.Given) {
        const double middle = (character.Start + character.End) / 2;
        const auto match = std::find_if(keyed.begin(), keyed.end(), [&](const Keyed &k) { return middle > k.Start && middle < k.End; });
        ASSERT_NE(match, keyed.end()) << "character " << character.Heard << " at " << character.Start << " where none was keyed";
        EXPECT_EQ(character.Heard, match->Letter) << "at " << match->End;
        ++given[static_cast<std::size_t>(match - keyed.begin())];
        // The first seconds of sound set the tone and the speed.
        if (match->End > 5) {
            EXPECT_LE(at - match->End, 0.5) << "character " << match->Letter << " ending at " << match->End;
        }
    }
    for (std::size_t k = 0; k < keyed.size(); ++k)
        if (keyed[k].End > 5 && keyed[k].End < c.Seconds - 1) {
            EXPECT_EQ(given[k], 1) << "character " << keyed[k].Letter << " ending at " << keyed[k].End;
        }
}

INSTANTIATE_TEST_SUITE_P(Recordings, LiveDelays,
                         testing::Values(DelayCase{"delay_10_db", {.ToneHz = 900, .SnrDb = 10, .Seed = 22}, 20},
                                         DelayCase{"delay_0_db", {.ToneHz = 900, .SnrDb = 0, .Seed = 22}, 31},
                                         DelayCase{"delay_minus_3_db", {.ToneHz = 1400, .SnrDb = -3, .Seed = 6}, 17},
                                         // A 6 (-....) whose last dit is faint before a word gap: a look
                                         // took it for a 7 (-...) that ends the text, and held it until
                                         // the next group began, 0.57 s after its end.
                                         DelayCase{"delay_minus_6_db_faint_last_dit",
                                                   {.SampleRate = 48000, .ToneHz = 1000, .SnrDb = -6, .Seed = 2},
                                                   14},
                                         // A neighbour as strong, 150 Hz up: the bins a look let in widened
                                         // with the time since the beacon's tone was last heard, the path
                                         // crossed to the neighbour, and its G was given for the beacon's 2.
                                         DelayCase{"delay_minus_6_db_neighbour",
                                                   {.SampleRate = 48000,
                                                    .ToneHz = 1100,
                                                    .SnrDb = -6,
                                                    .NeighbourOffsetHz = 150,
                                                    .NeighbourLevelDb = 0,
                                                    .Seed = 3},
                                                   15}),
                         [](const testing::TestParamInfo<DelayCase> &info) { return std::string(info.param.Name); });

double Median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

/// The SNR a listener reads: the sound sent, and how far into it listening starts.
struct SnrCase {
    const char *Name;
    cw::TestRecordingPlan Plan;
    double FromSeconds = 0;
    double ForSeconds = 0; // 0: to the end
};

void PrintTo(const SnrCase &c, std::ostream *out)
{
    *out << c.Name;
}

class LiveSnr : public testing::TestWithParam<SnrCase> {};

// Inside the keying an 8 s look holds too few key-up cells for a frame's measure: a +20 dB
// frame read about 8 dB live, in the text and in the readouts alike, while its recording read
// 20. Each figure is held against the SNR sent over the key-down time it can have heard (a
// readout reaches 6 s back, the text the whole look), with the fades there.
TEST_P(LiveSnr, ReadsAsSentAndAsTheRecording)
{
    const SnrCase &c = GetParam();
    const cw::TestRecording recording = cw::GenerateTestRecording(c.Plan);
    const double rate = recording.SampleRate;
    const auto from = static_cast<std::size_t>(c.FromSeconds * rate);
    const std::size_t to = c.ForSeconds > 0 ? from + static_cast<std::size_t>(c.ForSeconds * rate) : recording.Samples.size();
    const std::vector<float> sound(recording.Samples.begin() + static_cast<std::ptrdiff_t>(from),
                                   recording.Samples.begin() + static_cast<std::ptrdiff_t>(to));
    const Heard heard = Listen(sound, rate);
    const auto sent = [&](double a, double b) {
        double on = 0, gain = 0;
        for (const auto &[k0, k1] : recording.Beacon.KeyDown)
            for (double t = std::max(a, k0 - c.FromSeconds); t < std::min(b, k1 - c.FromSeconds); t += 0.01) {
                gain += std::pow(10.0, recording.Beacon.GainDbAt(t + c.FromSeconds) / 10);
                on += 1;
            }
        return c.Plan.SnrDb + 10 * std::log10(on > 0 ? gain / on : 1.0);
    };
    std::vector<double> tones, toneErrors, textErrors;
    for (std::size_t k = 0; k < heard.Tones.size(); ++k) {
        tones.push_back(heard.Tones[k].SnrDb);
        toneErrors.push_back(heard.Tones[k].SnrDb - sent(heard.Tones[k].Time - 6, heard.TonesHeardAt[k]));
    }
    for (const auto &[snr, at] : heard.LiveSnrs)
        textErrors.push_back(snr - sent(at - 8, at));
    ASSERT_GE(toneErrors.size(), 10u);
    ASSERT_GE(textErrors.size(), 10u);
    EXPECT_NEAR(Median(toneErrors), 0, 1);
    EXPECT_NEAR(Median(textErrors), 0, 1);
    // The first look, before any pause or much key up was heard.
    EXPECT_NEAR(toneErrors.front(), 0, 2);
    EXPECT_NEAR(textErrors.front(), 0, 2);
    // The recording's readouts where the keying is on both sides of them; under fading a
    // readout there reaches 6 s ahead too, which live ones cannot, so only steady ones compare.
    if (c.Plan.FadingDb == 0) {
        std::vector<double> file;
        for (const cw::Event &e : cw::DecodeSamples(sound, rate))
            if (const auto *t = std::get_if<cw::ToneReport>(&e);
                t && t->Time > recording.FrameStarts[0] - c.FromSeconds + 6 && t->Time < recording.FrameEnds[0] - c.FromSeconds - 6)
                file.push_back(t->SnrDb);
        ASSERT_GE(file.size(), 10u);
        EXPECT_NEAR(Median(tones), Median(file), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, LiveSnr,
                         testing::Values(SnrCase{"live_snr_20_db", {.SnrDb = 20, .Seed = 11}},
                                         SnrCase{"live_snr_10_db", {.SnrDb = 10, .Seed = 12}},
                                         SnrCase{"live_snr_0_db", {.SnrDb = 0, .Seed = 13}},
                                         SnrCase{"live_snr_minus_6_db", {.SnrDb = -6, .Seed = 14}},
                                         // Listening starts inside the keying: no pause heard at all.
                                         SnrCase{"live_snr_20_db_from_inside_the_keying", {.SnrDb = 20, .Seed = 15}, 20},
                                         SnrCase{"live_snr_10_db_fading", {.SnrDb = 10, .FadingDb = 3, .Seed = 16}, 0, 30}),
                         [](const testing::TestParamInfo<SnrCase> &info) { return std::string(info.param.Name); });

/// A steady tone with no keying, as a browser's fake input or a test oscillator gives.
struct SteadyCase {
    const char *Name;
    double SampleRate;
    double Amplitude;
    /// Rounded to 16 bits, as a sound card gives it.
    bool Rounded;
    double SilenceSeconds;
    /// Noise added: the tone this far above it in 2500 Hz (0: none).
    double OverNoiseDb;
};

void PrintTo(const SteadyCase &c, std::ostream *out)
{
    *out << c.Name;
}

/// The steady tone the case describes, 20 s of it.
std::vector<float> SteadySound(const SteadyCase &c)
{
    std::vector<float> tone(static_cast<std::size_t>(20 * c.SampleRate));
    std::vector<float> noise;
    if (c.OverNoiseDb != 0) {
        // The generator's noise alone, its level set from the tone's.
        cw::TestRecordingPlan plan{.SampleRate = c.SampleRate, .Frames = 0, .NoiseSeconds = 20, .Seed = 9};
        noise = cw::GenerateTestRecording(plan).Samples;
    }
    double noisePower = 0;
    for (const float v : noise)
        noisePower += static_cast<double>(v) * v / static_cast<double>(noise.size());
    const double wanted = c.Amplitude * c.Amplitude / 2 / std::pow(10.0, c.OverNoiseDb / 10) * c.SampleRate / 2 / 2500;
    const double noiseScale = noisePower > 0 ? std::sqrt(wanted / noisePower) : 0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        double v = c.Amplitude * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / c.SampleRate);
        if (i < noise.size())
            v += noiseScale * noise[i];
        tone[i] = static_cast<float>(c.Rounded ? std::round(v * 32767) / 32767 : v);
    }
    return AfterSilence(c.SilenceSeconds, c.SampleRate, tone);
}

class SteadyTones : public testing::TestWithParam<SteadyCase> {};

// No keying, so no signal: no character, and no readout of a tone, a speed or an SNR, which
// a listener would take for a signal being read.
TEST_P(SteadyTones, GiveNoCharacterAndNoReadout)
{
    const SteadyCase &c = GetParam();
    const Heard heard = Listen(SteadySound(c), c.SampleRate);
    EXPECT_EQ(heard.Live, "");
    EXPECT_TRUE(heard.Tones.empty());
    EXPECT_TRUE(heard.Frames.empty());
    EXPECT_TRUE(heard.AtStop.empty());
}

INSTANTIATE_TEST_SUITE_P(Tones, SteadyTones,
                         testing::Values(
                             // Firefox's fake input: the sound card's zeros, then 1000 Hz alone.
                             SteadyCase{"fake_input_48k", 48000, 0.25, true, 0.5, 0},
                             SteadyCase{"quiet_48k", 48000, 0.01, true, 0, 0},
                             SteadyCase{"unrounded_8k", 8000, 0.25, false, 0, 0},
                             // A strong carrier in noise leaks into tracks elsewhere through the
                             // decimating filter.
                             SteadyCase{"carrier_40_db_over_noise", 8000, 0.25, false, 0, 40}),
                         [](const testing::TestParamInfo<SteadyCase> &info) { return std::string(info.param.Name); });

} // namespace
