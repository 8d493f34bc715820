// SPDX-License-Identifier: GPL-3.0-or-later
#include "framechooser.h"

#include "window/captions.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

// Offers frames as rows of a list, with the text each was read from below, and gives the choice
// back as an index. Row and entry are tied by position alone, so both constructor arguments must
// match in length and order. Moving through the list runs ShowReceivedText, which finds the entry
// through Selected(); activating a row or pressing Fill accepts the dialog.
FrameChooser::FrameChooser(std::vector<ChooserEntry> entries, const QStringList &rowTexts, QWidget *parent)
    : QDialog(parent), entries_(std::move(entries))
{
    setObjectName(QStringLiteral("FrameChooser"));
    setWindowTitle(QString::fromUtf8(captions::ChooserTitle.data(), static_cast<qsizetype>(captions::ChooserTitle.size())));
    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(QString::fromUtf8(captions::ChooserPrompt.data(),
                                                static_cast<qsizetype>(captions::ChooserPrompt.size())),
                              this);
    layout->addWidget(prompt);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Frames"));
    list_->addItems(rowTexts);
    list_->setAccessibleName(prompt->text());
    prompt->setBuddy(list_);
    // A 300 pixel row asks for a width of 340, a 1000 pixel row for the limit of 900.
    list_->setMinimumWidth(std::min(list_->sizeHintForColumn(0) + 40, 900));
    layout->addWidget(list_);

    receivedText_ = new QPlainTextEdit(this);
    receivedText_->setObjectName(QStringLiteral("ReceivedText"));
    receivedText_->setReadOnly(true);
    receivedText_->setAccessibleName(QStringLiteral("Received text"));
    const bool anyText = std::any_of(entries_.begin(), entries_.end(),
                                     [](const ChooserEntry &entry) { return !entry.ReceivedText.isEmpty(); });
    receivedText_->setVisible(anyText);
    layout->addWidget(receivedText_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton *fill = buttons_->addButton(QStringLiteral("&Fill boxes"), QDialogButtonBox::AcceptRole);
    fill->setObjectName(QStringLiteral("Fill"));
    fill->setDefault(true);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    // Connected before the first row is set below, so that selection already fills the text.
    connect(list_, &QListWidget::currentRowChanged, this, &FrameChooser::ShowReceivedText);

    // The latest frame is the one most often wanted.
    if (list_->count() > 0)
        list_->setCurrentRow(list_->count() - 1);
    list_->setFocus(Qt::OtherFocusReason);
}

const std::vector<ChooserEntry> &FrameChooser::Entries() const
{
    return entries_;
}

std::size_t FrameChooser::Selected() const
{
    // No current row is -1, which becomes 0; with an empty list even 0 is out of range, so compare
    // with the size before indexing.
    return static_cast<std::size_t>(std::max(list_->currentRow(), 0));
}

QPushButton *FrameChooser::AddButton(const QString &caption)
{
    // ActionRole raises neither accepted nor rejected, so a click leaves the dialog open.
    return buttons_->addButton(caption, QDialogButtonBox::ActionRole);
}

void FrameChooser::ShowReceivedText()
{
    // isHidden() rather than isVisible(): the constructor selects a row before the dialog is on
    // screen, when isVisible() is still false.
    if (!receivedText_->isHidden() && Selected() < entries_.size())
        receivedText_->setPlainText(entries_[Selected()].ReceivedText);
}

} // namespace ui
