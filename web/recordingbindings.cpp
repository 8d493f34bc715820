// SPDX-License-Identifier: GPL-3.0-or-later
// The Morse decoder as the web page sees it: sound in blocks, events out as plain objects, each
// frame already as the boxes take it; and the bound on what the browser can decode at once.

#include "web/bindings.h"
#include "web/soundlength.h"

#include "audio/recording.h"
#include "cw/decoder.h"
#include "cw/recordingname.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using emscripten::val;

/// One decoder and what it has given so far, for a recording or the sound input.
class PageDecoder {
public:
    /// `startUtcMs` is when the sound began (live), or NaN to take the time from `name`.
    PageDecoder(double sampleRate, bool live, std::string name, double startUtcMs)
        : decoder_(sampleRate, Options(live)), start_(cw::StartFromName(name))
    {
        if (std::isfinite(startUtcMs))
            start_ = cw::AddSeconds(cw::RecordingStart{}, startUtcMs / 1000);
    }

    /// One block of mono samples (a Float32Array).
    void Feed(val block)
    {
        const auto count = block["length"].as<std::size_t>();
        samples_.resize(count);
        val(emscripten::typed_memory_view(count, samples_.data())).call<void>("set", block);
        decoder_.Feed(samples_.data(), count, 1);
    }

    void Finish() { decoder_.Finish(); }
    double Position() const { return decoder_.Position(); }

    /// The events since the last call: {kind: "tone", time, hz, levelDb, snrDb, wpm},
    /// {kind: "text", frame, provisional, text, moment, start, end, hz, snrDb, wpm, heard (a
    /// FrameEntry or null), a provisional one with ends (each character's end)},
    /// {kind: "unreadable", start, end, snrDb, reason}.
    val TakeEvents()
    {
        val list = val::array();
        for (const cw::Event &event : decoder_.TakeEvents()) {
            if (const auto *tone = std::get_if<cw::ToneReport>(&event))
                list.call<void>("push", Tone(*tone));
            else if (const auto *t = std::get_if<cw::Transmission>(&event))
                list.call<void>("push", Text(*t));
            else
                list.call<void>("push", Stretch(std::get<cw::Unreadable>(event)));
        }
        return list;
    }

private:
    static cw::DecoderOptions Options(bool live)
    {
        cw::DecoderOptions options;
        options.Provisional = live;
        // Twice as often as the desktop: the worker's blocks and its messages add their own wait,
        // and a character is to show within half a second of its end.
        options.LiveStepSeconds = 0.05;
        return options;
    }

    /// An event as a plain object: its kind and its numbers.
    static val Event(const char *kind, std::initializer_list<std::pair<const char *, double>> numbers)
    {
        val out = val::object();
        out.set("kind", std::string(kind));
        for (const auto &[name, value] : numbers)
            out.set(name, value);
        return out;
    }

    static val Tone(const cw::ToneReport &tone)
    {
        return Event("tone", {{"time", tone.Time}, {"hz", tone.FrequencyHz}, {"levelDb", tone.LevelDb},
                              {"snrDb", tone.SnrDb}, {"wpm", tone.Wpm}});
    }

    val Text(const cw::Transmission &t)
    {
        val out = Event("text", {{"start", t.Start}, {"end", t.End}, {"hz", t.ToneHz}, {"snrDb", t.SnrDb}, {"wpm", t.Wpm}});
        out.set("frame", t.Frame);
        out.set("provisional", t.Provisional);
        out.set("text", t.Text);
        out.set("moment", audio::MomentText(start_, t.Start));
        out.set("heard", val::null());
        if (t.Provisional) {
            // Each character's end, so that how soon it shows can be told.
            val ends = val::array();
            for (const cw::Character &c : t.Characters)
                ends.call<void>("push", c.End);
            out.set("ends", ends);
            return out;
        }
        // Lines count every transmission, as the desktop's received text does.
        ++lines_;
        if (std::optional<audio::HeardFrame> heard = audio::HeardFrameOf(t, start_)) {
            heard->Frame.Line = lines_;
            out.set("heard", FrameEntry(heard->Frame, 0));
        }
        return out;
    }

    static val Stretch(const cw::Unreadable &stretch)
    {
        val out = Event("unreadable", {{"start", stretch.Start}, {"end", stretch.End}, {"snrDb", stretch.SnrDb}});
        out.set("reason", stretch.Reason);
        return out;
    }

    cw::Decoder decoder_;
    std::optional<cw::RecordingStart> start_;
    std::vector<float> samples_;
    std::size_t lines_ = 0;
};

/// Empty when the browser can decode the file, else the message that says why not. `head`
/// and `tail` are the file's first and last bytes (Uint8Array), as many as headBytes and
/// tailBytes say.
std::string RecordingRefusal(val head, val tail, double size, std::string name)
{
    const auto bytes = [](val array) {
        std::string text(array["length"].as<std::size_t>(), '\0');
        val(emscripten::typed_memory_view(text.size(), reinterpret_cast<unsigned char *>(text.data())))
            .call<void>("set", array);
        return text;
    };
    const auto fileSize = static_cast<std::uint64_t>(size);
    return web::TooLongMessage(web::ReadSoundLength(bytes(head), bytes(tail), fileSize), fileSize, name);
}

bool IsRecordingName(std::string name)
{
    return audio::HasRecordingExtension(name) || name.ends_with(".mp3") || name.ends_with(".MP3");
}

bool HasRecordingHeader(val head)
{
    std::string text(std::min<std::size_t>(head["length"].as<std::size_t>(), audio::RecordingHeaderBytes), '\0');
    val(emscripten::typed_memory_view(text.size(), reinterpret_cast<unsigned char *>(text.data())))
        .call<void>("set", head.call<val>("subarray", 0, text.size()));
    // MP3: an ID3 tag or a frame's sync bits.
    return audio::HasRecordingHeader(text) || text.starts_with("ID3") ||
           (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && (static_cast<unsigned char>(text[1]) & 0xE0) == 0xE0);
}

} // namespace

EMSCRIPTEN_BINDINGS(kavrin_cw)
{
    emscripten::class_<PageDecoder>("Decoder")
        .constructor<double, bool, std::string, double>()
        .function("feed", &PageDecoder::Feed)
        .function("finish", &PageDecoder::Finish)
        .function("position", &PageDecoder::Position)
        .function("takeEvents", &PageDecoder::TakeEvents);
    emscripten::function("recordingRefusal", &RecordingRefusal);
    emscripten::function("isRecordingName", &IsRecordingName);
    emscripten::function("hasRecordingHeader", &HasRecordingHeader);
    emscripten::constant("soundHeadBytes", web::SoundLengthHeadBytes);
    emscripten::constant("soundTailBytes", web::SoundLengthTailBytes);
}
