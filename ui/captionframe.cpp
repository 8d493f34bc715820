// SPDX-License-Identifier: GPL-3.0-or-later
#include "captionframe.h"

#include "appearance.h"

#include <QPainter>

namespace ui {

CaptionFrame::CaptionFrame(const QString &caption, QWidget *parent) : QGroupBox(caption, parent)
{
}

void CaptionFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int top = metrics.height() / 2;
    const QRect box(0, top, width() - 2, height() - top - 2);
    // Fixed colours: the frame always sits on the window's grey, whatever the theme.
    painter.setPen(OutlineGrey);
    painter.drawRect(box);
    painter.setPen(QColor(Qt::white));
    painter.drawRect(box.translated(1, 1));

    const QRect caption(8, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    painter.fillRect(caption, palette().window());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
}

} // namespace ui
