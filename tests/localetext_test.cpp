// SPDX-License-Identifier: GPL-3.0-or-later
// Dates and times in the locale's own words, fitted into their boxes.
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/localetext.h"
#include "windowtest.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QtTest>
#include <QRegularExpression>

#include <algorithm>
#include <array>

using namespace ui;
using namespace windowtest;

// Date and time texts are measured with the font of the main window's two boxes and held against
// the room inside them, and the format chosen for a locale is judged by the texts it gives. Each
// test builds its own Form1 and finds the boxes in it, Text3(0) for the date and Text3(1) for the
// time. Some checks read what the window filled in from the clock; the rest hand over fixed days
// and times, so they give the same result at any hour. A function ending in _data fills a table,
// and Qt Test then runs its partner once per row.
class LocaleTextTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dateAndTimeFit_data();
    void dateAndTimeFit();
    void dateAndTimeFormats();
    void dateAndTimeInEveryLocale();
    void dateAndTimeBoxesInNamedLocales_data();
    void dateAndTimeBoxesInNamedLocales();
    void timeInTheBoxInNamedLocales_data();
    void timeInTheBoxInNamedLocales();
};

void LocaleTextTest::initTestCase()
{
    // QTEST_MAIN has made the application object by now, and initTestCase runs once before the
    // first test, so the preparation is done before any Form1 exists.
    PrepareApplication(*qApp);
}

void LocaleTextTest::dateAndTimeFit_data()
{
    // The column's name and type must match the QFETCH in dateAndTimeFit, or the fetch fails while
    // the test runs.
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("British English") << QLocale(QLocale::English, QLocale::UnitedKingdom);
}

void LocaleTextTest::dateAndTimeFit()
{
    QFETCH(QLocale, locale);
    Form1 window(locale);
    const QLineEdit *date = Control<QLineEdit>(window, "Text3(0)");
    const QLineEdit *time = Control<QLineEdit>(window, "Text3(1)");
    QVERIFY(date->font().bold());
    // The date box's metrics measure the times below as well, so this relies on both boxes having
    // the same font.
    const QFontMetrics metrics(date->font());
    // Widest days and hours of the year, as far as they differ in width at all.
    for (const QDate day : {QDate(2026, 12, 28), QDate(2026, 11, 30), QDate(2026, 9, 9)})
        QVERIFY2(metrics.horizontalAdvance(DateText(locale, day)) <= TextRoom(*date), qPrintable(DateText(locale, day)));
    // In US English midnight reads 12:00:00 AM, so QTime(0, 0, 0) is a two-digit hour there and no
    // shorter than 11:58:58 AM.
    for (const QTime hour : {QTime(23, 58, 58), QTime(11, 58, 58), QTime(12, 44, 40), QTime(0, 0, 0)})
        QVERIFY2(metrics.horizontalAdvance(TimeText(locale, hour)) <= TextRoom(*time), qPrintable(TimeText(locale, hour)));
    QVERIFY(metrics.height() <= date->height() - 4);
}

void LocaleTextTest::dateAndTimeFormats()
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // Both locales must show the year with four digits, while the order and the separators stay
    // their own.
    QCOMPARE(DateText(us, QDate(2026, 12, 21)), QStringLiteral("12/21/2026"));
    QCOMPARE(DateText(de, QDate(2026, 12, 21)), QStringLiteral("21.12.2026"));
    // Month and day keep the US form without leading zeros: 1/5/2026, not 01/05/2026.
    QCOMPARE(DateText(us, QDate(2026, 1, 5)), QStringLiteral("1/5/2026"));
    QCOMPARE(TimeText(us, QTime(23, 3, 38)), QStringLiteral("11:03:38 PM"));
    QCOMPARE(TimeText(de, QTime(23, 3, 38)), QStringLiteral("23:03:38"));
    // Hour 0 has to come out as 12 AM on the twelve-hour clock, just as hour 23 above becomes 11
    // PM.
    QCOMPARE(TimeText(us, QTime(0, 0, 5)), QStringLiteral("12:00:05 AM"));

    // Load fills both boxes once, from the clock, in the window's locale.
    const QDateTime before = QDateTime::currentDateTime();
    // The window is built between two clock readings, so what its boxes show must lie between
    // them. Either date is accepted, as midnight may pass while it is being built.
    Form1 window(de);
    const QDateTime after = QDateTime::currentDateTime();
    const QString date = Control<QLineEdit>(window, "Text3(0)")->text();
    QVERIFY(date == DateText(de, before.date()) || date == DateText(de, after.date()));
    // A fixed pattern can read the box because the window is German, whose times are plain 24-hour
    // ones.
    const QTime shown = QTime::fromString(Control<QLineEdit>(window, "Text3(1)")->text(), QStringLiteral("HH:mm:ss"));
    QVERIFY(shown.isValid());
    // The box holds whole seconds, so the milliseconds are taken off the earlier reading: built at
    // 10:00:05.700, the window may rightly show 10:00:05. If the date changed in between, a time
    // just after midnight is smaller than the earlier reading, and this bound is dropped.
    QVERIFY(shown >= before.time().addMSecs(-before.time().msec()) || before.date() != after.date());
    QVERIFY(shown <= after.time());
}

void LocaleTextTest::dateAndTimeInEveryLocale()
{
    // This one window only lends its font and box sizes; the texts measured below come from each
    // locale in turn.
    Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    const QLineEdit *dateBox = Control<QLineEdit>(window, "Text3(0)");
    const QLineEdit *timeBox = Control<QLineEdit>(window, "Text3(1)");
    const QFontMetrics metrics(dateBox->font());
    const int dateRoom = TextRoom(*dateBox), timeRoom = TextRoom(*timeBox);
    // Each text is measured once: the choice of format and the checks below see the same texts.
    QHash<QString, int> widths;
    // The lambdas here hold references to one another and to local variables, so the FitsBox
    // objects made from them must not outlive this function.
    const auto width = [&](const QString &t) {
        auto known = widths.constFind(t);
        return known != widths.cend() ? *known : *widths.insert(t, metrics.horizontalAdvance(t));
    };
    const FitsBox dateFits = [&](const QString &t) { return width(t) <= dateRoom; };
    const FitsBox timeFits = [&](const QString &t) { return width(t) <= timeRoom; };
    // The quick test the window starts with passes no text that does not fit.
    const FitsBox dateSurely = SurelyFitsIn(*dateBox), timeSurely = SurelyFitsIn(*timeBox);
    // Matches what a field cut out of a format can leave behind: a space at either end, two spaces
    // in a row, an empty pair of brackets, or a comma, semicolon or colon at the end. A text such
    // as "22:58:58 ()" is caught by the brackets.
    static const QRegularExpression leftOver(QStringLiteral("^\\s|\\s$|\\s\\s|[(\\[（［【]\\s*[)\\]）］】]|[,;:]$"));
    // Group 1 is the literal text between single quotes, so the pattern HH 'h' mm gives h.
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));

    QElapsedTimer timer;
    timer.start();
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // Guards against an empty or short list, with which the loop below would pass after checking
    // little.
    QVERIFY(locales.size() > 500);
    // Under valgrind every locale would take minutes; there a sample runs the same code.
    const qsizetype step = std::max(1, qEnvironmentVariableIntValue("KAVRIN_LOCALE_STEP"));
    std::array<int, 4> fallbacks{}; // own form, short form with seconds, "HH:mm:ss", ASCII digits
    // An unset variable reads as 0 and std::max turns it into a step of 1, so each locale is
    // visited. A step of 50 visits locales 0, 50, 100 and so on.
    for (qsizetype index = 0; index < locales.size(); index += step) {
        const QLocale &locale = locales[index];
        const QString name = locale.name();
        // Letters the box may show: AM and PM and the locale's own quoted words, never a pattern letter.
        QString allowed = locale.amText() + locale.pmText() + locale.amText().toUpper() + locale.pmText().toUpper();
        // Words are gathered from the long and the short form alike. A quoted h is thereby allowed
        // in the text, while an h left over from the pattern still fails unless the locale's own
        // words contain one.
        for (const QString &format : {locale.timeFormat(QLocale::LongFormat), locale.timeFormat(QLocale::ShortFormat)}) {
            for (auto m = quoted.globalMatch(format); m.hasNext();)
                allowed += m.next().captured(1);
        }
        const QStringList timeFormats = TimeFormats(locale);
        QCOMPARE(timeFormats.back(), QStringLiteral("HH:mm:ss"));
        // The choice is made with noon as its sample time, yet the format must fit at other hours
        // too; the loop over the day below checks that.
        const LocaleFormat timeFormat = TimeFormat(locale, QTime(12, 0), timeFits);
        // Only where not even "HH:mm:ss" fits in the locale's own digits are they ASCII digits.
        const bool ownDigits = timeFormat.locale == locale;
        // With ASCII digits the index is set one past the last format, so the check of passed-over
        // formats further down covers the whole list, "HH:mm:ss" included. A format that is not in
        // the list gives -1 and fails on the next line.
        const qsizetype chosen = ownDigits ? timeFormats.indexOf(timeFormat.format) : timeFormats.size();
        QVERIFY2(chosen >= 0, qPrintable(name));
        // Of three formats, index 0 counts as the own form, 1 as a short form and 2 as "HH:mm:ss".
        // A list of one entry counts as the own form, because index 0 is tested first.
        ++fallbacks[ownDigits ? (chosen == 0 ? 0 : chosen == timeFormats.size() - 1 ? 2 : 1) : 3];
        if (!ownDigits)
            QCOMPARE(timeFormat.format, QStringLiteral("HH:mm:ss"));
        for (int hour = 0; hour < 24; ++hour) {
            for (const QTime time : {QTime(hour, 0, 0), QTime(hour, 58, 58)}) {
                const QString text = timeFormat.locale.toString(time, timeFormat.format);
                const QString where = name + QStringLiteral(": \"") + text + QLatin1Char('"');
                QVERIFY2(timeFits(text), qPrintable(where));
                QVERIFY2(!text.contains(leftOver), qPrintable(where));
                // Pattern letters are ASCII, so letters of other scripts pass unchecked and an
                // ASCII letter must be among the allowed ones.
                for (const QChar c : text)
                    QVERIFY2(!(c.isLetter() && c.unicode() < 128) || allowed.contains(c), qPrintable(where));
                // The hour, the minutes and the seconds are all there, and nothing else reads differently.
                const QTime read = timeFormat.locale.toTime(text, timeFormat.format);
                // Qt cannot read digits beyond the BMP back; there the format must hold all three fields.
                static const QRegularExpression fields(QStringLiteral("^[^']*[hH][^']*m[^']*ss"));
                // zeroDigit() is a string of UTF-16 units; a digit beyond the BMP takes two of
                // them.
                const bool readable = timeFormat.locale.zeroDigit().size() == 1;
                // Reading back shows a lost field: without its AM or PM, 23:58:58 would come back
                // as 11:58:58. Where reading back is impossible, the pattern itself must name
                // hours, minutes and seconds in that order, with no quoted words before the
                // seconds.
                QVERIFY2(readable ? read == time : timeFormat.format.contains(fields),
                         qPrintable(where + QStringLiteral(" in ") + timeFormat.format));
            }
        }
        // The formats before the one chosen do not fit somewhere in the day.
        for (qsizetype earlier = 0; earlier < chosen; ++earlier) {
            bool fitsAllDay = true;
            // The passed-over formats are written with the locale itself, not timeFormat.locale,
            // since they have to fail in the locale's own digits. One text that is too wide
            // settles it, and && then skips further measuring.
            for (int hour = 0; hour < 24; ++hour) {
                for (const QTime time : {QTime(hour, 0, 0), QTime(hour, 58, 58)})
                    fitsAllDay = fitsAllDay && timeFits(locale.toString(time, timeFormats[earlier]));
            }
            QVERIFY2(!fitsAllDay, qPrintable(name + QStringLiteral(" passed over ") + timeFormats[earlier]));
        }

        const LocaleFormat dateFormat = DateFormat(locale, QDate(2026, 6, 1), dateFits);
        // A two-digit year is not accepted as a way to make a date fit.
        QVERIFY2(dateFormat.format.contains(QStringLiteral("yyyy")), qPrintable(name));
        // With the quick test as an extra argument the choice must be the same in both format and
        // digits, otherwise the window would show something other than what exact measuring picks.
        const LocaleFormat quickDate = DateFormat(locale, QDate(2026, 6, 1), dateFits, dateSurely);
        const LocaleFormat quickTime = TimeFormat(locale, QTime(12, 0), timeFits, timeSurely);
        QVERIFY2(quickDate.format == dateFormat.format && quickDate.locale == dateFormat.locale, qPrintable(name));
        QVERIFY2(quickTime.format == timeFormat.format && quickTime.locale == timeFormat.locale, qPrintable(name));
        for (const QString &format : DateFormats(locale)) {
            for (const QDate day : {QDate(2026, 1, 1), QDate(2026, 9, 30), QDate(2026, 12, 28)}) {
                const QString text = locale.toString(day, format);
                // The quick test may err one way only: it can reject a text that fits, but a text
                // it accepts must fit.
                QVERIFY2(!dateSurely(text) || dateFits(text), qPrintable(name + QStringLiteral(": ") + text));
            }
        }
        QCOMPARE(TimeText(locale, QTime(22, 58, 58), timeFits), timeFormat.locale.toString(QTime(22, 58, 58), timeFormat.format));
        QCOMPARE(DateText(locale, QDate(2026, 12, 28), dateFits), dateFormat.locale.toString(QDate(2026, 12, 28), dateFormat.format));
        // Runs through the 365 days of 2026 and stops when the year changes; the format was chosen
        // from 1 June alone.
        for (QDate day(2026, 1, 1); day.year() == 2026; day = day.addDays(1)) {
            const QString text = dateFormat.locale.toString(day, dateFormat.format);
            QVERIFY2(dateFits(text), qPrintable(name + QStringLiteral(": ") + text));
            // The expected year is written by the same locale as the date, so the digits match
            // even where they are not ASCII.
            QVERIFY2(text.contains(dateFormat.locale.toString(day, QStringLiteral("yyyy"))),
                     qPrintable(name + QStringLiteral(": ") + text));
            // Reading back is slow in Qt; one day a month shows every field in place.
            QVERIFY2(day.day() != day.month() || dateFormat.locale.zeroDigit().size() > 1 ||
                         dateFormat.locale.toDate(text, dateFormat.format) == day,
                     qPrintable(name + QStringLiteral(": ") + text));
        }
    }
    // The four counts add up to the locales visited, which are fewer than the first number when a
    // step above 1 is set.
    qInfo("%lld locales in %lld ms; times in the own form %d, short form with seconds %d, HH:mm:ss %d, ASCII %d",
          static_cast<long long>(locales.size()), static_cast<long long>(timer.elapsed()), fallbacks[0], fallbacks[1],
          fallbacks[2], fallbacks[3]);
}

void LocaleTextTest::dateAndTimeBoxesInNamedLocales_data()
{
    QTest::addColumn<QString>("locale");
    for (const char *name : {"es_ES", "fa_IR", "zh_TW", "ja_JP", "ko_KR", "th_TH", "en_US", "de_DE"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void LocaleTextTest::dateAndTimeBoxesInNamedLocales()
{
    QFETCH(QString, locale);
    // The braces matter: with round brackets the line would declare a function taking a QLocale
    // named locale, not a window.
    Form1 window{QLocale(locale)};
    const QLineEdit *date = Control<QLineEdit>(window, "Text3(0)");
    const QLineEdit *time = Control<QLineEdit>(window, "Text3(1)");
    const QFontMetrics metrics(date->font());
    // These are the texts the window put in by itself, so the widths tested are those of the
    // moment the test runs.
    QVERIFY2(metrics.horizontalAdvance(date->text()) <= TextRoom(*date), qPrintable(date->text()));
    QVERIFY2(metrics.horizontalAdvance(time->text()) <= TextRoom(*time), qPrintable(time->text()));
    for (const QString &text : {date->text(), time->text()}) {
        // B is CLDR's pattern letter for a part of the day; in the box it would be a letter copied
        // from the pattern instead of a word.
        QVERIFY2(!text.contains(QLatin1Char('(')) && !text.contains(QLatin1Char('[')) && !text.contains(QLatin1Char('B')),
                 qPrintable(text));
        QCOMPARE(text, text.trimmed());
    }
}

void LocaleTextTest::timeInTheBoxInNamedLocales_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");
    QTest::newRow("es_ES") << QStringLiteral("es_ES") << QStringLiteral("22:58:58");
    // Persian digits are expected, so falling back to ASCII digits fails here even though the time
    // would be right.
    QTest::newRow("fa_IR") << QStringLiteral("fa_IR") << QString::fromUtf8("۲۲:۵۸:۵۸");
}

void LocaleTextTest::timeInTheBoxInNamedLocales()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    Form1 window{QLocale(locale)};
    const QLineEdit *time = Control<QLineEdit>(window, "Text3(1)");
    const QFontMetrics metrics(time->font());
    // The box supplies just its font and room here; the time is fixed, and the window's own text
    // is not read.
    const FitsBox fits = [&](const QString &t) { return metrics.horizontalAdvance(t) <= TextRoom(*time); };
    QCOMPARE(TimeText(QLocale(locale), QTime(22, 58, 58), fits), shown);
}

QTEST_MAIN(LocaleTextTest)
#include "localetext_test.moc"
