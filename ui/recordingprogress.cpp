// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordingprogress.h"

#include "ui/recordingdecoder.h"

#include <QProgressDialog>

#include <algorithm>
#include <cmath>

namespace ui {

// Scales the time spent so far by the ratio of sound left to sound read: 30 of 150 s read in 20 s
// gives 20 * 120 / 30 = 80, shown as 1 min 20 s.
QString TimeLeftText(double done, double total, double elapsedSeconds)
{
    // The negated comparisons also turn away NaN, and done above zero keeps the division below
    // valid.
    if (!(done > 0) || !(total > done) || !(elapsedSeconds >= 0.2))
        return {};
    const auto left = static_cast<long long>(std::ceil(elapsedSeconds * (total - done) / done));
    // Tested after rounding up, so 59.2 s becomes 60 and reads as 1 min 0 s.
    if (left < 60)
        return QObject::tr("About %1 s left").arg(left);
    return QObject::tr("About %1 min %2 s left").arg(left / 60).arg(left % 60);
}

RecordingProgress::RecordingProgress(RecordingDecoder &decoder, const QString &fileName, QWidget *parent)
    : QObject(parent), decoder_(decoder), fileName_(fileName)
{
    dialog_ = new QProgressDialog(parent);
    dialog_->setWindowTitle(tr("Decoding a recording"));
    dialog_->setLabelText(tr("Decoding %1").arg(fileName_));
    dialog_->setCancelButtonText(tr("Cancel"));
    dialog_->setRange(0, 1000);
    dialog_->setValue(0);
    // Progress can reach the full 1000 before Finished arrives; with either default left on, the
    // dialog would reset itself at that point.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    // A short file is done before the dialog would be seen; a long one shows it soon.
    dialog_->setMinimumDuration(500);
    dialog_->setWindowModality(Qt::WindowModal);
    connect(dialog_, &QProgressDialog::canceled, &decoder_, &RecordingDecoder::Cancel);
    connect(&decoder_, &RecordingDecoder::Progressed, this, &RecordingProgress::Progressed);
    connect(&decoder_, &RecordingDecoder::Finished, this, &RecordingProgress::Finished);
    elapsed_.start();
}

RecordingProgress::~RecordingProgress()
{
    // The parent widget may already have deleted the dialog, which nulls the QPointer.
    if (dialog_)
        dialog_->deleteLater();
}

void RecordingProgress::Progressed(double done, double total)
{
    if (!dialog_ || dialog_->wasCanceled())
        return;
    QStringList lines{tr("Decoding %1").arg(fileName_)};
    const QString left = TimeLeftText(done, total, static_cast<double>(elapsed_.elapsed()) / 1000);
    if (!left.isEmpty())
        lines.append(left);
    if (const std::size_t found = decoder_.FramesFound())
        lines.append(found == 1 ? tr("1 frame found so far") : tr("%1 frames found so far").arg(found));
    dialog_->setLabelText(lines.join(QLatin1Char('\n')));
    // Thousandths of the whole, so 30 of 120 s gives 250. This stays last because setValue on a
    // visible modal dialog processes pending events, so Cancel or Finished can run inside it.
    if (total > 0)
        dialog_->setValue(static_cast<int>(std::lround(std::min(1.0, done / total) * 1000)));
}

void RecordingProgress::Finished()
{
    // Hidden, not closed: closing a QProgressDialog emits canceled, which is connected to the
    // decoder's Cancel.
    if (dialog_)
        dialog_->hide();
}

} // namespace ui
