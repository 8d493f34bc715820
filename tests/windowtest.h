// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Showing the main window and finding its controls by name, shared by the window's test files.

#include "ui/appearance.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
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

/// Shows the window and waits until it has the keyboard, as after a user's start.
inline bool ShowActive(QWidget &window)
{
    window.show();
    return QTest::qWaitForWindowActive(&window);
}

/// The raw box of the channel, given the keyboard focus.
inline QLineEdit *FocusedRaw(const QWidget &w, std::size_t i)
{
    QLineEdit *raw = Raw(w, i);
    raw->setFocus(Qt::OtherFocusReason);
    return raw;
}

/// Pastes text into the box with Ctrl+V, as a user does.
inline void PasteInto(QWidget *box, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}

/// Answers the next message box with OK and keeps its text.
inline void AcceptNextMessageBox(QString *text)
{
    QTimer::singleShot(0, [text] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->accept();
        }
    });
}

} // namespace windowtest
