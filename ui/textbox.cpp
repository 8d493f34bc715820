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
#include <QValidator>

#include <limits>

namespace ui {

namespace {

std::u16string_view View(const QString &text)
{
    return {reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString FromView(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsClean(const QString &text)
{
    return telemetry::IsCleanBoxText(View(text));
}

/// Refuses any edit that would leave the box over its bound or holding a control: the last
/// word on typing and on paths the box does not convert itself (Qt's Unicode control menu).
class BoundValidator : public QValidator
{
public:
    explicit BoundValidator(TextBox &box) : QValidator(&box), box_(box) {}

    State validate(QString &input, int &) const override
    {
        return telemetry::CharacterCount(View(input)) <= box_.Bound() && IsClean(input) ? Acceptable : Invalid;
    }

private:
    const TextBox &box_;
};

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
    if (IsClean(text))
        return text;
    return FromView(telemetry::CleanBoxText(View(text)));
}

TextBox::TextBox(QWidget *parent) : QLineEdit(parent), bound_(telemetry::DateTimeTextBound)
{
    setValidator(new BoundValidator(*this));
    SetBound(bound_);
}

void TextBox::SetBound(std::size_t bound)
{
    bound_ = bound;
    // Qt counts UTF-16 units: room for the bound in characters outside the BMP, as a last stop.
    setMaxLength(static_cast<int>(std::min<std::size_t>(2 * bound, std::numeric_limits<int>::max())));
}

std::size_t TextBox::Bound() const
{
    return bound_;
}

bool TextBox::TakeWholePaste(const QString &)
{
    return false;
}

std::size_t TextBox::Room() const
{
    const std::size_t held = telemetry::CharacterCount(View(text())) - telemetry::CharacterCount(View(selectedText()));
    return held < bound_ ? bound_ - held : 0;
}

QString TextBox::Fitted(const QString &text)
{
    const telemetry::FittedPaste fitted = telemetry::FitPaste(View(text), Room());
    if (fitted.Cut)
        emit PasteCut(FromView(telemetry::PasteCutMessage(bound_)));
    return FromView(fitted.Text);
}

void TextBox::PasteFrom(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (TakeWholePaste(pasted))
        return;
    const QString text = Fitted(pasted);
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
    // A drag within the box moves its own text, which is clean and fits already.
    if (!data || !data->hasText() || isReadOnly() || event->source() == this) {
        QLineEdit::dropEvent(event);
        return;
    }
    const QString dropped = data->text();
    if (TakeWholePaste(dropped)) {
        event->acceptProposedAction();
        return;
    }
    deselect(); // the drop goes in at the mouse, leaving the selection be
    QMimeData fitted;
    fitted.setText(Fitted(dropped));
    QDropEvent converted(event->position(), event->possibleActions(), &fitted, event->buttons(), event->modifiers(),
                         event->type());
    QLineEdit::dropEvent(&converted);
    event->setDropAction(converted.dropAction());
    event->setAccepted(converted.isAccepted());
}

void TextBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (IsClean(event->commitString())) {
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
