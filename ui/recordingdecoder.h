// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/recording.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

class QThread;

namespace ui {

/// How decoding one recording ended.
struct RecordingOutcome {
    QString Path;
    /// The frames heard, in order, each with the text it was read from.
    std::vector<audio::HeardFrame> Frames;
    /// Every transmission's text after its time, frames and other text alike.
    std::vector<std::string> Lines;
    /// Empty when the whole file was read; else why not, naming the file.
    QString Error;
    bool Cancelled = false;
    /// Seconds of sound read.
    double Seconds = 0;
};

/// Decodes one recording at a time on a thread of its own, so that the window stays live;
/// its signals arrive on the thread the object lives in.
class RecordingDecoder : public QObject
{
    Q_OBJECT

public:
    explicit RecordingDecoder(QObject *parent = nullptr);
    /// Cancels a decoding under way and waits for its thread.
    ~RecordingDecoder() override;

    /// Starts decoding; false while another recording is being decoded.
    bool Start(const QString &path);
    /// Ends the decoding at once with the frames heard so far; the thread stops within a
    /// few milliseconds, and the analysis it was in is dropped.
    void Cancel();
    /// The frames found so far by the decoding under way.
    std::size_t FramesFound() const { return framesFound_; }
    /// Whether a decoding is under way and not cancelled.
    bool Running() const { return running_; }
    /// Whether the thread of the last decoding, cancelled or not, is still at work.
    bool WorkerRunning() const;
    /// A wait after each tenth of a second of sound read, for the decodings started after:
    /// lets a test see the progress of a long decoding on a machine quick enough to read a
    /// test recording whole before any dialog shows.
    void SetBlockPause(std::chrono::milliseconds pause) { blockPause_ = pause; }

signals:
    /// Seconds read and in all, a few times a second.
    void Progressed(double done, double total);
    void Finished(const ui::RecordingOutcome &outcome);

private:
    void Decode(const QString &path, unsigned run, std::chrono::milliseconds pause);
    void Found(unsigned run, std::vector<cw::Event> events, double done, double total);
    void Done(unsigned run, const QString &error, double seconds);
    void Finish(const QString &error, bool cancelled, double seconds);

    QThread *thread_ = nullptr;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    /// Counts the decodings started, so that a cancelled one's late news is known as such.
    unsigned run_ = 0;
    QString path_;
    std::chrono::milliseconds blockPause_{0};
    std::vector<cw::Event> events_;
    double done_ = 0;
    std::size_t framesFound_ = 0;
};

} // namespace ui
