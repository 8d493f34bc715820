// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/livedecoder.h"

#include <QAudioSource>
#include <QDateTime>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

namespace ui {

// Feeds a sound input to a cw::Decoder on a second thread and brings the results back as signals
// on the thread LiveDecoder lives in. LiveWorker holds the source and decoder, and LiveDecoder
// calls it only through invocations on the worker's thread; results return as queued calls made by
// Post, in the order they were posted. Ending goes through LiveWorker::End, which flushes the
// decoder and then posts WorkerEnded, where the thread is joined and Stopped emitted. The
// destructor joins the thread itself.
QString StoppedMessage()
{
    return QObject::tr("Listening stopped.");
}

QString LostMessage(const QString &device)
{
    return QObject::tr("The sound input \u201c%1\u201d was lost; listening stopped.").arg(device);
}

/// Owns the sound input and the decoder on the listening thread.
class LiveWorker : public QObject
{
public:
    LiveWorker(LiveDecoder *owner, const QAudioDevice &device) : owner_(owner), device_(device) {}

    // Must run on the listening thread, so that the source is created there and its signals are
    // handled there.
    void Begin()
    {
        QAudioFormat format;
        const int preferred = device_.preferredFormat().sampleRate();
        format.setSampleRate(cw::Decoder::RateSupported(preferred) ? preferred : 48000);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device_.isFormatSupported(format)) {
            // The device's own format may have several channels or another sample type; Read()
            // converts both. Only the rate is forced into range: an unsupported 384000 becomes
            // 192000.
            format = device_.preferredFormat();
            if (!cw::Decoder::RateSupported(format.sampleRate()))
                format.setSampleRate(std::clamp(format.sampleRate(), 8000, 192000));
        }
        format_ = format;
        source_ = new QAudioSource(device_, format, this);
        // Half a second of slack: the decoder's longer steps must not lose sound.
        source_->setBufferSize(format.bytesForDuration(500000));
        // End sets ended_ before it stops the source, so a stop that was asked for is not reported
        // as a loss.
        QObject::connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && source_->error() != QAudio::NoError && !ended_)
                End(LostMessage(device_.description()), true);
        });
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            // No decoder exists yet, so End has nothing to flush, but it still posts WorkerEnded,
            // without which the thread would stay and Listening() remain true.
            End(QObject::tr("The sound input \u201c%1\u201d could not be opened.").arg(device_.description()), true);
            return;
        }
        QObject::connect(io_, &QIODevice::readyRead, this, [this] { Read(); });
        cw::DecoderOptions options;
        options.Provisional = true;
        decoder_.emplace(format.sampleRate(), options);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Holds whole seconds; the milliseconds go to startMs_ and are added back in Deliver().
        // With a start at 12:00:05.700, sound at offset 2.5 came at 5 + 2.5 + 0.7, that is
        // 12:00:08.2.
        start_ = cw::RecordingStart{now.date().year(), now.date().month(), now.date().day(),
                                    now.time().hour(), now.time().minute(), now.time().second()};
        startMs_ = now.time().msec();
        const QString name = device_.description();
        const int rate = format.sampleRate();
        Post([name, rate](LiveDecoder &o) { emit o.Started(name, rate); });
    }

    // Runs its body once, whoever calls first: the owner, a source error or a failed start. The
    // order matters: remaining sound is read before the source stops, and the decoder's last
    // events are posted before WorkerEnded, so they arrive ahead of Stopped.
    void End(const QString &message, bool lost)
    {
        if (ended_)
            return;
        ended_ = true;
        if (source_) {
            // After a loss the device is not read again; what the decoder already holds is still
            // delivered.
            if (!lost)
                Read();
            source_->stop();
        }
        if (decoder_) {
            decoder_->Finish();
            Deliver();
        }
        if (source_) {
            QObject::disconnect(source_, nullptr, this, nullptr);
            io_ = nullptr;
        }
        Post([self = this, message, lost](LiveDecoder &o) { o.WorkerEnded(self, message, lost); });
    }

private:
    // The call runs on the owner's thread and is dropped if the owner is destroyed first. It may
    // run after this worker has gone, so callers capture copies and no members.
    template <typename F> void Post(F f)
    {
        LiveDecoder *owner = owner_;
        QMetaObject::invokeMethod(owner, [owner, f] { f(*owner); }, Qt::QueuedConnection);
    }

    void Read()
    {
        if (!io_ || !decoder_)
            return;
        const QByteArray bytes = io_->readAll();
        const int frameBytes = format_.bytesPerFrame();
        const int sampleBytes = format_.bytesPerSample();
        if (frameBytes <= 0 || bytes.isEmpty())
            return;
        // A frame is one sample for each channel: 4096 bytes of 16-bit stereo, at 4 bytes a frame,
        // make 1024 frames and 2048 interleaved samples.
        const qsizetype frames = bytes.size() / frameBytes;
        samples_.resize(static_cast<std::size_t>(frames * format_.channelCount()));
        const char *at = bytes.constData();
        for (float &sample : samples_) {
            sample = format_.normalizedSampleValue(at);
            at += sampleBytes;
        }
        decoder_->Feed(samples_.data(), static_cast<std::size_t>(frames), format_.channelCount());
        Deliver();
    }

    void Deliver()
    {
        // Offsets count from the first sound, which came in at the start's milliseconds.
        const double shift = startMs_ / 1000.0;
        for (cw::Event &event : decoder_->TakeEvents()) {
            if (auto *tone = std::get_if<cw::ToneReport>(&event)) {
                Post([report = *tone](LiveDecoder &o) { emit o.ToneHeard(report); });
            } else if (auto *transmission = std::get_if<cw::Transmission>(&event)) {
                const QString moment = QString::fromStdString(audio::MomentText(start_, transmission->Start + shift));
                std::optional<audio::HeardFrame> heard = audio::HeardFrameOf(*transmission, start_);
                if (heard)
                    heard->Frame.Received = audio::MomentOf(start_, transmission->Start + shift);
                // Posted before FrameHeard, so the text already shows a frame when that signal is
                // handled.
                Post([t = *transmission, moment](LiveDecoder &o) { emit o.TransmissionHeard(t, moment); });
                if (heard)
                    Post([frame = std::move(*heard)](LiveDecoder &o) { emit o.FrameHeard(frame); });
            } else if (auto *stretch = std::get_if<cw::Unreadable>(&event)) {
                Post([s = *stretch](LiveDecoder &o) { emit o.UnreadableHeard(s); });
            }
        }
    }

    LiveDecoder *owner_;
    QAudioDevice device_;
    QAudioFormat format_;
    QAudioSource *source_ = nullptr;
    QIODevice *io_ = nullptr;
    std::optional<cw::Decoder> decoder_;
    std::optional<cw::RecordingStart> start_;
    int startMs_ = 0;
    std::vector<float> samples_;
    bool ended_ = false;
};

LiveDecoder::LiveDecoder(QObject *parent) : QObject(parent)
{
    devices_ = new QMediaDevices(this);
    connect(devices_, &QMediaDevices::audioInputsChanged, this, &LiveDecoder::InputsChanged);
    // Qt 6.4 keeps its list of PulseAudio inputs current but does not always signal a
    // change, and PulseAudio moves a lost input's stream to another input unasked.
    watch_ = new QTimer(this);
    watch_->setInterval(500);
    // The timer runs only while a thread exists: Start starts it and WorkerEnded stops it.
    connect(watch_, &QTimer::timeout, this, &LiveDecoder::InputsChanged);
}

LiveDecoder::~LiveDecoder()
{
    if (thread_) {
        // Blocks until End has run, so the worker no longer needs this object. The calls it queued
        // are discarded with the object, and no Stopped is emitted.
        QMetaObject::invokeMethod(worker_, [w = worker_] { w->End(StoppedMessage(), false); }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
}

void LiveDecoder::Start(const QAudioDevice &device)
{
    if (thread_) {
        StopWorker(StoppedMessage(), false);
        // Called directly rather than waiting for the queued call, because thread_ and worker_
        // must be cleared before new ones take their place.
        WorkerEnded(worker_, StoppedMessage(), false);
    }
    // The default is resolved to a real device here, so that InputsChanged has an id to look for.
    device_ = device.isNull() ? QMediaDevices::defaultAudioInput() : device;
    if (device_.isNull()) {
        emit Stopped(tr("No sound input was found."), true);
        return;
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("listening"));
    // Created without a parent, since an object with a parent cannot be moved to another thread.
    worker_ = new LiveWorker(this, device_);
    worker_->moveToThread(thread_);
    // Deletes the worker on its own thread as that finishes, and with it the source, which is its
    // child.
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->Begin(); }, Qt::QueuedConnection);
    watch_->start();
}

// Returns once End has run, but Stopped comes later through the event loop, and Listening() stays
// true until then.
void LiveDecoder::Stop()
{
    if (thread_)
        StopWorker(StoppedMessage(), false);
}

// Must not be called on the listening thread, where a blocking call would wait for itself.
void LiveDecoder::StopWorker(const QString &message, bool lost)
{
    // Blocking: the decoder's last events are posted before the thread ends.
    QMetaObject::invokeMethod(worker_, [w = worker_, message, lost] { w->End(message, lost); }, Qt::BlockingQueuedConnection);
}

void LiveDecoder::WorkerEnded(LiveWorker *worker, const QString &message, bool lost)
{
    // The pointer is only compared, not followed. No thread is left when, for example, Start ended
    // the listening itself and then found no input.
    if (!thread_ || worker != worker_)
        return;
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
    watch_->stop();
    // Emitted last, with the fields cleared, so that a slot may call Start again at once.
    emit Stopped(message, lost);
}

void LiveDecoder::InputsChanged()
{
    if (!thread_)
        return;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    // Compared by id, as names need not be unique. The check is needed because a stream moved to
    // another input would go on without an error.
    if (std::none_of(inputs.begin(), inputs.end(), [this](const QAudioDevice &d) { return d.id() == device_.id(); }))
        StopWorker(LostMessage(device_.description()), true);
}

} // namespace ui
