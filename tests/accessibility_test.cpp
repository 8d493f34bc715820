// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/channeltable.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/form2.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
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
        QCOMPARE(menu->childCount(), 1);
        QCOMPARE(menu->child(0)->text(QAccessible::Name), QStringLiteral("Info"));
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

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
