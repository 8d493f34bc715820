// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/captions.h"
#include "layout.h"
#include "localetext.h"
#include "telemetry/colour.h"

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QLabel;
class QLineEdit;
class QWidget;

namespace ui {

class TextBox;

/// The interface face at a size given in points at 96 dots per inch.
QFont UiFont(double points, bool bold = false);

constexpr QColor ToQColor(telemetry::Rgb c)
{
    return QColor(c.red, c.green, c.blue);
}

/// Qt's own text colour when no theme overrides it; at least 4.5:1 on every fixed background.
inline constexpr QColor DefaultText{0, 0, 0};

/// Outline of the frame: at least 3:1 against PanelGrey whatever the theme.
inline constexpr QColor OutlineGrey{0x76, 0x76, 0x76};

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

/// Gives a widget and its children the toolkit's default dark text colour, for
/// the window's fixed light backgrounds: a dark theme's light text would vanish there.
void UseDefaultTextColours(QWidget &widget);

/// Lets a text box drawn on the theme's own text-box background follow the theme's colours.
void UseThemeEditColours(QWidget &box);

/// Draws a caption that is wider than its label condensed, or else (and where it is too high)
/// a little smaller, by the least amount that makes it fit; a caption that fits keeps its face.
void FitCaption(QLabel &label);

/// The narrowest stretch and the smallest size, in pixels, FitCaption goes to.
inline constexpr int MinCaptionStretch = 80;
inline constexpr int MinCaptionPixels = 6;

/// A label at its twips place, named after its control.
QLabel *AddLabel(QWidget *parent, const QString &name, TwipsRect place, const QString &text, const QFont &font);

/// A single-line text box at its twips place, named after its control.
TextBox *AddTextBox(QWidget *parent, const QString &name, TwipsRect place, const QFont &font);

/// Width a text box gives its text without scrolling: its contents less margins and the
/// line edit's own two-pixel inner margin on each side.
int TextRoom(const QLineEdit &box);

/// Whether a text fits a box without scrolling, in the box's own face.
FitsBox FitsIn(const QLineEdit &box);

/// A quick test that a text fits a box, from its characters' advances with a margin: true
/// only where FitsIn is true too; false says nothing.
FitsBox SurelyFitsIn(const QLineEdit &box);

/// A straight one-pixel line in the window text colour.
QWidget *AddLine(QWidget *parent, const QString &name, TwipsRect place);

/// A fixed caption from the toolkit-free tables.
QString Caption(std::string_view text);

/// A caption with "&" before the letter that Alt chooses it by.
QString MnemonicCaption(captions::KeyedCaption caption);

/// The name of one element of a control array, such as "Text1(3)".
QString ElementName(const char *array, std::size_t index);

} // namespace ui
