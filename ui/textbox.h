// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QClipboard>
#include <QLineEdit>

#include <cstddef>

class QMenu;

namespace ui {

/// A single-line text box that holds at most a bound of characters, none of them a control:
/// every way text can arrive (keys, context menu, middle click, drag and drop, input method)
/// cleans it as it is inserted, so the box's undo history stays whole. A paste or drop too
/// long for the box keeps the part that fits, and the box says so through PasteCut.
class TextBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit TextBox(QWidget *parent = nullptr);

    /// Sets the most characters (code points) the box holds; typing past it is refused.
    void SetBound(std::size_t bound);
    /// The most characters the box holds.
    std::size_t Bound() const;

    /// Pastes from the clipboard or the X11 selection, cleaned and cut to fit.
    void PasteFrom(QClipboard::Mode mode = QClipboard::Clipboard);

    /// Replaces the whole text as an undo step of its own, keeping the history beneath it.
    void Replace(const QString &text);

signals:
    /// A paste or drop was longer than the box takes; the message says what it was cut to.
    void PasteCut(const QString &message);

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

private:
    /// Characters a paste may add: the bound less what stays of the text around the selection.
    std::size_t Room() const;
    /// The paste as the box takes it in, with PasteCut emitted when it was cut.
    QString Fitted(const QString &text);

    std::size_t bound_;
};

/// The Paste entry of a text box's standard context menu, if it has one.
QAction *PasteAction(const QMenu &menu);

/// The text as a single-line box takes it in: line breaks and controls cleaned.
QString SingleLine(const QString &text);

} // namespace ui
