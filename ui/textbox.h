// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QClipboard>
#include <QLineEdit>

class QMenu;

namespace ui {

/// A single-line text box that keeps pasted and dropped text on one line: every way text
/// can arrive (keys, context menu, middle click, drag and drop, input method) converts its
/// line breaks as it is inserted, so the box's undo history stays whole.
class TextBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit TextBox(QWidget *parent = nullptr);

    /// Pastes from the clipboard or the X11 selection, line breaks converted.
    void PasteFrom(QClipboard::Mode mode = QClipboard::Clipboard);

    /// Replaces the whole text as an undo step of its own, keeping the history beneath it.
    void Replace(const QString &text);

protected:
    /// Where every paste and drop is first seen: whole, as it came, before it is cleaned or
    /// cut. Returns true where it has used the text itself, so that the box inserts nothing.
    virtual bool TakeWholePaste(const QString &text);

    /// Closes the current undo step, keeping the cursor and the selection where they are.
    void EndUndoStep();

    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
};

/// The Paste entry of a text box's standard context menu, if it has one.
QAction *PasteAction(const QMenu &menu);

/// The text as a single-line box takes it in.
QString SingleLine(const QString &text);

} // namespace ui
