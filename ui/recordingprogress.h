// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>


class QWidget;

namespace ui {

class RecordingDecoder;

/// "About 1 min 20 s left" from the seconds of sound read and in all and the time taken so
/// far; empty until there is enough to go by.
QString TimeLeftText(double done, double total, double elapsedSeconds);

/// The progress of decoding a long recording: a dialog with the part read, the time left
/// and Cancel, shown once decoding has taken a moment; Cancel stops the decoder.
class RecordingProgress : public QObject
{
    Q_OBJECT

public:
    RecordingProgress(RecordingDecoder &decoder, const QString &fileName, QWidget *parent);
    ~RecordingProgress() override;

    /// The dialog, once shown (for tests and screen readers).
    QProgressDialog *Dialog() const { return dialog_.data(); }

private:
    void Progressed(double done, double total);
    void Finished();

    RecordingDecoder &decoder_;
    QString fileName_;
    QPointer<QProgressDialog> dialog_;
    QElapsedTimer elapsed_;
};

} // namespace ui
