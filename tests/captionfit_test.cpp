// SPDX-License-Identifier: GPL-3.0-or-later
// Captions fitted into the room the twips table gives them.
#include "ui/appearance.h"
#include "ui/form1.h"
#include "windowtest.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <QPushButton>

using namespace ui;
using namespace windowtest;

// Checks that captions stay inside their controls and that AddLabel narrows a font no further than
// it must. One test measures the captions of a whole Form1 window; the other two build single
// labels that are too tight for their text. Rectangles are given in twips, 15 to the pixel, while
// font metrics are in pixels. The last test works out the expected font step by step and demands
// the very same one.
class CaptionFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void captionsFitInTheFontUsed();
    void tooWideCaptionIsCondensedByTheLeast();
    void fittedCaptionIsTheFirstThatFits();
};

void CaptionFitTest::initTestCase()
{
    PrepareApplication(*qApp);
}

void CaptionFitTest::captionsFitInTheFontUsed()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    // The test runs again with narrow faces hidden from fontconfig, and names the face it expects then.
    // Qt names the foundry too where two foundries give the family: "Nimbus Sans Narrow [urw]".
    QCOMPARE(QFontInfo(Raw(window, 0)->font()).family().section(QStringLiteral(" ["), 0, 0),
             qEnvironmentVariable("KAVRIN_EXPECTED_FAMILY", QStringLiteral("Liberation Sans Narrow")));

    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    // Pins the number of labels, 46, because the loop below would pass without checking anything
    // if the search found none.
    QCOMPARE(labels.size(), 2 + 1 + 16 + 16 + 10 + 1);
    for (const QLabel *label : labels) {
        if (label->text().isEmpty())
            continue;
        const QFontMetrics metrics(label->font());
        const int width = metrics.horizontalAdvance(label->text());
        QVERIFY2(width <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 \"%2\": %3 px in %4").arg(label->objectName(), label->text())
                                .arg(width).arg(label->contentsRect().width())));
        QVERIFY2(metrics.height() <= label->contentsRect().height(),
                 qPrintable(QStringLiteral("%1: %2 px high in %3").arg(label->objectName()).arg(metrics.height()).arg(label->contentsRect().height())));
    }
    QCOMPARE(Control<QLabel>(window, "Label6")->font().bold(), true);
    QCOMPARE(Control<QLabel>(window, "Label1(0)")->font().bold(), true);
    QCOMPARE(Control<QLabel>(window, "Label2(0)")->font().bold(), false);

    for (std::size_t i = 0; i < 16; ++i) {
        const QLineEdit *box = Decoded(window, i);
        QVERIFY(QFontMetrics(box->font()).horizontalAdvance(box->text()) <= TextRoom(*box));
    }
    for (const char *name : {"Command1", "CommandExit"}) {
        const auto *button = Control<QPushButton>(window, name);
        QVERIFY(button->font().bold());
        QVERIFY(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 8 <= button->width());
    }
    const auto *frame = Control<QGroupBox>(window, "Frame1");
    QVERIFY(QFontMetrics(frame->font()).horizontalAdvance(frame->title()) < frame->width());
}

void CaptionFitTest::tooWideCaptionIsCondensedByTheLeast()
{
    QWidget parent;
    const QFont font = UiFont(8.25);
    const QString text = QStringLiteral("Charge Voltage from Solar battery:");
    const int natural = QFontMetrics(font).horizontalAdvance(text);
    // Two pixels more than the text needs, in twips; the height of 255 twips is 17 px. With that
    // room the font must come back as it was given.
    QLabel *fits = AddLabel(&parent, QStringLiteral("fits"), {0, 0, (natural + 2) * 15, 255}, text, font);
    QCOMPARE(fits->font(), font); // untouched
    QLabel *tight = AddLabel(&parent, QStringLiteral("tight"), {0, 0, (natural - 6) * 15, 255}, text, font);
    const QFont used = tight->font();
    QVERIFY(QFontMetrics(used).horizontalAdvance(text) <= tight->contentsRect().width());
    QCOMPARE(used.families(), font.families());
    QCOMPARE(used.bold(), font.bold());
    // The least amount: one step less would not fit.
    QFont lessCondensed = used;
    // Unstretched (100) and AnyStretch (0) both mean that no condensing was set. With another
    // value the stretch did the work, so the pixel size must be unchanged; otherwise the size must
    // have dropped. Either way lessCondensed goes back by one unit, from 93 to 94 for example.
    if (used.stretch() != QFont::Unstretched && used.stretch() != QFont::AnyStretch) {
        QCOMPARE(used.pixelSize(), font.pixelSize());
        lessCondensed.setStretch(used.stretch() + 1);
    } else {
        QVERIFY(used.pixelSize() < font.pixelSize());
        lessCondensed.setPixelSize(used.pixelSize() + 1);
    }
    QVERIFY(QFontMetrics(lessCondensed).horizontalAdvance(text) > tight->contentsRect().width());
}

void CaptionFitTest::fittedCaptionIsTheFirstThatFits()
{
    // Each step tried in turn, widest first, as the choice is meant: the label's font must be this.
    const auto firstFitting = [](QFont font, const QString &text, QSize room) {
        const auto fits = [&] {
            const QFontMetrics metrics(font);
            return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
        };
        if (fits())
            return font;
        // Stretch acts on widths only, so a font too tall for the room goes straight to the
        // smaller sizes.
        if (QFontMetrics(font).height() <= room.height()) {
            for (int stretch = 99; stretch >= MinCaptionStretch; --stretch) {
                font.setStretch(stretch);
                if (fits())
                    return font;
            }
            // No stretch was enough, so the smaller sizes are tried at normal width; without this
            // the narrowest stretch would stay on them.
            font.setStretch(QFont::Unstretched);
        }
        // If even MinCaptionPixels is too big, the loop runs out and the font is returned although
        // it does not fit.
        for (int pixels = font.pixelSize() - 1; pixels >= MinCaptionPixels; --pixels) {
            font.setPixelSize(pixels);
            if (fits())
                break;
        }
        return font;
    };
    QWidget parent;
    const QString text = QStringLiteral("Charge current from solar battery");
    for (const bool bold : {false, true}) {
        const QFont font = UiFont(8.25, bold);
        const int natural = QFontMetrics(font).horizontalAdvance(text);
        // Starts one pixel wider than the text, where its width needs no change, and goes down to
        // half of it. For a natural width of 200 px the widths run 201, 198 and so on to 102.
        for (int width = natural + 1; width >= natural / 2; width -= 3) {
            for (const int height : {17, 12}) {
                QLabel *label = AddLabel(&parent, QStringLiteral("tight"), {0, 0, width * 15, height * 15}, text, font);
                const QFont expected = firstFitting(font, text, label->contentsRect().size());
                QVERIFY2(label->font() == expected,
                         qPrintable(QStringLiteral("%1 x %2: stretch %3, %4 px, not %5, %6 px")
                                        .arg(width).arg(height).arg(label->font().stretch()).arg(label->font().pixelSize())
                                        .arg(expected.stretch()).arg(expected.pixelSize())));
                // The parent would free the label only at the end, so deleting it here keeps
                // labels from piling up. A failed QVERIFY2 returns before this line, and then the
                // parent frees it.
                delete label;
            }
        }
    }
}

QTEST_MAIN(CaptionFitTest)
#include "captionfit_test.moc"
