// SPDX-License-Identifier: GPL-3.0-or-later
#include "textbox.h"

#include "telemetry/textinput.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

namespace ui {

namespace {

bool HasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

QAction *PasteAction(const QMenu &menu)
{
    // Found by the caption QLineEdit gives it, in whatever language it is translated to.
    const QString caption = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction *action : menu.actions()) {
        if (action->text().section(QLatin1Char('\t'), 0, 0) == caption)
            return action;
    }
    return nullptr;
}

QString SingleLine(const QString &text)
{
    if (!HasLineBreak(text))
        return text;
    return QString::fromStdU16String(telemetry::SingleLineText(text.toStdU16String()));
}

TextBox::TextBox(QWidget *parent) : QLineEdit(parent)
{
}

bool TextBox::TakeWholePaste(const QString &)
{
    return false;
}

void TextBox::PasteFrom(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (TakeWholePaste(pasted))
        return;
    const QString text = SingleLine(pasted);
    // As QLineEdit's own paste: nothing to do unless there is text or a selection to replace,
    // and the paste is an undo step of its own, apart from the typing before and after it.
    if (!text.isEmpty() || hasSelectedText()) {
        EndUndoStep();
        insert(text);
        EndUndoStep();
    }
}

void TextBox::Replace(const QString &text)
{
    EndUndoStep();
    selectAll();
    insert(text);
    EndUndoStep();
}

void TextBox::EndUndoStep()
{
    // QLineEdit closes an undo step whenever its cursor moves; there is no way to ask for it directly.
    const int cursor = cursorPosition();
    const int length = static_cast<int>(selectedText().size());
    const bool cursorAtStart = length > 0 && cursor == selectionStart();
    const int start = selectionStart();
    if (text().isEmpty())
        return;
    setCursorPosition(cursor > 0 ? cursor - 1 : cursor + 1);
    setCursorPosition(cursor);
    if (length > 0)
        cursorAtStart ? setSelection(start + length, -length) : setSelection(start, length);
}

void TextBox::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Paste && !isReadOnly()) {
        PasteFrom(QClipboard::Clipboard);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TextBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && !isReadOnly() && QGuiApplication::clipboard()->supportsSelection() &&
        rect().contains(event->position().toPoint())) {
        deselect();
        PasteFrom(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TextBox::contextMenuEvent(QContextMenuEvent *event)
{
    QPointer<QMenu> menu = createStandardContextMenu();
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (QAction *paste = PasteAction(*menu)) {
        disconnect(paste, nullptr, this, nullptr); // QLineEdit's own paste
        connect(paste, &QAction::triggered, this, [this] { PasteFrom(QClipboard::Clipboard); });
    }
    menu->popup(event->globalPos());
}

void TextBox::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && data->hasText() && !isReadOnly() && event->source() != this && TakeWholePaste(data->text())) {
        event->acceptProposedAction();
        return;
    }
    if (!data || !data->hasText() || !HasLineBreak(data->text())) {
        QLineEdit::dropEvent(event);
        return;
    }
    QMimeData single;
    single.setText(SingleLine(data->text()));
    QDropEvent converted(event->position(), event->possibleActions(), &single, event->buttons(), event->modifiers(),
                         event->type());
    QLineEdit::dropEvent(&converted);
    event->setDropAction(converted.dropAction());
    event->setAccepted(converted.isAccepted());
}

void TextBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (!HasLineBreak(event->commitString())) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent converted(event->preeditString(), event->attributes());
    converted.setCommitString(SingleLine(event->commitString()), event->replacementStart(),
                              event->replacementLength());
    QLineEdit::inputMethodEvent(&converted);
    event->setAccepted(converted.isAccepted());
}

} // namespace ui
