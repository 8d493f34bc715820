// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/decoder.h"
#include "cw/dsp.h"
#include "cw/frames.h"
#include "cw/grammar.h"
#include "cw/morse.h"
#include "cw/recordingname.h"
#include "cw/spectrum.h"
#include "cw/testsignal.h"
#include "exactevents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
    const char *Name;
    cw::TestRecordingPlan Plan;
};

cw::TestRecordingPlan Plan(double rate, double wpm, double tone, double snr, std::uint64_t seed)
{
    cw::TestRecordingPlan s;
    s.SampleRate = rate;
    s.Wpm = wpm;
    s.ToneHz = tone;
    s.SnrDb = snr;
    s.Seed = seed;
    return s;
}

// Each case names only what it changes from a plain 8 kHz, 20 WPM recording.
std::vector<Case> Cases()
{
    return {
        {"plain", {.ToneHz = 800, .SnrDb = 0, .Seed = 11}},
        {"slow_low_tone_22k", {.SampleRate = 22050, .Wpm = 12, .ToneHz = 350, .SnrDb = 0, .Seed = 12}},
        {"fast_high_tone_48k", {.SampleRate = 48000, .Wpm = 30, .ToneHz = 2400, .SnrDb = 3, .Seed = 13}},
        // Fast keying fills the tone's own bin: its sidebands once stood higher and were followed.
        {"fast_strong_48k", {.SampleRate = 48000, .Wpm = 30, .ToneHz = 900, .SnrDb = 20, .Seed = 1}},
        {"fast_strong_48k_again", {.SampleRate = 48000, .Wpm = 30, .ToneHz = 1200, .SnrDb = 20, .Seed = 4}},
        {"drift_100_hz_a_second", {.ToneHz = 1500, .SnrDb = 0, .DriftHzPerSecond = 100, .Seed = 14}},
        {"slow_fading", {.ToneHz = 900, .SnrDb = 6, .FadingDb = 3, .Seed = 15}},
        {"neighbour_150_hz_away", {.ToneHz = 1000, .SnrDb = 0, .NeighbourOffsetHz = 150, .Seed = 16}},
        // The strongest path once ran on the neighbour until the frame had begun.
        {"neighbour_before_the_frame", {.ToneHz = 1000, .SnrDb = 5, .NeighbourOffsetHz = 150, .Seed = 4}},
        {"carrier_10_db_above", {.ToneHz = 700, .SnrDb = 0, .CarrierOffsetHz = 250, .CarrierLevelDb = 10, .Seed = 17}},
        {"cut_numbers", {.ToneHz = 800, .SnrDb = 3, .CutShare = 1, .Seed = 18}},
        {"two_frames", {.Wpm = 25, .ToneHz = 600, .SnrDb = 5, .Frames = 2, .Seed = 19}},
        // Weak frames read whole: each stretch's grid from its own edges' periodicity, and a
        // key-down amplitude as sure as the cells around it say (these once gave no frame).
        {"plain_minus_6_db", {.ToneHz = 800, .SnrDb = -6, .Seed = 40}},
        {"plain_minus_8_db", {.ToneHz = 950, .SnrDb = -8, .Seed = 41}},
        {"fading_minus_3_db", {.ToneHz = 800, .SnrDb = -3, .FadingDb = 3, .Seed = 40}},
        {"drift_minus_5_db", {.ToneHz = 1500, .SnrDb = -5, .DriftHzPerSecond = 100, .Seed = 40}},
        {"carrier_minus_6_db", {.ToneHz = 800, .SnrDb = -6, .CarrierOffsetHz = 250, .CarrierLevelDb = 10, .Seed = 40}},
        // Fades read whole: a track strayed in a fade no longer moved the wrong way by its
        // refinement, and cells no more tempered than their calibration asks.
        {"fading_minus_6_db", {.ToneHz = 1100, .SnrDb = -6, .FadingDb = 3, .Seed = 123}},
        {"fading_minus_8_db", {.ToneHz = 1100, .SnrDb = -8, .FadingDb = 3, .Seed = 63}},
        // Read again in the tone's phase, followed from the first reading's key-down cells:
        // from their power alone one digit of each stayed unread.
        {"plain_minus_9_db", {.ToneHz = 900, .SnrDb = -9, .Seed = 52}},
        {"plain_minus_9_db_again", {.ToneHz = 900, .SnrDb = -9, .Seed = 61}},
        {"drift_minus_7_5_db", {.ToneHz = 1500, .SnrDb = -7.5, .DriftHzPerSecond = 100, .Seed = 47}},
        // Weaker still: gaps keyed exactly and cut numbers rare in the grammar, and the noise
        // of the reading in the tone's phase from its quadrature part (each gave a '?' here).
        {"plain_minus_9_5_db", {.ToneHz = 1100, .SnrDb = -9.5, .Seed = 105}},
        {"plain_minus_9_5_db_again", {.ToneHz = 800, .SnrDb = -9.5, .Seed = 108}},
        {"fading_minus_9_db", {.ToneHz = 850, .SnrDb = -9, .FadingDb = 3, .Seed = 307}},
        // Rare in the grammar, a frame keyed all in cut numbers still reads.
        {"cut_numbers_minus_3_db", {.ToneHz = 900, .SnrDb = -3, .CutShare = 1, .Seed = 200}},
        // Given at -10 dB: a frame's SNR from its own key-down and key-up cells, where the
        // local fit read it over a decibel low and so under the frame floor.
        {"plain_minus_10_db", {.ToneHz = 1200, .SnrDb = -10, .Seed = 5}},
        {"plain_minus_10_db_again", {.ToneHz = 800, .SnrDb = -10, .Seed = 10}},
        {"drift_minus_10_db", {.ToneHz = 1500, .SnrDb = -10, .DriftHzPerSecond = 100, .Seed = 5}},
        {"neighbour_minus_10_db", {.ToneHz = 1500, .SnrDb = -10, .NeighbourOffsetHz = 150, .Seed = 8}},
        {"carrier_minus_10_db", {.ToneHz = 1400, .SnrDb = -10, .CarrierOffsetHz = 250, .CarrierLevelDb = 10, .Seed = 7}},
        // A group left unread where the track smoothed strayed by hertz and the phase followed
        // slipped: the track turned by the keyed cells' own rotation reads it.
        {"plain_minus_11_db", {.ToneHz = 1000, .SnrDb = -11, .Seed = 301}},
        {"drift_minus_10_db_again", {.ToneHz = 1500, .SnrDb = -10, .DriftHzPerSecond = 100, .Seed = 303}},
        {"neighbour_minus_11_db", {.ToneHz = 1500, .SnrDb = -11, .NeighbourOffsetHz = 150, .Seed = 326}},
        // Fades read whole: in-phase cells kept deeper into a fade, their ratios weighed as
        // their outcomes say (each left a group or two unread).
        {"fading_minus_8_db_deep_fade", {.ToneHz = 1000, .SnrDb = -8, .FadingDb = 3, .Seed = 10}},
        {"fading_minus_8_db_deep_fade_again", {.ToneHz = 1000, .SnrDb = -8, .FadingDb = 3, .Seed = 19}},
        {"fading_minus_10_db", {.ToneHz = 1000, .SnrDb = -10, .FadingDb = 3, .Seed = 7}},
        // Given at -12 dB: the frame floor weighed from the frames that showed wrong digits,
        // not set above every steady frame there.
        {"plain_minus_12_db", {.ToneHz = 1000, .SnrDb = -12, .Seed = 1}},
        {"plain_minus_12_db_again", {.ToneHz = 1000, .SnrDb = -12, .Seed = 2}},
        // A frame keyed in full digits throughout pays nothing for cut numbers, and one keyed
        // with them takes them at every digit: a cut letter's chance at each digit on its own
        // spread the posteriors over readings with cut letters (each gave a '?' here).
        {"plain_minus_10_db_third", {.ToneHz = 1300, .SnrDb = -10, .Seed = 6}},
        {"plain_minus_10_db_fourth", {.ToneHz = 900, .SnrDb = -10, .Seed = 20}},
        {"drift_minus_10_db_at_1100_hz", {.ToneHz = 1100, .SnrDb = -10, .DriftHzPerSecond = 100, .Seed = 31}},
        {"cut_numbers_minus_9_db", {.ToneHz = 800, .SnrDb = -9, .CutShare = 1, .Seed = 1}},
        // Through a fade the followed path ran into the noise, and the line fitted through
        // its noise peaks carried the mixing tens of hertz away (each left groups unread).
        {"fading_minus_8_db_path_in_noise", {.ToneHz = 800, .SnrDb = -8, .FadingDb = 3, .Seed = 5}},
        {"fading_minus_8_db_path_in_noise_again", {.ToneHz = 1100, .SnrDb = -8, .FadingDb = 3, .Seed = 8}},
        {"fading_minus_10_db_path_in_noise", {.ToneHz = 1200, .SnrDb = -10, .FadingDb = 3, .Seed = 14}},
        // Under a sweep at -12 dB: the refined track as curves over about 3 s, not each hop's
        // rotation alone, whose hertz of noise left a group unread (or the frame unfound).
        {"drifting_minus_12_db", {.ToneHz = 1500, .SnrDb = -12, .DriftHzPerSecond = 100, .Seed = 14}},
        {"drifting_minus_12_db_again", {.ToneHz = 1500, .SnrDb = -12, .DriftHzPerSecond = 100, .Seed = 25}},
        {"drifting_minus_12_db_unfound", {.ToneHz = 1500, .SnrDb = -12, .DriftHzPerSecond = 100, .Seed = 13}},
        {"drifting_minus_12_db_at_1100_hz", {.ToneHz = 1100, .SnrDb = -12, .DriftHzPerSecond = 100, .Seed = 12}},
        // Through a deep fade the level read again from the first reading's key down, and the
        // in-phase cells kept deeper into it (each left a group or two unread).
        {"fadelevel_minus_8_db", {.ToneHz = 900, .SnrDb = -8, .FadingDb = 3, .Seed = 3}},
        {"fadelevel_minus_8_db_again", {.ToneHz = 900, .SnrDb = -8, .FadingDb = 3, .Seed = 109}},
        {"fadelevel_minus_10_db", {.ToneHz = 1100, .SnrDb = -10, .FadingDb = 3, .Seed = 49}},
        // Key down's in-phase part spread by the phase's uncertainty as a cosine spreads, not
        // as the quadrature part does (each left a group unread).
        {"phase_minus_12_db", {.ToneHz = 800, .SnrDb = -12, .Seed = 138}},
        {"phase_minus_12_db_again", {.ToneHz = 1200, .SnrDb = -12, .Seed = 184}},
        // The track turned by the keyed cells' rotation over +-1.4 s rather than +-1 s (left a
        // group unread).
        {"phase_minus_12_db_third", {.ToneHz = 800, .SnrDb = -12, .Seed = 108}},
        // Beside a keyed neighbour at -12 dB: each tone's own bins take the floor of the bins
        // around them, not their percentile among the tone's hops, 5 dB over the noise
        // (each frame went unfound).
        {"floor_neighbour_minus_12_db", {.ToneHz = 1000, .SnrDb = -12, .NeighbourOffsetHz = 150, .NeighbourLevelDb = 0, .Seed = 2}},
        {"floor_neighbour_minus_12_db_again", {.ToneHz = 1000, .SnrDb = -12, .NeighbourOffsetHz = 150, .NeighbourLevelDb = 0, .Seed = 12}},
        // In a fade the reading in the tone's phase and the first one differ at a digit the
        // first is unsure of: the group read in phase, sure of it, stands (each left it unread).
        {"fade5_unlike_minus_11_db", {.ToneHz = 1200, .SnrDb = -11, .FadingDb = 3, .Seed = 551}},
        {"fade5_unlike_minus_11_db_again", {.ToneHz = 1200, .SnrDb = -11, .FadingDb = 3, .Seed = 558}},
        // A steady key-down level in the tone's phase taken over +-60 cells where it holds, and
        // the first reading's noise no longer held high by its start (each left a group unread).
        {"mirror_minus_12_db", {.ToneHz = 900, .SnrDb = -12, .Seed = 365}},
        {"mirror_minus_12_db_again", {.ToneHz = 800, .SnrDb = -12, .Seed = 217}},
        // Read whole at -12 dB, but its own SNR read under the frame floor from the key up
        // away from the keying alone: the key up beside keyed cells joins it (each went unfound).
        {"plain6_frame_noise_minus_12_db", {.ToneHz = 1000, .SnrDb = -12, .Seed = 1091}},
        {"plain6_frame_noise_minus_12_db_again", {.ToneHz = 1000, .SnrDb = -12, .Seed = 1145}},
        // Key down read in the tone's phase weighed more where the level fades: a faded
        // element's cells fall short of the near level, and a group read right stood just under
        // the floor it is shown at (it was left unread).
        {"fade6_minus_8_db", {.ToneHz = 800, .SnrDb = -8, .FadingDb = 3, .Seed = 980}},
    };
}

class Reads : public testing::TestWithParam<Case> {};

TEST_P(Reads, GivesTheFrameSent)
{
    const cw::TestRecording recording = cw::GenerateTestRecording(GetParam().Plan);
    const std::vector<cw::Event> events = cw::DecodeSamples(recording.Samples, recording.SampleRate);
    EXPECT_EQ(cw::TransmissionLines(events, true), recording.FrameTexts);
    for (const cw::Event &e : events)
        if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame) {
            // Each character's time lies within the frame, in order.
            double last = t->Start - 1;
            for (const cw::Character &c : t->Characters) {
                if (c.Confidence == 0)
                    continue;
                EXPECT_GE(c.Start, last);
                EXPECT_GT(c.End, c.Start);
                last = c.Start;
            }
            EXPECT_NEAR(t->Wpm, GetParam().Plan.Wpm, 0.5);
        }
}

INSTANTIATE_TEST_SUITE_P(Recordings, Reads, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.Name); });

/// Shown digits must be right: every shown digit of a frame matches what was sent there.
void ExpectNothingInvented(const cw::TestRecording &recording, const std::vector<cw::Event> &events)
{
    for (const cw::Event &e : events) {
        const auto *t = std::get_if<cw::Transmission>(&e);
        if (!t || !t->Frame)
            continue;
        ASSERT_FALSE(recording.FrameTexts.empty()) << t->Text;
        const std::string &sent = recording.FrameTexts.front();
        // Groups compared one by one; a group with any '?' shows no value.
        std::vector<std::string> shown, truth;
        for (std::size_t a = 0, b; a < t->Text.size(); a = b + 1) {
            b = t->Text.find(' ', a);
            if (b == std::string::npos)
                b = t->Text.size();
            shown.push_back(t->Text.substr(a, b - a));
        }
        for (std::size_t a = 0, b; a < sent.size(); a = b + 1) {
            b = sent.find(' ', a);
            if (b == std::string::npos)
                b = sent.size();
            truth.push_back(sent.substr(a, b - a));
        }
        ASSERT_EQ(shown.size(), truth.size()) << t->Text;
        for (std::size_t g = 1; g + 1 < shown.size(); ++g) {
            if (shown[g].find('?') == std::string::npos) {
                EXPECT_EQ(shown[g], truth[g]) << "group " << g << " of " << t->Text;
            }
        }
    }
}

TEST(Decoder, NoiseAloneGivesNoFrame)
{
    cw::TestRecordingPlan s;
    s.Frames = 0;
    s.NoiseSeconds = 120;
    s.Seed = 21;
    const cw::TestRecording recording = cw::GenerateTestRecording(s);
    const std::vector<cw::Event> events = cw::DecodeSamples(recording.Samples, recording.SampleRate);
    EXPECT_TRUE(cw::TransmissionLines(events, true).empty());
    for (const std::string &line : cw::TransmissionLines(events))
        for (const char c : line) {
            EXPECT_FALSE(c >= '0' && c <= '9') << line;
        }
}

TEST(Decoder, TooWeakShowsNoWrongDigit)
{
    for (const double snr : {-13.0, -16.0, -22.0}) {
        cw::TestRecordingPlan s;
        s.SnrDb = snr;
        s.Seed = 30 + static_cast<std::uint64_t>(-snr);
        const cw::TestRecording recording = cw::GenerateTestRecording(s);
        const std::vector<cw::Event> events = cw::DecodeSamples(recording.Samples, recording.SampleRate);
        ExpectNothingInvented(recording, events);
    }
}

TEST(Decoder, FadesShowUnreadNotWrongDigits)
{
    for (const double snr : {-3.0, 0.0, 3.0}) {
        cw::TestRecordingPlan s;
        s.SnrDb = snr;
        s.FadingDb = 5;
        s.Seed = 70 + static_cast<std::uint64_t>(snr + 10);
        const cw::TestRecording recording = cw::GenerateTestRecording(s);
        ExpectNothingInvented(recording, cw::DecodeSamples(recording.Samples, recording.SampleRate));
    }
}

/// A frame near the floor whose fade takes one stretch of it deep under the rest is kept
/// back: there a group can slip unseen. Its stretch floor lowered, it is given, and a group
/// of it shows a wrong value. One whose weakest stretch is less deep is given, what it shows
/// right (the stretch floor once kept it back).
TEST(Decoder, KeepsBackAFrameNearTheFloorWithADeepFade)
{
    const cw::TestRecording recording = cw::GenerateTestRecording({.ToneHz = 800, .SnrDb = -10, .FadingDb = 3, .Seed = 112});
    EXPECT_TRUE(cw::TransmissionLines(cw::DecodeSamples(recording.Samples, recording.SampleRate), true).empty());
    const std::vector<std::string> lowered =
        cw::TransmissionLines(cw::DecodeSamples(recording.Samples, recording.SampleRate, {.StretchSnrFloorDb = -99}), true);
    ASSERT_EQ(lowered.size(), 1u);
    ASSERT_EQ(lowered[0].size(), recording.FrameTexts[0].size()) << lowered[0];
    bool wrong = false;
    for (std::size_t k = 0; k < lowered[0].size(); ++k)
        wrong = wrong || (lowered[0][k] != '?' && lowered[0][k] != recording.FrameTexts[0][k]);
    EXPECT_TRUE(wrong) << lowered[0];

    const cw::TestRecording shallower = cw::GenerateTestRecording({.ToneHz = 800, .SnrDb = -8, .FadingDb = 3, .Seed = 107});
    const std::vector<cw::Event> events = cw::DecodeSamples(shallower.Samples, shallower.SampleRate);
    EXPECT_EQ(cw::TransmissionLines(events, true).size(), 1u);
    ExpectNothingInvented(shallower, events);
}

/// A group slipped in a fade near a frame's start ("207" read as "2 87") and four weak groups
/// squeezed into three further on still make sixteen: the groups between stood sure of their
/// digits but sure of their place only at 0.9933, one doubt for all of them, and were shown
/// one place off (23 digits wrong), the first as "2". They are unread now; those after the
/// weak stretch, placed from the frame's end, still show.
TEST(Decoder, ShowsNoGroupsPutOutOfPlaceBySlip)
{
    const cw::TestRecording recording = cw::GenerateTestRecording(
        {.SampleRate = 48000, .ToneHz = 1100, .SnrDb = -12, .FadingDb = 3, .Frames = 10, .Seed = 32000});
    ASSERT_EQ(recording.FrameTexts.size(), 10u);
    const std::string &sent = recording.FrameTexts[9];
    ASSERT_EQ(sent, "RS30 207 55 149 235 241 195 200 89 193 5 94 59 105 255 46 176 RS30");
    const std::vector<cw::Event> events = cw::DecodeSamples(recording.Samples, recording.SampleRate);
    const cw::Transmission *read = nullptr;
    for (const cw::Event &e : events)
        if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame && std::abs(t->Start - recording.FrameStarts[9]) < 3)
            read = t;
    ASSERT_NE(read, nullptr);
    auto words = [](const std::string &text) {
        std::vector<std::string> w;
        for (std::size_t a = 0, b = 0; a <= text.size(); a = b + 1) {
            b = std::min(text.find(' ', a), text.size());
            w.push_back(text.substr(a, b - a));
        }
        return w;
    };
    const std::vector<std::string> shown = words(read->Text), truth = words(sent);
    ASSERT_EQ(shown.size(), truth.size()) << read->Text;
    for (std::size_t g = 1; g + 1 < shown.size(); ++g)
        if (shown[g].find('?') == std::string::npos && g < 13)
            ADD_FAILURE() << "group " << g << " shown as " << shown[g] << " of " << read->Text;
    EXPECT_TRUE(read->Text.ends_with("105 255 46 176 RS30")) << read->Text;
}

/// The slipped frame's posteriors as the reading gave them: groups 1 to 8 at their place at
/// 0.9933 and a place on at 0.0067, each of their digits sure there. One doubt over 21
/// digits is more than one digit may have: those groups, and group 0 whose end it moves, are
/// unread, those placed surely stay. Spread as thinly as a frame read whole has it, nothing is.
TEST(Decoder, WeighsAGroupsDoubtOfPlaceOverTheDigitsThatShareIt)
{
    const cw::detail::Grammar &g = cw::detail::TheGrammar();
    auto familyAt = [&](int place) {
        for (std::size_t f = 0; f < g.Families.size(); ++f)
            if (g.Families[f].From >= cw::detail::FrameBase && cw::detail::PlaceOf(g.Families[f].From - cw::detail::FrameBase) == place)
                return static_cast<int>(f);
        return -1;
    };
    const std::string text = "RS30 2 87 55 149 235 241 195 200 89 ??? ??? ??? 105 255 46 176 RS30";
    for (const double doubt : {0.0067, 1e-5}) {
        cw::detail::Posteriors post;
        post.FrameStart.assign(1200, 0.0);
        post.FrameStart[100] = 1;
        for (int k = 0; k <= 16; ++k) {
            const int family = familyAt(k < 16 ? cw::detail::GroupBase + 3 * k : cw::detail::ClosingBase);
            ASSERT_GE(family, 0);
            const double off = k >= 1 && k <= 8 ? doubt : 0.0;
            post.Arcs.push_back({150 + 50 * k, 5, family, 0, 1 - off});
            if (off > 0)
                post.Arcs.push_back({150 + 50 * (k + 1), 5, family, 0, off});
        }
        post.Arcs.push_back({1000, 5, g.FrameEndFamily, 0, 1.0});
        cw::detail::TrackResult result;
        result.Frames.emplace_back();
        cw::Transmission &t = result.Frames.back().Item;
        t.Frame = true;
        t.Text = text;
        for (const char c : text)
            if (c != ' ')
                t.Characters.push_back({.Shown = c, .Heard = c, .Confidence = c == '?' ? 0.5 : 1 - doubt});
        cw::detail::KeepPlacedGroups(post, {}, result);
        EXPECT_EQ(t.Text, doubt > 1e-3 ? "RS30 ? ?? ?? ??? ??? ??? ??? ??? ?? ??? ??? ??? 105 255 46 176 RS30" : text);
    }
}

/// Seeded recordings near the limit, where a likelihood that trusted the window's amplitude,
/// or its own certainty, showed wrong digits: each digit shown must be the one sent.
TEST(Decoder, HardCasesShowNoWrongDigit)
{
    struct Hard {
        const char *Name;
        double Rate;
        double ToneHz;
        double Snr;
        double FadingDb;
        double DriftHzPerSecond;
        double NeighbourOffsetHz;
        std::uint64_t Seed;
    };
    const Hard cases[] = {
        {"fading_at_+10", 8000, 1100, 10, 3, 0, 0, 112},
        {"fading_at_+10_again", 8000, 1100, 10, 3, 0, 0, 121},
        {"fading_at_-6", 8000, 1100, -6, 3, 0, 0, 127},
        {"fading_at_-10", 8000, 1100, -10, 3, 0, 0, 103},
        {"drift_at_-10", 8000, 1100, -10, 0, 100, 0, 111},
        {"drift_at_-10_again", 8000, 1100, -10, 0, 100, 0, 114},
        {"neighbour_at_-12", 8000, 1100, -12, 0, 0, 150, 86},
        // The tone lost for a moment at the sweep's fastest: a dah read as a gap, "186 25" as
        // "18 525", once each cell's likelihood had no room for a tone far below its estimate.
        {"drift_dropout_at_+10", 48000, 1200, 10, 0, 100, 0, 4005},
        // The track a mean of the hops around, which under the steep sweep lags the tone beside
        // a gap: "106" read as "105", and at -3 dB "217 0" as "21 250".
        {"drift_track_lag_at_+10", 48000, 1200, 10, 0, 100, 0, 6009},
        {"drift_track_lag_at_-3", 48000, 1200, -3, 0, 100, 0, 2003},
        // In a fade the path strayed some 25 Hz from the tone, and the refinement's rotation,
        // wrapped, moved it 50 Hz the wrong way: the cells there read key up with confidence,
        // a group was lost and those after it shown a place early ("91 90 30" where "28 91 90"
        // was sent), or "121" shown as "2".
        {"fading_track_wraps_at_-8", 8000, 1100, -8, 3, 0, 0, 158},
        {"fading_track_wraps_at_-8_again", 8000, 1100, -8, 3, 0, 0, 184},
    };
    for (const Hard &c : cases) {
        SCOPED_TRACE(c.Name);
        cw::TestRecordingPlan s = Plan(c.Rate, 20, c.ToneHz, c.Snr, c.Seed);
        s.FadingDb = c.FadingDb;
        s.DriftHzPerSecond = c.DriftHzPerSecond;
        s.NeighbourOffsetHz = c.NeighbourOffsetHz;
        const cw::TestRecording recording = cw::GenerateTestRecording(s);
        ExpectNothingInvented(recording, cw::DecodeSamples(recording.Samples, recording.SampleRate));
    }
}

TEST(Decoder, SaysWhenItCannotRead)
{
    cw::TestRecordingPlan s;
    s.SnrDb = -30;
    s.Seed = 40;
    const cw::TestRecording recording = cw::GenerateTestRecording(s);
    const std::vector<cw::Event> events = cw::DecodeSamples(recording.Samples, recording.SampleRate);
    bool said = false;
    for (const cw::Event &e : events)
        said = said || std::holds_alternative<cw::Unreadable>(e);
    EXPECT_TRUE(said);
    EXPECT_TRUE(cw::TransmissionLines(events, true).empty());
}

TEST(Decoder, BlocksOfAnySizeAndStereoGiveTheSameText)
{
    const cw::TestRecording recording = cw::GenerateTestRecording(Plan(8000, 20, 800, 5, 50));
    const std::vector<std::string> whole = cw::TransmissionLines(cw::DecodeSamples(recording.Samples, 8000));
    std::vector<float> stereo;
    for (const float v : recording.Samples) {
        stereo.push_back(v);
        stereo.push_back(v);
    }
    cw::Decoder decoder(8000);
    std::size_t at = 0;
    for (std::size_t block = 1; at < recording.Samples.size(); block = block * 3 % 9973 + 1) {
        const std::size_t frames = std::min(block, recording.Samples.size() - at);
        decoder.Feed(stereo.data() + 2 * at, frames, 2);
        at += frames;
    }
    decoder.Finish();
    EXPECT_DOUBLE_EQ(decoder.Position(), static_cast<double>(recording.Samples.size()) / 8000);
    EXPECT_EQ(cw::TransmissionLines(decoder.TakeEvents()), whole);
    EXPECT_EQ(whole, recording.FrameTexts);
}

TEST(Decoder, LiveCharactersComeWithinHalfASecond)
{
    cw::TestRecordingPlan plan = Plan(8000, 20, 900, 0, 55);
    plan.TrailSeconds = 3; // time for a look at the sound after the frame's end
    const cw::TestRecording recording = cw::GenerateTestRecording(plan);
    cw::DecoderOptions options;
    options.Provisional = true;
    cw::Decoder decoder(8000, options);
    constexpr std::size_t Block = 400; // 50 ms, as a sound card gives them
    std::string heard;
    std::string shown;
    std::vector<std::string> frames;
    int tones = 0;
    const auto take = [&](bool finished) {
        for (const cw::Event &e : decoder.TakeEvents()) {
            tones += std::holds_alternative<cw::ToneReport>(e) && !finished;
            const auto *t = std::get_if<cw::Transmission>(&e);
            if (t && t->Provisional) {
                shown += t->Text;
                for (const cw::Character &c : t->Characters) {
                    // The first seconds of sound set the tone and the speed.
                    if (c.Start > 5 && !finished) {
                        EXPECT_LE(decoder.Position() - c.End, 0.5) << c.Heard << " at " << c.End;
                    }
                    EXPECT_GE(c.Confidence, options.DigitConfidence);
                    heard += c.Heard;
                }
            } else if (t && t->Frame) {
                // The frame comes soon after its end, not with the end of the sound.
                EXPECT_FALSE(finished);
                EXPECT_LE(decoder.Position() - t->End, 2) << t->Text;
                frames.push_back(t->Text);
            }
        }
    };
    for (std::size_t at = 0; at < recording.Samples.size(); at += Block) {
        decoder.Feed(recording.Samples.data() + at, std::min(Block, recording.Samples.size() - at));
        take(false);
    }
    decoder.Finish();
    take(true);
    // Every character of the frame came out live, in order, words apart; the frame itself
    // still whole, once; the tone reported every second or two as it went.
    std::string sent = recording.FrameTexts.front();
    EXPECT_EQ(shown, sent);
    std::erase(sent, ' ');
    EXPECT_EQ(heard, sent);
    EXPECT_EQ(frames, recording.FrameTexts);
    EXPECT_GE(tones, static_cast<int>(recording.FrameEnds.front() - 5) / 2);
}

std::vector<std::string> FramesOf(const std::vector<cw::Event> &events)
{
    return cw::TransmissionLines(events, true);
}

/// A stop of a decoding: where it comes and what the decoder gave before it.
struct StopCase {
    const char *name;
    unsigned seed;
    /// Feeds the decoder up to the stop, sets it, and returns how much of the recording was fed.
    std::size_t (*stopAt)(cw::Decoder &decoder, const cw::TestRecording &recording, std::atomic<bool> &stop,
                          std::vector<cw::Event> &given);
    /// What holds of the frames given and the decoder's position.
    void (*check)(const cw::Decoder &decoder, const cw::TestRecording &recording, const std::vector<cw::Event> &given,
                  std::size_t fed);
};

TEST(Decoder, StopKeepsWhatWasGivenAndEndsTheDecoding)
{
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "the page's build has no C++ exceptions, by which a stop leaves an analysis; the page never stops one";
#endif
    const auto window = static_cast<std::size_t>(cw::DecoderOptions{}.WindowSeconds * 8000);
    static const StopCase cases[] = {
        {"between blocks, once a frame is out", 70,
         [](cw::Decoder &decoder, const cw::TestRecording &recording, std::atomic<bool> &stop, std::vector<cw::Event> &given) {
             constexpr std::size_t Block = 4000;
             std::size_t at = 0;
             for (; at < recording.Samples.size() && FramesOf(given).empty(); at += Block) {
                 decoder.Feed(recording.Samples.data() + at, std::min(Block, recording.Samples.size() - at));
                 for (cw::Event &e : decoder.TakeEvents())
                     given.push_back(std::move(e));
             }
             stop = true;
             return at;
         },
         [](const cw::Decoder &, const cw::TestRecording &recording, const std::vector<cw::Event> &given, std::size_t fed) {
             ASSERT_LT(fed, recording.Samples.size());
             const std::vector<std::string> frames = FramesOf(given);
             ASSERT_FALSE(frames.empty());
             ASSERT_LT(frames.size(), recording.FrameTexts.size());
             EXPECT_EQ(frames, std::vector<std::string>(recording.FrameTexts.begin(),
                                                        recording.FrameTexts.begin() + static_cast<std::ptrdiff_t>(frames.size())));
         }},
        // Up to just before the first analysis, then the sample that starts it, stopped while
        // it runs: it gives nothing, and the decoder takes nothing more.
        {"from another thread, in an analysis", 71,
         [](cw::Decoder &decoder, const cw::TestRecording &recording, std::atomic<bool> &stop, std::vector<cw::Event> &given) {
             const auto window = static_cast<std::size_t>(cw::DecoderOptions{}.WindowSeconds * 8000);
             decoder.Feed(recording.Samples.data(), window - 1);
             given = decoder.TakeEvents();
             std::thread worker([&] { decoder.Feed(recording.Samples.data() + window - 1, 1); });
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
             stop = true;
             worker.join();
             return window;
         },
         [](const cw::Decoder &decoder, const cw::TestRecording &, const std::vector<cw::Event> &given, std::size_t fed) {
             EXPECT_TRUE(FramesOf(given).empty());
             EXPECT_DOUBLE_EQ(decoder.Position(), static_cast<double>(fed) / 8000);
         }},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        cw::TestRecordingPlan s = Plan(8000, 25, 800, 5, c.seed);
        s.Frames = 6;
        const cw::TestRecording recording = cw::GenerateTestRecording(s);
        ASSERT_GT(recording.Samples.size(), window);
        std::atomic<bool> stop{false};
        cw::Decoder decoder(8000);
        decoder.StopWhen(stop);
        std::vector<cw::Event> given;
        const std::size_t fed = c.stopAt(decoder, recording, stop, given);
        if (fed < recording.Samples.size())
            decoder.Feed(recording.Samples.data() + fed, recording.Samples.size() - fed);
        decoder.Finish();
        EXPECT_TRUE(decoder.Stopped());
        EXPECT_TRUE(decoder.TakeEvents().empty());
        c.check(decoder, recording, given, fed);
    }
}

/// Work on a thread of its own, as a file's decoding runs it.
std::function<void()> OnAThread(std::function<void()> work)
{
    auto thread = std::make_shared<std::thread>(std::move(work));
    return [thread] { thread->join(); };
}

/// Work done there and then, before the decoder goes on.
std::function<void()> AtOnce(std::function<void()> work)
{
    work();
    return [] {};
}

TEST(Decoder, AnalysesAsideGiveTheSameEventsBitForBit)
{
    // Long enough for two whole-window analyses before the last.
    cw::TestRecordingPlan s = Plan(8000, 20, 900, -3, 72);
    s.Frames = 7;
    const cw::TestRecording recording = cw::GenerateTestRecording(s);
    ASSERT_GT(recording.Samples.size(), static_cast<std::size_t>((cw::DecoderOptions{}.WindowSeconds + cw::DecoderOptions{}.HopSeconds) * 8000));
    // In blocks of one size throughout, since a window is analysed with the block that fills it.
    const auto decode = [&recording](const cw::RunAside &run, std::size_t most) {
        cw::Decoder decoder(8000);
        if (run)
            decoder.AnalyseAside(run, most);
        std::vector<cw::Event> events;
        constexpr std::size_t Block = 8192;
        for (std::size_t at = 0; at < recording.Samples.size(); at += Block) {
            decoder.Feed(recording.Samples.data() + at, std::min(Block, recording.Samples.size() - at));
            for (cw::Event &e : decoder.TakeEvents())
                events.push_back(std::move(e));
        }
        decoder.Finish();
        for (cw::Event &e : decoder.TakeEvents())
            events.push_back(std::move(e));
        return events;
    };
    const std::vector<cw::Event> alone = decode({}, 0);
    EXPECT_EQ(FramesOf(alone), recording.FrameTexts);
    struct AsideCase {
        const char *Name;
        cw::RunAside Run;
        std::size_t Most;
    };
    const AsideCase cases[] = {
        {"one at a time, at once", AtOnce, 1},
        {"two threads at once", OnAThread, 2},
        {"three threads at once", OnAThread, 3},
    };
    for (const AsideCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(exactevents::Exactly(decode(c.Run, c.Most)), exactevents::Exactly(alone));
    }
}

/// Each pass over the spectrogram left by a stop it sees, also where it runs in a copy
/// compiled for another processor, from which nothing may throw.
TEST(Decoder, AStopLeavesEachPassOverTheSpectrogram)
{
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "the page's build has no C++ exceptions, by which a stop leaves an analysis; the page never stops one";
#endif
    const cw::TestRecording recording = cw::GenerateTestRecording(Plan(8000, 25, 800, 5, 74));
    const std::vector<float> &x = recording.Samples;
    const cw::DecoderOptions options;
    const cw::dsp::Fft fft(cw::detail::StftSize);
    std::atomic<bool> asked{false};
    const cw::detail::StopCheck stop(&asked);
    const std::vector<float> rows = cw::detail::PowerRows(x.data(), x.size(), options, fft, stop);
    const cw::detail::Spectrogram s = cw::detail::Analyse(rows, x.size(), options, stop);
    const std::vector<std::uint8_t> mask(s.Level.size(), 0);
    double quality = 0;
    ASSERT_FALSE(cw::detail::FollowTone(s, mask, quality, stop).empty());
    asked = true;
    EXPECT_THROW(cw::detail::PowerRows(x.data(), x.size(), options, fft, stop), cw::detail::Interrupted);
    EXPECT_THROW(cw::detail::Analyse(rows, x.size(), options, stop), cw::detail::Interrupted);
    EXPECT_THROW(cw::detail::FollowTone(s, mask, quality, stop), cw::detail::Interrupted);
}

TEST(Decoder, StopReachesTheAnalysesAside)
{
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "the page's build has no C++ exceptions, by which a stop leaves an analysis; the page never stops one";
#endif
    cw::TestRecordingPlan s = Plan(8000, 25, 800, 5, 73);
    s.Frames = 8;
    const cw::TestRecording recording = cw::GenerateTestRecording(s);
    std::atomic<bool> stop{false};
    cw::Decoder decoder(8000);
    decoder.StopWhen(stop);
    decoder.AnalyseAside(OnAThread, 3);
    // Past the first window, whose analysis then runs aside while the stop comes.
    const auto window = static_cast<std::size_t>(cw::DecoderOptions{}.WindowSeconds * 8000);
    decoder.Feed(recording.Samples.data(), window + 8000);
    stop = true;
    decoder.Feed(recording.Samples.data() + window + 8000, recording.Samples.size() - window - 8000);
    decoder.Finish();
    EXPECT_TRUE(decoder.Stopped());
    EXPECT_TRUE(FramesOf(decoder.TakeEvents()).empty());
}

TEST(Decoder, ReportsTheTone)
{
    cw::TestRecordingPlan s = Plan(8000, 18, 1234, 0, 60);
    const cw::TestRecording recording = cw::GenerateTestRecording(s);
    int reports = 0;
    for (const cw::Event &e : cw::DecodeSamples(recording.Samples, 8000))
        if (const auto *t = std::get_if<cw::ToneReport>(&e); t && t->Time > 3 && t->Time < recording.FrameEnds[0]) {
            ++reports;
            EXPECT_NEAR(t->FrequencyHz, 1234, 3);
            EXPECT_NEAR(t->Wpm, 18, 0.5);
            EXPECT_NEAR(t->SnrDb, 0, 3);
        }
    EXPECT_GT(reports, 20);
}

/// The SNR in 2500 Hz the generator keyed the frame at: the plan's, raised or lowered by the
/// fading over the frame's key-down time.
double SentFrameSnrDb(const cw::TestRecording &r, double planSnrDb)
{
    double gain = 0, count = 0;
    for (const auto &[a, b] : r.Beacon.KeyDown)
        for (double t = a; t < b; t += 0.005) {
            gain += std::pow(10.0, r.Beacon.GainDbAt(t) / 10);
            ++count;
        }
    return planSnrDb + 10 * std::log10(count > 0 ? gain / count : 1.0);
}

// A frame's SNR against the one sent, over speeds, tones, rates and what else is on air; the
// frames' own spread is about 0.4 dB.
std::vector<Case> SnrCases()
{
    return {
        {"plain_minus_6_db", {.ToneHz = 800, .SnrDb = -6, .Seed = 40}},
        {"plain_minus_10_db", {.ToneHz = 1200, .SnrDb = -10, .Seed = 5}},
        {"plain_plus_10_db", {.ToneHz = 800, .SnrDb = 10, .Seed = 11}},
        {"plain_plus_20_db", {.ToneHz = 800, .SnrDb = 20, .Seed = 11}},
        {"slow_low_tone_22k", {.SampleRate = 22050, .Wpm = 12, .ToneHz = 350, .SnrDb = -8, .Seed = 12}},
        {"fast_high_tone_48k", {.SampleRate = 48000, .Wpm = 30, .ToneHz = 2400, .SnrDb = -6, .Seed = 13}},
        {"drift_minus_8_db", {.ToneHz = 1500, .SnrDb = -8, .DriftHzPerSecond = 100, .Seed = 14}},
        {"neighbour_minus_8_db", {.ToneHz = 1000, .SnrDb = -8, .NeighbourOffsetHz = 150, .Seed = 16}},
        {"carrier_minus_8_db", {.ToneHz = 700, .SnrDb = -8, .CarrierOffsetHz = 250, .CarrierLevelDb = 10, .Seed = 17}},
        {"fading_minus_6_db", {.ToneHz = 1100, .SnrDb = -6, .FadingDb = 3, .Seed = 123}},
    };
}

class FrameSnr : public testing::TestWithParam<Case> {};

TEST_P(FrameSnr, IsTheOneSent)
{
    const cw::TestRecordingPlan &plan = GetParam().Plan;
    const cw::TestRecording recording = cw::GenerateTestRecording(plan);
    const double sent = SentFrameSnrDb(recording, plan.SnrDb);
    int frames = 0;
    std::vector<double> reported; // the tone reports' figures while the frame is keyed
    for (const cw::Event &e : cw::DecodeSamples(recording.Samples, recording.SampleRate))
        if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame) {
            ++frames;
            EXPECT_NEAR(t->SnrDb, sent, 0.8) << t->Text;
        } else if (const auto *r = std::get_if<cw::ToneReport>(&e);
                   r && r->Time > recording.FrameStarts[0] + 2 && r->Time < recording.FrameEnds[0] - 2) {
            reported.push_back(r->SnrDb);
        }
    EXPECT_EQ(frames, 1);
    // Each report reads a few seconds of keying, so they spread more than a frame's.
    ASSERT_GT(reported.size(), 10u);
    std::nth_element(reported.begin(), reported.begin() + static_cast<std::ptrdiff_t>(reported.size() / 2), reported.end());
    EXPECT_NEAR(reported[reported.size() / 2], sent, 1) << "the tone reports' median";
}

INSTANTIATE_TEST_SUITE_P(Recordings, FrameSnr, testing::ValuesIn(SnrCases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.Name); });

// A neighbour keyed in 4 ms, 150 Hz away at the tone's level, puts as much power into the
// tone's dit filter through its clicks as the noise does at +20 dB: what the beacon's cells
// hold beside the tone is noise to them, and the frame reads 3 dB under the noise alone.
// Keyed in 10 ms, its clicks fall off before they reach the tone.
TEST(Decoder, ANeighboursClicksCountAsNoise)
{
    for (const double rise : {0.004, 0.01}) {
        const cw::TestRecording recording = cw::GenerateTestRecording(
            {.ToneHz = 1000, .SnrDb = 20, .NeighbourOffsetHz = 150, .NeighbourRiseSeconds = rise, .Seed = 16});
        std::vector<double> frames;
        for (const cw::Event &e : cw::DecodeSamples(recording.Samples, recording.SampleRate))
            if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame)
                frames.push_back(t->SnrDb);
        ASSERT_EQ(frames.size(), 1u) << rise;
        EXPECT_NEAR(frames[0], rise < 0.005 ? 17 : 20, 0.8) << rise;
    }
}

/// A recording that stops inside its frame: how much of the frame's keying it holds.
struct CutCase {
    const char *Name;
    cw::TestRecordingPlan Plan;
    double Kept = 0.5;
};

void PrintTo(const CutCase &c, std::ostream *out)
{
    *out << c.Name;
}

class CutSnr : public testing::TestWithParam<CutCase> {};

// The last cells of such a sound are keyed, and no character explains them: taken for key
// up, they read the readouts there 9 dB low. Each readout reads a stretch of the frame, so
// they spread by a decibel or two about the one sent.
TEST_P(CutSnr, ReadoutsToTheEndReadAsSent)
{
    const CutCase &c = GetParam();
    cw::TestRecording recording = cw::GenerateTestRecording(c.Plan);
    const double start = recording.FrameStarts[0], end = recording.FrameEnds[0];
    const double stop = start + c.Kept * (end - start);
    recording.Samples.resize(static_cast<std::size_t>(stop * recording.SampleRate));
    std::vector<double> reported;
    for (const cw::Event &e : cw::DecodeSamples(recording.Samples, recording.SampleRate))
        if (const auto *r = std::get_if<cw::ToneReport>(&e); r && r->Time > start) {
            reported.push_back(r->SnrDb);
            EXPECT_NEAR(r->SnrDb, c.Plan.SnrDb, 2.5) << "at " << r->Time << " s of " << stop;
        }
    ASSERT_GT(reported.size(), 10u);
    EXPECT_NEAR(reported.back(), c.Plan.SnrDb, 2) << "the last readout";
}

INSTANTIATE_TEST_SUITE_P(Recordings, CutSnr,
                         testing::Values(CutCase{"snr_cut_a_third_in", {.ToneHz = 1300, .SnrDb = -6, .Seed = 40}, 0.3},
                                         CutCase{"snr_cut_a_third_in_again", {.ToneHz = 800, .SnrDb = -6, .Seed = 42}, 0.3},
                                         CutCase{"snr_cut_past_the_middle", {.ToneHz = 1400, .SnrDb = -6, .Seed = 41}, 0.6},
                                         CutCase{"snr_cut_near_the_end", {.ToneHz = 800, .SnrDb = -6, .Seed = 42}, 0.9}),
                         [](const testing::TestParamInfo<CutCase> &info) { return std::string(info.param.Name); });

class CutFrame : public testing::TestWithParam<CutCase> {};

// A frame whose closing call the sound stopped before once ended a cell after its first R,
// and its SNR and weakest stretch came from that cell's local fit: at +20 dB, 11.6 dB. The
// group the sound stopped in read short, "144" as "14", and groups near the end read wrong.
TEST_P(CutFrame, SpansTheCellsItWasReadFrom)
{
    const CutCase &c = GetParam();
    cw::TestRecording recording = cw::GenerateTestRecording(c.Plan);
    const double start = recording.FrameStarts[0], end = recording.FrameEnds[0];
    const double stop = start + c.Kept * (end - start);
    recording.Samples.resize(static_cast<std::size_t>(stop * recording.SampleRate));
    const std::vector<cw::Event> events = cw::DecodeSamples(recording.Samples, recording.SampleRate);
    ExpectNothingInvented(recording, events);
    std::vector<cw::Transmission> frames;
    for (const cw::Event &e : events)
        if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame)
            frames.push_back(*t);
    ASSERT_EQ(frames.size(), 1u);
    const cw::Transmission &t = frames[0];
    EXPECT_FALSE(t.Text.ends_with(" RS30")) << t.Text;
    double lastShown = t.Start;
    for (const cw::Character &ch : t.Characters)
        if (ch.Shown != '?')
            lastShown = std::max(lastShown, ch.End);
    EXPECT_GT(lastShown, start + 0.4 * (stop - start)) << t.Text;
    EXPECT_GE(t.End, lastShown - 0.1);
    EXPECT_LE(t.End, stop);
    EXPECT_NEAR(t.SnrDb, c.Plan.SnrDb, 1.5);
    EXPECT_NEAR(t.WeakestSnrDb, c.Plan.SnrDb, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Recordings, CutFrame,
                         testing::Values(CutCase{"end6_strong_cut_before_the_middle", {.ToneHz = 1000, .SnrDb = 20, .Seed = 1}, 0.45},
                                         CutCase{"end6_strong_cut_near_the_end", {.ToneHz = 800, .SnrDb = 20, .Seed = 42}, 0.8},
                                         CutCase{"end6_weak_cut_in_the_middle", {.ToneHz = 1000, .SnrDb = -6, .Seed = 2}, 0.5},
                                         // "216" read "217" 1.4 s before the end, and "153" read
                                         // "154" before a closing R read whole.
                                         CutCase{"end6_misread_before_the_end", {.ToneHz = 900, .SnrDb = 20, .Seed = 502}, 0.65},
                                         CutCase{"end6_cut_after_the_closing_r", {.ToneHz = 800, .SnrDb = 20, .Seed = 501}, 0.95}),
                         [](const testing::TestParamInfo<CutCase> &info) { return std::string(info.param.Name); });

/// A beacon with a neighbour keyed 150 Hz above it at its level, and the SNR its readouts
/// should give: a neighbour keyed in 4 ms clicks into the beacon's channel as noise at +20 dB.
struct ReadoutCase {
    const char *Name;
    cw::TestRecordingPlan Plan;
    double SnrDb = 0;
};

void PrintTo(const ReadoutCase &c, std::ostream *out)
{
    *out << c.Name;
}

class NeighbourReadouts : public testing::TestWithParam<ReadoutCase> {};

/// The readouts inside the frames, of a recording or, fed in 50 ms blocks, live.
std::vector<cw::ToneReport> FrameReadouts(const cw::TestRecording &recording, bool live)
{
    std::vector<cw::Event> events;
    if (live) {
        cw::Decoder decoder(recording.SampleRate, {.Provisional = true});
        const auto block = static_cast<std::size_t>(recording.SampleRate / 20);
        for (std::size_t at = 0; at < recording.Samples.size(); at += block) {
            decoder.Feed(recording.Samples.data() + at, std::min(block, recording.Samples.size() - at));
            for (cw::Event &e : decoder.TakeEvents())
                events.push_back(std::move(e));
        }
    } else {
        events = cw::DecodeSamples(recording.Samples, recording.SampleRate);
    }
    std::vector<cw::ToneReport> inside;
    for (const cw::Event &e : events)
        if (const auto *t = std::get_if<cw::ToneReport>(&e))
            for (std::size_t f = 0; f < recording.FrameStarts.size(); ++f)
                if (t->Time > recording.FrameStarts[f] && t->Time < recording.FrameEnds[f])
                    inside.push_back(*t);
    return inside;
}

// The frames are read from the beacon's tone; the readouts once came from the stronger of
// the two, which is as often the neighbour.
TEST_P(NeighbourReadouts, NameTheBeaconsTone)
{
    const ReadoutCase &c = GetParam();
    const cw::TestRecording recording = cw::GenerateTestRecording(c.Plan);
    for (const bool live : {false, true}) {
        const std::vector<cw::ToneReport> readouts = FrameReadouts(recording, live);
        ASSERT_GE(readouts.size(), 10u) << live;
        std::vector<double> snr;
        for (const cw::ToneReport &t : readouts) {
            EXPECT_NEAR(t.FrequencyHz, c.Plan.ToneHz, 8) << "at " << t.Time << " s, live " << live;
            snr.push_back(t.SnrDb);
        }
        std::sort(snr.begin(), snr.end());
        EXPECT_NEAR(snr[snr.size() / 2], c.SnrDb, 1.5) << live;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, NeighbourReadouts,
    testing::Values(ReadoutCase{"readout_neighbour_0_db", {.ToneHz = 1000, .SnrDb = 0, .NeighbourOffsetHz = 150, .Seed = 3}, 0},
                    ReadoutCase{"readout_neighbour_10_db", {.ToneHz = 1000, .SnrDb = 10, .NeighbourOffsetHz = 150, .Seed = 5}, 10},
                    ReadoutCase{"readout_neighbour_20_db", {.ToneHz = 1000, .SnrDb = 20, .NeighbourOffsetHz = 150, .Seed = 16}, 17}),
    [](const testing::TestParamInfo<ReadoutCase> &info) { return std::string(info.param.Name); });

TEST(Decoder, RateOutsideTheRangeIsSaid)
{
    cw::Decoder decoder(4000);
    const std::vector<float> silence(4000, 0.0f);
    decoder.Feed(silence.data(), silence.size());
    decoder.Finish();
    const std::vector<cw::Event> events = decoder.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cw::Unreadable>(events[0]));
    EXPECT_FALSE(cw::Decoder::RateSupported(192001));
    EXPECT_TRUE(cw::Decoder::RateSupported(22050));
}

TEST(Dsp, FftIsTheDiscreteFourierTransform)
{
    for (const std::size_t size : {1u, 2u, 4u, 8u, 64u, 1024u}) {
        std::vector<std::complex<float>> x(size);
        for (std::size_t t = 0; t < size; ++t)
            x[t] = {std::sin(0.7f * static_cast<float>(t)) + 0.1f * static_cast<float>(t % 3), std::cos(1.3f * static_cast<float>(t * t % 17))};
        std::vector<std::complex<float>> y = x;
        cw::dsp::Fft(size).Transform(y.data());
        for (std::size_t k = 0; k < size; ++k) {
            std::complex<double> sum = 0;
            for (std::size_t t = 0; t < size; ++t)
                sum += std::complex<double>(x[t]) * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * t % size) / static_cast<double>(size));
            EXPECT_LT(std::abs(sum - std::complex<double>(y[k])), 1e-4 * static_cast<double>(size)) << size << " bin " << k;
        }
    }
}

TEST(Dsp, FftOfABandGivesTheWholeTransformsBinsBitForBit)
{
    struct Band {
        std::size_t Size, From, To;
    };
    // Narrow and wide, aligned to fours or not, and wrapping round the smaller passes.
    for (const Band band : {Band{4, 1, 2}, Band{64, 0, 64}, Band{64, 5, 6}, Band{256, 30, 71}, Band{1024, 1, 1023},
                            Band{4096, 1091, 1400}, Band{4096, 2047, 2050}, Band{8192, 500, 4371}, Band{8192, 6, 4099}}) {
        std::vector<std::complex<float>> x(band.Size);
        for (std::size_t t = 0; t < band.Size; ++t)
            x[t] = {std::sin(0.37f * static_cast<float>(t)) + 0.01f * static_cast<float>(t % 5), t % 3 ? 0.0f : 0.5f};
        std::vector<std::complex<float>> whole = x, part = x;
        const cw::dsp::Fft fft(band.Size);
        fft.Transform(whole.data());
        fft.Transform(part.data(), band.From, band.To);
        for (std::size_t k = band.From; k < band.To; ++k) {
            EXPECT_EQ(std::memcmp(&whole[k], &part[k], sizeof whole[k]), 0) << band.Size << " bin " << k;
        }
    }
}

/// A tone's level after resampling to 8 kHz, in dB against its level before.
double ResampledLevel(double rate, double hz)
{
    cw::dsp::Resampler resampler(rate, 8000, 3600);
    std::vector<float> in(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += 1000)
        resampler.Process(in.data() + at, std::min<std::size_t>(1000, in.size() - at), out);
    double power = 0;
    for (std::size_t i = 1000; i < out.size(); ++i)
        power += out[i] * out[i];
    return 10 * std::log10(std::max(1e-30, power / static_cast<double>(out.size() - 1000) / 0.5));
}

TEST(Dsp, ResamplerKeepsTheBandAndStopsWhatWouldFoldIntoIt)
{
    for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        EXPECT_NEAR(ResampledLevel(rate, 1000), 0, 0.1) << rate;
        EXPECT_NEAR(ResampledLevel(rate, 3400), 0, 0.2) << rate;
        // Above 4400 Hz a tone would fold into the searched band at 8 kHz.
        for (const double hz : {4600.0, 7000.0, 0.45 * rate})
            if (hz < rate / 2 && hz > 4400) {
                EXPECT_LT(ResampledLevel(rate, hz), -50) << rate << " Hz rate, " << hz << " Hz tone";
            }
    }
}

TEST(Dsp, ResamplerGivesTheSameForBlocksOfAnySize)
{
    for (const double rate : {22050.0, 48000.0, 192000.0}) {
        std::vector<float> in(static_cast<std::size_t>(rate / 2));
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) + 0.3 * std::sin(1.9 * static_cast<double>(i)));
        cw::dsp::Resampler whole(rate, 8000, 3600);
        std::vector<float> once;
        whole.Process(in.data(), in.size(), once);
        cw::dsp::Resampler pieces(rate, 8000, 3600);
        std::vector<float> blocks;
        std::size_t at = 0;
        for (std::size_t block = 1; at < in.size(); block = block * 7 % 997 + 1) {
            const std::size_t count = std::min(block, in.size() - at);
            pieces.Process(in.data() + at, count, blocks);
            at += count;
        }
        EXPECT_EQ(blocks, once) << rate;
        EXPECT_NEAR(static_cast<double>(once.size()), 4000, 40) << rate;
    }
}

TEST(Morse, CutNumbers)
{
    EXPECT_EQ(cw::DigitOf('T'), '0');
    EXPECT_EQ(cw::DigitOf('O'), '0');
    EXPECT_EQ(cw::DigitOf('A'), '1');
    EXPECT_EQ(cw::DigitOf('U'), '2');
    EXPECT_EQ(cw::DigitOf('V'), '3');
    EXPECT_EQ(cw::DigitOf('E'), '5');
    EXPECT_EQ(cw::DigitOf('B'), '7');
    EXPECT_EQ(cw::DigitOf('G'), '7');
    EXPECT_EQ(cw::DigitOf('D'), '8');
    EXPECT_EQ(cw::DigitOf('N'), '9');
    EXPECT_EQ(cw::DigitOf('4'), '4');
    EXPECT_EQ(cw::DigitOf('R'), 0);
    EXPECT_EQ(cw::UnitsOf(cw::CodeOf('0')), 19);
}

struct NameCase {
    const char *Path;
    std::optional<cw::RecordingStart> Start;
};

TEST(RecordingName, StartTimes)
{
    const NameCase cases[] = {
        {"satnogs_1234567_2026-12-22T06-40-12.ogg", cw::RecordingStart{2026, 12, 22, 6, 40, 12}},
        {"/data/passes/satnogs_1_2024-02-29T23-59-59.wav", cw::RecordingStart{2024, 2, 29, 23, 59, 59}},
        {"pass 2026-01-02T03:04:05.flac", cw::RecordingStart{2026, 1, 2, 3, 4, 5}},
        {"2026-12-22T06-40-12/recording.ogg", std::nullopt},
        {"satnogs_1_2023-02-29T10-00-00.ogg", std::nullopt},
        {"satnogs_1_2026-12-22T24-00-00.ogg", std::nullopt},
        {"satnogs_1_2026-12-22T06-40-123.ogg", std::nullopt},
        {"recording.wav", std::nullopt},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(cw::StartFromName(c.Path), c.Start) << c.Path;
    EXPECT_EQ(cw::AddSeconds({2026, 12, 31, 23, 59, 30}, 45.9), (cw::RecordingStart{2027, 1, 1, 0, 0, 15}));
    EXPECT_EQ(cw::AddSeconds({2024, 2, 28, 12, 0, 0}, 86400), (cw::RecordingStart{2024, 2, 29, 12, 0, 0}));
}

} // namespace
