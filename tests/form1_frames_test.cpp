// SPDX-License-Identifier: GPL-3.0-or-later
// Frames into the main window: pasted into a raw box, opened, dropped or given as files.
#include "received/reader.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/framechooser.h"
#include "ui/localetext.h"
#include "windowtest.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <array>

using namespace ui;
using namespace windowtest;

namespace {

// Drives the main window with frames of telemetry numbers that arrive by paste, menu, file or
// drop, and checks that each way fills the 16 raw boxes alike. The tests make their own windows,
// usually with a fixed locale so that separators and texts do not depend on the machine, put text
// in through real events or the windowtest helpers, and compare the joined box texts with an
// expected line. They also check that the window's observation and snapshot agree with what the
// boxes show. The files they open lie in one temporary folder, which initTestCase makes the
// current one before the others run.
QLineEdit *Box(const QWidget &w, const char *array, std::size_t i) { return Control<QLineEdit>(w, ElementName(array, i)); }

/// The 16 raw boxes' texts joined by "|".
QString RawTexts(const QWidget &w)
{
    // Empty boxes stay in the list as empty strings, so 16 empty boxes give 15 bars and a value's
    // position in the line tells its box.
    QStringList texts;
    for (std::size_t i = 0; i < 16; ++i)
        texts.append(Raw(w, i)->text());
    return texts.join(QLatin1Char('|'));
}

/// The 16 raw boxes' texts as RawTexts gives them: US and MRXB "7" unless `texts` says otherwise.
QString Boxes(std::initializer_list<std::pair<int, const char *>> texts)
{
    // Starts with 16 empty strings; the given pairs are applied after the two sevens and may
    // replace them, as {0, "120"} does in the row with channel names.
    QStringList boxes(16);
    boxes[0] = boxes[15] = QStringLiteral("7");
    for (const auto &[box, text] : texts)
        boxes[box] = QString::fromUtf8(text);
    return boxes.join(QLatin1Char('|'));
}

// The marker stands at both ders of the 16 numbers, and the same numbers joined by bars are what
// the boxes must then show.
const QString Frame16 = QStringLiteral("RS30 120 77 96 12 8 7 23 21 19 18 5 3 1 1 0 0 RS30");
const QString Filled16 = QStringLiteral("120|77|96|12|8|7|23|21|19|18|5|3|1|1|0|0");

} // namespace

class Form1FramesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase first and then the other slots in this order. A slot ending in
    // _data is not a test itself but supplies the rows for the test of the same name.
    void initTestCase();
    void pasteFillsTheFrame_data();
    void pasteFillsTheFrame();
    void pasteEveryWay_data();
    void pasteEveryWay();
    void oneUndoTakesThePasteBack();
    void unreadChannelIsLeftEmptyAndNamed();
    void receptionTimeSetsDateAndTime();
    void saveWritesThePastedFrame();
    void openOneFrame();
    void openTwoFramesOffersThem();
    void openFailuresNameTheFile_data();
    void openFailuresNameTheFile();
    void droppedFileOpens();
    void longLogPasteStillFills();

private:
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir dir_;
    // Returns the full path of the file it made in dir_, replacing one of the same name.
    QString Write(const QString &name, const QByteArray &bytes);
};

void Form1FramesTest::initTestCase()
{
    PrepareApplication(*qApp);
    QVERIFY(dir_.isValid());
    // Relative paths used during the tests then end up in the temporary folder, not in the folder
    // the test was started from.
    QDir::setCurrent(dir_.path());
}

QString Form1FramesTest::Write(const QString &name, const QByteArray &bytes)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    // A short write counts as a failure as well. The run is aborted, because a test on half a file
    // would report a misleading result.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void Form1FramesTest::pasteFillsTheFrame_data()
{
    // The index of the raw box that receives the paste, from 0 for US to 15 for MRXB.
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("text");
    // Before the paste US and MRXB hold 7, the other boxes nothing.
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("message"); // empty: no frame, nothing said
    // A marked or complete frame starts at US wherever it is pasted: box 5 receives it here, yet
    // 120 goes to box 0.
    QTest::newRow("marked frame, any box") << 5 << Frame16 << Filled16 << "Filled 16 channels.";
    QTest::newRow("16 numbers from a later box") << 3 << QStringLiteral("120 77 96 12 8 7 23 21 19 18 5 3 1 1 0 0")
                                                 << Filled16 << "Filled 16 channels.";
    // Without a marker, four or more numbers fill from the pasted box onward, here boxes 2 to 5.
    // The sevens outside that stretch stay, so a partial frame does not clear the rest.
    QTest::newRow("four numbers fill onward") << 2 << QStringLiteral("1 2 0 5") << Boxes({{2, "1"}, {3, "2"}, {4, "0"}, {5, "5"}})
                                             << "Filled 4 channels.";
    // From box 13 there is room for three numbers; 4 and 5 have no box left and are reported, not
    // wrapped round to US.
    QTest::newRow("never past MRXB") << 13 << QStringLiteral("1 2 3 4 5") << Boxes({{13, "1"}, {14, "2"}, {15, "3"}})
                                    << "Filled 3 channels. 2 numbers past MRXB left out.";
    // Names decide the box, so neither the order in the text nor the box pasted into matters: 130
    // goes to box 6 and 120 to box 0.
    QTest::newRow("names to their channels") << 9 << QStringLiteral("TTXA 130, US=120") << Boxes({{0, "120"}, {6, "130"}})
                                            << "Filled 2 channels.";
    // Fewer than four numbers and no marker or name: the single-line rule in the box alone.
    QTest::newRow("1 2 0 reads 120 in place") << 4 << QStringLiteral("1 2 0") << Boxes({{4, "1 2 0"}}) << "";
    QTest::newRow("1,5 in place") << 6 << QStringLiteral("1,5") << Boxes({{6, "1,5"}}) << "";
    QTest::newRow("CQ line in place") << 1 << QStringLiteral("CQ DE UA3XYZ 599") << Boxes({{1, "CQ DE UA3XYZ 599"}})
                                      << "";
}

void Form1FramesTest::pasteFillsTheFrame()
{
    QFETCH(int, box);
    QFETCH(QString, text);
    QFETCH(QString, raw);
    QFETCH(QString, message);
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    // Focus and tooltips need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Values in the first and last box show whether a paste overwrites or keeps boxes, which empty
    // boxes could not tell.
    Raw(window, 0)->setText(QStringLiteral("7"));
    Raw(window, 15)->setText(QStringLiteral("7"));
    QLineEdit *target = Raw(window, static_cast<std::size_t>(box));
    target->setFocus(Qt::OtherFocusReason);
    PasteInto(target, text);
    QCOMPARE(RawTexts(window), raw);
    // The window's observation is what the boxes show, decoded once for all.
    for (std::size_t i = 0; i < 16; ++i) {
        // The boxes and the stored observation are compared for each channel, so a fill that
        // reached only the widgets, or only the stored data, would fail.
        QCOMPARE(QString::fromStdU16String(window.Observation().Raw[i]), Raw(window, i)->text());
        QCOMPARE(QString::fromStdU16String(window.Observation().Shown[i].Text), Decoded(window, i)->text());
    }
    // The message may appear a little after the paste, so the check is repeated until it matches
    // or times out. Rows with an empty message skip it.
    if (!message.isEmpty())
        QTRY_COMPARE(QToolTip::text(), message);
}

void Form1FramesTest::pasteEveryWay_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Ctrl+V") << "ctrl+v";
    QTest::newRow("Shift+Insert") << "shift+insert";
    QTest::newRow("context menu") << "menu";
    QTest::newRow("middle button") << "middle";
    QTest::newRow("text dropped") << "drop";
}

void Form1FramesTest::pasteEveryWay()
{
    QFETCH(QString, way);
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A box in the middle, so a frame filled from the target box instead of from US would be
    // noticed.
    QLineEdit *box = Raw(window, 7);
    box->setFocus(Qt::OtherFocusReason);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(Frame16);
    if (way == QLatin1String("ctrl+v")) {
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    } else if (way == QLatin1String("shift+insert")) {
        QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (way == QLatin1String("menu")) {
        // Queued before the menu is asked for, because an open menu may run its own event loop and
        // hold up the lines after sendEvent. The timer fires once the menu is up and works it from
        // inside.
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                // Qt may add the shortcut after the name of the action, so only the start of the
                // text is compared.
                if (action->text().startsWith(QStringLiteral("&Paste")))
                    action->trigger();
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), box->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(box, &event);
        // The action may be triggered after sendEvent has returned, so this waits for the result.
        QTRY_COMPARE(RawTexts(window), Filled16);
    } else if (way == QLatin1String("middle")) {
        // Middle-button paste reads the X11 selection, a second clipboard that other platforms do
        // not have.
        if (!clipboard->supportsSelection())
            QSKIP("no X11 selection on this platform");
        clipboard->setText(Frame16, QClipboard::Selection);
        QTest::mouseClick(box, Qt::MiddleButton, {}, QPoint(5, 5));
    } else {
        QMimeData data;
        data.setText(Frame16);
        // A drop is preceded by an enter event, as Qt delivers them in a real drag.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(box, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(box, &drop);
    }
    QCOMPARE(RawTexts(window), Filled16);
}

void Form1FramesTest::oneUndoTakesThePasteBack()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // US held 150 and was emptied by the focus moving in.
    QLineEdit *us = Raw(window, 0);
    us->setText(QStringLiteral("150"));
    Raw(window, 1)->setFocus(Qt::OtherFocusReason);
    // The click moves the focus back into US, which empties it. That emptying is an undo step of
    // its own, needed further down.
    QTest::mouseClick(us, Qt::LeftButton);
    QTRY_COMPARE(us->text(), QString());
    // Kept so that the undo can be compared with what the date box showed before the paste
    // replaced it.
    const QString date = Box(window, "Text3", 0)->text();
    PasteInto(us, QStringLiteral("2025-03-04T06:40:12Z ") + Frame16);
    QCOMPARE(RawTexts(window), Filled16);
    QVERIFY(Box(window, "Text3", 0)->text() != date);
    // Ctrl+Z in any raw box takes the whole paste back, date and time too.
    QTest::keyClick(Raw(window, 9), Qt::Key_Z, Qt::ControlModifier);
    // US is empty too: the undo goes back to the moment before the paste, when the click had
    // already emptied it, and not to 150.
    QCOMPARE(RawTexts(window), QStringLiteral("|||||||||||||||"));
    QCOMPARE(Box(window, "Text3", 0)->text(), date);
    // The undo must reach the observation as well as the boxes.
    QCOMPARE(window.Observation().Raw[3], std::u16string());
    QCOMPARE(Decoded(window, 0)->text(), QStringLiteral("13.05")); // 150 as it was, kept on emptying
    // US still has the undo of its emptying beneath.
    QTest::keyClick(us, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(us->text(), QStringLiteral("150"));
    QCOMPARE(window.Observation().Raw[0], std::u16string(u"150"));

    // Typing after a paste is undone first, box by box; then the paste.
    PasteInto(us, Frame16);
    QLineEdit *v = Raw(window, 1);
    v->setFocus(Qt::OtherFocusReason);
    // With everything selected, the typed 9 replaces the 77 in a single step, so a single undo
    // brings 77 back.
    v->selectAll();
    QTest::keyClicks(v, QStringLiteral("9"));
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(v->text(), QStringLiteral("77"));
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
    // The second undo takes back the paste. US shows 150, which is what it held before this second
    // paste.
    QCOMPARE(RawTexts(window), QStringLiteral("150|||||||||||||||"));
}

void Form1FramesTest::unreadChannelIsLeftEmptyAndNamed()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // An earlier value in the box whose number will be unreadable: it must not survive as if it
    // belonged to the new frame.
    Raw(window, 6)->setText(QStringLiteral("140"));
    const QString shownBefore = Decoded(window, 6)->text();
    PasteInto(Raw(window, 0), QStringLiteral("RS30 120 77 96 12 8 7 1?0 21 19 18 5 3 1 1 0 0"));
    // The unreadable value keeps its place as an empty box, so 21 still lands in box 7 and the
    // later numbers do not move up.
    QCOMPARE(RawTexts(window), QStringLiteral("120|77|96|12|8|7||21|19|18|5|3|1|1|0|0"));
    // Left empty, not decoded: its decoded box keeps what it showed.
    QCOMPARE(Decoded(window, 6)->text(), shownBefore);
    QVERIFY(!window.Observation().Readings[6]);
    // The focus goes to the box that needs typing by hand.
    QTRY_VERIFY(Raw(window, 6)->hasFocus());
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Filled 15 channels. TTXA not read (copied as 1?0)."));
    // The focus arriving from the paste empties nothing more.
    QTest::qWait(20);
    QCOMPARE(Raw(window, 7)->text(), QStringLiteral("21"));
}

void Form1FramesTest::receptionTimeSetsDateAndTime()
{
    // Three ways a log writes the time, with and without seconds, each in UTC.
    const struct {
        const char *line;
        QDateTime utc;
    } cases[] = {
        {"RX 435315000 : CW (2026-12-22 06:40Z): RS30 120 77 96 12", QDateTime(QDate(2026, 12, 22), QTime(6, 40), QTimeZone::utc())},
        {"RX (2008-12-30 11:37Z): RS30 120 77 96 12", QDateTime(QDate(2008, 12, 30), QTime(11, 37), QTimeZone::utc())},
        {"2026-12-31T23:59:59Z RS30 120 77 96", QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), QTimeZone::utc())},
    };
    for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        for (const auto &c : cases) {
            Form1 window(locale);
            PasteInto(Raw(window, 0), QString::fromLatin1(c.line));
            // The boxes show local time, so the expected value is converted with the zone of the
            // machine running the test. East of Greenwich the last case falls on 1 January 2027.
            const QDateTime local = c.utc.toLocalTime();
            QLineEdit *date = Box(window, "Text3", 0), *time = Box(window, "Text3", 1);
            // The expected text is made by the window's own formatting helpers, with the width of
            // the same box, since the date form depends on the locale and on what fits.
            QCOMPARE(date->text(), DateText(locale, local.date(), FitsIn(*date)));
            QCOMPARE(time->text(), TimeText(locale, local.time(), FitsIn(*time)));
            // The snapshot must carry the date exactly as shown.
            QCOMPARE(QString::fromStdU16String(window.Snapshot().Date), date->text());
        }
    }
    // Without a time, the boxes keep what they hold.
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    Box(window, "Text3", 1)->setText(QStringLiteral("typed"));
    PasteInto(Raw(window, 0), Frame16);
    QCOMPARE(Box(window, "Text3", 1)->text(), QStringLiteral("typed"));
    QCOMPARE(window.Snapshot().Time, std::u16string(u"typed"));
}

void Form1FramesTest::saveWritesThePastedFrame()
{
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    PasteInto(Raw(window, 0), Frame16);
    // The snapshot is the data for a report, taken here straight after the paste without any
    // typing or change of focus.
    const report::ReportSnapshot snapshot = window.Snapshot();
    QCOMPARE(snapshot.Channels[0].Raw, std::u16string(u"120"));
    // 120 * 0.087 is 10.44, written with the comma of the German locale: decoded texts go into the
    // snapshot as shown.
    QCOMPARE(snapshot.Channels[0].Decoded, std::u16string(u"10,44"));
    QCOMPARE(snapshot.Channels[15].Decoded, std::u16string(u"0"));
    QCOMPARE(QString::fromStdU16String(snapshot.Channels[3].Decoded), Decoded(window, 3)->text());
}

void Form1FramesTest::openOneFrame()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    // A file with a single frame fills the boxes at once, without asking, and can be undone like a
    // paste.
    window.OpenFiles({Write(QStringLiteral("one.txt"), Frame16.toUtf8() + "\n")});
    QCOMPARE(RawTexts(window), Filled16);
    QTest::keyClick(Raw(window, 4), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(RawTexts(window), QStringLiteral("|||||||||||||||"));
}

void Form1FramesTest::openTwoFramesOffersThem()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The second frame is short and has an unreadable third number, so the list must show both
    // kinds of gap.
    const QString path = Write(QStringLiteral("two.log"), "RX (2026-12-22 06:40Z): RS30 120 77 96 12 8 7 23 21 19 18 5 3 1 1 0 0\n"
                                                          "RX (2026-12-22 06:42Z): RS30 121 78 1?0 12\n");
    window.OpenFiles({path});
    FrameChooser *chooser = nullptr;
    // The assignment inside the condition is repeated at each attempt, so chooser holds the dialog
    // once it has appeared.
    QTRY_VERIFY((chooser = window.findChild<FrameChooser *>()) && chooser->isVisible());
    auto *list = chooser->findChild<QListWidget *>(QStringLiteral("Frames"));
    QCOMPARE(list->count(), 2);
    // The newest frame in a log stands last, so it is preselected.
    QCOMPARE(list->currentRow(), 1); // the last
    QCOMPARE(chooser->focusWidget(), list);
    // A line shows the first six channels. Unread and absent values both appear as "?", but only
    // the one that was there and could not be read, USUN, is named.
    QVERIFY2(list->item(1)->text().endsWith(QStringLiteral(": 121 78 ? 12 ? ? ... USUN not read.")),
             qPrintable(list->item(1)->text()));
    QVERIFY2(list->item(0)->text().contains(QStringLiteral(": 120 77 96 12 8 7 ...")), qPrintable(list->item(0)->text()));
    const QDateTime first = QDateTime(QDate(2026, 12, 22), QTime(6, 40), QTimeZone::utc()).toLocalTime();
    QVERIFY(list->item(0)->text().startsWith(DateText(QLocale(QLocale::English, QLocale::UnitedStates), first.date(), FitsIn(*Box(window, "Text3", 0)))));
    // Keyboard alone: up to the first frame, Return fills the boxes.
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    // The dialog may be deleted or merely hidden after closing; either counts as gone.
    QTRY_VERIFY(!window.findChild<FrameChooser *>() || !window.findChild<FrameChooser *>()->isVisible());
    QCOMPARE(RawTexts(window), Filled16);

    // Escape leaves the boxes alone.
    window.OpenFiles({path});
    QTRY_VERIFY((chooser = window.findChild<FrameChooser *>()) && chooser->isVisible());
    QTest::keyClick(chooser->findChild<QListWidget *>(), Qt::Key_Escape);
    QTRY_VERIFY(!window.findChild<FrameChooser *>() || !window.findChild<FrameChooser *>()->isVisible());
    // The boxes still hold the frame chosen the first time.
    QCOMPARE(RawTexts(window), Filled16);
}

void Form1FramesTest::openFailuresNameTheFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // %1 in the expected text is replaced by the file's path when the test runs.
    QTest::newRow("missing") << "missing.txt" << "Cannot open %1: No such file or directory.";
    QTest::newRow("folder") << "folder" << "Cannot open %1: it is a folder.";
    QTest::newRow("no frame") << "cq.txt" << "No frame found in %1.";
    QTest::newRow("binary") << "junk.bin" << "No frame found in %1.";
}

void Form1FramesTest::openFailuresNameTheFile()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    Write(QStringLiteral("cq.txt"), "CQ DE UA3XYZ 599\n");
    // The length is given because the data begins with a zero byte, at which a plain string would
    // end. The bytes contain a line that looks like a frame, but the file must still count as
    // having none.
    Write(QStringLiteral("junk.bin"), QByteArray("\0\1\2RS30 120 77 96 12\xff\n", 22));
    QDir(dir_.path()).mkpath(QStringLiteral("folder"));
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    // A value that each failed open has to leave alone.
    Raw(window, 0)->setText(QStringLiteral("150"));
    QString message;
    // Set up before the open: the text is compared as soon as OpenFiles returns, so the box has to
    // be answered during that call.
    AcceptNextMessageBox(&message);
    const QString path = dir_.filePath(name);
    window.OpenFiles({path});
    QCOMPARE(message, expected.arg(QDir::toNativeSeparators(path)));
    QCOMPARE(Raw(window, 0)->text(), QStringLiteral("150"));
}

void Form1FramesTest::droppedFileOpens()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString path = Write(QStringLiteral("dropped.txt"), Frame16.toUtf8());
    // On the window's grey and on a raw box alike: the file opens, its name is not pasted.
    for (QWidget *target : {window.centralWidget(), static_cast<QWidget *>(Raw(window, 3))}) {
        // Empties the boxes filled by the previous round, so the second drop has to fill them
        // itself. In the first round there is nothing to undo.
        QTest::keyClick(Raw(window, 0), Qt::Key_Z, Qt::ControlModifier);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        // Qt sends a drop only to a widget that has accepted the drag, so refusing the enter event
        // would make real drops impossible.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
        QCOMPARE(RawTexts(window), Filled16);
    }
}

void Form1FramesTest::longLogPasteStillFills()
{
    // A 10 MB log: the frame at its end fills the boxes, however long the text around it.
    QByteArray log;
    // The repeated line has a time and several numbers but no frame, so the search has to pass
    // over many near misses before it reaches the real one.
    while (log.size() < 10 * 1024 * 1024)
        log += "RX 435315000 : CW (2026-12-22 06:40Z): CQ CQ DE UA3XYZ UA3XYZ K 599 TU\n";
    log += Frame16.toUtf8();
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    PasteInto(Raw(window, 0), QString::fromUtf8(log));
    // The frame counts from its marker on, even though it follows directly after the last log
    // line.
    QCOMPARE(RawTexts(window), Filled16);
}

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the test class is declared in this source file and not in a header.
QTEST_MAIN(Form1FramesTest)
#include "form1_frames_test.moc"
