// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/channeltable.h"
#include "ui/accessible.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/form2.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QClipboard>
#include <QToolTip>
#include <QtTest>

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace ui;

namespace {

QAccessibleInterface *Accessible(const QWidget &window, const QString &name)
{
    QWidget *widget = window.findChild<QWidget *>(name);
    if (!widget)
        qFatal("no control %s", qPrintable(name));
    return QAccessible::queryAccessibleInterface(widget);
}

QString Name(const QWidget &window, const QString &control)
{
    return Accessible(window, control)->text(QAccessible::Name);
}

QString Description(const QWidget &window, const QString &control)
{
    return Accessible(window, control)->text(QAccessible::Description);
}

/// Value changes announced to assistive technology while it is installed.
QList<QPair<QObject *, QVariant>> announced;

void RecordUpdate(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::ValueChanged)
        announced.append({event->object(), static_cast<QAccessibleValueChangeEvent *>(event)->value()});
}

/// Events sent to assistive technology while recording, as (object, event type).
QList<QPair<QObject *, QAccessible::Event>> events;

void RecordEvent(QAccessibleEvent *event)
{
    events.append({event->object(), event->type()});
}

/// Starts recording events; false where no accessibility bridge would announce them.
bool RecordEvents()
{
    QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (!platform)
        return false;
    platform->setActive(true);
    events.clear();
    QAccessible::installUpdateHandler(RecordEvent);
    return true;
}

/// What the notices of a window said, in order: each showing of one is one message.
QStringList Notices()
{
    QStringList said;
    for (const auto &[object, type] : std::as_const(events)) {
        if (type == QAccessible::ObjectShow && qobject_cast<Notice *>(object))
            said << QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    }
    return said;
}

/// Shows a window and gives it the keyboard, as a window manager would.
bool ShowActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

/// A line edit of a kind the factory does not know by name.
class DerivedBox : public QLineEdit
{
};

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PrepareApplication(*qApp); }
    void namesOfEveryControl_data();
    void namesOfEveryControl();
    void verdictOnBothSidesOfARangeBound_data();
    void verdictOnBothSidesOfARangeBound();
    void staleValueKeepsItsDescription();
    void decodeAnnouncesTheNewValue();
    void aboutBoxTextsAreReadable();
    void wholeTextInOneAttributeRun_data();
    void wholeTextInOneAttributeRun();
    void everyLineEditGetsTheInterface();
    void editingThroughTheInterfaceIsUndoable_data();
    void editingThroughTheInterfaceIsUndoable();
    void typingAnnouncesTheShortReading_data();
    void typingAnnouncesTheShortReading();
    void cutPasteIsAnnounced();
    void focusIsReportedBeforeTheClearing();
    void keyboardFocusSelectsOnlyAfterTheReport();
    void undoBringsTheClearedValueBack();
    void windowOpensInUS();
    void keyboardReachesInfoSaveAndExit();
    void saveSaysWhereItWrote();
    void aboutBoxIsADialogClosedByEscape();
};

void AccessibilityTest::namesOfEveryControl_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("rawName");
    QTest::addColumn<QString>("decodedName");
    const char *expected[16][2] = {
        {"US, OnBoard Voltage", "OnBoard Voltage"},
        {"IBS, OnBoard Current", "OnBoard Current"},
        {"USUN, Charge Voltage from Solar battery", "Charge Voltage from Solar battery"},
        {"ISUN, Charge current from solar battery", "Charge current from solar battery"},
        {"ITXA, D.C. current of the 435 MHz TX A", "D.C. current of the 435 MHz TX A"},
        {"ITXB, D.C. current of the 145 MHz TX B", "D.C. current of the 145 MHz TX B"},
        {"TTXA, Temperature of the 435 MHz TX A", "Temperature of the 435 MHz TX A"},
        {"TTXB, Temperature of the 145 MHz TX B", "Temperature of the 145 MHz TX B"},
        {"TNAP, Temperature of the Navigation Unit", "Temperature of the Navigation Unit"},
        {"TAB, Temperature of onboard battery", "Temperature of onboard battery"},
        {"MSEP, operational Mode of power supply", "operational Mode of power supply"},
        {"MCON, operational mode of controller", "operational mode of controller"},
        {"SMA, operational mode of channel A", "operational mode of channel A"},
        {"SMB, operational mode of channel B", "operational mode of channel B"},
        {"MRXA, operational mode of RX A", "operational mode of RX A"},
        {"MRXB, operational mode of RX B", "operational mode of RX B"},
    };
    for (int i = 0; i < 16; ++i)
        QTest::addRow("channel %d", i) << i << QString::fromLatin1(expected[i][0]) << QString::fromLatin1(expected[i][1]);
}

void AccessibilityTest::namesOfEveryControl()
{
    QFETCH(int, channel);
    QFETCH(QString, rawName);
    QFETCH(QString, decodedName);
    Form1 window;
    const auto i = static_cast<std::size_t>(channel);
    QCOMPARE(Name(window, ElementName("Text1", i)), rawName);
    QCOMPARE(Name(window, ElementName("Text2", i)), decodedName);
    QCOMPARE(Description(window, ElementName("Text2", i)), QStringLiteral("no value entered yet"));
    QCOMPARE(window.findChild<QLineEdit *>(ElementName("Text2", i))->toolTip(), QStringLiteral("no value entered yet"));
    if (channel == 0) {
        QCOMPARE(Name(window, "Text3(0)"), QStringLiteral("Date"));
        QCOMPARE(Name(window, "Text3(1)"), QStringLiteral("Time"));
        QCOMPARE(Name(window, "Command1"), QStringLiteral("Save"));
        QCOMPARE(Name(window, "CommandExit"), QStringLiteral("Exit"));
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(window.menuBar());
        QCOMPARE(menu->childCount(), 4);
        QCOMPARE(menu->child(0)->text(QAccessible::Name), QStringLiteral("Info"));
        QCOMPARE(menu->child(1)->text(QAccessible::Name), QStringLiteral("Open"));
        QCOMPARE(menu->child(2)->text(QAccessible::Name), QStringLiteral("Listen"));
        QCOMPARE(menu->child(3)->text(QAccessible::Name), QStringLiteral("Log"));
    }
}

void AccessibilityTest::verdictOnBothSidesOfARangeBound_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("description");
    QTest::newRow("below US") << 0 << "114" << "9.918 V, raw 114, normal range 115 to 175: out of range";
    QTest::newRow("lowest US") << 0 << "115" << "10.005 V, raw 115, normal range 115 to 175: in range";
    QTest::newRow("US") << 0 << "120" << "10.44 V, raw 120, normal range 115 to 175: in range";
    QTest::newRow("highest US") << 0 << "175" << "15.225 V, raw 175, normal range 115 to 175: in range";
    QTest::newRow("above US") << 0 << "176" << "15.312 V, raw 176, normal range 115 to 175: out of range";
    QTest::newRow("highest MRXB") << 15 << "255" << "255, raw 255, normal range 0 to 255: in range";
    QTest::newRow("above MRXB") << 15 << "256" << "256, raw 256, normal range 0 to 255: out of range";
}

void AccessibilityTest::verdictOnBothSidesOfARangeBound()
{
    QFETCH(int, channel);
    QFETCH(QString, raw);
    QFETCH(QString, description);
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto i = static_cast<std::size_t>(channel);
    window.findChild<QLineEdit *>(ElementName("Text1", i))->setText(raw);
    QCOMPARE(Description(window, ElementName("Text2", i)), description);
    QCOMPARE(window.findChild<QLineEdit *>(ElementName("Text2", i))->toolTip(), description);
}

void AccessibilityTest::staleValueKeepsItsDescription()
{
    Form1 window(QLocale(QLocale::German, QLocale::Germany));
    auto *raw = window.findChild<QLineEdit *>("Text1(0)");
    raw->setText(QStringLiteral("120"));
    raw->clear();
    window.findChild<QLineEdit *>("Text1(1)")->setText(QStringLiteral("9"));
    QCOMPARE(Description(window, "Text2(0)"), QStringLiteral("10,44 V, raw 120, normal range 115 to 175: in range"));
    QCOMPARE(Description(window, "Text2(1)"), QStringLiteral("0,18 mA, raw 9, normal range 10 to 155: out of range"));
}

void AccessibilityTest::decodeAnnouncesTheNewValue()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Events reach assistive technology only while the platform says one listens.
    QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (!platform)
        QSKIP("this platform has no accessibility bridge");
    platform->setActive(true);
    QAccessible::installUpdateHandler(RecordUpdate);
    announced.clear();
    QTest::keyClicks(window.findChild<QLineEdit *>("Text1(0)"), "12");
    window.findChild<QLineEdit *>("Text1(1)")->setText(QStringLiteral("10"));
    QAccessible::installUpdateHandler(nullptr);

    QObject *decoded0 = window.findChild<QLineEdit *>("Text2(0)");
    QObject *decoded1 = window.findChild<QLineEdit *>("Text2(1)");
    const QList<QPair<QObject *, QVariant>> expected{
        {decoded0, QStringLiteral("0.087")}, {decoded0, QStringLiteral("1.044")}, {decoded1, QStringLiteral("0.2")}};
    QCOMPARE(announced, expected); // an unchanged value is not announced again
}

void AccessibilityTest::aboutBoxTextsAreReadable()
{
    Form2 about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(&about);
    QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Info"));
    QStringList texts;
    for (int i = 0; i < box->childCount(); ++i)
        texts << box->child(i)->text(QAccessible::Name);
    QVERIFY(texts.contains(QStringLiteral("Simple Kavrin Telemetry Decoder")));
    QVERIFY(texts.contains(QStringLiteral("Version 1.1    (21 August 2009)")));
    QCOMPARE(texts.filter(QStringLiteral("Homepage: ")).size(), 1);
    QCOMPARE(texts.filter(QStringLiteral("e-mail:  ")).size(), 1);
}

void AccessibilityTest::wholeTextInOneAttributeRun_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::newRow("decoded value") << "Text2(0)" << "10.44";
    QTest::newRow("raw value") << "Text1(3)" << "120";
    QTest::newRow("one character") << "Text1(4)" << "7";
    QTest::newRow("date") << "Text3(0)" << "22 December 2026";
    QTest::newRow("time") << "Text3(1)" << "02:45:12";
    QTest::newRow("empty") << "Text1(5)" << "";
}

void AccessibilityTest::wholeTextInOneAttributeRun()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *box = window.findChild<QLineEdit *>(control);
    box->setText(text);
    QAccessibleTextInterface *reading = Accessible(window, control)->textInterface();
    QVERIFY(reading);
    const int count = static_cast<int>(text.size());
    QCOMPARE(reading->characterCount(), count);
    QCOMPARE(reading->text(0, count), text);
    QCOMPARE(reading->text(0, -1), text);
    // Every offset, the end included, lies in one run over the whole text.
    for (int offset = 0; offset <= count; ++offset) {
        int start = -2;
        int end = -2;
        const QString attributes = reading->attributes(offset, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, count);
        QVERIFY(attributes.contains(QStringLiteral("font-family:")));
    }
    int start = 0;
    int end = 0;
    QCOMPARE(reading->textAtOffset(0, QAccessible::LineBoundary, &start, &end), text);
    if (count > 0) {
        QCOMPARE(reading->textAtOffset(count - 1, QAccessible::CharBoundary, &start, &end), text.right(1));
        QCOMPARE(start, count - 1);
        QCOMPARE(end, count);
    }
}

void AccessibilityTest::everyLineEditGetsTheInterface()
{
    Form1 window;
    const QList<QLineEdit *> boxes = window.findChildren<QLineEdit *>();
    QCOMPARE(boxes.size(), 16 + 16 + 2);
    for (QLineEdit *box : boxes) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(box);
        QVERIFY2(dynamic_cast<AccessibleLineEdit *>(face), qPrintable(box->objectName()));
        QCOMPARE(face->role(), QAccessible::EditableText);
        QCOMPARE(face->state().readOnly, box->isReadOnly());
        QVERIFY(face->editableTextInterface());
    }
    // Matched by type, not by class name: a subclass is covered too.
    DerivedBox derived;
    derived.setText(QStringLiteral("15.312"));
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&derived);
    QVERIFY(dynamic_cast<AccessibleLineEdit *>(face));
    int start = 0;
    int end = 0;
    face->textInterface()->attributes(3, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, 6));
}

void AccessibilityTest::editingThroughTheInterfaceIsUndoable_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("after");
    QTest::newRow("insert") << "insert" << "1520";
    QTest::newRow("delete") << "delete" << "10";
    QTest::newRow("replace") << "replace" << "190";
    QTest::newRow("value") << "value" << "33";
}

void AccessibilityTest::editingThroughTheInterfaceIsUndoable()
{
    QFETCH(QString, operation);
    QFETCH(QString, after);
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *raw = window.findChild<QLineEdit *>("Text1(1)");
    raw->setText(QStringLiteral("150"));
    QAccessibleInterface *face = Accessible(window, "Text1(1)");
    QAccessibleEditableTextInterface *editing = face->editableTextInterface();
    if (operation == "insert")
        editing->insertText(2, QStringLiteral("2"));
    else if (operation == "delete")
        editing->deleteText(1, 2);
    else if (operation == "replace")
        editing->replaceText(1, 2, QStringLiteral("9"));
    else
        face->setText(QAccessible::Value, QStringLiteral("33"));
    QCOMPARE(raw->text(), after);
    raw->undo();
    QCOMPARE(raw->text(), QStringLiteral("150"));
    QCOMPARE(window.findChild<QLineEdit *>("Text2(1)")->text(), QStringLiteral("3")); // decoded again

    // A decoded box refuses edits, as it refuses typing.
    QAccessibleInterface *decoded = Accessible(window, "Text2(1)");
    decoded->editableTextInterface()->insertText(0, QStringLiteral("9"));
    decoded->setText(QAccessible::Value, QStringLiteral("9"));
    QCOMPARE(window.findChild<QLineEdit *>("Text2(1)")->text(), QStringLiteral("3"));
}

void AccessibilityTest::cutPasteIsAnnounced()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    auto *date = window.findChild<QLineEdit *>(QStringLiteral("Text3(0)"));
    date->setFocus(Qt::OtherFocusReason);
    date->selectAll();
    if (!RecordEvents())
        QSKIP("this platform has no accessibility bridge");
    QGuiApplication::clipboard()->setText(QString(100, QLatin1Char('x')));
    QTest::keyClick(date, Qt::Key_V, Qt::ControlModifier);
    QAccessible::installUpdateHandler(nullptr);
    QCOMPARE(Notices(), QStringList{QStringLiteral("Pasted text cut to 64 characters")});
    QCOMPARE(QToolTip::text(), QStringLiteral("Pasted text cut to 64 characters"));
}

void AccessibilityTest::typingAnnouncesTheShortReading_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("US 120") << 0 << "120"
                            << QStringList{"0.087 V, out of range", "1.044 V, out of range", "10.44 V, in range"};
    QTest::newRow("IBS 50") << 1 << "50" << QStringList{"0.1 mA, out of range", "1 mA, in range"};
    QTest::newRow("TTXA 25") << 6 << "25" << QStringList{"2 \u00B0C, in range", "25 \u00B0C, in range"};
    QTest::newRow("MRXB 256") << 15 << "256" << QStringList{"2, in range", "25, in range", "256, out of range"};
}

void AccessibilityTest::typingAnnouncesTheShortReading()
{
    QFETCH(int, channel);
    QFETCH(QString, typed);
    QFETCH(QStringList, said);
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    auto *raw = window.findChild<QLineEdit *>(ElementName("Text1", static_cast<std::size_t>(channel)));
    raw->setFocus(Qt::OtherFocusReason);
    if (!RecordEvents())
        QSKIP("this platform has no accessibility bridge");
    window.findChild<QLineEdit *>("Text1(9)")->setText(QStringLiteral("20")); // not typed into: not said
    QTest::keyClicks(raw, typed);
    QAccessible::installUpdateHandler(nullptr);
    QCOMPARE(Notices(), said);
    // The verdict in full stays the decoded box's description.
    QVERIFY(Description(window, ElementName("Text2", static_cast<std::size_t>(channel))).endsWith(
        said.last().section(QStringLiteral(", "), -1)));
    const QList<Notice *> notices = window.findChildren<Notice *>();
    QVERIFY(!notices.isEmpty());
    for (Notice *notice : notices) {
        QCOMPARE(QAccessible::queryAccessibleInterface(notice)->role(), QAccessible::Notification);
        QCOMPARE(notice->size(), QSize(0, 0)); // nothing on screen
    }
}

void AccessibilityTest::focusIsReportedBeforeTheClearing()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    auto *raw = window.findChild<QLineEdit *>("Text1(1)");
    raw->setText(QStringLiteral("50"));
    if (!RecordEvents())
        QSKIP("this platform has no accessibility bridge");
    QTest::keyClick(window.findChild<QLineEdit *>("Text1(0)"), Qt::Key_Tab);
    QTRY_COMPARE(raw->text(), QString());
    QAccessible::installUpdateHandler(nullptr);
    QList<QAccessible::Event> seen;
    for (const auto &[object, type] : std::as_const(events)) {
        if (object == raw)
            seen << type;
    }
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), QAccessible::Focus);
    QVERIFY(seen.contains(QAccessible::TextRemoved));
}

void AccessibilityTest::keyboardFocusSelectsOnlyAfterTheReport()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    window.findChild<QLineEdit *>("Text1(0)")->setText(QStringLiteral("120"));
    auto *decoded = window.findChild<QLineEdit *>("Text2(0)");
    window.findChild<QLineEdit *>("Text2(1)")->setFocus(Qt::OtherFocusReason);
    if (!RecordEvents())
        QSKIP("this platform has no accessibility bridge");
    QTest::keyClick(window.findChild<QLineEdit *>("Text2(1)"), Qt::Key_Tab);
    QTRY_VERIFY(decoded->hasSelectedText());
    QAccessible::installUpdateHandler(nullptr);
    QList<QAccessible::Event> seen;
    for (const auto &[object, type] : std::as_const(events)) {
        if (object == decoded)
            seen << type;
    }
    QCOMPARE(seen.value(0), QAccessible::Focus);
    QCOMPARE(seen.count(QAccessible::Focus), 1);
    QCOMPARE(decoded->selectedText(), QStringLiteral("10.44"));
    QCOMPARE(decoded->cursorPosition(), 0); // the value shows from its start
}

void AccessibilityTest::undoBringsTheClearedValueBack()
{
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(ShowActive(window));
    auto *raw = window.findChild<QLineEdit *>("Text1(1)");
    auto *next = window.findChild<QLineEdit *>("Text1(2)");

    // Shift+Tab back into a box empties it; Ctrl+Z brings the value back and decodes it.
    raw->setText(QStringLiteral("50"));
    next->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), raw);
    QTRY_COMPARE(raw->text(), QString());
    raw->setText(QStringLiteral("9"));
    QCOMPARE(window.findChild<QLineEdit *>("Text2(1)")->text(), QStringLiteral("0.18"));

    // So does a click.
    next->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(raw, Qt::LeftButton);
    QTRY_COMPARE(raw->text(), QString());
    QTest::keyClick(raw, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(raw->text(), QStringLiteral("9"));
    raw->setText(QStringLiteral("50"));
    next->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_COMPARE(raw->text(), QString());
    QTest::keyClick(raw, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(raw->text(), QStringLiteral("50"));
    QCOMPARE(window.findChild<QLineEdit *>("Text2(1)")->text(), QStringLiteral("1"));
    QCOMPARE(Description(window, "Text2(1)"), QStringLiteral("1 mA, raw 50, normal range 10 to 155: in range"));
}

void AccessibilityTest::windowOpensInUS()
{
    Form1 window;
    QVERIFY(ShowActive(window));
    QCOMPARE(QApplication::focusWidget(), window.findChild<QLineEdit *>("Text1(0)"));
    // Tabbing on past Save reaches the stored values without passing a raw box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Text2(0)"));
}

void AccessibilityTest::keyboardReachesInfoSaveAndExit()
{
    Form1 window;
    QVERIFY(ShowActive(window));
    for (int run = 0; run < 3; ++run) {
        QTest::keyClick(&window, Qt::Key_I, Qt::AltModifier);
        QVERIFY(window.AboutBox());
        QVERIFY(QTest::qWaitForWindowActive(window.AboutBox()));
        QPointer<Form2> about = window.AboutBox();
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(about.isNull());
        QVERIFY(ShowActive(window));
    }
    QCOMPARE(window.menuBar()->actions().value(0)->text(), QStringLiteral("Info"));
    // Alt alone leaves the focus where it is.
    QCOMPARE(window.menuBar()->style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, window.menuBar()), 0);
    QCOMPARE(window.findChild<QPushButton *>("Command1")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
    QCOMPARE(window.findChild<QPushButton *>("CommandExit")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    QCOMPARE(Name(window, "Command1"), QStringLiteral("Save"));
    QCOMPARE(Name(window, "CommandExit"), QStringLiteral("Exit"));
}

void AccessibilityTest::saveSaysWhereItWrote()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    {
        Form1 window;
        QVERIFY(ShowActive(window));
        auto *save = window.findChild<QPushButton *>("Command1");
        QCOMPARE(save->toolTip(), QStringLiteral("Saves kavrin_telem.txt in ") + QDir::toNativeSeparators(QDir::currentPath()));
        const bool recording = RecordEvents();
        QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
        const QString saved =
            QStringLiteral("Saved ") + QDir::toNativeSeparators(QDir::current().absoluteFilePath("kavrin_telem.txt"));
        QTRY_VERIFY(QFile::exists(folder.filePath(QStringLiteral("kavrin_telem.txt"))));
        QTRY_COMPARE(QToolTip::text(), saved);
        QAccessible::installUpdateHandler(nullptr);
        if (recording)
            QCOMPARE(Notices(), QStringList{saved});
        QToolTip::hideText();
    }
    QVERIFY(QDir::setCurrent(previous));
}

void AccessibilityTest::aboutBoxIsADialogClosedByEscape()
{
    QPointer<Form2> about = new Form2;
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(about);
    QCOMPARE(box->role(), QAccessible::Dialog);
    QCOMPARE(QAccessible::queryAccessibleInterface(about->findChild<QWidget *>("Line1"))->role(), QAccessible::Separator);
    QTest::keyClick(about, Qt::Key_Escape, Qt::ShiftModifier); // only Escape alone closes
    QVERIFY(!about.isNull());
    QTest::keyClick(about, Qt::Key_Escape);
    QTRY_VERIFY(about.isNull());

    Form1 window;
    QCOMPARE(QAccessible::queryAccessibleInterface(window.findChild<QWidget *>("Line1"))->role(),
             QAccessible::Separator);
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
