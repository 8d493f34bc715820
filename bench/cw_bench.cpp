// SPDX-License-Identifier: GPL-3.0-or-later
// The Morse decoder beside multimon-ng on the same generated recordings.
//   cw_bench point CASE SNR FRAMES SEED DIR   one line of counts for one SNR point
//   cw_bench show CASE SNR FRAMES SEED        each frame as sent beside what was read
//   cw_bench wrong CASE SNR FRAMES SEED DIR   as point without multimon-ng, and each group shown wrong (CW_BENCH_KEEP=1 keeps the recordings)
//   cw_bench speed DIR [one-core]             times on a 10-minute recording, WAV and Vorbis
//   cw_bench noise SEED                       frames and digits from ten minutes of noise alone
//   cw_bench cancel                           how soon a stop ends a decoding under way
//   cw_bench write DIR                        only that recording, left in DIR
//   cw_bench decode FILE                      one recording's frames and the time taken
//   cw_bench snr CASE SNR FRAMES SEED FLOOR   each frame's own SNR and weakest stretch's beside the one sent, and its counts
//   cw_bench live CASE SNR FRAMES SEED [all]  the SNR listening gives (text and readouts) beside the one sent and a recording's
//   cw_bench late CASE SNR FRAMES SEED STEP [RATE [LEAD]] [all]  how soon listening gives each character after its last element, in sound time
#include "audio/soundfile.h"
#include "bench/cw_cases.h"
#include "cw/testsignal.h"

#include <sched.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

/// Counts a frame's groups against the groups sent: a group with any unread mark shows no
/// value, so all its digits are unread; a missing group is unread too.
void CountGroups(const std::vector<std::string> &truth, const std::vector<std::string> &got, long &shown, long &wrong, long &unread)
{
    for (std::size_t g = 1; g + 1 < truth.size(); ++g) {
        const std::string &want = truth[g];
        const std::string have = g < got.size() ? got[g] : std::string(want.size(), '?');
        if (have.find('?') != std::string::npos || have.empty()) {
            unread += static_cast<long>(want.size());
            continue;
        }
        shown += static_cast<long>(have.size());
        for (std::size_t k = 0; k < std::max(have.size(), want.size()); ++k)
            wrong += k >= have.size() || k >= want.size() || have[k] != want[k];
    }
}

int Run(const std::string &command)
{
    const int status = std::system(command.c_str());
    if (status != 0)
        std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
    return status;
}

double Seconds(const std::chrono::steady_clock::time_point &since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Point(const std::string &name, double snr, int frames, std::uint64_t seed, const std::string &dir)
{
    // Drift sweeps once per recording, so each frame of the drift case is a recording.
    const int perRecording = name == "drift" ? 1 : frames;
    long right = 0, multimonRight = 0, shown = 0, wrong = 0, unread = 0, sent = 0;
    for (int first = 0; first < frames; first += perRecording) {
        const cw::TestRecording r = cw::GenerateTestRecording(cw::BenchCase(name, snr, perRecording, seed * 1000 + static_cast<std::uint64_t>(first)));
        const std::string base = dir + "/" + name + "_" + std::to_string(static_cast<int>(snr)) + "_" + std::to_string(seed) + "_" + std::to_string(first);
        if (!cw::WriteWav(base + "-48k.wav", r.Samples, r.SampleRate))
            return 1;
        // Resampled once; both decoders get this same file.
        if (Run("sox -R '" + base + "-48k.wav' -r 22050 '" + base + ".wav'") != 0 ||
            Run("multimon-ng -q -a MORSE_CW -t wav '" + base + ".wav' > '" + base + ".multimon' 2>/dev/null") != 0)
            return 1;
        std::remove((base + "-48k.wav").c_str());
        const audio::RecordingResult ours = audio::DecodeRecording(base + ".wav");
        std::ifstream in(base + ".multimon");
        const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<std::string> theirWords = Words(theirs);
        std::remove((base + ".wav").c_str());
        std::remove((base + ".multimon").c_str());

        std::vector<const cw::Transmission *> decoded;
        for (const cw::Event &e : ours.Events)
            if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame)
                decoded.push_back(t);
        for (std::size_t f = 0; f < r.FrameTexts.size(); ++f) {
            const std::vector<std::string> truth = Words(r.FrameTexts[f]);
            for (std::size_t g = 1; g + 1 < truth.size(); ++g)
                sent += static_cast<long>(truth[g].size());
            // multimon-ng: the frame's 18 words in a row in what it printed.
            for (std::size_t at = 0; at + truth.size() <= theirWords.size(); ++at)
                if (std::equal(truth.begin(), truth.end(), theirWords.begin() + static_cast<std::ptrdiff_t>(at))) {
                    ++multimonRight;
                    break;
                }
            const cw::Transmission *match = nullptr;
            for (const cw::Transmission *t : decoded)
                if (std::abs(t->Start - r.FrameStarts[f]) < 3)
                    match = t;
            if (!match) {
                for (std::size_t g = 1; g + 1 < truth.size(); ++g)
                    unread += static_cast<long>(truth[g].size());
                continue;
            }
            if (match->Text == r.FrameTexts[f])
                ++right;
            CountGroups(truth, Words(match->Text), shown, wrong, unread);
        }
    }
    std::printf("%s,%g,%d,%ld,%ld,%ld,%ld,%ld,%ld\n", name.c_str(), snr, frames, right, multimonRight, shown, wrong, unread, sent);
    return 0;
}

/// As "point" without multimon-ng, and each group shown wrong on a line of its own: the frame,
/// the group's place, what was sent and shown, each digit's posterior, the frame's SNR and its
/// weakest stretch's.
int Wrong(const std::string &name, double snr, int frames, std::uint64_t seed, const std::string &dir)
{
    const int perRecording = name == "drift" ? 1 : frames;
    long right = 0, shown = 0, wrong = 0, unread = 0, sent = 0;
    std::array<std::array<double, 3>, 5> calibration{}; // under 0.9, 0.99, 0.999, 0.9999, above
    for (int first = 0; first < frames; first += perRecording) {
        const std::uint64_t recordingSeed = seed * 1000 + static_cast<std::uint64_t>(first);
        const cw::TestRecording r = cw::GenerateTestRecording(cw::BenchCase(name, snr, perRecording, recordingSeed));
        const std::string base = dir + "/" + name + "_" + std::to_string(static_cast<int>(snr)) + "_" + std::to_string(seed) + "_" + std::to_string(first);
        if (!cw::WriteWav(base + "-48k.wav", r.Samples, r.SampleRate) || Run("sox -R '" + base + "-48k.wav' -r 22050 '" + base + ".wav'") != 0)
            return 1;
        std::remove((base + "-48k.wav").c_str());
        const audio::RecordingResult ours = audio::DecodeRecording(base + ".wav");
        // Kept for a closer look (callgrind on "decode") where CW_BENCH_KEEP is set.
        if (!std::getenv("CW_BENCH_KEEP"))
            std::remove((base + ".wav").c_str());
        for (std::size_t f = 0; f < r.FrameTexts.size(); ++f) {
            const std::vector<std::string> truth = Words(r.FrameTexts[f]);
            for (std::size_t g = 1; g + 1 < truth.size(); ++g)
                sent += static_cast<long>(truth[g].size());
            const cw::Transmission *match = nullptr;
            for (const cw::Event &e : ours.Events)
                if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame && std::abs(t->Start - r.FrameStarts[f]) < 3)
                    match = t;
            const std::vector<std::string> got = match ? Words(match->Text) : std::vector<std::string>{};
            right += match && match->Text == r.FrameTexts[f];
            // Each digit heard at its place, shown or not, by its posterior: how many, how many
            // wrong, how many wrong the posteriors expect.
            for (std::size_t g = 1, c = 4; got.size() == truth.size() && g + 1 < got.size(); c += got[g++].size())
                for (std::size_t k = 0; got[g].size() == truth[g].size() && k < got[g].size(); ++k) {
                    const cw::Character &ch = match->Characters[c + k];
                    std::size_t bin = 0;
                    while (bin < 4 && ch.Confidence >= 1 - std::pow(10.0, -1.0 - static_cast<double>(bin)))
                        ++bin;
                    calibration[bin][0] += 1;
                    calibration[bin][1] += ch.Heard != truth[g][k];
                    calibration[bin][2] += 1 - ch.Confidence;
                }
            long wrongHere = 0;
            CountGroups(truth, got, shown, wrongHere, unread);
            wrong += wrongHere;
            if (!wrongHere)
                continue;
            std::printf("frame %s %g seed %llu frame %zu snr %.2f weakest %.2f p %.4f\n  sent %s\n  read %s\n", name.c_str(), snr,
                        static_cast<unsigned long long>(recordingSeed), f, match->SnrDb, match->WeakestSnrDb, match->Confidence,
                        r.FrameTexts[f].c_str(), match->Text.c_str());
            std::size_t c = 4;
            for (std::size_t g = 1; g + 1 < got.size(); ++g) {
                if (g < truth.size() && got[g] != truth[g] && got[g].find('?') == std::string::npos) {
                    std::printf("  wrong group %zu sent %s shown %s at %.1f s:", g, truth[g].c_str(), got[g].c_str(), match->Characters[c].Start);
                    for (std::size_t k = 0; k < got[g].size(); ++k)
                        std::printf(" %c=%.5f", match->Characters[c + k].Shown, match->Characters[c + k].Confidence);
                    // The fading's gain over the group, a tenth of a second apart.
                    std::printf("\n    gain dB:");
                    for (double t = match->Characters[c].Start; t < match->Characters[c + got[g].size() - 1].End; t += 0.1)
                        std::printf(" %.1f", r.Beacon.GainDbAt(t));
                    std::printf("\n");
                }
                c += got[g].size();
            }
        }
    }
    std::printf("calibration");
    for (const auto &[count, wrongs, expected] : calibration)
        std::printf(" %.0f/%.0f/%.4f", wrongs, count, expected);
    std::printf("\n%s,%g,%d,%ld,%ld,%ld,%ld,%ld\n", name.c_str(), snr, frames, right, shown, wrong, unread, sent);
    return 0;
}

/// Each frame as sent beside what was read, for looking into a point.
int Show(const std::string &name, double snr, int frames, std::uint64_t seed)
{
    const int perRecording = name == "drift" ? 1 : frames;
    for (int first = 0; first < frames; first += perRecording) {
        const cw::TestRecording r = cw::GenerateTestRecording(cw::BenchCase(name, snr, perRecording, seed * 1000 + static_cast<std::uint64_t>(first)));
        const std::vector<cw::Event> events = cw::DecodeSamples(r.Samples, r.SampleRate);
        for (std::size_t f = 0; f < r.FrameTexts.size(); ++f)
            std::printf("sent %7.1f %s\n", r.FrameStarts[f], r.FrameTexts[f].c_str());
        for (const cw::Event &e : events)
            if (const auto *t = std::get_if<cw::Transmission>(&e))
                std::printf("%s %7.1f %s (%.4f, %.1f dB, %.1f WPM)\n", t->Frame ? "read" : "text", t->Start, t->Text.c_str(), t->Confidence, t->SnrDb, t->Wpm);
            else if (const auto *u = std::get_if<cw::Unreadable>(&e))
                std::printf("unreadable %7.1f-%7.1f %.1f dB %s\n", u->Start, u->End, u->SnrDb, u->Reason.c_str());
    }
    return 0;
}

/// Each frame's SNR as the decoder gives it beside the one sent (the plan's, and with the
/// fading over the frame's key-down time), its digits shown, wrong and unread, and its weakest
/// stretch's SNR, so that the floors can be weighed from one run; frames are given down to
/// FLOOR, the stretch floor too.
int FrameSnr(const std::string &name, double snr, int frames, std::uint64_t seed, double floor)
{
    const int perRecording = name == "drift" ? 1 : frames;
    cw::DecoderOptions options;
    options.FrameSnrFloorDb = floor;
    options.StretchSnrFloorDb = std::min(options.StretchSnrFloorDb, floor);
    options.StretchFloorBelowDb = std::min(options.StretchFloorBelowDb, floor);
    for (int first = 0; first < frames; first += perRecording) {
        const cw::TestRecording r = cw::GenerateTestRecording(cw::BenchCase(name, snr, perRecording, seed * 1000 + static_cast<std::uint64_t>(first)));
        const std::vector<cw::Event> events = cw::DecodeSamples(r.Samples, r.SampleRate, options);
        for (std::size_t f = 0; f < r.FrameTexts.size(); ++f) {
            // The sent frame's key-down power under fading, over its key-down time.
            double on = 0, gain = 0;
            for (const auto &[a, b] : r.Beacon.KeyDown)
                if (a >= r.FrameStarts[f] - 0.1 && b <= r.FrameEnds[f] + 0.1)
                    for (double t = a; t < b; t += 0.005) {
                        gain += std::pow(10.0, r.Beacon.GainDbAt(t) / 10);
                        on += 1;
                    }
            const double faded = snr + 10 * std::log10(on > 0 ? gain / on : 1.0);
            const cw::Transmission *match = nullptr;
            for (const cw::Event &e : events)
                if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame && std::abs(t->Start - r.FrameStarts[f]) < 3)
                    match = t;
            const std::vector<std::string> truth = Words(r.FrameTexts[f]);
            long shown = 0, wrong = 0, unread = 0;
            CountGroups(truth, match ? Words(match->Text) : std::vector<std::string>{}, shown, wrong, unread);
            std::printf("%s,%g,%llu,%zu,%.2f,%s,%d,%ld,%ld,%ld,%s\n", name.c_str(), snr, static_cast<unsigned long long>(seed * 1000 + first), f,
                        faded, match ? std::to_string(match->SnrDb).c_str() : "nan", match && match->Text == r.FrameTexts[f], shown,
                        wrong, unread, match ? std::to_string(match->WeakestSnrDb).c_str() : "nan");
        }
    }
    return 0;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// The SNR as listening gives it, fed in 50 ms blocks as a sound card feeds it: the live
/// text's and the tone readouts' medians, those whose look began inside a frame's keying apart
/// from those whose look held a pause, beside the recording's readouts and frames for the same
/// sound; `all` prints each figure too.
int LiveSnr(const std::string &name, double snr, int frames, std::uint64_t seed, bool all)
{
    const cw::TestRecording r = cw::GenerateTestRecording(cw::BenchCase(name, snr, frames, seed));
    cw::DecoderOptions options;
    options.Provisional = true;
    const double look = options.LiveSeconds;
    auto inside = [&](double from) {
        for (std::size_t f = 0; f < r.FrameStarts.size(); ++f)
            if (from > r.FrameStarts[f] && from + look < r.FrameEnds[f])
                return true;
        return false;
    };
    // The SNR sent over the key-down time from a to b, with the fading there.
    auto faded = [&](double a, double b) {
        double on = 0, gain = 0;
        for (const auto &[k0, k1] : r.Beacon.KeyDown)
            for (double t = std::max(a, k0); t < std::min(b, k1); t += 0.005) {
                gain += std::pow(10.0, r.Beacon.GainDbAt(t) / 10);
                on += 1;
            }
        return snr + 10 * std::log10(on > 0 ? gain / on : 1.0);
    };
    cw::Decoder decoder(r.SampleRate, options);
    const auto block = static_cast<std::size_t>(r.SampleRate / 20);
    std::vector<double> textIn, textPause, toneIn, tonePause, liveFrames;
    for (std::size_t at = 0; at < r.Samples.size(); at += block) {
        decoder.Feed(r.Samples.data() + at, std::min(block, r.Samples.size() - at));
        const double from = decoder.Position() - look;
        for (const cw::Event &e : decoder.TakeEvents()) {
            if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Provisional) {
                (inside(from) ? textIn : textPause).push_back(t->SnrDb);
                if (all)
                    std::printf("text %7.1f %s %.2f\n", decoder.Position(), inside(from) ? "in" : "pause", t->SnrDb);
            } else if (t && t->Frame) {
                liveFrames.push_back(t->SnrDb);
            } else if (const auto *tone = std::get_if<cw::ToneReport>(&e)) {
                (inside(from) ? toneIn : tonePause).push_back(tone->SnrDb);
                if (all)
                    std::printf("tone %7.1f %s %.2f %.2f %.2f\n", tone->Time, inside(from) ? "in" : "pause", tone->SnrDb,
                                faded(tone->Time - 6, decoder.Position()), faded(tone->Time - 6, tone->Time + 6));
            }
        }
    }
    std::vector<double> fileTones, fileFrames;
    for (const cw::Event &e : cw::DecodeSamples(r.Samples, r.SampleRate))
        if (const auto *t = std::get_if<cw::Transmission>(&e); t && t->Frame)
            fileFrames.push_back(t->SnrDb);
        else if (const auto *tone = std::get_if<cw::ToneReport>(&e))
            for (std::size_t f = 0; f < r.FrameStarts.size(); ++f)
                if (tone->Time > r.FrameStarts[f] && tone->Time < r.FrameEnds[f]) {
                    fileTones.push_back(tone->SnrDb);
                    if (all)
                        std::printf("file %7.1f %.2f\n", tone->Time, tone->SnrDb);
                }
    std::printf("case,sent,text_in(n),text_pause(n),tone_in(n),tone_pause(n),file_tone(n),file_frame(n),live_frame(n)\n");
    auto put = [](const std::vector<double> &v) { std::printf(",%.2f(%zu)", Median(v), v.size()); };
    std::printf("%s,%g", name.c_str(), snr);
    for (const auto *v : {&textIn, &textPause, &toneIn, &tonePause, &fileTones, &fileFrames, &liveFrames})
        put(*v);
    std::printf("\n");
    return 0;
}

/// Which tone the readouts name, of a recording and live (50 ms blocks): how many lie within
/// 20 Hz of the beacon's tone, how many nearer the neighbour's, and the beacon's readouts'
/// median SNR, those inside frames apart.
int Readouts(const std::string &name, double snr, int frames, std::uint64_t seed)
{
    cw::TestRecordingPlan plan = cw::BenchCase(name, snr, frames, seed);
    const cw::TestRecording r = cw::GenerateTestRecording(plan);
    auto inFrame = [&](double t) {
        for (std::size_t f = 0; f < r.FrameStarts.size(); ++f)
            if (t > r.FrameStarts[f] && t < r.FrameEnds[f])
                return true;
        return false;
    };
    auto count = [&](const char *path, const std::vector<cw::Event> &events) {
        long beacon = 0, neighbour = 0, other = 0;
        std::vector<double> snrs;
        for (const cw::Event &e : events)
            if (const auto *t = std::get_if<cw::ToneReport>(&e); t && inFrame(t->Time)) {
                const double away = t->FrequencyHz - r.Beacon.ToneHzAt(t->Time);
                if (std::abs(away) < 20) {
                    ++beacon;
                    snrs.push_back(t->SnrDb);
                } else if (plan.NeighbourOffsetHz != 0 && std::abs(away - plan.NeighbourOffsetHz) < 20) {
                    ++neighbour;
                } else {
                    ++other;
                }
            }
        std::printf("%s,%g,%llu,%s,%ld,%ld,%ld,%.2f\n", name.c_str(), snr, static_cast<unsigned long long>(seed), path, beacon, neighbour,
                    other, Median(snrs));
    };
    count("file", cw::DecodeSamples(r.Samples, r.SampleRate));
    cw::DecoderOptions options;
    options.Provisional = true;
    cw::Decoder decoder(r.SampleRate, options);
    std::vector<cw::Event> live;
    const auto block = static_cast<std::size_t>(r.SampleRate / 20);
    for (std::size_t at = 0; at < r.Samples.size(); at += block) {
        decoder.Feed(r.Samples.data() + at, std::min(block, r.Samples.size() - at));
        for (cw::Event &e : decoder.TakeEvents())
            live.push_back(std::move(e));
    }
    decoder.Finish();
    for (cw::Event &e : decoder.TakeEvents())
        live.push_back(std::move(e));
    count("live", live);
    return 0;
}

/// How soon each character comes out live, fed in 50 ms blocks with a look every `step`
/// seconds: the sound heard by then less the end of the character's last element as keyed,
/// each live character matched to the keyed one it overlaps, those of the first 5 s left
/// out of the figures; wrong and unmatched ones counted, and the processor time of the run.
int LiveLate(const std::string &name, double snr, int frames, std::uint64_t seed, double step, double rate, double lead, bool all)
{
    cw::TestRecordingPlan plan = cw::BenchCase(name, snr, frames, seed);
    if (rate > 0)
        plan.SampleRate = rate;
    if (lead > 0)
        plan.LeadSeconds = lead;
    const cw::TestRecording r = cw::GenerateTestRecording(plan);
    struct Keyed {
        double Start, End;
        char Letter;
    };
    std::vector<Keyed> keyed;
    std::string letters;
    for (const std::string &text : r.FrameTexts)
        for (const char c : text)
            if (c != ' ')
                letters += c;
    const double dit = 1.2 / 20;
    const auto &down = r.Beacon.KeyDown;
    for (std::size_t k = 0, first = 0; k < down.size(); ++k)
        if (k + 1 == down.size() || down[k + 1].first - down[k].second > 2 * dit) {
            keyed.push_back({down[first].first, down[k].second, keyed.size() < letters.size() ? letters[keyed.size()] : '?'});
            first = k + 1;
        }
    cw::DecoderOptions options;
    options.Provisional = true;
    options.LiveStepSeconds = step;
    cw::Decoder decoder(r.SampleRate, options);
    const auto block = static_cast<std::size_t>(r.SampleRate / 20);
    constexpr double Settle = 5;
    std::vector<double> delays; // of characters ending after Settle
    std::vector<int> given(keyed.size(), 0);
    long wrong = 0, unmatched = 0, late = 0;
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    for (std::size_t at = 0; at < r.Samples.size(); at += block) {
        decoder.Feed(r.Samples.data() + at, std::min(block, r.Samples.size() - at));
        for (const cw::Event &e : decoder.TakeEvents()) {
            const auto *t = std::get_if<cw::Transmission>(&e);
            if (!t || !t->Provisional)
                continue;
            for (const cw::Character &c : t->Characters) {
                const double middle = (c.Start + c.End) / 2;
                const auto match = std::find_if(keyed.begin(), keyed.end(), [&](const Keyed &k) { return middle > k.Start && middle < k.End; });
                if (match == keyed.end()) {
                    ++unmatched;
                    if (all)
                        std::printf("unmatched %.2f %.2f %c at %.2f\n", c.Start, c.End, c.Heard, decoder.Position());
                    continue;
                }
                ++given[static_cast<std::size_t>(match - keyed.begin())];
                const double delay = decoder.Position() - match->End;
                wrong += c.Heard != match->Letter;
                // The first seconds of sound set the tone and the speed.
                if (match->End > Settle) {
                    delays.push_back(delay);
                    late += delay > 0.5;
                }
                if (all || delay > 0.5 || c.Heard != match->Letter)
                    std::printf("char %c%s end %.3f (read %.3f) given %.3f delay %.3f\n", c.Heard, c.Heard != match->Letter ? " WRONG" : "",
                                match->End, c.End, decoder.Position(), delay);
            }
        }
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + 1e-9 * static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec);
    const long twice = std::count_if(given.begin(), given.end(), [](int g) { return g > 1; });
    const long missing = std::count(given.begin(), given.end(), 0);
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) { return sorted.empty() ? std::nan("") : sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))]; };
    std::printf("case,snr,seed,keyed,given_after_5s,missing,twice,wrong,unmatched,median_s,p95_s,worst_s,over_0.5,cpu_s,sound_s\n");
    std::printf("%s,%g,%llu,%zu,%zu,%ld,%ld,%ld,%ld,%.3f,%.3f,%.3f,%ld,%.2f,%.1f\n", name.c_str(), snr, static_cast<unsigned long long>(seed),
                keyed.size(), delays.size(), missing, twice, wrong, unmatched, Median(delays), at(0.95), at(1.0), late, cpu,
                static_cast<double>(r.Samples.size()) / r.SampleRate);
    return 0;
}

/// The 10-minute recording of the speed figures, as WAV and as OGG Vorbis; its length.
double WriteTenMinutes(const std::string &wav, const std::string &ogg)
{
    cw::TestRecordingPlan s;
    s.SampleRate = 48000;
    s.SnrDb = -3;
    s.Frames = 10;
    s.PauseSeconds = 3.37;
    s.TrailSeconds = 600 - (1.5 + 10 * 57.2);
    s.Seed = 99;
    const cw::TestRecording r = cw::GenerateTestRecording(s);
    if (!cw::WriteWav(wav, r.Samples, r.SampleRate))
        return 0;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *out = sf_open(ogg.c_str(), SFM_WRITE, &info);
    if (!out)
        return 0;
    for (std::size_t at = 0; at < r.Samples.size(); at += 4096)
        sf_writef_float(out, r.Samples.data() + at, static_cast<sf_count_t>(std::min<std::size_t>(4096, r.Samples.size() - at)));
    sf_close(out);
    return static_cast<double>(r.Samples.size()) / r.SampleRate;
}

/// The fastest of a run's times and the median of the ratios of two of them round by round.
struct Timings {
    std::vector<std::vector<double>> Rounds; // one row a round, one column a measure
    std::vector<std::vector<double>> Processor; // the same as this process's processor time

    double Best(std::size_t measure, bool processor = false) const
    {
        double fastest = 1e300;
        for (const std::vector<double> &round : processor ? Processor : Rounds)
            fastest = std::min(fastest, round[measure]);
        return fastest;
    }
    double MedianRatio(std::size_t measure, std::size_t floor) const
    {
        std::vector<double> ratios;
        for (const std::vector<double> &round : Rounds)
            ratios.push_back(round[measure] / round[floor]);
        std::sort(ratios.begin(), ratios.end());
        return ratios[ratios.size() / 2];
    }
};

/// printf, each line of it after `prefix`.
__attribute__((format(printf, 2, 3))) void Say(const std::string &prefix, const char *format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        std::printf("%s%s\n", prefix.c_str(), line.c_str());
}

/// Keeps this process and what it starts on one processor, the one it is on now: the
/// decoder's analyses then share it with the reading, as on a machine of one core.
bool OnOneCore()
{
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

/// Times on a 10-minute recording beside their floors: every measure once a round, in turn,
/// so that each ratio's two sides see the machine alike however its load changes; the
/// fastest of each over the rounds, and the median of the ratios taken round by round. On
/// one core, each name starts with "one_core_".
int Speed(const std::string &dir, bool oneCore)
{
    if (oneCore && !OnOneCore()) {
        std::fprintf(stderr, "cannot keep to one processor\n");
        return 1;
    }
    const std::string p = oneCore ? "one_core_" : "";
    const std::string wav = dir + "/ten-minutes.wav";
    const std::string ogg = dir + "/ten-minutes.ogg";
    const double length = WriteTenMinutes(wav, ogg);
    if (!(length > 0))
        return 1;
    std::size_t frames = 0, oggFrames = 0;
    auto readOnly = [](const std::string &path) {
        std::string error;
        auto file = audio::SoundFile::Open(path, error);
        std::vector<float> block(8192);
        while (file && file->Read(block.data(), block.size(), error) > 0) {
        }
    };
    enum { OursWav, MultimonWav, SndfileWav, SndfileOgg, OursOgg, Measures };
    const std::array<std::function<void()>, Measures> work = {
        [&] { frames = cw::TransmissionLines(audio::DecodeRecording(wav).Events, true).size(); },
        [&] { Run("multimon-ng -q -a MORSE_CW -t wav '" + wav + "' > /dev/null 2>&1"); },
        [&] { readOnly(wav); },
        [&] { readOnly(ogg); },
        [&] { oggFrames = cw::TransmissionLines(audio::DecodeRecording(ogg).Events, true).size(); },
    };
    Timings t;
    constexpr int Rounds = 5;
    for (int round = 0; round < Rounds; ++round) {
        t.Rounds.emplace_back();
        t.Processor.emplace_back();
        for (const std::function<void()> &measure : work) {
            const std::clock_t used = std::clock();
            const auto start = std::chrono::steady_clock::now();
            measure();
            t.Rounds.back().push_back(Seconds(start));
            t.Processor.back().push_back(static_cast<double>(std::clock() - used) / CLOCKS_PER_SEC);
        }
    }
    Say(p, "length_s,%.1f\nframes_found_wav,%zu\nframes_found_ogg,%zu\nrounds,%d\n", length, frames, oggFrames, Rounds);
    Say(p, "ours_wav_s,%.3f\nmultimon_wav_s,%.3f\nlibsndfile_wav_s,%.3f\n", t.Best(OursWav), t.Best(MultimonWav), t.Best(SndfileWav));
    Say(p, "libsndfile_ogg_s,%.3f\nours_ogg_s,%.3f\n", t.Best(SndfileOgg), t.Best(OursOgg));
    // Processor time, all threads, which another process's load changes far less than the
    // time on the clock: the WAV's as if on one core.
    Say(p, "ours_wav_processor_s,%.3f\ntimes_real_time_wav_processor,%.0f\nlibsndfile_ogg_processor_s,%.3f\nours_ogg_processor_s,%.3f\n",
                t.Best(OursWav, true), length / t.Best(OursWav, true), t.Best(SndfileOgg, true), t.Best(OursOgg, true));
    // Each figure beside its goal; the floor is libsndfile's own reading of the same file.
    Say(p, "times_real_time_wav,%.0f\ntimes_real_time_wav_goal,600\nratio_to_multimon,%.2f\nratio_to_multimon_median,%.2f\n",
                length / t.Best(OursWav), t.Best(OursWav) / t.Best(MultimonWav), t.MedianRatio(OursWav, MultimonWav));
    Say(p, "ogg_ratio_to_libsndfile,%.2f\nogg_ratio_to_libsndfile_median,%.2f\nogg_ratio_to_libsndfile_goal,1.5\n",
                t.Best(OursOgg) / t.Best(SndfileOgg), t.MedianRatio(OursOgg, SndfileOgg));
    std::remove(wav.c_str());
    std::remove(ogg.c_str());
    return 0;
}

/// Ten minutes of noise alone, one recording a seed: frames given and digits shown in text.
int Noise(std::uint64_t seed)
{
    cw::TestRecordingPlan s;
    s.SampleRate = 48000;
    s.Frames = 0;
    s.NoiseSeconds = 600;
    s.Seed = seed;
    const cw::TestRecording r = cw::GenerateTestRecording(s);
    const std::vector<cw::Event> events = cw::DecodeSamples(r.Samples, r.SampleRate);
    long digits = 0;
    for (const std::string &line : cw::TransmissionLines(events))
        for (const char c : line)
            digits += c >= '0' && c <= '9';
    std::printf("noise,%llu,%zu,%ld\n", static_cast<unsigned long long>(seed), cw::TransmissionLines(events, true).size(), digits);
    return 0;
}

/// A stop asked at moments spread over a long decoding, as Cancel is: the time until the
/// decoding thread has returned, worst and median, beside the 0.2 s goal. Every other trial
/// runs the whole-window analyses aside, as a coded file's decoding does.
int Cancel()
{
    cw::TestRecordingPlan plan;
    plan.SampleRate = 48000;
    plan.SnrDb = -3;
    plan.Frames = 10;
    plan.Seed = 7;
    const cw::TestRecording r = cw::GenerateTestRecording(plan);
    std::vector<double> waits;
    double worstAside = 0;
    for (int trial = 0; trial < 24; ++trial) {
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            cw::Decoder decoder(r.SampleRate);
            decoder.StopWhen(stop);
            if (trial % 2 == 1)
                decoder.AnalyseAside(audio::OnThreads(), audio::AnalysesAside);
            for (std::size_t at = 0; at < r.Samples.size() && !stop; at += 4800)
                decoder.Feed(r.Samples.data() + at, std::min<std::size_t>(4800, r.Samples.size() - at));
            decoder.Finish();
            done = true;
        });
        // Moments up to 1.7 s in, a prime step apart, so that they fall in every kind of work.
        std::this_thread::sleep_for(std::chrono::microseconds(50000 + 71003 * trial));
        const auto asked = std::chrono::steady_clock::now();
        stop = true;
        worker.join();
        if (done) {
            waits.push_back(Seconds(asked));
            if (trial % 2 == 1)
                worstAside = std::max(worstAside, waits.back());
        }
    }
    std::sort(waits.begin(), waits.end());
    const double worst = waits.back();
    std::printf("cancel_trials,%zu\ncancel_worst_s,%.4f\ncancel_median_s,%.4f\ncancel_worst_aside_s,%.4f\ncancel_goal_s,0.2\n"
                "cancel_worst_to_goal,%.3f\n",
                waits.size(), worst, waits[waits.size() / 2], worstAside, worst / 0.2);
    return 0;
}

int DecodeOne(const std::string &path)
{
    const auto start = std::chrono::steady_clock::now();
    const audio::RecordingResult result = audio::DecodeRecording(path);
    const double taken = Seconds(start);
    for (const std::string &line : cw::TransmissionLines(result.Events, true))
        std::printf("%s\n", line.c_str());
    std::printf("%.1f s of sound in %.3f s (%.0f times real time)%s%s\n", result.Seconds, taken, result.Seconds / taken,
                result.Error.empty() ? "" : ": ", result.Error.c_str());
    return result.Error.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 6 && args[0] == "point")
        return Point(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()), std::strtoull(args[4].c_str(), nullptr, 10), args[5]);
    if (args.size() == 6 && args[0] == "wrong")
        return Wrong(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()), std::strtoull(args[4].c_str(), nullptr, 10), args[5]);
    if (args.size() == 5 && args[0] == "show")
        return Show(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()), std::strtoull(args[4].c_str(), nullptr, 10));
    if ((args.size() == 2 || (args.size() == 3 && args[2] == "one-core")) && args[0] == "speed")
        return Speed(args[1], args.size() == 3);
    if (args.size() == 2 && args[0] == "noise")
        return Noise(std::strtoull(args[1].c_str(), nullptr, 10));
    if (args.size() == 1 && args[0] == "cancel")
        return Cancel();
    if (args.size() == 2 && args[0] == "write")
        return WriteTenMinutes(args[1] + "/ten-minutes.wav", args[1] + "/ten-minutes.ogg") > 0 ? 0 : 1;
    if (args.size() == 6 && args[0] == "snr")
        return FrameSnr(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()), std::strtoull(args[4].c_str(), nullptr, 10),
                        std::atof(args[5].c_str()));
    if ((args.size() == 5 || (args.size() == 6 && args[5] == "all")) && args[0] == "live")
        return LiveSnr(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()), std::strtoull(args[4].c_str(), nullptr, 10), args.size() == 6);
    if (args.size() >= 6 && args.size() <= 9 && args[0] == "late") {
        const bool all = args.back() == "all";
        const std::size_t given = args.size() - (all ? 1 : 0);
        const double rate = given > 6 ? std::atof(args[6].c_str()) : 0;
        const double lead = given > 7 ? std::atof(args[7].c_str()) : 0;
        return LiveLate(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()), std::strtoull(args[4].c_str(), nullptr, 10),
                        std::atof(args[5].c_str()), rate, lead, all);
    }
    if (args.size() == 5 && args[0] == "readouts")
        return Readouts(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()), std::strtoull(args[4].c_str(), nullptr, 10));
    if (args.size() == 2 && args[0] == "decode")
        return DecodeOne(args[1]);
    std::fprintf(stderr, "usage: cw_bench point CASE SNR FRAMES SEED DIR | cw_bench show CASE SNR FRAMES SEED | cw_bench speed DIR [one-core] | cw_bench cancel | cw_bench write DIR | cw_bench decode FILE | cw_bench noise SEED | cw_bench snr CASE SNR FRAMES SEED FLOOR | cw_bench live CASE SNR FRAMES SEED [all] | cw_bench readouts CASE SNR FRAMES SEED | cw_bench late CASE SNR FRAMES SEED STEP [RATE [LEAD]] [all]\n");
    return 2;
}
