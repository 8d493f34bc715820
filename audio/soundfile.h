// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Recordings read through libsndfile in blocks: WAV, FLAC, OGG Vorbis, Opus and the rest it
// knows. Kept apart from the decoder, which must build where libsndfile does not.

#include "cw/decoder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace audio {

/// An open recording, read front to back.
class SoundFile {
public:
    /// Opens a file; on failure, nothing and a message naming the file and the reason.
    static std::unique_ptr<SoundFile> Open(const std::string &path, std::string &error);
    /// Opens bytes in memory under a name for messages (the bytes must outlive the file).
    static std::unique_ptr<SoundFile> OpenMemory(const void *data, std::size_t size, const std::string &name, std::string &error);
    ~SoundFile();

    double SampleRate() const { return rate_; }
    int Channels() const { return channels_; }
    /// Frames the header promises (may be more than the file holds).
    std::int64_t Frames() const { return frames_; }
    /// Interleaved frames into out (frames x channels), samples within -1 to 1; 0 at the end.
    /// A read error gives 0 and sets error.
    std::size_t Read(float *out, std::size_t frames, std::string &error);
    std::int64_t FramesRead() const { return read_; }
    /// Whether the header promised more sound than the file holds (a cut-off download).
    bool HeaderPromisesMore() const { return cutShort_; }
    /// Whether the sound is stored as plain samples (PCM, float, A-law, mu-law), which cost
    /// next to nothing to read, rather than coded (Vorbis, Opus, FLAC, ADPCM ...).
    bool Plain() const { return plain_; }

private:
    SoundFile() = default;
    struct Memory;
    void *file_ = nullptr; // SNDFILE
    std::unique_ptr<Memory> memory_;
    std::string name_;
    double rate_ = 0;
    int channels_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t read_ = 0;
    bool cutShort_ = false;
    bool plain_ = false;
    /// 16-bit samples, read as they are stored and scaled here as libsndfile scales them:
    /// its own conversion cost more than the rest of reading such a file.
    bool shorts_ = false;
    std::vector<short> stored_;
    void Opened(void *file, int rate, int channels, std::int64_t frames, int format);
};

/// A recording's blocks read on a thread of their own, up to 32 MiB ahead of the caller, so
/// that decoding the file (Vorbis, FLAC, Opus) goes on while the decoder analyses; plain
/// samples are read on the caller's thread as asked for, since reading them takes no time
/// worth hiding.
class ReadAhead {
public:
    /// Starts reading; the file is read only through this until it is destroyed.
    ReadAhead(SoundFile &file, std::size_t blockFrames);
    /// Stops reading, even in the middle of the file.
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    /// The next block's interleaved frames, valid until the next call; 0 at the end or after
    /// a read error, which then is in error.
    std::size_t Next(const float *&samples, std::string &error);

private:
    void Read();

    SoundFile &file_;
    std::size_t blockFrames_;
    std::vector<std::vector<float>> slots_; // each sized when first read into
    std::vector<std::size_t> frames_;
    std::size_t first_ = 0;  // the oldest filled slot
    std::size_t filled_ = 0; // slots filled, the one the caller holds among them
    bool held_ = false;
    bool stop_ = false;
    bool ended_ = false; // read on the caller's thread: the end was reached
    std::string error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread reader_;
};

/// Each piece of work on a thread of its own, for cw::Decoder::AnalyseAside.
cw::RunAside OnThreads();

/// Analyses a decoder of coded sound runs at once beside its reading: with the read-ahead,
/// enough that a file's analyses keep up with the reading, few enough to bound the memory.
inline constexpr std::size_t AnalysesAside = 3;

/// How decoding a recording ended.
struct RecordingResult {
    std::vector<cw::Event> Events;
    /// Empty when the whole file was read; else why not, naming the file. Events found
    /// before a fault are kept.
    std::string Error;
    bool Cancelled = false;
    double Seconds = 0;
};

/// Called now and then with seconds read and in all; false cancels (within one block).
using Progress = std::function<bool(double done, double total)>;

/// Reads a recording in blocks through a decoder; memory does not grow with its length.
RecordingResult DecodeRecording(SoundFile &file, const cw::DecoderOptions &options = {}, const Progress &progress = {});
RecordingResult DecodeRecording(const std::string &path, const cw::DecoderOptions &options = {}, const Progress &progress = {});

} // namespace audio
