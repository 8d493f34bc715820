// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordingdecoder.h"

#include "audio/soundfile.h"

#include <QElapsedTimer>
#include <QThread>

#include <memory>

namespace ui {

// Decodes a sound file on a worker thread and gathers the events it finds in the object's own
// thread. Decode() touches no result fields; it posts Found() and Done() as queued calls, which
// update the state and lead to one Finished signal per run. Each call carries its run number, so
// that calls still queued from a cancelled run are dropped. The flag cancel_ is what the worker
// watches to stop early.
RecordingDecoder::RecordingDecoder(QObject *parent) : QObject(parent) {}

RecordingDecoder::~RecordingDecoder()
{
    // The worker uses this object and its cancel_, and a QThread must not be deleted while it
    // runs, so it is told to stop and waited for first.
    cancel_ = true;
    if (thread_)
        thread_->wait();
    delete thread_;
}

// Can be true after Finished was emitted, since Cancel() reports without waiting for the worker.
bool RecordingDecoder::WorkerRunning() const
{
    return thread_ && thread_->isRunning();
}

bool RecordingDecoder::Start(const QString &path)
{
    if (running_)
        return false;
    if (thread_) {
        // A cancelled decoding ends within a few milliseconds of the decoder's work.
        thread_->wait();
        delete thread_;
    }
    // Cleared only once the old worker has ended; earlier, that worker could miss its cancel and
    // carry on.
    cancel_ = false;
    running_ = true;
    path_ = path;
    events_.clear();
    done_ = 0;
    framesFound_ = 0;
    const unsigned run = ++run_;
    thread_ = QThread::create([this, path, run, pause = blockPause_] { Decode(path, run, pause); });
    thread_->setObjectName(QStringLiteral("recording"));
    thread_->start();
    return true;
}

void RecordingDecoder::Cancel()
{
    // Reports at once with the events received so far. What the worker still posts finds running_
    // false and is ignored.
    cancel_ = true;
    if (running_)
        Finish({}, true, done_);
}

void RecordingDecoder::Found(unsigned run, std::vector<cw::Event> events, double done, double total)
{
    if (run != run_ || !running_)
        return;
    for (cw::Event &event : events) {
        if (const auto *transmission = std::get_if<cw::Transmission>(&event))
            framesFound_ += transmission->Frame;
        events_.push_back(std::move(event));
    }
    done_ = done;
    emit Progressed(done, total);
}

void RecordingDecoder::Done(unsigned run, const QString &error, double seconds)
{
    if (run == run_ && running_)
        Finish(error, false, seconds);
}

void RecordingDecoder::Finish(const QString &error, bool cancelled, double seconds)
{
    // Cleared before Finished is emitted, so that a slot may call Start() straight away; the
    // outcome is a local copy and unaffected by that.
    running_ = false;
    RecordingOutcome outcome;
    outcome.Path = path_;
    const std::optional<cw::RecordingStart> start = cw::StartFromName(path_.toStdString());
    outcome.Frames = audio::HeardFrames(events_, start);
    outcome.Lines = audio::TimedLines(events_, start);
    outcome.Error = error;
    outcome.Cancelled = cancelled;
    outcome.Seconds = seconds;
    events_.clear();
    emit Finished(outcome);
}

void RecordingDecoder::Decode(const QString &path, unsigned run, std::chrono::milliseconds pause)
{
    const auto post = [this, run](std::vector<cw::Event> events, double done, double total) {
        QMetaObject::invokeMethod(
            this, [this, run, events = std::move(events), done, total]() mutable { Found(run, std::move(events), done, total); },
            Qt::QueuedConnection);
    };
    const std::string name = path.toStdString();
    std::string error;
    double seconds = 0;
    // If the file can't be opened, the decoding is skipped and Done() carries the error with 0
    // seconds.
    if (std::unique_ptr<audio::SoundFile> file = audio::SoundFile::Open(name, error)) {
        // Events go to the window as they are found, so that Cancel keeps them; blocks of a
        // tenth of a second keep reading between the decoder's checks short.
        const auto block = static_cast<std::size_t>(file->SampleRate() / 10) + 1;
        cw::Decoder decoder(file->SampleRate());
        // Cancel reaches into the analysis under way, which drops what it had not yet given.
        decoder.StopWhen(cancel_);
        // Coded sound is read slowly enough that the analyses can run beside the reading.
        if (!file->Plain())
            decoder.AnalyseAside(audio::OnThreads(), audio::AnalysesAside);
        const double total = file->Frames() > 0 ? static_cast<double>(file->Frames()) / file->SampleRate() : 0;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        std::vector<cw::Event> found;
        // Coded sound is read ahead, beside the decoder; plain samples as they are taken.
        auto blocks = std::make_unique<audio::ReadAhead>(*file, block);
        const float *samples = nullptr;
        while (!cancel_) {
            const std::size_t got = blocks->Next(samples, error);
            // Zero means the end of the sound or a failed read; only the text in error tells them
            // apart.
            if (got == 0)
                break;
            decoder.Feed(samples, got, file->Channels());
            for (cw::Event &event : decoder.TakeEvents())
                found.push_back(std::move(event));
            // Events are posted at once, and bare progress at most about every 100 ms, so as not
            // to flood the event loop.
            if (sinceProgress.elapsed() >= 100 || !found.empty()) {
                sinceProgress.restart();
                post(std::move(found), decoder.Position(), total);
                // A moved-from vector has no guaranteed content, so it is emptied before it is
                // used again.
                found.clear();
            }
            if (pause.count() > 0)
                QThread::msleep(static_cast<unsigned long>(pause.count()));
        }
        blocks.reset();
        // No Done() after a cancel: Cancel() has already finished the run.
        if (cancel_)
            return;
        // Ends the decoding, so events it gives up only now are taken and posted before Done();
        // queued calls arrive in the order posted.
        decoder.Finish();
        seconds = decoder.Position();
        post(decoder.TakeEvents(), seconds, total);
        // An earlier read error is kept. A frame count of 2^62 or more is not held against the
        // file as a promised length.
        if (error.empty() &&
            (file->HeaderPromisesMore() || (file->FramesRead() < file->Frames() && file->Frames() < (std::int64_t{1} << 62))))
            error = name + ": the file ends early: its header promises more sound than the " +
                    std::to_string(static_cast<long long>(seconds)) + " s it holds";
    }
    QMetaObject::invokeMethod(
        this, [this, run, error = QString::fromStdString(error), seconds] { Done(run, error, seconds); }, Qt::QueuedConnection);
}

} // namespace ui
