// SPDX-License-Identifier: GPL-3.0-or-later
#include "appearance.h"

#include "textbox.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleFactory>

#include <memory>

namespace ui {

QFont UiFont(double points, bool bold)
{
    QFont font;
    QStringList families;
    for (const std::string_view family : UiFontFamilies)
        families.append(Caption(family));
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

void UseDefaultTextColours(QWidget &widget)
{
    QPalette palette = widget.palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        palette.setColor(role, DefaultText);
    widget.setPalette(palette);
}

void UseThemeEditColours(QWidget &box)
{
    const QPalette theme = QApplication::palette();
    QPalette palette = box.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Text, QPalette::PlaceholderText,
                                               QPalette::Highlight, QPalette::HighlightedText})
            palette.setColor(group, role, theme.color(group, role));
    }
    box.setPalette(palette);
}

void FitCaption(QLabel &label)
{
    const QRect room = label.contentsRect();
    QFont font = label.font();
    const auto fits = [&font, &label, room] {
        const QFontMetrics metrics(font);
        return metrics.horizontalAdvance(label.text()) <= room.width() && metrics.height() <= room.height();
    };
    if (label.text().isEmpty() || fits())
        return;
    // Narrower first: the same height keeps the caption in line with its neighbours. Each step
    // is tried in turn: where fontconfig changes faces between steps, width does not fall steadily.
    if (QFontMetrics(font).height() <= room.height()) {
        for (int stretch = QFont::Unstretched - 1; stretch >= MinCaptionStretch; --stretch) {
            font.setStretch(stretch);
            if (fits()) {
                label.setFont(font);
                return;
            }
        }
        font.setStretch(QFont::Unstretched);
    }
    for (int pixels = font.pixelSize() - 1; pixels >= MinCaptionPixels; --pixels) {
        font.setPixelSize(pixels);
        if (fits())
            break;
    }
    label.setFont(font);
}

QLabel *AddLabel(QWidget *parent, const QString &name, TwipsRect place, const QString &text, const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(ToPixels(place));
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FitCaption(*label);
    return label;
}

TextBox *AddTextBox(QWidget *parent, const QString &name, TwipsRect place, const QFont &font)
{
    auto *box = new TextBox(parent);
    box->setObjectName(name);
    box->setGeometry(ToPixels(place));
    box->setFont(font);
    return box;
}

FitsBox FitsIn(const QLineEdit &box)
{
    return [metrics = QFontMetrics(box.font()), room = TextRoom(box)](const QString &text) {
        return metrics.horizontalAdvance(text) <= room;
    };
}

FitsBox SurelyFitsIn(const QLineEdit &box)
{
    // Latin letters, digits and punctuation are laid out one after another: the sum of their
    // advances is the text's width but for kerning and rounding, which the margin covers.
    // Other scripts may join or reorder, so they are measured whole.
    constexpr qreal margin = 2.0;
    return [metrics = QFontMetricsF(box.font()), room = TextRoom(box),
            advances = std::make_shared<QHash<char16_t, qreal>>()](const QString &text) {
        qreal width = margin;
        for (const QChar c : text) {
            if (c.unicode() < 0x20 || c.unicode() > 0xFF)
                return false;
            auto at = advances->find(c.unicode());
            if (at == advances->end())
                at = advances->insert(c.unicode(), metrics.horizontalAdvance(c));
            width += *at;
        }
        return width <= room;
    };
}

int TextRoom(const QLineEdit &box)
{
    QStyleOptionFrame option;
    option.initFrom(&box);
    option.rect = box.rect();
    option.lineWidth = box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
    return contents.marginsRemoved(box.textMargins()).width() - 2 * 2;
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

QString Caption(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString MnemonicCaption(captions::KeyedCaption caption)
{
    QString text = Caption(caption.Text);
    text.insert(static_cast<qsizetype>(caption.Mnemonic), QLatin1Char('&'));
    return text;
}

QString ElementName(const char *array, std::size_t index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(array)).arg(index);
}

} // namespace ui
