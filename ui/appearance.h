// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "layout.h"
#include "telemetry/colour.h"

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QLabel;
class QLineEdit;
class QWidget;

namespace ui {

/// The interface face at a size given in points at 96 dots per inch.
QFont UiFont(double points, bool bold = false);

constexpr QColor ToQColor(telemetry::Rgb c)
{
    return QColor(c.red, c.green, c.blue);
}

/// Sets the style that honours the palette's colours and the application-wide icon.
void PrepareApplication(QApplication &app);

/// The application's icon from the resources.
QIcon ApplicationIcon();

/// Window flags of a fixed-size window with a close button only.
Qt::WindowFlags FixedWindowFlags();

/// Moves a top-level window to the centre of its screen.
void CentreOnScreen(QWidget &window);

/// Paints a widget's background role with an exact colour in every palette group.
void SetBackground(QWidget &widget, QColor colour);

/// A label at its twips place, named after its control.
QLabel *AddLabel(QWidget *parent, const QString &name, TwipsRect place, const QString &text, const QFont &font);

/// A single-line text box at its twips place, named after its control.
QLineEdit *AddTextBox(QWidget *parent, const QString &name, TwipsRect place, const QFont &font);

/// A straight one-pixel line in the window text colour.
QWidget *AddLine(QWidget *parent, const QString &name, TwipsRect place);

/// The name of one element of a control array, such as "Text1(3)".
QString ElementName(const char *array, std::size_t index);

} // namespace ui
