// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/recording.h"

#include <array>
#include <cstdio>

namespace audio {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

bool HasRecordingExtension(std::string_view path)
{
    // The formats libsndfile reads that recorders and ground stations write.
    static constexpr std::array<std::string_view, 14> Extensions = {
        "wav", "wave", "flac", "ogg", "oga", "opus", "aif", "aiff", "aifc", "au", "snd", "caf", "w64", "rf64"};
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view extension = name.substr(dot + 1);
    for (std::string_view known : Extensions)
        if (SameIgnoringCase(extension, known))
            return true;
    return false;
}

bool HasRecordingHeader(std::string_view head)
{
    const auto at = [&head](std::size_t offset, std::string_view magic) {
        return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
    };
    return ((at(0, "RIFF") || at(0, "RIFX") || at(0, "RF64")) && at(8, "WAVE")) || at(0, "fLaC") || at(0, "OggS") ||
           (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) || at(0, ".snd") || at(0, "caff") || at(0, "riff");
}

bool IsRecording(const std::string &path)
{
    if (HasRecordingExtension(path))
        return true;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char head[RecordingHeaderBytes];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return HasRecordingHeader(std::string_view(head, got));
}

std::optional<received::UtcTime> MomentOf(const std::optional<cw::RecordingStart> &start, double seconds)
{
    if (!start)
        return std::nullopt;
    const cw::RecordingStart t = cw::AddSeconds(*start, seconds);
    return received::UtcTime{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second};
}

std::string MomentText(const std::optional<cw::RecordingStart> &start, double seconds)
{
    if (const std::optional<received::UtcTime> utc = MomentOf(start, seconds))
        return received::IsoTime(*utc);
    return received::OffsetText(seconds);
}

std::optional<HeardFrame> HeardFrameOf(const cw::Transmission &transmission, const std::optional<cw::RecordingStart> &start)
{
    if (!transmission.Frame)
        return std::nullopt;
    std::vector<received::Frame> frames = received::ReadFrames(std::string_view(transmission.Text));
    if (frames.empty())
        return std::nullopt;
    HeardFrame heard{std::move(frames.front()), transmission.Text};
    heard.Frame.Offset = transmission.Start;
    heard.Frame.Received = MomentOf(start, transmission.Start);
    return heard;
}

std::vector<HeardFrame> HeardFrames(const std::vector<cw::Event> &events, const std::optional<cw::RecordingStart> &start)
{
    std::vector<HeardFrame> frames;
    std::size_t line = 0;
    for (const cw::Event &event : events) {
        const auto *transmission = std::get_if<cw::Transmission>(&event);
        if (!transmission)
            continue;
        ++line;
        if (std::optional<HeardFrame> heard = HeardFrameOf(*transmission, start)) {
            heard->Frame.Line = line;
            frames.push_back(std::move(*heard));
        }
    }
    return frames;
}

std::vector<std::string> TimedLines(const std::vector<cw::Event> &events, const std::optional<cw::RecordingStart> &start)
{
    std::vector<std::string> lines;
    for (const cw::Event &event : events)
        if (const auto *transmission = std::get_if<cw::Transmission>(&event))
            lines.push_back(MomentText(start, transmission->Start) + '\t' + transmission->Text);
    return lines;
}

} // namespace audio
