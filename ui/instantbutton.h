// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>
#include <QTimer>

namespace ui {

/// A push button that acts at the moment its mnemonic key is pressed, on what the window
/// shows then, and still shows its press for as long as Qt's animated click would.
class InstantButton : public QPushButton
{
    Q_OBJECT

public:
    explicit InstantButton(const QString &caption, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;

private:
    QTimer release_;
};

} // namespace ui
