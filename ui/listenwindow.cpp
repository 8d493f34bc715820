// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/listenwindow.h"

#include "ui/accessible.h"
#include "ui/livedecoder.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace ui {

// Drives a LiveDecoder from one button and shows what it hears in a non-modal dialog. A click only
// asks the decoder to start or stop; the button's caption and the input box change when its
// Started or Stopped signal comes back. Received text grows line by line, and hearing_ with
// hearingStart_ tells whether the last line is still provisional and may be replaced by a decided
// frame. Closing the window by either route stops the decoder.
ListenWindow::ListenWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ListenWindow"));
    setWindowTitle(tr("Listen"));
    setModal(false);
    decoder_ = new LiveDecoder(this);

    input_ = new QComboBox(this);
    input_->setObjectName(QStringLiteral("Input"));
    startStop_ = new QPushButton(tr("&Start"), this);
    startStop_->setObjectName(QStringLiteral("StartStop"));
    // Push buttons in a dialog are auto-default, so Return pressed in another field could
    // otherwise start or stop listening.
    startStop_->setAutoDefault(false);
    auto *inputLabel = new QLabel(tr("Sound &input:"), this);
    inputLabel->setBuddy(input_);
    auto *inputRow = new QHBoxLayout;
    inputRow->addWidget(inputLabel);
    inputRow->addWidget(input_, 1);
    inputRow->addWidget(startStop_);

    // Read-only line edits rather than labels, so that the keyboard and the mnemonics below can
    // reach the values. The dash stands until the first ToneHeard; after a stop the last values
    // remain.
    const auto readout = [this](const char *name) {
        auto *box = new QLineEdit(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setReadOnly(true);
        box->setText(QStringLiteral("\u2013"));
        return box;
    };
    tone_ = readout("Tone");
    snr_ = readout("Snr");
    speed_ = readout("Speed");
    auto *readouts = new QFormLayout;
    const auto addRow = [this, readouts](const QString &caption, QLineEdit *box) {
        auto *label = new QLabel(caption, this);
        label->setBuddy(box);
        readouts->addRow(label, box);
    };
    addRow(tr("&Tone:"), tone_);
    addRow(tr("S&NR:"), snr_);
    addRow(tr("S&peed:"), speed_);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("ReceivedText"));
    text_->setReadOnly(true);
    // Set after setReadOnly, which chooses interaction flags of its own; the keyboard flag lets
    // the text be walked through and selected without a mouse.
    text_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    text_->setTabChangesFocus(true);
    text_->setMinimumSize(520, 160);
    auto *textLabel = new QLabel(tr("&Received text:"), this);
    textLabel->setBuddy(text_);

    status_ = new QLabel(tr("Not listening."), this);
    status_->setObjectName(QStringLiteral("Status"));
    status_->setWordWrap(true);
    notice_ = new Notice(this);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &ListenWindow::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(inputRow);
    layout->addLayout(readouts);
    layout->addWidget(textLabel);
    layout->addWidget(text_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);

    connect(startStop_, &QPushButton::clicked, this, &ListenWindow::StartOrStop);
    connect(decoder_, &LiveDecoder::Started, this, &ListenWindow::Started);
    connect(decoder_, &LiveDecoder::ToneHeard, this, &ListenWindow::ToneHeard);
    connect(decoder_, &LiveDecoder::TransmissionHeard, this, &ListenWindow::TransmissionHeard);
    connect(decoder_, &LiveDecoder::UnreadableHeard, this, &ListenWindow::UnreadableHeard);
    connect(decoder_, &LiveDecoder::FrameHeard, this, &ListenWindow::FrameHeard);
    connect(decoder_, &LiveDecoder::Stopped, this, &ListenWindow::Stopped);
    auto *devices = new QMediaDevices(this);
    connect(devices, &QMediaDevices::audioInputsChanged, this, &ListenWindow::FillInputs);
    FillInputs();
}

ListenWindow::~ListenWindow() = default;

// Rebuilds the list and keeps the choice by device id, since rows shift when devices come and go.
// If the chosen device has gone, findData gives -1 and the default entry in row 0 is taken.
void ListenWindow::FillInputs()
{
    const QByteArray chosen = input_->currentData().toByteArray();
    input_->clear();
    const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
    input_->addItem(preferred.isNull() ? tr("Default input (none found)") : tr("Default input: %1").arg(preferred.description()),
                    QByteArray());
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        input_->addItem(device.description(), device.id());
    const int at = input_->findData(chosen);
    input_->setCurrentIndex(at < 0 ? 0 : at);
}

// Looks the id up among the inputs present now. For the default entry, or a device that has just
// gone, `device` stays null and LiveDecoder::Start takes the default input.
void ListenWindow::StartListening()
{
    const QByteArray id = input_->currentData().toByteArray();
    QAudioDevice device;
    for (const QAudioDevice &d : QMediaDevices::audioInputs())
        if (!id.isEmpty() && d.id() == id)
            device = d;
    // Set before Start, which can emit Stopped before it returns when there is no input; set
    // afterwards, this would overwrite that message.
    SetStatus(tr("Starting\u2026"));
    decoder_->Start(device);
}

void ListenWindow::StopListening()
{
    decoder_->Stop();
}

bool ListenWindow::Listening() const
{
    return decoder_->Listening();
}

// Asks the decoder and not the caption: Listening() is true as soon as the thread exists, before
// Started arrives.
void ListenWindow::StartOrStop()
{
    if (decoder_->Listening())
        StopListening();
    else
        StartListening();
}

void ListenWindow::Started(const QString &device, int sampleRate)
{
    startStop_->setText(tr("&Stop"));
    // The choice is read only when listening starts, so it is locked until Stopped.
    input_->setEnabled(false);
    SetStatus(tr("Listening to %1 at %2 Hz.").arg(device, QLocale().toString(sampleRate)));
}

void ListenWindow::ToneHeard(const cw::ToneReport &report)
{
    const QLocale locale;
    tone_->setText(tr("%1 Hz").arg(locale.toString(report.FrequencyHz, 'f', 0)));
    snr_->setText(tr("%1 dB").arg(locale.toString(report.SnrDb, 'f', 1)));
    speed_->setText(tr("%1 WPM").arg(locale.toString(report.Wpm, 'f', 0)));
}

void ListenWindow::TransmissionHeard(const cw::Transmission &transmission, const QString &moment)
{
    const QString text = QString::fromStdString(transmission.Text);
    // A cursor separate from the widget's own, so that a reader's selection is not what gets
    // edited.
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    if (transmission.Provisional) {
        // Characters as they come make one line, until a frame is decided.
        if (!hearing_) {
            // Only the first piece is trimmed; later ones keep their blanks, which part the words.
            text_->appendPlainText(moment + QStringLiteral("  ") + text.trimmed());
            hearing_ = true;
            hearingStart_ = transmission.Start;
        } else {
            end.insertText(text);
        }
        return;
    }
    // The frame takes the place of its characters as they came.
    if (hearing_ && hearingStart_ >= transmission.Start - 2) {
        // Reached when the provisional line began no more than 2 seconds before the frame, or
        // after it: a line from 10.0 is replaced by a frame from 11.5, but stays as text of its
        // own before a frame from 13.0. Deleting the previous character takes away the line break
        // too, which would otherwise leave an empty line.
        end.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        end.removeSelectedText();
        end.deletePreviousChar();
    }
    hearing_ = false;
    text_->appendPlainText(moment + QStringLiteral("  ") + text);
}

void ListenWindow::UnreadableHeard(const cw::Unreadable &stretch)
{
    Q_UNUSED(stretch);
    // The readouts say what the tone is doing; an unreadable stretch needs no line of its own.
}

void ListenWindow::Stopped(const QString &message, bool lost)
{
    // An input can vanish without audioInputsChanged being signalled, so the list is read again
    // here.
    if (lost)
        FillInputs();
    startStop_->setText(tr("&Start"));
    input_->setEnabled(true);
    Report(message);
    SetStatus(message);
}

void ListenWindow::Report(const QString &line)
{
    // Closes the provisional line first; otherwise the next characters would be added to this
    // note, and a decided frame could delete it.
    hearing_ = false;
    text_->appendPlainText(line);
    notice_->Announce(line);
}

void ListenWindow::SetStatus(const QString &message)
{
    status_->setText(message);
}

QString ListenWindow::Text() const
{
    return text_->toPlainText();
}

QString ListenWindow::Status() const
{
    return status_->text();
}

void ListenWindow::closeEvent(QCloseEvent *event)
{
    // QDialog::closeEvent may call reject() and so stop a second time, which does no harm: End
    // returns at once when ended_ is set.
    decoder_->Stop();
    QDialog::closeEvent(event);
}

void ListenWindow::reject()
{
    // Escape and the Close button come here without a close event, so the decoder must be stopped
    // here as well.
    decoder_->Stop();
    QDialog::reject();
}

} // namespace ui
