// SPDX-License-Identifier: GPL-3.0-or-later
#include "accessible.h"

#include "form2.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLineEdit>

#include <algorithm>

namespace ui {

// The signals are named by their signature as text, so a misspelt one still compiles. Qt uses them
// to report the objects connected to them as controlled by this box.
AccessibleLineEdit::AccessibleLineEdit(QLineEdit *box) : QAccessibleWidget(box, QAccessible::EditableText)
{
    addControllingSignal(QStringLiteral("textChanged(const QString&)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

// The cast needs no check, because the constructor takes nothing but a QLineEdit.
QLineEdit *AccessibleLineEdit::box() const
{
    return static_cast<QLineEdit *>(widget());
}

// The value is the box's current text. Other kinds come from the base class, with the placeholder
// standing in for a missing description.
QString AccessibleLineEdit::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return box()->text();
    QString text = QAccessibleWidget::text(t);
    if (text.isEmpty() && t == QAccessible::Description)
        text = box()->placeholderText();
    return text;
}

// A new value replaces the whole text through replaceText, so it is an edit that can be undone;
// QLineEdit::setText would clear the undo history.
void AccessibleLineEdit::setText(QAccessible::Text t, const QString &text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    if (!box()->isReadOnly())
        replaceText(0, characterCount(), text);
}

// Both flags come from the same property, so they are always opposites. Text stays selectable in a
// read-only box too.
QAccessible::State AccessibleLineEdit::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !box()->isReadOnly();
    state.readOnly = box()->isReadOnly();
    state.selectableText = true;
    return state;
}

// The casts matter: the caller gets a bare void pointer, and each interface is a separate base
// with its own address inside the object, so returning plain this could hand out the wrong one.
void *AccessibleLineEdit::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

void AccessibleLineEdit::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // A line edit has at most one selection, number 0. For any other number, or with nothing
    // selected, both offsets stay 0.
    if (selectionIndex != 0 || !box()->hasSelectedText())
        return;
    *startOffset = box()->selectionStart();
    *endOffset = box()->selectionEnd();
}

int AccessibleLineEdit::selectionCount() const
{
    return box()->hasSelectedText() ? 1 : 0;
}

// The box holds a single selection, so adding one replaces the one that was there.
void AccessibleLineEdit::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void AccessibleLineEdit::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        box()->deselect();
}

// Both ends are clamped to the text: in eight characters, 5 to 20 becomes 5 to 8, a length of 3. A
// start after the end gives a negative length, which QLineEdit accepts as a selection running
// backwards.
void AccessibleLineEdit::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int count = characterCount();
    startOffset = std::clamp(startOffset, 0, count);
    endOffset = std::clamp(endOffset, 0, count);
    box()->setSelection(startOffset, endOffset - startOffset);
}

int AccessibleLineEdit::cursorPosition() const
{
    return box()->cursorPosition();
}

void AccessibleLineEdit::setCursorPosition(int position)
{
    box()->setCursorPosition(position);
}

// The end offset is exclusive. In "abcdef", 2 to -1 gives "cdef", and 4 to 2 gives an empty
// string.
QString AccessibleLineEdit::text(int startOffset, int endOffset) const
{
    const QString text = box()->text();
    startOffset = std::clamp(startOffset, 0, static_cast<int>(text.size()));
    // -1 stands for the end of the text.
    if (endOffset < 0 || endOffset > text.size())
        endOffset = static_cast<int>(text.size());
    if (startOffset >= endOffset)
        return QString();
    return text.mid(startOffset, endOffset - startOffset);
}

// Counts UTF-16 units, as QString does; the offsets in this class are in the same units.
int AccessibleLineEdit::characterCount() const
{
    return static_cast<int>(box()->text().size());
}

// The result is in screen coordinates. An offset equal to the text's length is a cursor place
// without a character, so it gets an empty rectangle.
QRect AccessibleLineEdit::characterRect(int offset) const
{
    const QString text = box()->text();
    if (offset < 0 || offset >= text.size())
        return QRect();
    // The box scrolls its text; the cursor's place on screen tells by how much.
    const QFontMetrics metrics(box()->font());
    const QRect cursor = box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // The x at which the text's first character would start, negative once the box has scrolled.
    // With the cursor at 50 and 80 pixels of text before it, the origin is -30, and a character
    // with 100 pixels before it starts at 70.
    const int origin = cursor.center().x() - metrics.horizontalAdvance(text.left(box()->cursorPosition()));
    const int left = origin + metrics.horizontalAdvance(text.left(offset));
    const int width = metrics.horizontalAdvance(text.at(offset));
    const QRect rect(left, cursor.top(), width, cursor.height());
    return QRect(box()->mapToGlobal(rect.topLeft()), rect.size());
}

// Takes a screen point and gives -1 outside the box. Inside, the answer is a cursor position, so
// it can equal characterCount(), one past the last character.
int AccessibleLineEdit::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = box()->mapFromGlobal(point);
    if (!box()->rect().contains(local))
        return -1;
    return box()->cursorPositionAt(local);
}

void AccessibleLineEdit::scrollToSubstring(int startIndex, int endIndex)
{
    // Moving the cursor to both ends scrolls the box so that the span shows.
    box()->setCursorPosition(endIndex);
    // The start comes last, so it is the end that stays in view when the span is wider than the
    // box. The cursor is left there.
    box()->setCursorPosition(startIndex);
}

QString AccessibleLineEdit::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One run over the whole text: the box has one font and one colour throughout.
    // A run of length zero makes readers stop one character short.
    const int count = characterCount();
    // An offset equal to the count is let through, since the cursor can stand after the last
    // character.
    if (offset < 0 || offset > count) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    *startOffset = 0;
    *endOffset = count;
    const QFont font = box()->font();
    const QPalette palette = box()->palette();
    const auto rgb = [](QColor c) { return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); };
    // QFontInfo describes the font really in use, which can differ from the one asked for, and
    // gives a size in points even where the font was set in pixels.
    return QStringLiteral("font-family:\"%1\";font-size:%2pt;font-weight:%3;font-style:%4;"
                          "background-color:%5;color:%6;")
        .arg(QFontInfo(font).family())
        .arg(QFontInfo(font).pointSizeF())
        .arg(font.bold() ? QStringLiteral("bold") : QStringLiteral("normal"))
        .arg(font.italic() ? QStringLiteral("italic") : QStringLiteral("normal"))
        .arg(rgb(palette.color(box()->backgroundRole())), rgb(palette.color(box()->foregroundRole())));
}

void AccessibleLineEdit::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void AccessibleLineEdit::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

// Every change of text made through this interface ends here, so this check is what keeps a
// read-only box unchanged.
void AccessibleLineEdit::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (box()->isReadOnly())
        return;
    // Through the box's own editing, so that Ctrl+Z takes it back.
    const int count = static_cast<int>(box()->text().size());
    startOffset = std::clamp(startOffset, 0, count);
    // The end is held at or after the start, so a reversed range such as 5 to 2 becomes an
    // insertion at 5 and removes nothing.
    endOffset = std::clamp(endOffset, startOffset, count);
    // The selection marks what insert() writes over. The box's validator and maximum length still
    // apply to the result.
    box()->setSelection(startOffset, endOffset - startOffset);
    if (text.isEmpty())
        box()->del();
    else
        box()->insert(text);
}

// Has no size, takes no focus and starts hidden, so it never gets in the user's way; it exists to
// carry a message to screen readers.
Notice::Notice(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Notice"));
    setGeometry(0, 0, 0, 0);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void Notice::Announce(const QString &message)
{
    // Readers speak a notification as it is shown, so each message is a new showing.
    hide();
    // The name is set while the widget is hidden, so that a reader told of the showing finds the
    // new message. Showing a widget that is already visible would tell it nothing.
    setAccessibleName(message);
    show();
}

// Gives nullptr for objects it has no special interface for, a null object included, which leaves
// them to Qt's other factories.
QAccessibleInterface *AccessibleFactory(const QString &className, QObject *object)
{
    Q_UNUSED(className); // matched by type, so that subclasses are covered too
    if (auto *box = qobject_cast<QLineEdit *>(object))
        return new AccessibleLineEdit(box);
    if (auto *notice = qobject_cast<Notice *>(object))
        return new QAccessibleWidget(notice, QAccessible::Notification);
    if (auto *about = qobject_cast<Form2 *>(object))
        return new QAccessibleWidget(about, QAccessible::Dialog);
    auto *frame = qobject_cast<QFrame *>(object);
    // Only a plain QFrame counts. Subclasses such as QLabel pass the cast as well, but must keep
    // their own interfaces.
    if (frame && object->metaObject() == &QFrame::staticMetaObject &&
        (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine))
        return new QAccessibleWidget(frame, QAccessible::Separator);
    return nullptr;
}

// Belongs before the first accessibility query, because Qt keeps the interface it has once made
// for an object.
void InstallAccessibleFactory()
{
    QAccessible::installFactory(AccessibleFactory); // a second install is ignored
}

} // namespace ui
