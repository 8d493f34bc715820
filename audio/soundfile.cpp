// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/soundfile.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace audio {

struct SoundFile::Memory {
    const unsigned char *Data = nullptr;
    sf_count_t Size = 0;
    sf_count_t Position = 0;

    static sf_count_t Length(void *user) { return static_cast<Memory *>(user)->Size; }
    static sf_count_t Seek(sf_count_t offset, int whence, void *user)
    {
        auto *m = static_cast<Memory *>(user);
        sf_count_t to = offset;
        if (whence == SEEK_CUR)
            to = m->Position + offset;
        else if (whence == SEEK_END)
            to = m->Size + offset;
        if (to < 0 || to > m->Size)
            return -1;
        m->Position = to;
        return to;
    }
    static sf_count_t ReadBytes(void *out, sf_count_t count, void *user)
    {
        auto *m = static_cast<Memory *>(user);
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->Size - m->Position));
        if (n > 0)
            std::memcpy(out, m->Data + m->Position, static_cast<std::size_t>(n));
        m->Position += n;
        return n;
    }
    static sf_count_t Write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t Tell(void *user) { return static_cast<Memory *>(user)->Position; }
};

namespace {

/// Feeds the decoder block by block, its events into the result, until the end, a read
/// error or Cancel.
void ReadBlocks(ReadAhead &blocks, int channels, cw::Decoder &decoder, const Progress &progress, double total, RecordingResult &result)
{
    const float *samples = nullptr;
    while (const std::size_t got = blocks.Next(samples, result.Error)) {
        decoder.Feed(samples, got, channels);
        for (cw::Event &e : decoder.TakeEvents())
            result.Events.push_back(std::move(e));
        if (progress && !progress(decoder.Position(), total)) {
            result.Cancelled = true;
            return;
        }
    }
}

/// libsndfile's reason, said for a listener rather than a programmer.
std::string Reason(SNDFILE *file)
{
    switch (sf_error(file)) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not a sound file in a format that can be read";
    case SF_ERR_MALFORMED_FILE:
        return "the file is damaged (its header does not hold together)";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "its sound is coded in a way that cannot be read";
    default:
        return sf_strerror(file);
    }
}

} // namespace

std::unique_ptr<SoundFile> SoundFile::Open(const std::string &path, std::string &error)
{
    std::unique_ptr<SoundFile> f(new SoundFile);
    f->name_ = path;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // Tell a missing or unreadable file from one that is not sound.
        if (std::FILE *probe = std::fopen(path.c_str(), "rb")) {
            std::fclose(probe);
            error = path + ": " + Reason(nullptr);
        } else {
            error = path + ": cannot be opened (" + std::strerror(errno) + ")";
        }
        return nullptr;
    }
    f->Opened(file, info.samplerate, info.channels, info.frames, info.format);
    if (!cw::Decoder::RateSupported(f->rate_) || f->channels_ < 1) {
        error = path + ": sample rate " + std::to_string(info.samplerate) + " Hz is outside 8 to 192 kHz";
        return nullptr;
    }
    return f;
}

std::unique_ptr<SoundFile> SoundFile::OpenMemory(const void *data, std::size_t size, const std::string &name, std::string &error)
{
    std::unique_ptr<SoundFile> f(new SoundFile);
    f->name_ = name;
    f->memory_ = std::make_unique<Memory>();
    f->memory_->Data = static_cast<const unsigned char *>(data);
    f->memory_->Size = static_cast<sf_count_t>(size);
    SF_VIRTUAL_IO io{&Memory::Length, &Memory::Seek, &Memory::ReadBytes, &Memory::Write, &Memory::Tell};
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, f->memory_.get());
    if (!file) {
        error = name + ": " + Reason(nullptr);
        return nullptr;
    }
    f->Opened(file, info.samplerate, info.channels, info.frames, info.format);
    if (!cw::Decoder::RateSupported(f->rate_) || f->channels_ < 1) {
        error = name + ": sample rate " + std::to_string(info.samplerate) + " Hz is outside 8 to 192 kHz";
        return nullptr;
    }
    return f;
}

void SoundFile::Opened(void *file, int rate, int channels, std::int64_t frames, int format)
{
    file_ = file;
    rate_ = rate;
    channels_ = channels;
    frames_ = frames;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        // FLAC names the sample width it codes as these too.
        plain_ = (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC;
        shorts_ = plain_ && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        break;
    default:
        plain_ = false;
    }
    // libsndfile reads a WAV or AIFF whose data chunk runs past the end of the file as far
    // as it goes, and says so only in its log.
    std::vector<char> log(8192, '\0');
    sf_command(static_cast<SNDFILE *>(file), SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    for (std::size_t at = text.find("data"); at != std::string::npos; at = text.find("data", at + 4)) {
        const std::size_t end = text.find('\n', at);
        if (text.substr(at, end - at).find("should be") != std::string::npos)
            cutShort_ = true;
    }
}

SoundFile::~SoundFile()
{
    if (file_)
        sf_close(static_cast<SNDFILE *>(file_));
}

std::size_t SoundFile::Read(float *out, std::size_t frames, std::string &error)
{
    auto *file = static_cast<SNDFILE *>(file_);
    sf_count_t got = 0;
    if (shorts_) {
        stored_.resize(frames * static_cast<std::size_t>(channels_));
        got = sf_readf_short(file, stored_.data(), static_cast<sf_count_t>(frames));
        // A power of two: each sample comes out exactly as libsndfile's float would be.
        constexpr float Scale = 1.0f / 32768;
        const short *in = stored_.data();
        const std::size_t count = static_cast<std::size_t>(std::max<sf_count_t>(0, got)) * static_cast<std::size_t>(channels_);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(in[i]) * Scale;
    } else {
        got = sf_readf_float(file, out, static_cast<sf_count_t>(frames));
    }
    if (got <= 0) {
        if (sf_error(file) != SF_ERR_NO_ERROR)
            error = name_ + ": reading failed after " + std::to_string(static_cast<double>(read_) / rate_) + " s (" + sf_strerror(file) + ")";
        return 0;
    }
    read_ += got;
    return static_cast<std::size_t>(got);
}

ReadAhead::ReadAhead(SoundFile &file, std::size_t blockFrames) : file_(file), blockFrames_(std::max<std::size_t>(1, blockFrames))
{
    // Plain samples cost less to read than to hand from one thread to another.
    if (file.Plain()) {
        slots_.resize(1);
        frames_.resize(1);
        return;
    }
    // Enough to read on through one of the decoder's analyses, whatever the rate.
    constexpr std::size_t Budget = std::size_t{32} << 20;
    const std::size_t bytes = blockFrames_ * static_cast<std::size_t>(file.Channels()) * sizeof(float);
    const std::size_t slots = std::clamp<std::size_t>(Budget / bytes, 4, 4096);
    slots_.resize(slots);
    frames_.resize(slots);
    reader_ = std::thread(&ReadAhead::Read, this);
}

ReadAhead::~ReadAhead()
{
    if (!reader_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

void ReadAhead::Read()
{
    while (true) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || filled_ < slots_.size(); });
            if (stop_)
                return;
            slot = (first_ + filled_) % slots_.size();
        }
        slots_[slot].resize(blockFrames_ * static_cast<std::size_t>(file_.Channels()));
        std::string error;
        const std::size_t got = file_.Read(slots_[slot].data(), blockFrames_, error);
        {
            const std::lock_guard lock(mutex_);
            frames_[slot] = got;
            error_ = error;
            ++filled_;
        }
        changed_.notify_all();
        if (got == 0)
            return;
    }
}

std::size_t ReadAhead::Next(const float *&samples, std::string &error)
{
    if (!reader_.joinable()) {
        // Read here and now; the end, and any error, stay.
        if (ended_) {
            if (!error_.empty())
                error = error_;
            return 0;
        }
        slots_[0].resize(blockFrames_ * static_cast<std::size_t>(file_.Channels()));
        const std::size_t got = file_.Read(slots_[0].data(), blockFrames_, error_);
        ended_ = got == 0;
        if (ended_ && !error_.empty())
            error = error_;
        samples = slots_[0].data();
        return got;
    }
    std::unique_lock lock(mutex_);
    if (held_) {
        first_ = (first_ + 1) % slots_.size();
        --filled_;
        held_ = false;
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return filled_ > 0; });
    const std::size_t got = frames_[first_];
    if (got == 0) {
        // The end stays where it is, for any later call.
        if (!error_.empty())
            error = error_;
        return 0;
    }
    samples = slots_[first_].data();
    held_ = true;
    return got;
}

cw::RunAside OnThreads()
{
    return [](std::function<void()> work) {
        auto thread = std::make_shared<std::thread>(std::move(work));
        return std::function<void()>([thread] { thread->join(); });
    };
}

RecordingResult DecodeRecording(SoundFile &file, const cw::DecoderOptions &options, const Progress &progress)
{
    RecordingResult result;
    cw::Decoder decoder(file.SampleRate(), options);
    // Coded sound takes long enough to read that the analyses can run beside it, each
    // window's as soon as it is in; plain samples are analysed on this thread alone.
    if (!file.Plain())
        decoder.AnalyseAside(OnThreads(), AnalysesAside);
    const double total = static_cast<double>(file.Frames()) / file.SampleRate();
    {
        ReadAhead blocks(file, 8192);
        ReadBlocks(blocks, file.Channels(), decoder, progress, total, result);
    }
    decoder.Finish();
    for (cw::Event &e : decoder.TakeEvents())
        result.Events.push_back(std::move(e));
    result.Seconds = decoder.Position();
    if (result.Error.empty() && !result.Cancelled &&
        (file.HeaderPromisesMore() || (file.FramesRead() < file.Frames() && file.Frames() < (std::int64_t{1} << 62))))
        result.Error = "the file ends early: its header promises more sound than the " +
                       std::to_string(static_cast<long long>(result.Seconds)) + " s it holds";
    return result;
}

RecordingResult DecodeRecording(const std::string &path, const cw::DecoderOptions &options, const Progress &progress)
{
    std::string error;
    std::unique_ptr<SoundFile> file = SoundFile::Open(path, error);
    if (!file) {
        RecordingResult result;
        result.Error = error;
        return result;
    }
    RecordingResult result = DecodeRecording(*file, options, progress);
    if (!result.Error.empty() && result.Error.rfind(path, 0) != 0)
        result.Error = path + ": " + result.Error;
    return result;
}

} // namespace audio
