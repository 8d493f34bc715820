// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;

namespace ui {

/// The version line: "Version 1.1    (21 August 2009)".
QString VersionLine();

/// The about box: the tool's name, version and the maker's lines.
class Form2 : public QWidget
{
    Q_OBJECT

public:
    /// Created without a parent so that it counts as a window of its own; deletes itself on close.
    Form2();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Form2Load();

    QLabel *label2_ = nullptr;
};

} // namespace ui
