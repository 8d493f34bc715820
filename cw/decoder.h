// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The beacon's Morse from sound: PCM in blocks, events out. Toolkit-free, no threads of its
// own, no global state, so that one decoder serves a file, the sound card and the web page alike.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace cw {

/// How the decoder searches and how sure it must be.
struct DecoderOptions {
    double MinToneHz = 200;
    double MaxToneHz = 3500;
    double MinWpm = 10;
    double MaxWpm = 40;
    /// A digit whose posterior probability is below this is shown as '?'. Above the frame
    /// floors the posteriors hold: over 1600 frames at -12 dB and 880 at -10 dB (plain, drift,
    /// neighbour, fading; bench/cw_bench.cpp "wrong") the digits heard at 0.99 to 0.999 were
    /// wrong 4 times in 1121 where their posteriors expect 4.1, and each digit shown wrong was
    /// read as its mirror (6 as 4, 4 as 6, 2 as 8), the nearest digit of its length, two cells
    /// apart: two cells each as unlikely as the noise makes them, not a likelihood too sure.
    double DigitConfidence = 0.99;
    /// A frame is given only when the posterior that it is there reaches this.
    double FrameConfidence = 0.99;
    /// Below this SNR (tone power over noise in 2500 Hz) the decoder says it cannot read.
    double SnrFloorDb = -17;
    /// A frame whose own SNR over its length is below this is not given: deep in a fade or
    /// beside a neighbour the track loses the tone there, and a group then slips.
    /// Weighed over 2400 frames with no floor (bench/cw_bench.cpp, "snr"): of the six that showed
    /// a wrong digit, those under -9 dB all had a stretch under -22.7 dB, while steady frames at
    /// -12 dB read down to -14.9 dB with none wrong. Under it the posteriors outrun the
    /// readings: at -14 dB with no floor, steady frames read -13.7 to -15 dB showed 5 wrong
    /// digits of 10,659 shown, and of the digits heard at 0.99 to 0.999, 6 of 370 were wrong
    /// where 1.3 were expected.
    double FrameSnrFloorDb = -13;
    /// Nor one under StretchFloorBelowDb whose weakest stretch of 100 elements (6 s at
    /// 20 WPM) is below this: under fading a frame above FrameSnrFloorDb may still hold a
    /// fade deep enough to slip in; well above it, the rest of the frame holds the reading.
    /// 4.7 dB above the highest stretch of those frames with a wrong digit, 2.5 dB above that
    /// of another one found since (tests/cw_test.cpp); none of the frames read whole lay
    /// between -22 and -18 dB. The highest own SNR of them was 1 dB under StretchFloorBelowDb.
    double StretchSnrFloorDb = -18;
    double StretchFloorBelowDb = -9;
    /// Sound analysed at once, and how far each analysis moves on; their difference is the
    /// longest transmission read whole.
    double WindowSeconds = 240;
    double HopSeconds = 130;
    /// Tones followed at once (the beacon may not be the strongest); a weaker tone is read
    /// only where the stronger gave no frame.
    int Tones = 2;
    /// Live use: characters also come out as soon as their posterior reaches DigitConfidence,
    /// read from the last LiveSeconds of sound every LiveStepSeconds, as provisional
    /// transmissions; the whole-window analysis still decides the frames. Other text and the
    /// tone then come only as they are heard.
    bool Provisional = false;
    double LiveSeconds = 8;
    double LiveStepSeconds = 0.1;
    /// Live use: once the closing RS30 is heard, or the keying pauses, frames are also looked
    /// for in the last LiveFrameSeconds of sound, so that a frame comes out about a second
    /// after it ends, not with the window.
    double LiveFrameSeconds = 150;
};

/// One character as received.
struct Character {
    /// What is shown: the digit for a cut number, '?' for an unread character.
    char Shown = '?';
    /// The likeliest character keyed, a cut letter as sent.
    char Heard = '?';
    /// Seconds from the start of the sound, first element to end of last.
    double Start = 0;
    double End = 0;
    /// Posterior probability of Heard.
    double Confidence = 0;
};

/// One transmission: a whole beacon frame, or text that does not fit the frame.
struct Transmission {
    bool Frame = false;
    /// "RS30 120 77 ... RS30" for a frame, '?' for each unread digit; blanks between words.
    std::string Text;
    std::vector<Character> Characters;
    double Start = 0;
    double End = 0;
    /// Posterior probability that this is a frame (1 - that for other text).
    double Confidence = 0;
    double ToneHz = 0;
    double SnrDb = 0;
    /// A frame's: the SNR of its weakest stretch of 100 elements, which a fade pulls down.
    double WeakestSnrDb = 0;
    double Wpm = 0;
    /// Characters settled so far as heard (letters as keyed, no grammar), given only with
    /// DecoderOptions::Provisional; the frames and other text come later as usual.
    bool Provisional = false;
};

/// The tone as it goes, about once a second.
struct ToneReport {
    double Time = 0;
    double FrequencyHz = 0;
    /// Key-down level in dB against full scale.
    double LevelDb = 0;
    /// Key-down power over the noise in 2500 Hz.
    double SnrDb = 0;
    double Wpm = 0;
};

/// A stretch the decoder could not read, and why.
struct Unreadable {
    double Start = 0;
    double End = 0;
    double SnrDb = 0;
    std::string Reason;
};

using Event = std::variant<Transmission, ToneReport, Unreadable>;

/// Starts work somewhere else (on a thread of the caller's, say) and gives back what waits
/// until that work has run; the decoder calls it once for each piece of work.
using RunAside = std::function<std::function<void()>(std::function<void()> work)>;

/// The decoder. Feed blocks of any size, then Finish; take events between calls. Cancelling
/// is not calling on: each call does a bounded amount of work, cut short by StopWhen.
class Decoder {
public:
    /// Rates from 8 to 192 kHz are read; any other rate gives one Unreadable event.
    explicit Decoder(double sampleRate, DecoderOptions options = {});
    ~Decoder();
    Decoder(Decoder &&) noexcept;
    Decoder &operator=(Decoder &&) noexcept;

    /// Frames of interleaved samples, channels mixed; samples within -1 to 1.
    void Feed(const float *samples, std::size_t frames, int channels = 1);
    /// Reads what is left; later Feed calls are ignored.
    void Finish();
    /// Events found since the last call, in time order within each analysis.
    std::vector<Event> TakeEvents();
    /// Seconds of sound taken in.
    double Position() const;
    /// From now on, Feed and Finish return within a few milliseconds once `stop` is true,
    /// which another thread may set; the analysis under way is dropped, events found before
    /// it stay, and later calls do nothing. `stop` must outlive the decoder's calls. Needs C++
    /// exceptions, which the page's build leaves out: the page never calls it.
    void StopWhen(const std::atomic<bool> &stop);
    /// From now on, each whole-window analysis runs through `run`, at most `most` at once,
    /// while Feed takes in the sound after it, so that the analyses of a file overlap each
    /// other and its reading. The events are the same, in the same order, only given later,
    /// Finish giving the last. Live use (Provisional) analyses as before.
    void AnalyseAside(RunAside run, std::size_t most);
    /// Whether a stop has ended the decoding.
    bool Stopped() const;

    static bool RateSupported(double sampleRate);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Every event of a whole recording at once (tests, tools).
std::vector<Event> DecodeSamples(const std::vector<float> &samples, double sampleRate, DecoderOptions options = {});

/// The transmissions among events, one text a line; provisional ones are left out.
std::vector<std::string> TransmissionLines(const std::vector<Event> &events, bool framesOnly = false);

} // namespace cw
