// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/form2.h"
#include "ui/layout.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QWindow>
#include <QtTest>

using namespace ui;

namespace {

// Triggers the menu bar's first top-level action directly, without mouse events. The Info entry
// must therefore stay at index 0 and act by itself rather than open a submenu.
void ChooseInfo(Form1 &window)
{
    window.menuBar()->actions().value(0)->trigger();
}

} // namespace

// QtTest runs the private slots in declaration order, each building its own windows, so no test
// depends on what an earlier one left open.
class Form2Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PrepareApplication(*qApp); }
    void versionLine();
    void layoutAndCaptions();
    void infoTwiceShowsOneBox();
    void closeAndReopenLoadsAgain();
    void mainWindowStaysUsable();
    void countsAsAWindowOfItsOwn();
};

void Form2Test::versionLine()
{
    QCOMPARE(VersionLine(), QStringLiteral("Version 1.1    (21 August 2009)"));
    Form2 about;
    QCOMPARE(about.findChild<QLabel *>("Label2")->text(), QStringLiteral("Version 1.1    (21 August 2009)"));
    // The mask looks at the horizontal bit alone, leaving the vertical alignment free to change.
    QVERIFY(about.findChild<QLabel *>("Label2")->alignment() & Qt::AlignHCenter);
    QCOMPARE(about.findChild<QLabel *>("Label1")->text(), QStringLiteral("Simple Kavrin Telemetry Decoder"));
    QVERIFY(about.findChild<QLabel *>("Label4")->text().startsWith(QStringLiteral("Homepage: ")));
    QVERIFY(about.findChild<QLabel *>("Label5")->text().startsWith(QStringLiteral("e-mail:  ")));
}

void Form2Test::layoutAndCaptions()
{
    // Allocated on the heap because the box deletes itself when closed; a stack object would then
    // be destroyed twice.
    auto *about = new Form2;
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QCOMPARE(about->windowTitle(), QStringLiteral("Info"));
    QCOMPARE(about->size(), QSize(290, 130));
    QCOMPARE(about->minimumSize(), about->maximumSize());
    QVERIFY(!(about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(about->windowIcon().pixmap(32).toImage(), ApplicationIcon().pixmap(32).toImage());
    // The centre is taken from the frame, not the client area. Two pixels of slack absorb integer
    // rounding: a width of 290 starting at x = 0 has its centre at 144.
    const QRect screen = about->screen()->availableGeometry();
    QVERIFY(qAbs(about->frameGeometry().center().x() - screen.center().x()) <= 2);
    QVERIFY(qAbs(about->frameGeometry().center().y() - screen.center().y()) <= 2);

    const struct {
        const char *name;
        TwipsRect place;
    } places[] = {{"Label1", form2::Label1}, {"Label2", form2::Label2}, {"Line1", form2::Line1},
                  {"Label3", form2::Label3}, {"Label4", form2::Label4}, {"Label5", form2::Label5}};
    for (const auto &p : places)
        QCOMPARE(about->findChild<QWidget *>(p.name)->geometry(), ToPixels(p.place));

    const auto *title = about->findChild<QLabel *>("Label1");
    QVERIFY(title->font().bold());
    // Qt returns -1 here for a font sized in points, so this also proves that the size was set in
    // pixels.
    QCOMPARE(title->font().pixelSize(), 13);
    // QFontInfo names the font that was really matched, while the label's own font would merely
    // repeat the requested family.
    QCOMPARE(QFontInfo(title->font()).family(), QStringLiteral("Liberation Sans Narrow"));
    for (const QLabel *label : about->findChildren<QLabel *>()) {
        const QFontMetrics metrics(label->font());
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
        QVERIFY2(metrics.height() <= label->height(), qPrintable(label->text()));
    }
    QPointer<Form2> watch(about);
    about->close();
    // Retries while events are processed, since deletion on close is deferred to the event loop.
    QTRY_VERIFY(watch.isNull()); // destroyed on close
}

void Form2Test::infoTwiceShowsOneBox()
{
    Form1 window;
    window.show();
    ChooseInfo(window);
    Form2 *first = window.AboutBox();
    QVERIFY(first);
    QVERIFY(QTest::qWaitForWindowExposed(first));
    ChooseInfo(window);
    QCOMPARE(window.AboutBox(), first);
    int open = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        open += qobject_cast<Form2 *>(w) && w->isVisible();
    QCOMPARE(open, 1);
    // Activation arrives asynchronously, hence the retry. The cast gives both sides the same type,
    // which the macro needs.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(first));
}

void Form2Test::closeAndReopenLoadsAgain()
{
    Form1 window;
    window.show();
    ChooseInfo(window);
    QPointer<Form2> first = window.AboutBox();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    first->close();
    QTRY_VERIFY(first.isNull());
    // The main window must forget the destroyed box, or the next Info would use a dangling
    // pointer.
    QVERIFY(!window.AboutBox());

    ChooseInfo(window);
    Form2 *second = window.AboutBox();
    QVERIFY(second);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QCOMPARE(second->findChild<QLabel *>("Label2")->text(), QStringLiteral("Version 1.1    (21 August 2009)"));
}

void Form2Test::mainWindowStaysUsable()
{
    // A fixed US locale makes the decimal separator a point, so the expected "10.44" does not
    // depend on the machine's settings.
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    ChooseInfo(window);
    QVERIFY(QTest::qWaitForWindowExposed(window.AboutBox()));
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(window.isEnabled());
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *raw = window.findChild<QLineEdit *>("Text1(0)");
    QTest::keyClicks(raw, "120");
    // Read without waiting, so decoding has to finish within the key events themselves.
    QCOMPARE(window.findChild<QLineEdit *>("Text2(0)")->text(), QStringLiteral("10.44"));
    QVERIFY(window.AboutBox()->isVisible());
}

void Form2Test::countsAsAWindowOfItsOwn()
{
    // Declared outside the inner block so that it outlives the main window and can report the
    // box's destruction.
    QPointer<Form2> about;
    {
        Form1 window;
        window.show();
        ChooseInfo(window);
        about = window.AboutBox();
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QVERIFY(!about->parentWidget());
        // A transient parent would tie the box's stacking to the main window even without a parent
        // widget.
        QVERIFY(!about->windowHandle()->transientParent());
    }
    // No events run before this check, so a deferred deletion would not satisfy it.
    QVERIFY(about.isNull()); // the main window takes it along when it goes
}

QTEST_MAIN(Form2Test)
#include "form2_test.moc"
