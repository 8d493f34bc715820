// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame/observation.h"
#include "telemetry/colour.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/form2.h"
#include "ui/layout.h"
#include "ui/localetext.h"
#include "ui/textbox.h"
#include "windowtest.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#endif

using namespace ui;
using namespace windowtest;

namespace {

/// The colour the style really paints inside a box, away from its text and frame.
QColor PaintedBackground(QWidget &box)
{
    // Grabs the widget rather than reading its palette, since a style may ignore the palette. The
    // sample point, 5 pixels in from the right edge at half height, is clear of the frame and of
    // short left-aligned text, but a value wide enough to reach it would be sampled instead of the
    // background.
    const QImage image = box.grab().toImage();
    return image.pixelColor(image.width() - 5, image.height() / 2);
}

/// WCAG relative luminance of an sRGB colour.
double Luminance(QColor c)
{
    // Undoes the sRGB transfer curve for one channel in 0..1. Near black the curve is a straight
    // line, hence the division below 0.04045 instead of the power.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The three weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

/// WCAG contrast ratio of two colours, 1 to 21.
double Contrast(QColor a, QColor b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // Taking the lighter colour as numerator makes the order of the arguments irrelevant. The 0.05
    // keeps black from dividing by zero and sets the upper end: white on black is 1.05 / 0.05 =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The strongest contrast of any pixel in the area against the background: what the text,
/// line or outline drawn there reaches at its darkest.
double InkContrast(const QImage &image, QRect area, QColor background)
{
    // 1.0 is the ratio of a colour with itself, so an area holding only background, or lying
    // outside the image, returns 1.0 and fails the 3.0 and 4.5 limits used below.
    double best = 1.0;
    // Clips to the image, because pixelColor() has no valid result for coordinates outside it. If
    // nothing is left, the loops do not run.
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, Contrast(image.pixelColor(x, y), background));
    }
    return best;
}

/// A dark theme's palette, as the GTK theme Adwaita-dark hands it to Qt.
QPalette DarkPalette()
{
    QPalette dark(QColor(0xF0, 0xF0, 0xF0), QColor(0x35, 0x35, 0x35));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText,
                            QPalette::HighlightedText, QPalette::ToolTipText})
        dark.setColor(role, QColor(0xF0, 0xF0, 0xF0));
    // darkThemeKeepsTextReadable() expects exactly this colour back as the painted background of a
    // raw box, so change both together.
    dark.setColor(QPalette::Base, QColor(0x2D, 0x2D, 0x2D));
    dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9E));
    return dark;
}

/// A box that holds no line break.
bool IsSingleLine(const QLineEdit &box)
{
    return !box.text().contains(QLatin1Char('\n')) && !box.text().contains(QLatin1Char('\r'));
}

// Gives the bytes as they are on disk. The file is opened without the Text flag, so CR LF pairs
// arrive unconverted, which the line break counts and fixture comparisons depend on. A file that
// is absent or cannot be opened gives an empty array, which then fails the caller's comparison.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

/// Sets the date, the time and the raw boxes as typed; a raw box without a text is left as it is.
void Fill(Form1 &window, const QString &date, const QString &time, const std::array<const char *, 16> &raws)
{
    // Replaces the date and time the window filled in itself, so that a report can match a fixture
    // whatever the clock says.
    Control<QLineEdit>(window, "Text3(0)")->setText(date);
    Control<QLineEdit>(window, "Text3(1)")->setText(time);
    for (std::size_t i = 0; i < raws.size(); ++i) {
        // A null pointer skips the box, while "" sets an empty text. Passing {} for the whole
        // array makes all 16 entries null and so touches no raw box.
        if (raws[i])
            Raw(window, i)->setText(QString::fromLatin1(raws[i]));
    }
}

/// Clicks Save and gives the report it wrote.
QByteArray Save(Form1 &window)
{
    // The click is delivered before mouseClick() returns, so the report can be read at once. The
    // relative name works because initTestCase() made the temporary folder the current one.
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    return ReadAll(QStringLiteral("kavrin_telem.txt"));
}

} // namespace

// Drives the real main window through simulated keys, clicks, pastes and drops, then compares
// widget texts, painted pixels and the bytes of the saved report. Qt Test runs the private slots
// in the order declared, and a slot ending in _data supplies the rows for its namesake. Tests
// build their own Form1, but the current folder, the report file, the clipboard and the
// application palette outlive a test. Tests that depend on one of these therefore remove the old
// report first or put the changed setting back.
class Form1Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void geometryFollowsTwips();
    void windowIsFixedWithInfoMenu();
    void startsWithZeroOnGrey();
    void decodesOnEveryKeystroke();
    void germanSeparator();
    void coloursArePainted();
    void decodedBoxesAreReadOnlyButSelectable();
    void rawBoxesHoldAtMostTheirBound();
    void longPasteLeavesNoHeapBehind();
    void controlCharactersAreCleaned();
    void altSSavesAtTheKey();
    void removedWorkingFolderSavesByPath();
    void focusOrder();
    void focusMoveEmptiesRawBox();
    void reactivationEmptiesNothing();
    void saveWritesWhatTheWindowShows();
    void saveMixedValuesInGerman();
    void frameModelSavesWhatTheWindowSaves();
    void windowSavesWhatTheDecoderReports();
    void failedSaveKeepsRunning();
    void unconfirmedSaveWarns();
    void darkThemeKeepsTextReadable();
    void decodedBoxShowsItsStart_data();
    void decodedBoxShowsItsStart();
    void pastedLineBreaks_data();
    void pastedLineBreaks();
    void pastedLineBreaksEveryWay();
    void pastedLinesKeepTheReport();

private:
    // Current folder for the whole run, where the reports land. It is a member so that it lives as
    // long as the test object; its destructor removes the folder with its contents.
    QTemporaryDir workDir_;
};

// Qt Test calls this once before the other slots, and a failed check here keeps them from running.
// That matters because they write and delete kavrin_telem.txt by relative name and must not do so
// in the folder the program was started from.
void Form1Test::initTestCase()
{
    PrepareApplication(*qApp);
    QVERIFY(workDir_.isValid());
    QVERIFY(QDir::setCurrent(workDir_.path()));
}

// Compares the widgets with the layout tables through the same ToPixels() conversion, then checks
// some positions against literal pixel numbers. The first part alone would miss a mistake in the
// tables or the conversion, since both sides would share it.
void Form1Test::geometryFollowsTwips()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Expected {
        QString name;
        TwipsRect place;
    };
    std::vector<Expected> expected{
        {"Label4(0)", form1::Label4[0]}, {"Label4(1)", form1::Label4[1]},
        {"Text3(0)", form1::Text3[0]},         {"Text3(1)", form1::Text3[1]},   {"Label6", form1::Label6},
        {"Frame1", form1::Frame1},             {"Image1", form1::Image1},       {"Command1", form1::Command1},
        {"CommandExit", form1::CommandExit},   {"Line1", {0, 0, 10800, 15}},
    };
    for (std::size_t i = 0; i < 16; ++i) {
        expected.push_back({ElementName("Text1", i), form1::Text1(i)});
        expected.push_back({ElementName("Label1", i), form1::Label1(i)});
        expected.push_back({ElementName("Label2", i), form1::Label2(i)});
        expected.push_back({ElementName("Text2", i), form1::Text2(i)});
        // Only channels 0 to 9 have a Label3. For the other six the widget must not exist at all,
        // not merely be empty.
        if (i < 10)
            expected.push_back({ElementName("Label3", i), form1::Label3(i)});
        else
            QVERIFY(!window.findChild<QLabel *>(ElementName("Label3", i)));
    }
    for (const Expected &e : expected)
        QCOMPARE(Control(window, e.name)->geometry(), ToPixels(e.place));

    // A few places worked out by hand, so that a wrong rule in the table shows too.
    QCOMPARE(Raw(window, 7)->geometry(), QRect(608, 32, 33, 19));
    // Raw boxes stand in two rows of eight, 24 pixels apart, so box 8 starts the second row at y =
    // 32 + 24 = 56. Positions are relative to the parent, which for raw boxes is Frame1, as the
    // last check of this test confirms.
    QCOMPARE(Raw(window, 8)->geometry(), QRect(48, 56, 33, 19));
    QCOMPARE(Control(window, "Label1(15)")->geometry(), QRect(568, 56, 41, 17));
    // Decoded boxes run down two columns of eight, also with a 24 pixel step from y = 152. Channel
    // 15 is row 7 of the right column: 152 + 7 * 24 = 320. By the same rule channel 9 is at 176
    // and channel 3 at 224.
    QCOMPARE(Decoded(window, 15)->geometry(), QRect(488, 152 + 7 * 24, 41, 19));
    QCOMPARE(Control(window, "Label3(9)")->geometry(), QRect(536, 176, 17, 17));
    QCOMPARE(Control(window, "Label2(3)")->geometry(), QRect(16, 224, 161, 17));
    QCOMPARE(Raw(window, 0)->parentWidget()->objectName(), QStringLiteral("Frame1"));
}

void Form1Test::windowIsFixedWithInfoMenu()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Kavrin CW Telemetry Decoder"));
    QCOMPARE(window.centralWidget()->size(), QSize(702, 345));
    // Equal minimum and maximum sizes are what stops the user from resizing the window.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // The menu bar sits inside the window and adds to its height. This holds only for a bar drawn
    // by Qt, which is why isNativeMenuBar() is checked too.
    QCOMPARE(window.height(), window.menuBar()->height() + 345);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.windowIcon().availableSizes().value(0), QSize(32, 32));
    QVERIFY(!window.menuBar()->isNativeMenuBar());
    // Top-level entries, each an action with a shortcut of its own and no pull-down.
    const QList<QAction *> entries = window.menuBar()->actions();
    const struct {
        const char *caption;
        QKeySequence shortcut;
        const char *name;
    } expected[] = {{"Info", QKeySequence(Qt::ALT | Qt::Key_I), "MenuInfo"},
                    {"Open", QKeySequence(Qt::CTRL | Qt::Key_O), "MenuOpen"},
                    {"Listen", QKeySequence(Qt::CTRL | Qt::Key_L), "MenuListen"},
                    {"Log", QKeySequence(Qt::CTRL | Qt::Key_H), "MenuLog"}};
    // Comparing the counts first catches an added entry, and it ends the test before the loop
    // could index past a list that is too short.
    QCOMPARE(entries.size(), qsizetype(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        QCOMPARE(entries[i]->text(), QString::fromLatin1(expected[i].caption));
        QCOMPARE(entries[i]->shortcut(), expected[i].shortcut);
        QCOMPARE(entries[i]->objectName(), QString::fromLatin1(expected[i].name));
        QVERIFY(!entries[i]->menu());
    }

    const QRect screen = window.screen()->availableGeometry();
    // Two pixels of tolerance allow for integer rounding when the centre of an odd or even width
    // is taken, and when the window is placed.
    QVERIFY(qAbs(window.frameGeometry().center().x() - screen.center().x()) <= 2);
    QVERIFY(qAbs(window.frameGeometry().center().y() - screen.center().y()) <= 2);

    auto *picture = Control<QLabel>(window, "Image1");
    // The label scales the picture when painting, so the pixmap itself must keep its full 211 by
    // 300 pixels whatever size the label has.
    QVERIFY(picture->hasScaledContents());
    QCOMPARE(picture->pixmap().size(), QSize(211, 300));
    QCOMPARE(picture->frameShape(), QFrame::Box);
}

// Pins the state before any input: empty raw boxes, and decoded boxes showing "0" on the window's
// own grey. The grey is what tells an untouched channel from one that really decoded to 0, as
// decodesOnEveryKeystroke() shows for channels 6 and 7.
void Form1Test::startsWithZeroOnGrey()
{
    Form1 window;
    for (std::size_t i = 0; i < 16; ++i) {
        QCOMPARE(Raw(window, i)->text(), QString());
        QCOMPARE(Decoded(window, i)->text(), QStringLiteral("0"));
        QCOMPARE(Decoded(window, i)->palette().color(QPalette::Base), QColor(0xE0, 0xE0, 0xE0));
    }
    QCOMPARE(window.palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(Control<QLabel>(window, "Label6")->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
}

void Form1Test::decodesOnEveryKeystroke()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    const QColor green(0xC0, 0xFF, 0xC0), red(0xFF, 0xC0, 0xC0), grey(0xE0, 0xE0, 0xE0);
    QLineEdit *raw = Raw(window, 0);
    const QLineEdit *decoded = Decoded(window, 0);
    const struct {
        char key;
        const char *text;
        // The keys add up to 1, 12 and 120, and channel 0 multiplies by 0.087: 0.087, 1.044,
        // 10.44. Only the last lies in the range that is shown green, so both the text and the
        // colour have to follow the individual keys.
        QColor colour;
    } steps[] = {{'1', "0.087", red}, {'2', "1.044", red}, {'0', "10.44", green}};
    for (const auto &step : steps) {
        QTest::keyClick(raw, step.key);
        QCOMPARE(decoded->text(), QString::fromLatin1(step.text));
        QCOMPARE(decoded->palette().color(QPalette::Base), step.colour);
    }
    // Every channel decodes again on any change; channels without text stay untouched.
    Raw(window, 6)->setText(QStringLiteral("abc"));
    // Text that is no number decodes to 0 and still counts as input, so the box turns green
    // although its text stays "0". Channel 7 next to it has no raw text and keeps the grey.
    QCOMPARE(Decoded(window, 6)->text(), QStringLiteral("0"));
    QCOMPARE(Decoded(window, 6)->palette().color(QPalette::Base), green);
    QCOMPARE(Decoded(window, 7)->text(), QStringLiteral("0"));
    QCOMPARE(Decoded(window, 7)->palette().color(QPalette::Base), grey);
    // Emptying a box leaves its last value and colour.
    raw->clear();
    QCOMPARE(decoded->text(), QStringLiteral("10.44"));
    QCOMPARE(decoded->palette().color(QPalette::Base), green);
    QTest::keyClicks(Raw(window, 1), "9");
    // Channel 1 multiplies by 0.02: 9 gives 0.18.
    QCOMPARE(Decoded(window, 1)->text(), QStringLiteral("0.18"));
    QCOMPARE(Decoded(window, 1)->palette().color(QPalette::Base), red);
}

// The locale's separator shapes the decoded output only. Typed text takes a point as its decimal
// mark in German too, so reading "1,5" stops at the comma and gives 1, while
// decodedBoxShowsItsStart() has "100.123456" come out as "100,123456".
void Form1Test::germanSeparator()
{
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    QTest::keyClicks(Raw(window, 0), "120");
    QCOMPARE(Decoded(window, 0)->text(), QStringLiteral("10,44"));
    QTest::keyClicks(Raw(window, 6), "1,5");
    QCOMPARE(Decoded(window, 6)->text(), QStringLiteral("1"));
}

// The other tests read colours from the palette, which says nothing about what reaches the screen.
// Here the pixels are sampled, first before any input and then after one value in range and one
// out of range.
void Form1Test::coloursArePainted()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(PaintedBackground(*Decoded(window, 0)), QColor(0xE0, 0xE0, 0xE0));
    Raw(window, 0)->setText(QStringLiteral("120"));
    Raw(window, 1)->setText(QStringLiteral("9"));
    QCOMPARE(PaintedBackground(*Decoded(window, 0)), QColor(0xC0, 0xFF, 0xC0));
    QCOMPARE(PaintedBackground(*Decoded(window, 1)), QColor(0xFF, 0xC0, 0xC0));
    QCOMPARE(PaintedBackground(*Control(window, "Text3(0)")), QColor(0xE0, 0xE0, 0xE0));
    // White here depends on a light application palette, as raw boxes take their background from
    // the theme. A test that changes the palette has to restore it, as
    // darkThemeKeepsTextReadable() does.
    QCOMPARE(PaintedBackground(*Raw(window, 5)), QColor(Qt::white));
    const QImage client = window.centralWidget()->grab().toImage();
    QCOMPARE(client.pixelColor(300, 120), QColor(0xE0, 0xE0, 0xE0));
}

void Form1Test::decodedBoxesAreReadOnlyButSelectable()
{
    Form1 window;
    QLineEdit *decoded = Decoded(window, 3);
    QVERIFY(decoded->isReadOnly());
    // Typed digits must bounce off, yet the text must remain selectable so that a value can be
    // copied. A disabled box would meet the first demand but not the second.
    QTest::keyClicks(decoded, "99");
    QCOMPARE(decoded->text(), QStringLiteral("0"));
    decoded->selectAll();
    QCOMPARE(decoded->selectedText(), QStringLiteral("0"));
}

void Form1Test::rawBoxesHoldAtMostTheirBound()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    QLineEdit *raw = FocusedRaw(window, 6);

    // Typing past the end is refused.
    QTest::keyClicks(raw, QString(40, QLatin1Char('7')));
    // Of 40 digits typed, the first 32 stay and the last 8 are refused.
    QCOMPARE(raw->text(), QString(32, QLatin1Char('7')));

    // A paste keeps what fits, and says so where Save says its messages.
    raw->clear();
    QTest::keyClicks(raw, "12");
    PasteInto(raw, QString(100000, QLatin1Char('1')));
    // Two characters were there already, so 30 of the 100000 pasted ones fit. The limit applies to
    // the whole text, not to the pasted part.
    QCOMPARE(raw->text(), QStringLiteral("12") + QString(30, QLatin1Char('1')));
    QCOMPARE(QToolTip::text(), QStringLiteral("Pasted text cut to 32 characters"));
    // Channel 6 passes its number through unscaled, but output carries 15 significant digits. The
    // 32 digit number therefore shows 15 digits followed by 17 zeros.
    QCOMPARE(Decoded(window, 6)->text(), QStringLiteral("12111111111111100000000000000000"));
    raw->undo(); // the cut paste is one step, as any paste
    QCOMPARE(raw->text(), QStringLiteral("12"));

    // Digits outside the BMP count as one character each and are never cut in half.
    raw->clear();
    QString adlam;
    // U+1E951 takes two UTF-16 units, and size() counts units. The 40 digits are 80 units, of
    // which 32 characters, or 64 units, may stay.
    for (int i = 0; i < 40; ++i)
        adlam += QString::fromUcs4(U"\U0001E951");
    PasteInto(raw, adlam);
    QCOMPARE(raw->text().size(), 64);
    QCOMPARE(raw->text(), adlam.left(64));
    // Ending on a low surrogate means the last pair is complete; a cut between its halves would
    // leave a high surrogate at the end.
    QVERIFY(raw->text().back().isLowSurrogate());

    // The date and time boxes hold 64.
    QLineEdit *date = Control<QLineEdit>(window, "Text3(0)");
    // The box starts with a date in it. Selecting it makes the paste replace that text, so all 64
    // remaining characters come from the paste.
    date->selectAll();
    PasteInto(date, QString(1000, QLatin1Char('x')));
    QCOMPARE(date->text(), QString(64, QLatin1Char('x')));
    QCOMPARE(QToolTip::text(), QStringLiteral("Pasted text cut to 64 characters"));
}

// Pastes 10 million characters, about 20 MB as UTF-16, and measures the heap before and after. The
// box may look right with its 32 characters while the full text lives on elsewhere, for instance
// in the undo history, and only the heap figures show that.
void Form1Test::longPasteLeavesNoHeapBehind()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    QLineEdit *raw = FocusedRaw(window, 3);
    const auto inUse = [] {
        // Large blocks are served by mmap and counted in hblkhd, not in uordblks, so both are
        // needed to see a string of this size. The result is a double in MB, which lets the
        // difference go negative where unsigned sizes would wrap around.
        const struct mallinfo2 heap = mallinfo2();
        return static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20);
    };
    const double before = inUse();
    {
        // The inner block destroys this string before the second measurement, which would
        // otherwise count the test's own copy.
        const QString huge(10 * 1000 * 1000, QLatin1Char('5'));
        PasteInto(raw, huge);
    }
    QCOMPARE(raw->text().size(), 32);
    // The clipboard holds the text as well and has to let go of it before the second measurement.
    QGuiApplication::clipboard()->clear();
    raw->clear();
    const double after = inUse();
    qInfo("heap in use %.1f MB before the paste, %.1f MB after emptying the box", before, after);
    // 4 MB leaves room for fonts, tool tips and other caches filled along the way, and is still
    // far below the 20 MB of a single retained copy.
    QVERIFY2(after - before < 4, qPrintable(QString::number(after - before)));
}

void Form1Test::controlCharactersAreCleaned()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    QLineEdit *raw = FocusedRaw(window, 0);
    // The length is given because the NUL in the middle would otherwise end the string. The 13
    // units include the literal's closing NUL, which has to disappear as well.
    const QString dirty = QString::fromUtf16(u"\x1B[2J1\u202E2\u0000" "0\u2028\t\u200F", 13);
    // The escape character, the direction override U+202E and the NULs are dropped. The line
    // separator U+2028 and the tab each become a space, and the mark U+200F stays. Printable
    // remains of an escape sequence, here "[2J", are ordinary text and are kept.
    const QString clean = QString::fromUtf16(u"[2J12" "0  \u200F");
    PasteInto(raw, dirty);
    QCOMPARE(raw->text(), clean);

    // An input method, Qt's own menu of control characters, and typing go the same way.
    raw->clear();
    QInputMethodEvent commit;
    commit.setCommitString(dirty);
    QApplication::sendEvent(raw, &commit);
    QCOMPARE(raw->text(), clean);
    // insert() puts text in directly, without a paste or key event, so cleaning done only in the
    // event handlers would miss it.
    raw->insert(QString(QChar(0x202E))); // what that menu does
    QCOMPARE(raw->text(), clean);
    QTest::keyClick(raw, Qt::Key_Escape); // no character
    QTest::keyClicks(raw, QString(QChar(0x1B)));
    QCOMPARE(raw->text(), clean);
}

void Form1Test::altSSavesAtTheKey()
{
    // A report left by an earlier test could satisfy the first contains() check even if the
    // shortcut wrote nothing.
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    QLineEdit *raw = FocusedRaw(window, 0);
    QTest::keyClicks(raw, "12");
    // The key goes to the window while the raw box has the focus, as it does for a user who saves
    // in the middle of typing.
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    // Written at the key, before a digit typed right after it can go in.
    QVERIFY(ReadAll(QStringLiteral("kavrin_telem.txt")).contains("US   12    "));
    auto *save = Control<QPushButton>(window, "Command1");
    QVERIFY(save->isDown()); // still showing the press
    QTest::keyClicks(raw, "3");
    QVERIFY(ReadAll(QStringLiteral("kavrin_telem.txt")).contains("US   12    "));
    // The button comes up later from the event loop, so this check has to wait and keep events
    // running.
    QTRY_VERIFY(!save->isDown());
    // The shortcut neither emptied the raw box nor swallowed the digit typed while the button was
    // still down.
    QCOMPARE(raw->text(), QStringLiteral("123"));
}

// Deletes the folder the process is working in, then creates one with the same name. On Linux the
// process stays attached to the deleted folder, so a relative file name would keep failing even
// after the folder is back. The second save can succeed only by the full path, which the window
// already shows in the button's tool tip.
void Form1Test::removedWorkingFolderSavesByPath()
{
    const QString start = QDir::currentPath();
    QTemporaryDir parent;
    const QString work = parent.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkdir(work));
    QVERIFY(QDir::setCurrent(work));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Raw(window, 0)->setText(QStringLiteral("120"));
    QCOMPARE(Control(window, "Command1")->toolTip(), QStringLiteral("Saves kavrin_telem.txt in ") + work);

    QVERIFY(QDir().rmdir(work));
    QString message;
    // Has to be set up before the click: the message box is modal, and mouseClick() does not
    // return until it has been closed.
    AcceptNextMessageBox(&message);
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    QCOMPARE(message, QStringLiteral("The folder ") + work + QStringLiteral(" no longer exists"));
    // A failed save must leave the input in place, so that the user can try again without typing
    // it once more.
    QCOMPARE(Raw(window, 0)->text(), QStringLiteral("120"));

    QVERIFY(QDir().mkdir(work));
    message.clear();
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    QVERIFY(message.isEmpty());
    QCOMPARE(QToolTip::text(), QStringLiteral("Saved ") + work + QStringLiteral("/kavrin_telem.txt"));
    QVERIFY(ReadAll(work + QStringLiteral("/kavrin_telem.txt")).contains("US   120   "));
    // Later tests use relative names, and the folder made here goes away together with its parent
    // at the end of this test.
    QVERIFY(QDir::setCurrent(start));
}

void Form1Test::focusOrder()
{
    Form1 window;
    QVERIFY(ShowActive(window));
    // The walk has 36 stops: time, date, exit button, the decoded boxes from 15 down to 0, the raw
    // boxes from 0 up to 15, and Save. The decoded boxes really do run backwards.
    QStringList expected{"Text3(1)", "Text3(0)", "CommandExit"};
    for (int i = 15; i >= 0; --i)
        expected << ElementName("Text2", static_cast<std::size_t>(i));
    for (std::size_t i = 0; i < 16; ++i)
        expected << ElementName("Text1", i);
    expected << "Command1";

    QStringList walked;
    QWidget *widget = Control(window, "Text3(1)");
    widget->setFocus(Qt::TabFocusReason);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The name is noted before Tab is pressed, so the last Tab leaves from Command1 and the
        // final comparison sees whether the chain closes.
        walked << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(walked, expected);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Text3(1)")); // and round again
}

// A raw box entered by mouse, Tab or Shift+Tab is emptied, ready for a new reading, while its
// decoded value and colour stay. The emptying runs as a queued call after the focus event, so the
// checks on it wait with QTRY_COMPARE; a plain comparison could still see the old text.
void Form1Test::focusMoveEmptiesRawBox()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    Raw(window, 2)->setText(QStringLiteral("150"));
    Raw(window, 8)->setText(QStringLiteral("42"));
    // Channel 2 multiplies by 0.12: 150 gives 18, and 151 further down gives 18.12.
    QCOMPARE(Decoded(window, 2)->text(), QStringLiteral("18"));

    // A click into the box empties it; the decoded value stays until a new one is typed.
    QTest::mouseClick(Raw(window, 2), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), Raw(window, 2));
    QTRY_COMPARE(Raw(window, 2)->text(), QString()); // once the focus has been reported
    QCOMPARE(Decoded(window, 2)->text(), QStringLiteral("18"));
    QCOMPARE(Decoded(window, 2)->palette().color(QPalette::Base), QColor(0xC0, 0xFF, 0xC0));
    QTest::keyClicks(Raw(window, 2), "151");
    QCOMPARE(Decoded(window, 2)->text(), QStringLiteral("18.12"));

    // Tab from the last box of the first row reaches the first of the second, and empties it.
    Raw(window, 7)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Raw(window, 7), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Raw(window, 8));
    QTRY_COMPARE(Raw(window, 8)->text(), QString());
    QCOMPARE(Decoded(window, 8)->text(), QStringLiteral("42"));

    // Shift+Tab back empties too.
    Raw(window, 7)->setText(QStringLiteral("7"));
    QTest::keyClick(Raw(window, 8), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Raw(window, 7));
    QTRY_COMPARE(Raw(window, 7)->text(), QString());

    Raw(window, 15)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Raw(window, 15), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Control(window, "Command1"));
}

// Counterpart of focusMoveEmptiesRawBox(): a box also receives a focus event when its window
// becomes active again or a popup closes. Those are no moves by the user, and clearing on them
// would lose a half typed value just because another window was looked at.
void Form1Test::reactivationEmptiesNothing()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    QTest::mouseClick(Raw(window, 4), Qt::LeftButton);
    QTest::keyClicks(Raw(window, 4), "12");

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents(); // a clearing would be a queued call
    QCOMPARE(QApplication::focusWidget(), Raw(window, 4));
    QCOMPARE(Raw(window, 4)->text(), QStringLiteral("12"));

    // A popup closing hands the focus back without a focus move as well.
    QFocusEvent popupClosed(QEvent::FocusIn, Qt::PopupFocusReason);
    QApplication::sendEvent(Raw(window, 4), &popupClosed);
    QCoreApplication::processEvents();
    QCOMPARE(Raw(window, 4)->text(), QStringLiteral("12"));
}

void Form1Test::saveWritesWhatTheWindowShows()
{
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    // The boxes' texts are written, whatever the clock says at Save.
    Fill(window, QStringLiteral("12/21/2026"), QStringLiteral("11:03:38 PM"), {});
    QCOMPARE(Save(window), ReadAll(QStringLiteral(KAVRIN_FIXTURES "/report_at_start.txt")));
}

void Form1Test::saveMixedValuesInGerman()
{
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    Fill(window, QStringLiteral("21.12.2026"), QStringLiteral("23:03:38"),
         {"120", "1234", "   ", "5", "15", "0", "25", "30", "", "18", "1", "2", "3", "4", "5", "255"});
    // 5 was decoded to 50 when Fill() set it. Emptying the box now gives a report line with no raw
    // text beside a decoded value, which is how the window itself looks at that moment.
    Raw(window, 3)->clear(); // keeps its decoded 50
    const QByteArray written = Save(window);
    QCOMPARE(written, ReadAll(QStringLiteral(KAVRIN_FIXTURES "/report_mixed.txt")));
    // The degree sign is the single byte B0 in the file, not a UTF-8 pair. The literal is split
    // because C is a hex digit and would otherwise be read as part of the escape.
    QVERIFY(written.contains("25 \xB0" "C\r\n"));
}

// Feeds the same edits to a window and to a frame::Observation that uses no widgets, then compares
// the encoded reports byte for byte. What a channel holds depends on its history, since emptying
// keeps the last value, so both sides need the same edits in the same order.
void Form1Test::frameModelSavesWhatTheWindowSaves()
{
    const char *raws[16] = {"120", "1234", "   ", "5", "15", "0", "25", "30", "", "18", "1,5", "abc", "3", "4", "-1", "255.5"};
    for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::French, QLocale::Switzerland)}) {
        Form1 window(locale);
        // Takes over the date and time the window shows instead of asking the clock again, which
        // could have moved on by a second.
        frame::Observation observation = frame::NewObservation(
            Control<QLineEdit>(window, "Text3(0)")->text().toStdU16String(),
            Control<QLineEdit>(window, "Text3(1)")->text().toStdU16String());
        // The model has no locale of its own and is handed the decimal mark on each change. The
        // four locales show whether both sides format numbers alike.
        const std::u16string separator = locale.decimalPoint().toStdU16String();
        for (std::size_t i = 0; i < 16; ++i) {
            Raw(window, i)->setText(QString::fromLatin1(raws[i]));
            frame::SetRawText(observation, i, QString::fromLatin1(raws[i]).toStdU16String(), separator);
        }
        // Two cases beyond first input: channel 3 is emptied and keeps its decoded value, and
        // channel 0 changes from 120 to 99 and must follow.
        Raw(window, 3)->clear();
        frame::SetRawText(observation, 3, u"", separator);
        Raw(window, 0)->setText(QStringLiteral("99"));
        frame::SetRawText(observation, 0, u"99", separator);
        QCOMPARE(report::EncodeReport(report::ReportText(frame::ReportSnapshotOf(observation))),
                 report::EncodeReport(report::ReportText(window.Snapshot())));
    }
}

// The fixture kavrin-decode --report writes for the last frame of fldigi.log, in German in Berlin.
void Form1Test::windowSavesWhatTheDecoderReports()
{
    // Without this, the report of an earlier test would remain to be compared if Save wrote
    // nothing.
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    Fill(window, QStringLiteral("22.12.2026"), QStringLiteral("07:52:00"),
         {"142", "1234", "96", "25", "15", "0", "", "30", "99", "18", "1", "2", "3", "4", "5", "255"});
    QCOMPARE(Save(window), ReadAll(QStringLiteral(KAVRIN_FIXTURES "/report_decoded.txt")));
}

void Form1Test::failedSaveKeepsRunning()
{
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
    // A folder bearing the report's name makes the write fail for an ordinary user and for root
    // alike, which removing permissions would not. The file has to be removed first, as mkdir()
    // fails on a name already taken.
    QVERIFY(QDir().mkdir(QStringLiteral("kavrin_telem.txt")));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Raw(window, 0)->setText(QStringLiteral("120"));

    QString message;
    AcceptNextMessageBox(&message);
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    QCOMPARE(message, QStringLiteral("Could not write kavrin_telem.txt: Is a directory"));
    QVERIFY(window.isVisible());
    QCOMPARE(Raw(window, 0)->text(), QStringLiteral("120"));
    // The folder that was in the way must be the only entry, hidden ones included, so a temporary
    // file abandoned by the failed save would show up here. This relies on the other tests leaving
    // nothing else in the working folder.
    QCOMPARE(QDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("kavrin_telem.txt")});

    // With the obstacle gone, the same window has to save normally, which shows that the failure
    // left no lasting state behind.
    QVERIFY(QDir().rmdir(QStringLiteral("kavrin_telem.txt")));
    message.clear();
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    QVERIFY(message.isEmpty());
    QVERIFY(ReadAll(QStringLiteral("kavrin_telem.txt")).contains("US   120   "));
}

// Run with the dirsync_fault library preloaded, which fails a directory's fsync on demand.
void Form1Test::unconfirmedSaveWarns()
{
#ifdef Q_OS_WIN
    QSKIP("Windows writes the rename through");
#else
    // Error 5 is EIO on Linux, whose text "Input/output error" appears in the message expected
    // below.
    qputenv("KAVRIN_DIRSYNC_ERRNO", "5");
    const int probe = open(".", O_RDONLY | O_DIRECTORY);
    // Calls fsync() on the current folder to find out whether the fault library is loaded. Without
    // it the call succeeds, and the test is skipped instead of failing for a missing tool.
    const bool injected = fsync(probe) != 0;
    close(probe);
    if (!injected) {
        // QSKIP leaves the function at once, so the variable has to be cleared before it.
        qunsetenv("KAVRIN_DIRSYNC_ERRNO");
        QSKIP("needs the dirsync_fault library preloaded");
    }
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Raw(window, 0)->setText(QStringLiteral("120"));

    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The timer fires inside the message box's own event loop while mouseClick() is still waiting.
    // It reads the icon as well as the text, because this outcome is a warning and not an error.
    // If no box appears, message stays empty and the comparison below fails.
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            message = box->text();
            icon = box->icon();
            box->accept();
        }
    });
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    // Cleared before the first comparison, since a failed QCOMPARE returns immediately and would
    // leave the fault switched on for later tests.
    qunsetenv("KAVRIN_DIRSYNC_ERRNO");
    QCOMPARE(message, QStringLiteral("Saved, but the system could not confirm that it is on disk: Input/output error"));
    QCOMPARE(icon, QMessageBox::Warning);
    // Only the confirmation failed: the report itself is complete and in its place.
    QVERIFY(ReadAll(QStringLiteral("kavrin_telem.txt")).contains("US   120   "));
    QVERIFY(window.isVisible());
#endif
}

// Sets a dark palette for the application before building the window, then measures contrast on
// grabbed pixels. The window paints its own light grey, green and red, so light text inherited
// from the theme would nearly vanish on them. The limits are those of WCAG level AA: 4.5 for text
// and 3.0 for lines and outlines.
void Form1Test::darkThemeKeepsTextReadable()
{
    // Kept so that the last line can restore it. The inner block destroys the window before that
    // happens.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    {
        Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Raw(window, 0)->setText(QStringLiteral("120"));
        Raw(window, 1)->setText(QStringLiteral("9"));
        const QColor grey(0xE0, 0xE0, 0xE0), green(0xC0, 0xFF, 0xC0), red(0xFF, 0xC0, 0xC0);

        // Every caption on the window's grey: descriptions, units, mnemonics, date and time labels.
        for (QLabel *label : window.findChildren<QLabel *>()) {
            // A label without text, such as one holding a picture, has no caption to measure.
            if (label->text().isEmpty())
                continue;
            const double contrast = InkContrast(label->grab().toImage(), label->rect(), grey);
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(label->objectName()).arg(contrast)));
        }
        // Decoded values on grey, green and red, and the date and time.
        const struct {
            QLineEdit *box;
            QColor background;
        } boxes[] = {{Decoded(window, 0), green}, {Decoded(window, 1), red}, {Decoded(window, 2), grey},
                     {Control<QLineEdit>(window, "Text3(0)"), grey}, {Control<QLineEdit>(window, "Text3(1)"), grey}};
        for (const auto &b : boxes) {
            const QImage image = b.box->grab().toImage();
            QCOMPARE(PaintedBackground(*b.box), b.background);
            // Leaves out 3 pixels on each side, because the box's frame would count as ink and
            // could hide text that is too faint.
            const double contrast = InkContrast(image, image.rect().adjusted(3, 3, -3, -3), b.background);
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(b.box->objectName()).arg(contrast)));
        }
        // The raw boxes follow the theme, and their text stays readable on its background.
        QLineEdit *raw = Raw(window, 0);
        const QColor rawBackground = PaintedBackground(*raw);
        QCOMPARE(rawBackground, QColor(0x2D, 0x2D, 0x2D));
        QVERIFY(InkContrast(raw->grab().toImage(), raw->rect().adjusted(3, 3, -3, -3), rawBackground) >= 4.5);

        // Line1, and the frame's outline and caption, at least 3:1.
        QWidget *line = Control(window, "Line1");
        QVERIFY(InkContrast(line->grab().toImage(), line->rect(), grey) >= 3.0);
        auto *frame = Control<QGroupBox>(window, "Frame1");
        const QImage frameImage = frame->grab().toImage();
        const int captionHeight = QFontMetrics(frame->font()).height();
        // The outline down the left edge, below the caption, and the caption itself.
        QVERIFY(InkContrast(frameImage, QRect(0, captionHeight, 2, frame->height() - captionHeight - 2), grey) >= 3.0);
        QVERIFY(InkContrast(frameImage, QRect(0, frame->height() - 3, frame->width(), 2), grey) >= 3.0);
        const int captionWidth = QFontMetrics(frame->font()).horizontalAdvance(frame->title());
        QVERIFY(InkContrast(frameImage, QRect(10, 1, captionWidth, captionHeight - 2), grey) >= 4.5);

        // "Info" on the menu bar, against the bar's own background.
        QMenuBar *bar = window.menuBar();
        const QImage barImage = bar->grab().toImage();
        const QRect entry = bar->actionGeometry(bar->actions().value(0));
        // Sampled near the right end of the bar, beyond its entries, so that it is plain
        // background.
        const QColor barBackground = barImage.pixelColor(bar->width() - 5, bar->height() / 2);
        QVERIFY2(InkContrast(barImage, entry, barBackground) >= 4.5, qPrintable(barBackground.name()));
    }
    QApplication::setPalette(light);
}

void Form1Test::decodedBoxShowsItsStart_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("decoded");
    // Channel 0 multiplies by 0.087: 123.456 gives 10.740672, shown with a German comma. Channel 6
    // passes its number through. Both results are too long for the box, which is what the test
    // needs.
    QTest::newRow("US") << 0 << "123.456" << "10,740672";
    QTest::newRow("TTXA") << 6 << "100.123456" << "100,123456";
}

// A line edit scrolls to keep its cursor visible, so a long value could appear with its first
// digits cut off and be misread. The test first puts the cursor at the end, then has a new value
// arrive, and expects the cursor back at 0 and the start painted.
void Form1Test::decodedBoxShowsItsStart()
{
    QFETCH(int, channel);
    QFETCH(QString, raw);
    QFETCH(QString, decoded);
    const auto i = static_cast<std::size_t>(channel);
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLineEdit *box = Decoded(window, i);
    // The person has looked at the end of the previous value.
    Raw(window, i)->setText(QStringLiteral("1"));
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(box, Qt::Key_End);
    Raw(window, i)->setFocus(Qt::OtherFocusReason); // not a focus move: keeps the text
    Raw(window, i)->clear();
    QTest::keyClicks(Raw(window, i), raw);
    QCOMPARE(box->text(), decoded);
    // Precondition of the test: a value that fitted the box would show its start wherever the
    // cursor stood, and the comparison would prove nothing.
    QVERIFY(QFontMetrics(box->font()).horizontalAdvance(decoded) > TextRoom(*box)); // wider than the box
    QCOMPARE(box->cursorPosition(), 0);
    // Shown from its first character: the painted box is the same as one holding just its start.
    QLineEdit start;
    start.setFont(box->font());
    start.setPalette(box->palette());
    start.setReadOnly(true);
    start.setGeometry(box->geometry());
    // Only the first three characters, for example "10," of "10,740672", which fit without
    // scrolling. Font, palette and geometry are copied from the real box so that the glyphs land
    // on the same pixels.
    start.setText(decoded.left(3));
    start.setCursorPosition(0);
    // Both grabs are brought to one pixel format, so that the comparison is about colours and not
    // about how the images are stored.
    const QImage shown = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = start.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The first two digits, short of where a third glyph could reach back into them.
    const int letters = QFontMetrics(box->font()).horizontalAdvance(decoded.left(2)) - 1;
    // Starts 3 pixels in and stops 3 short of the bottom, which leaves the frames out of the
    // comparison.
    QCOMPARE(shown.copy(3, 3, letters, box->height() - 6), expected.copy(3, 3, letters, box->height() - 6));
    // Since the box cannot show the whole value, the tool tip has to begin with it in full, and
    // screen readers get the same text.
    QVERIFY(box->toolTip().startsWith(decoded + QLatin1Char(' ')));
    QCOMPARE(box->accessibleDescription(), box->toolTip());
}

void Form1Test::pastedLineBreaks_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("decoded"); // the first channel's decoded box after the paste; "1 5" reads 15
    // A break at the end is dropped, while one inside becomes a single space, with CR LF counting
    // as one. The space does not end the number: "1 5" reads as 15, and 15 * 0.087 = 1.305. For
    // the date and time rows channel 0 never gets input, so its decoded box stays at "0".
    QTest::newRow("raw, line and its break") << "Text1(0)" << "120\n" << "120" << "10.44";
    QTest::newRow("raw, CR LF inside") << "Text1(0)" << "1\r\n5" << "1 5" << "1.305";
    QTest::newRow("raw, CR inside") << "Text1(0)" << "1\r5" << "1 5" << "1.305";
    QTest::newRow("date") << "Text3(0)" << "21.12.2026\r\n" << "21.12.2026" << "0";
    QTest::newRow("time") << "Text3(1)" << "23:03\n38\n" << "23:03 38" << "0";
}

void Form1Test::pastedLineBreaks()
{
    QFETCH(QString, box);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    QFETCH(QString, decoded);
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    auto *edit = Control<QLineEdit>(window, box);
    edit->setFocus(Qt::MouseFocusReason);
    // The date and time boxes start with a text, which would otherwise stay in front of the pasted
    // one.
    edit->clear();
    PasteInto(edit, pasted);
    QCOMPARE(edit->text(), kept);
    QCOMPARE(Decoded(window, 0)->text(), decoded);
}

// Text can enter a line edit by key, context menu, drop or input method, and these do not share
// one event. The test sends a line break through each of them, so that a conversion tied to just
// one route would be noticed.
void Form1Test::pastedLineBreaksEveryWay()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    QLineEdit *raw = Raw(window, 6);
    QTest::mouseClick(raw, Qt::LeftButton);
    QTest::keyClicks(raw, "1");

    // The paste keys: converted as it is inserted, so the history survives and undo takes the paste back.
    PasteInto(raw, QStringLiteral("2\r\n"));
    QCOMPARE(raw->text(), QStringLiteral("12"));
    // setText() clears the undo history of a QLineEdit. Repairing the text that way after the
    // paste would pass the text check and fail here.
    QVERIFY(raw->isUndoAvailable());
    raw->undo();
    QCOMPARE(raw->text(), QStringLiteral("1"));
    raw->redo();
    QCOMPARE(raw->text(), QStringLiteral("12"));
    // A paste over a selection replaces it, and undo brings it back.
    raw->selectAll();
    PasteInto(raw, QStringLiteral("9\n"));
    QCOMPARE(raw->text(), QStringLiteral("9"));
    raw->undo();
    QCOMPARE(raw->text(), QStringLiteral("12"));
    // Drops the selection that undo may have restored and puts the cursor after "12", so that the
    // menu's paste appends its 3 instead of replacing the text.
    raw->setCursorPosition(2);

    // The context menu's Paste.
    QGuiApplication::clipboard()->setText(QStringLiteral("3\n"));
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, raw->rect().center(), raw->mapToGlobal(raw->rect().center()));
    QApplication::sendEvent(raw, &menuEvent);
    // The menu is not modal, so sendEvent() returns with it open and it can be found as the active
    // popup.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *paste = PasteAction(*menu);
    QVERIFY(paste);
    paste->trigger();
    menu->close();
    QCOMPARE(raw->text(), QStringLiteral("123"));

    // Drag and drop.
    raw->setCursorPosition(raw->text().size());
    // The events only borrow the data, so the test deletes it after the drop has been handled.
    auto *data = new QMimeData;
    data->setText(QStringLiteral("4\r\n5\r\n"));
    QDragEnterEvent enter(raw->rect().center(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(raw, &enter);
    QDropEvent drop(QPointF(raw->width() - 2, raw->height() / 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(raw, &drop);
    delete data;
    QVERIFY2(IsSingleLine(*raw), qPrintable(raw->text()));
    // Where the drop lands depends on the pixel position in the box, so only the converted piece
    // is looked for and not the whole text.
    QVERIFY2(raw->text().contains(QStringLiteral("4 5")), qPrintable(raw->text()));

    // An input method committing a line break.
    raw->clear();
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("7\n"));
    QApplication::sendEvent(raw, &commit);
    QCOMPARE(raw->text(), QStringLiteral("7"));
}

// Follows pasted line breaks all the way into the saved file. The report is made of lines, so a
// break surviving in a raw, date or time box would split one of them and shift what follows.
void Form1Test::pastedLinesKeepTheReport()
{
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    QTest::mouseClick(Raw(window, 0), Qt::LeftButton);
    PasteInto(Raw(window, 0), QStringLiteral("120\n"));
    QTest::mouseClick(Raw(window, 1), Qt::LeftButton);
    PasteInto(Raw(window, 1), QStringLiteral("1\r\n5\r"));
    for (const char *name : {"Text3(0)", "Text3(1)"}) {
        Control<QLineEdit>(window, name)->selectAll();
        PasteInto(Control(window, name), QStringLiteral("x\ny\r\n"));
    }
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    const QByteArray report = ReadAll(QStringLiteral("kavrin_telem.txt"));
    QCOMPARE(report.count("\r\n"), 24);
    QCOMPARE(report.count('\n'), 24);
    // With 24 CR LF pairs, 24 LF and 24 CR in all, no CR or LF stands alone, so no pasted break
    // got through, not even half of one.
    QCOMPARE(report.count('\r'), 24);
    QVERIFY(report.endsWith("\r\n"));
    QVERIFY(report.contains("Date: x y  Time: x y\r\n"));
    QVERIFY(report.contains("\r\nUS   120   IBS  1 5   "));
    QVERIFY(report.contains("OnBoard Voltage:                       10.44 V\r\n"));
    // "1 5" in channel 1 reads as 15, and 15 * 0.02 = 0.3, although the raw column above keeps the
    // space.
    QVERIFY(report.contains("OnBoard Current:                       0.3 mA\r\n"));
}

// Supplies main(), which creates the application object that initTestCase() reaches through qApp
// and then runs the slots. The .moc include after it is needed because a class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
