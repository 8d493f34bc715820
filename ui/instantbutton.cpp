// SPDX-License-Identifier: GPL-3.0-or-later
#include "instantbutton.h"

#include <QShortcutEvent>

namespace ui {

InstantButton::InstantButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    release_.setSingleShot(true);
    release_.setInterval(100); // QAbstractButton's animated click
    connect(&release_, &QTimer::timeout, this, [this] {
        setDown(false);
        emit released();
    });
}

bool InstantButton::event(QEvent *event)
{
    // Qt's own shortcut click comes 100 ms after the key: a key typed meanwhile would go into
    // what the click acts on. An ambiguous mnemonic only moves the focus, as Qt does.
    if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent *>(event)->isAmbiguous()) {
        if (!isEnabled() || release_.isActive())
            return true; // a held key acts once per press, as Qt's does
        setDown(true);
        repaint();
        release_.start();
        emit pressed();
        emit clicked(isChecked());
        return true;
    }
    return QPushButton::event(event);
}

} // namespace ui
