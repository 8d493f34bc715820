// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/decoder.h"

#include "cw/baseband.h"
#include "cw/dsp.h"
#include "cw/frames.h"
#include "cw/spectrum.h"
#include "cw/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace cw {

using namespace detail;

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
    double GoesOnUntil = -1;  // live: a frame's length after the last RS30 heard
    double FramesDueAt = -1;  // seconds of sound at which to look for frames, if set
    double PauseLooked = -1;  // LiveUntil when a pause was last looked at
    double LastLiveTone = -1e300;
    std::size_t SoundFrom = 0; // sample (at Rate) where the sound began, after digital silence
    std::size_t ZeroRun = 0;   // exact zeros at the end of the sound so far
    std::uint64_t Dither = 0x9e3779b97f4a7c15ULL; // xorshift state, the same every run
    double Power = 0;          // the sound's mean power over about a second
    double NextBeside = 0;    // seconds of sound at which to look beside a neighbour again
    double ClosingSeen = -1;  // end of the last closing word heard beside a neighbour
    double BeaconHz = 0;      // the tone that last keyed RS30, 0 for none yet
    double FrameHz = 0;       // the tone the last window's frames were read from, 0 for none yet
    double LiveToneHz = 0;    // live: the beacon's tone when last reported or heard keying RS30
    double LiveToneAt = 0;    // ... and the moment
    HeardNoise Noise;         // the key up heard in live looks at a keyed tone
    StopCheck Stop;
    bool Stopped = false;
    /// A window's analysis under way elsewhere, with its own copy of the window.
    struct Aside {
        std::vector<float> Window;
        std::vector<float> Rows; // its power rows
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
    /// The buffer's power rows.
    std::vector<float> WindowRows();
    /// Gives out what an analysis of n samples from origin seconds on found.
    void Give(WindowFinding &found, double origin, std::size_t n, bool last);
    /// Starts the analysis of the buffer's window through Run, once fewer than MostAside are under way.
    void AnalyseAside(bool last);
    /// Gives out up to `most` of the oldest analyses under way, in order: those done, or
    /// waiting for them when `wait`.
    void GiveAsides(bool wait, std::size_t most = SIZE_MAX);
    void Live();
    /// The newest of the look's readouts within the characters from..to, about once a second,
    /// unless it stands on the neighbour.
    void GiveLiveReadout(const TrackResult &track, double from, double to);
    /// Beside a neighbour the strongest path jumps between the two: each tone read with the
    /// other masked, so that a closing word on either brings the look for frames, and the
    /// tone that keys the beacon's word is the one the live text follows.
    void WatchBeside(const Spectrogram &s, const Stretch &look, double margin);
    /// The bins the live text's tone is looked for in: beside a neighbour, the beacon's alone;
    /// `beside` tells that a neighbour plainly keys there. Once the beacon's tone is known,
    /// only those a pass's drift away from it, from a look starting at `origin`.
    std::vector<std::uint8_t> LiveMask(const Spectrogram &s, double origin, bool &beside) const;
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
    const std::vector<double> hz = FollowTone(s, LiveMask(s, origin, beside), quality, Stop);
    const double end = origin + static_cast<double>(length) / Rate;
    const TrackResult track = ReadTrack(x, length, origin, hz, Options, Stop, true, &Noise, end < GoesOnUntil);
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
    // Only a keyed tone's key up is noise: a steady tone's or the neighbour's is not.
    Noise = track.Heard;
    Transmission t;
    t.Provisional = true;
    t.ToneHz = hz.back();
    t.SnrDb = track.CellsSnrDb;
    t.Wpm = track.Wpm;
    auto toneAt = [&](double time) {
        const double hop = time - origin - static_cast<double>(StftSize) / 2 / Rate;
        return hz[std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0.0, hop * Rate / StftHop)), 0, hz.size() - 1)];
    };
    // Once the beacon is known, a character read further from its tone than a pass's drift
    // of 100 Hz/s takes is the neighbour's: the bins let in widen with the time since the
    // tone was last heard, and reach a neighbour 150 Hz off in about a second.
    auto onBeacon = [&](double time) {
        return LiveToneHz == 0 || std::abs(toneAt(time) - LiveToneHz) <= 20 + 100 * std::abs(time - LiveToneAt);
    };
    // The first second may hold a character cut by the stretch's start; one that ends less
    // than five dits before its end may be the start of a longer one.
    for (const Character &c : track.Settled) {
        if ((look.Cut && c.Start < origin + 1) || c.Start < LiveUntil)
            continue;
        if (c.End > end - margin || !onBeacon((c.Start + c.End) / 2))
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
        // The tone that keyed it is the beacon's, should a neighbour come up beside it later.
        if (LiveHeard == "RS30") {
            // Then the keying goes on: the frame it opened, or the next one. A frame keys at
            // most about 1250 dits (16 groups of three of the longest digits).
            GoesOnUntil = c.End + 1300 * dit;
            FramesDueAt = c.End + 1.1;
            BeaconHz = toneAt((c.Start + c.End) / 2);
            LiveToneHz = BeaconHz;
            LiveToneAt = c.End;
        }
    }
    if (t.Characters.empty())
        return;
    GiveLiveReadout(track, t.Start, t.End);
    Events.emplace_back(std::move(t));
}

void Decoder::State::GiveLiveReadout(const TrackResult &track, double from, double to)
{
    // The readouts follow the tone about once a second while characters are read: in a
    // pause the track wanders off into the noise.
    // Once the beacon is known, a look whose track stood further from its last readout, at
    // that moment, than a pass's drift of 100 Hz/s takes is on the neighbour, followed where
    // the two did not stand apart; a drifting beacon's track passes through it.
    auto beacons = [this, &track](const ToneReport &tone) {
        if (LiveToneHz == 0)
            return true;
        const ToneReport *then = &tone;
        for (const ToneReport &other : track.Tones)
            if (std::abs(other.Time - LiveToneAt) < std::abs(then->Time - LiveToneAt))
                then = &other;
        return std::abs(then->FrequencyHz - LiveToneHz) <= 20 + 100 * std::abs(then->Time - LiveToneAt);
    };
    for (auto tone = track.Tones.rbegin(); tone != track.Tones.rend(); ++tone)
        if (tone->Time >= from - 1 && tone->Time <= to && tone->Time > LastLiveTone + 0.9) {
            if (!beacons(*tone))
                break;
            Events.emplace_back(*tone);
            LastLiveTone = tone->Time;
            LiveToneHz = tone->FrequencyHz;
            LiveToneAt = tone->Time;
            break;
        }
}

std::vector<float> Decoder::State::WindowRows()
{
    if (Buffer.size() < StftSize * 8)
        return {};
    return PowerRows(Buffer.data(), Buffer.size(), Options, Fft, Stop);
}

void Decoder::State::Analyse(bool last)
{
    WindowFinding found = FindInWindow(Buffer.data(), Buffer.size(), static_cast<double>(BufferStart) / Rate, Options, WindowRows(), Stop);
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
    // The readouts follow the tone the frames were read from, or else the last frames' tone:
    // a neighbour beside the beacon is as often the stronger. Until a frame is read, the
    // strongest tone's, since nothing yet tells which of two keyed tones is the beacon.
    if (!frames.empty())
        FrameHz = frames.front().Item.ToneHz;
    // Live, the tone was reported as it went.
    for (const ToneReport &t : BeaconTones(found, FrameHz))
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
    aside->Rows = WindowRows();
    aside->Window = Buffer;
    aside->Length = Buffer.size();
    aside->Origin = static_cast<double>(BufferStart) / Rate;
    aside->Last = last;
    Aside &a = *aside;
    Asides.push_back(std::move(aside));
    const auto work = [&a, this] {
        try {
            a.Found = FindInWindow(a.Window.data(), a.Window.size(), a.Origin, Options, std::move(a.Rows), Stop);
        } catch (...) {
            a.Fault = std::current_exception();
        }
        a.Window = {};
        a.Rows = {};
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

std::vector<std::uint8_t> Decoder::State::LiveMask(const Spectrogram &s, double origin, bool &beside) const
{
    const std::vector<int> two = Options.Tones > 1 ? TwoTones(s) : std::vector<int>{};
    // A second tone no plainer than noise is no neighbour to hold the text back for; once
    // the beacon is known, masking it off costs nothing.
    beside = !two.empty() && KeyedAlike(s, two);
    std::vector<std::uint8_t> mask(s.Level.size(), 0);
    if (!two.empty() && BeaconHz != 0) {
        auto away = [&](int bin) { return std::abs((bin + s.FirstBin) * BinHz - BeaconHz); };
        const std::size_t keep = away(two[0]) <= away(two[1]) ? 0 : 1;
        mask = MaskOther(s, two[keep], two[1 - keep]);
    }
    // In a look of seconds a keyed tone's own floor lies among its key down, 5 to 9 dB high at
    // -6 dB, and a noise bin whose floor came out low drew the path off the tone in a look of
    // five, seconds on end: bins further from the tone last heard than 100 Hz/s takes, and
    // 40 Hz, are left out.
    if (LiveToneHz == 0)
        return mask;
    for (int h = 0; h < s.Hops; ++h) {
        const double t = origin + (static_cast<double>(h) * StftHop + StftSize / 2.0) / Rate;
        const double reach = 40 + 100 * std::abs(t - LiveToneAt);
        const double from = (LiveToneHz - reach) / BinHz - s.FirstBin, to = (LiveToneHz + reach) / BinHz - s.FirstBin;
        std::uint8_t *row = &mask[static_cast<std::size_t>(h) * static_cast<std::size_t>(s.Bins)];
        for (int b = 0; b < s.Bins; ++b)
            row[b] = static_cast<std::uint8_t>(row[b] | (b < from || b > to));
    }
    return mask;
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
    // A millisecond's grace: a block ending a rounding error short of the step would put the
    // look off by a whole block, half as long again at 0.1 s steps of 50 ms blocks.
    if (s.Options.Provisional && now >= s.NextLive - 0.001) {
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
    const auto hop = static_cast<std::size_t>(std::lround(s.Options.HopSeconds * Rate));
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
