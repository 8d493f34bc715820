#include "telemetry/colour.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/form2.h"
#include "ui/layout.h"
#include "ui/localetext.h"

#include <QApplication>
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
#include <QtTest>

#include <vector>

using namespace ui;

namespace {

template <typename T = QWidget>
T *Control(const QWidget &window, const QString &name)
{
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qFatal("no control %s", qPrintable(name));
    return widget;
}

QLineEdit *Raw(const QWidget &w, std::size_t i) { return Control<QLineEdit>(w, ElementName("Text1", i)); }
QLineEdit *Decoded(const QWidget &w, std::size_t i) { return Control<QLineEdit>(w, ElementName("Text2", i)); }

/// The colour the style really paints inside a box, away from its text and frame.
QColor PaintedBackground(QWidget &box)
{
    const QImage image = box.grab().toImage();
    return image.pixelColor(image.width() - 5, image.height() / 2);
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

/// Answers the next message box with OK and keeps its text.
void AcceptNextMessageBox(QString *text)
{
    QTimer::singleShot(0, [text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            *text = box->text();
            box->accept();
        }
    });
}

} // namespace

class Form1Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void geometryFollowsTwips();
    void windowIsFixedWithInfoMenu();
    void captionsFitInTheFontUsed();
    void dateAndTimeFit_data();
    void dateAndTimeFit();
    void dateAndTimeFormats();
    void startsWithZeroOnGrey();
    void decodesOnEveryKeystroke();
    void germanSeparator();
    void coloursArePainted();
    void decodedBoxesAreReadOnlyButSelectable();
    void rawBoxesHaveNoLengthLimit();
    void focusOrder();
    void focusMoveEmptiesRawBox();
    void reactivationEmptiesNothing();
    void saveWritesWhatTheWindowShows();
    void saveMixedValuesInGerman();
    void failedSaveKeepsRunning();

private:
    QTemporaryDir workDir_;
};

void Form1Test::initTestCase()
{
    PrepareApplication(*qApp);
    QVERIFY(workDir_.isValid());
    QVERIFY(QDir::setCurrent(workDir_.path()));
}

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
        if (i < 10)
            expected.push_back({ElementName("Label3", i), form1::Label3(i)});
        else
            QVERIFY(!window.findChild<QLabel *>(ElementName("Label3", i)));
    }
    for (const Expected &e : expected)
        QCOMPARE(Control(window, e.name)->geometry(), ToPixels(e.place));

    // A few places worked out by hand, so that a wrong rule in the table shows too.
    QCOMPARE(Raw(window, 7)->geometry(), QRect(608, 32, 33, 19));
    QCOMPARE(Raw(window, 8)->geometry(), QRect(48, 56, 33, 19));
    QCOMPARE(Control(window, "Label1(15)")->geometry(), QRect(568, 56, 41, 17));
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
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.height(), window.menuBar()->height() + 345);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.windowIcon().availableSizes().value(0), QSize(32, 32));
    QVERIFY(!window.menuBar()->isNativeMenuBar());
    const QList<QAction *> entries = window.menuBar()->actions();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0]->text(), QStringLiteral("Info"));
    QCOMPARE(entries[0]->objectName(), QStringLiteral("MenuInfo"));
    QVERIFY(!entries[0]->menu());

    const QRect screen = window.screen()->availableGeometry();
    QVERIFY(qAbs(window.frameGeometry().center().x() - screen.center().x()) <= 2);
    QVERIFY(qAbs(window.frameGeometry().center().y() - screen.center().y()) <= 2);

    auto *picture = Control<QLabel>(window, "Image1");
    QVERIFY(picture->hasScaledContents());
    QCOMPARE(picture->pixmap().size(), QSize(211, 300));
    QCOMPARE(picture->frameShape(), QFrame::Box);
}

void Form1Test::captionsFitInTheFontUsed()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(QFontInfo(Raw(window, 0)->font()).family(), QStringLiteral("Liberation Sans Narrow"));

    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2 + 1 + 16 + 16 + 10 + 1);
    for (const QLabel *label : labels) {
        if (label->text().isEmpty())
            continue;
        const QFontMetrics metrics(label->font());
        const int width = metrics.horizontalAdvance(label->text());
        QVERIFY2(width <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 \"%2\": %3 px in %4").arg(label->objectName(), label->text())
                                .arg(width).arg(label->contentsRect().width())));
        QVERIFY2(metrics.height() <= label->contentsRect().height(), qPrintable(label->objectName()));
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

void Form1Test::dateAndTimeFit_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("British English") << QLocale(QLocale::English, QLocale::UnitedKingdom);
}

void Form1Test::dateAndTimeFit()
{
    QFETCH(QLocale, locale);
    Form1 window(locale);
    const QLineEdit *date = Control<QLineEdit>(window, "Text3(0)");
    const QLineEdit *time = Control<QLineEdit>(window, "Text3(1)");
    QVERIFY(date->font().bold());
    const QFontMetrics metrics(date->font());
    // Widest days and hours of the year, as far as they differ in width at all.
    for (const QDate day : {QDate(2026, 12, 28), QDate(2026, 11, 30), QDate(2026, 9, 9)})
        QVERIFY2(metrics.horizontalAdvance(DateText(locale, day)) <= TextRoom(*date), qPrintable(DateText(locale, day)));
    for (const QTime hour : {QTime(23, 58, 58), QTime(11, 58, 58), QTime(12, 44, 40), QTime(0, 0, 0)})
        QVERIFY2(metrics.horizontalAdvance(TimeText(locale, hour)) <= TextRoom(*time), qPrintable(TimeText(locale, hour)));
    QVERIFY(metrics.height() <= date->height() - 4);
}

void Form1Test::dateAndTimeFormats()
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QCOMPARE(DateText(us, QDate(2026, 12, 21)), QStringLiteral("12/21/2026"));
    QCOMPARE(DateText(de, QDate(2026, 12, 21)), QStringLiteral("21.12.2026"));
    QCOMPARE(DateText(us, QDate(2026, 1, 5)), QStringLiteral("1/5/2026"));
    QCOMPARE(TimeText(us, QTime(23, 3, 38)), QStringLiteral("11:03:38 PM"));
    QCOMPARE(TimeText(de, QTime(23, 3, 38)), QStringLiteral("23:03:38"));
    QCOMPARE(TimeText(us, QTime(0, 0, 5)), QStringLiteral("12:00:05 AM"));

    // Load fills both boxes once, from the clock, in the window's locale.
    const QDateTime before = QDateTime::currentDateTime();
    Form1 window(de);
    const QDateTime after = QDateTime::currentDateTime();
    const QString date = Control<QLineEdit>(window, "Text3(0)")->text();
    QVERIFY(date == DateText(de, before.date()) || date == DateText(de, after.date()));
    const QTime shown = QTime::fromString(Control<QLineEdit>(window, "Text3(1)")->text(), QStringLiteral("HH:mm:ss"));
    QVERIFY(shown.isValid());
    QVERIFY(shown >= before.time().addMSecs(-before.time().msec()) || before.date() != after.date());
    QVERIFY(shown <= after.time());
}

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
        QColor colour;
    } steps[] = {{'1', "0.087", red}, {'2', "1.044", red}, {'0', "10.44", green}};
    for (const auto &step : steps) {
        QTest::keyClick(raw, step.key);
        QCOMPARE(decoded->text(), QString::fromLatin1(step.text));
        QCOMPARE(decoded->palette().color(QPalette::Base), step.colour);
    }
    // Every channel decodes again on any change; channels without text stay untouched.
    Raw(window, 6)->setText(QStringLiteral("abc"));
    QCOMPARE(Decoded(window, 6)->text(), QStringLiteral("0"));
    QCOMPARE(Decoded(window, 6)->palette().color(QPalette::Base), green);
    QCOMPARE(Decoded(window, 7)->text(), QStringLiteral("0"));
    QCOMPARE(Decoded(window, 7)->palette().color(QPalette::Base), grey);
    // Emptying a box leaves its last value and colour.
    raw->clear();
    QCOMPARE(decoded->text(), QStringLiteral("10.44"));
    QCOMPARE(decoded->palette().color(QPalette::Base), green);
    QTest::keyClicks(Raw(window, 1), "9");
    QCOMPARE(Decoded(window, 1)->text(), QStringLiteral("0.18"));
    QCOMPARE(Decoded(window, 1)->palette().color(QPalette::Base), red);
}

void Form1Test::germanSeparator()
{
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    QTest::keyClicks(Raw(window, 0), "120");
    QCOMPARE(Decoded(window, 0)->text(), QStringLiteral("10,44"));
    QTest::keyClicks(Raw(window, 6), "1,5");
    QCOMPARE(Decoded(window, 6)->text(), QStringLiteral("1"));
}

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
    QCOMPARE(PaintedBackground(*Raw(window, 5)), QColor(Qt::white));
    const QImage client = window.centralWidget()->grab().toImage();
    QCOMPARE(client.pixelColor(300, 120), QColor(0xE0, 0xE0, 0xE0));
}

void Form1Test::decodedBoxesAreReadOnlyButSelectable()
{
    Form1 window;
    QLineEdit *decoded = Decoded(window, 3);
    QVERIFY(decoded->isReadOnly());
    QTest::keyClicks(decoded, "99");
    QCOMPARE(decoded->text(), QStringLiteral("0"));
    decoded->selectAll();
    QCOMPARE(decoded->selectedText(), QStringLiteral("0"));
}

void Form1Test::rawBoxesHaveNoLengthLimit()
{
    Form1 window;
    const QString longText(100000, QLatin1Char('1'));
    Raw(window, 6)->setText(longText);
    QCOMPARE(Raw(window, 6)->text().size(), longText.size());
    QCOMPARE(Decoded(window, 6)->text(), QStringLiteral("inf"));
}

void Form1Test::focusOrder()
{
    Form1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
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
        walked << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(walked, expected);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Text3(1)")); // and round again
}

void Form1Test::focusMoveEmptiesRawBox()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    Raw(window, 2)->setText(QStringLiteral("150"));
    Raw(window, 8)->setText(QStringLiteral("42"));
    QCOMPARE(Decoded(window, 2)->text(), QStringLiteral("18"));

    // A click into the box empties it; the decoded value stays until a new one is typed.
    QTest::mouseClick(Raw(window, 2), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), Raw(window, 2));
    QCOMPARE(Raw(window, 2)->text(), QString());
    QCOMPARE(Decoded(window, 2)->text(), QStringLiteral("18"));
    QCOMPARE(Decoded(window, 2)->palette().color(QPalette::Base), QColor(0xC0, 0xFF, 0xC0));
    QTest::keyClicks(Raw(window, 2), "151");
    QCOMPARE(Decoded(window, 2)->text(), QStringLiteral("18.12"));

    // Tab from the last box of the first row reaches the first of the second, and empties it.
    Raw(window, 7)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Raw(window, 7), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Raw(window, 8));
    QCOMPARE(Raw(window, 8)->text(), QString());
    QCOMPARE(Decoded(window, 8)->text(), QStringLiteral("42"));

    // Shift+Tab back empties too.
    Raw(window, 7)->setText(QStringLiteral("7"));
    QTest::keyClick(Raw(window, 8), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Raw(window, 7));
    QCOMPARE(Raw(window, 7)->text(), QString());

    Raw(window, 15)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Raw(window, 15), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Control(window, "Command1"));
}

void Form1Test::reactivationEmptiesNothing()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(Raw(window, 4), Qt::LeftButton);
    QTest::keyClicks(Raw(window, 4), "12");

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(QApplication::focusWidget(), Raw(window, 4));
    QCOMPARE(Raw(window, 4)->text(), QStringLiteral("12"));

    // A popup closing hands the focus back without a focus move as well.
    QFocusEvent popupClosed(QEvent::FocusIn, Qt::PopupFocusReason);
    QApplication::sendEvent(Raw(window, 4), &popupClosed);
    QCOMPARE(Raw(window, 4)->text(), QStringLiteral("12"));
}

void Form1Test::saveWritesWhatTheWindowShows()
{
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    // The boxes' texts are written, whatever the clock says at Save.
    Control<QLineEdit>(window, "Text3(0)")->setText(QStringLiteral("12/21/2026"));
    Control<QLineEdit>(window, "Text3(1)")->setText(QStringLiteral("11:03:38 PM"));
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    QCOMPARE(ReadAll(QStringLiteral("kavrin_telem.txt")), ReadAll(QStringLiteral(KAVRIN_FIXTURES "/report_at_start.txt")));
}

void Form1Test::saveMixedValuesInGerman()
{
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    Control<QLineEdit>(window, "Text3(0)")->setText(QStringLiteral("21.12.2026"));
    Control<QLineEdit>(window, "Text3(1)")->setText(QStringLiteral("23:03:38"));
    const char *raws[16] = {"120", "1234", "   ", "5", "15", "0", "25", "30", "", "18", "1", "2", "3", "4", "5", "255"};
    for (std::size_t i = 0; i < 16; ++i)
        Raw(window, i)->setText(QString::fromLatin1(raws[i]));
    Raw(window, 3)->clear(); // keeps its decoded 50
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    const QByteArray written = ReadAll(QStringLiteral("kavrin_telem.txt"));
    QCOMPARE(written, ReadAll(QStringLiteral(KAVRIN_FIXTURES "/report_mixed.txt")));
    QVERIFY(written.contains("25 \xB0" "C\r\n"));
}

void Form1Test::failedSaveKeepsRunning()
{
    QFile::remove(QStringLiteral("kavrin_telem.txt"));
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
    QCOMPARE(QDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("kavrin_telem.txt")});

    QVERIFY(QDir().rmdir(QStringLiteral("kavrin_telem.txt")));
    message.clear();
    QTest::mouseClick(Control(window, "Command1"), Qt::LeftButton);
    QVERIFY(message.isEmpty());
    QVERIFY(ReadAll(QStringLiteral("kavrin_telem.txt")).contains("US   120   "));
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
