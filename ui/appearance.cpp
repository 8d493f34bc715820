#include "appearance.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>

namespace ui {

QFont UiFont(double points, bool bold)
{
    QFont font;
    QStringList families;
    for (const std::string_view family : UiFontFamilies)
        families.append(QString::fromLatin1(family.data(), static_cast<qsizetype>(family.size())));
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    // Pixels rather than points: the boxes are laid out in 96-dpi pixels, so the text must
    // scale with them and not with the screen's logical resolution.
    font.setPixelSize(FontPixels(points));
    font.setBold(bold);
    return font;
}

void PrepareApplication(QApplication &app)
{
    // Some platform styles paint text boxes from their own theme; Fusion paints the palette.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setWindowIcon(ApplicationIcon());
}

QIcon ApplicationIcon()
{
    // Decoded once: both windows and the application share it.
    static const QIcon icon(QStringLiteral(":/images/icon.png"));
    return icon;
}

Qt::WindowFlags FixedWindowFlags()
{
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

void CentreOnScreen(QWidget &window)
{
    window.adjustSize();
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void SetBackground(QWidget &widget, QColor colour)
{
    QPalette palette = widget.palette();
    palette.setColor(widget.backgroundRole(), colour);
    widget.setPalette(palette);
}

QLabel *AddLabel(QWidget *parent, const QString &name, TwipsRect place, const QString &text, const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(ToPixels(place));
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit *AddTextBox(QWidget *parent, const QString &name, TwipsRect place, const QFont &font)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setGeometry(ToPixels(place));
    box->setFont(font);
    return box;
}

QWidget *AddLine(QWidget *parent, const QString &name, TwipsRect place)
{
    auto *line = new QFrame(parent);
    line->setObjectName(name);
    line->setGeometry(ToPixels(place));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    return line;
}

QString ElementName(const char *array, std::size_t index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(array)).arg(index);
}

} // namespace ui
