// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/recording.h"
#include "cw/decoder.h"

#include <QAudioDevice>
#include <QObject>
#include <QString>

class QMediaDevices;
class QThread;
class QTimer;

namespace ui {

class LiveWorker;

/// Decodes a sound input as it comes, on a thread of its own; its signals arrive on the
/// thread the object lives in.
class LiveDecoder : public QObject
{
    Q_OBJECT

public:
    explicit LiveDecoder(QObject *parent = nullptr);
    /// Stops listening and waits for the thread.
    ~LiveDecoder() override;

    /// Starts listening to the device, the default input when it is null; a listening
    /// already under way is stopped first.
    void Start(const QAudioDevice &device = {});
    /// Stops listening; what the decoder still holds is read and given before Stopped.
    void Stop();
    bool Listening() const { return thread_ != nullptr; }

signals:
    /// Listening began on the named input at the rate given.
    void Started(const QString &device, int sampleRate);
    void ToneHeard(const cw::ToneReport &report);
    /// Each transmission, frame or other text, with its moment in UTC.
    void TransmissionHeard(const cw::Transmission &transmission, const QString &moment);
    void FrameHeard(const audio::HeardFrame &frame);
    void UnreadableHeard(const cw::Unreadable &stretch);
    /// Listening ended: asked to, the input was lost, or it could not start; said plainly.
    void Stopped(const QString &message, bool lost);

private:
    friend class LiveWorker;
    void InputsChanged();
    /// The worker ended; a worker stopped and replaced already is ignored.
    void WorkerEnded(LiveWorker *worker, const QString &message, bool lost);
    void StopWorker(const QString &message, bool lost);

    QThread *thread_ = nullptr;
    LiveWorker *worker_ = nullptr;
    QAudioDevice device_;
    QMediaDevices *devices_ = nullptr;
    QTimer *watch_ = nullptr;
};

/// "The sound input “Name” was lost; listening stopped." and the other plain messages.
QString StoppedMessage();
QString LostMessage(const QString &device);

} // namespace ui
