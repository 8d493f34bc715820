// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "received/reader.h"

#include <QDialog>
#include <QString>

#include <cstddef>
#include <vector>

class QDialogButtonBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace ui {

/// One frame offered by the chooser.
struct ChooserEntry {
    received::Frame Frame;
    /// The file it came from, as the listener named it.
    QString Source;
    /// The text it was read from, shown under the list when any entry has one.
    QString ReceivedText;
};

/// Lists frames, one row each (when received or its line, its first values, what was not
/// read), the last selected; Return fills the boxes with the selected one. Keyboard alone
/// works throughout, and each row is a list item that screen readers speak.
class FrameChooser : public QDialog
{
    Q_OBJECT

public:
    /// `rowTexts` holds one row's text per entry, in the same order.
    FrameChooser(std::vector<ChooserEntry> entries, const QStringList &rowTexts, QWidget *parent = nullptr);

    /// The entries, in the order listed.
    const std::vector<ChooserEntry> &Entries() const;

    /// The entry selected now.
    std::size_t Selected() const;

    /// A further button beside Fill and Cancel, for work on the listed frames as a whole.
    QPushButton *AddButton(const QString &caption);

private:
    void ShowReceivedText();

    std::vector<ChooserEntry> entries_;
    QListWidget *list_ = nullptr;
    QPlainTextEdit *receivedText_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
};

} // namespace ui
