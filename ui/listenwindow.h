// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/recording.h"
#include "cw/decoder.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace ui {

class LiveDecoder;
class Notice;

/// Listen: the sound input to decode, the tone's frequency, SNR and speed, and the text as it
/// comes. Each frame heard is handed on through FrameHeard and said to screen readers; so is
/// the end of listening, asked for or not. Keyboard alone works throughout.
class ListenWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ListenWindow(QWidget *parent = nullptr);
    ~ListenWindow() override;

    /// Starts listening to the input chosen (the default one at first).
    void StartListening();
    void StopListening();
    bool Listening() const;

    /// Adds a line to the received text and says it to screen readers.
    void Report(const QString &line);

    /// The received text and notes so far, and the status line (for tests).
    QString Text() const;
    QString Status() const;

signals:
    /// A complete frame was heard, with the time it came.
    void FrameHeard(const audio::HeardFrame &frame);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void FillInputs();
    void StartOrStop();
    void Started(const QString &device, int sampleRate);
    void ToneHeard(const cw::ToneReport &report);
    void TransmissionHeard(const cw::Transmission &transmission, const QString &moment);
    void UnreadableHeard(const cw::Unreadable &stretch);
    void Stopped(const QString &message, bool lost);
    void SetStatus(const QString &message);

    LiveDecoder *decoder_ = nullptr;
    QComboBox *input_ = nullptr;
    QPushButton *startStop_ = nullptr;
    QLineEdit *tone_ = nullptr;
    QLineEdit *snr_ = nullptr;
    QLineEdit *speed_ = nullptr;
    QPlainTextEdit *text_ = nullptr;
    QLabel *status_ = nullptr;
    Notice *notice_ = nullptr;
    /// The last line holds characters as they came, from this time in the sound.
    bool hearing_ = false;
    double hearingStart_ = 0;
};

} // namespace ui
