// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding the main window's controls by name, shared by the window's test files.

#include "ui/appearance.h"

#include <QLineEdit>
#include <QWidget>

namespace windowtest {

/// The window's control of that name; the test stops where there is none.
template <typename T = QWidget>
T *Control(const QWidget &window, const QString &name)
{
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qFatal("no control %s", qPrintable(name));
    return widget;
}

/// The raw box of the channel.
inline QLineEdit *Raw(const QWidget &w, std::size_t i) { return Control<QLineEdit>(w, ui::ElementName("Text1", i)); }
/// The decoded box of the channel.
inline QLineEdit *Decoded(const QWidget &w, std::size_t i) { return Control<QLineEdit>(w, ui::ElementName("Text2", i)); }

} // namespace windowtest
