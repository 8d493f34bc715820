// SPDX-License-Identifier: GPL-3.0-or-later
#include "localetext.h"

#include <QRegularExpression>

#include <algorithm>

#include <vector>

namespace ui {

namespace {

/// One piece of a date or time format: a field such as "mm", or literal text.
struct FormatPiece {
    QString text;
    bool field = false;
};

bool IsAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool IsAmPm(const FormatPiece &piece)
{
    return piece.field && (piece.text.startsWith(QLatin1Char('a'), Qt::CaseInsensitive));
}

/// Splits a Qt format into fields and literals; quoted text becomes a literal.
std::vector<FormatPiece> SplitFormat(const QString &format)
{
    std::vector<FormatPiece> pieces;
    const auto addLiteral = [&pieces](const QString &text) {
        if (pieces.empty() || pieces.back().field)
            pieces.push_back({QString(), false});
        pieces.back().text += text;
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
            if (end == i + 1) {
                addLiteral(QStringLiteral("'")); // '' stands for one quote
                i += 2;
                continue;
            }
            const qsizetype stop = end < 0 ? format.size() : end;
            addLiteral(format.mid(i + 1, stop - i - 1));
            i = stop + 1;
        } else if (IsAsciiLetter(c)) {
            qsizetype end = i + 1;
            while (end < format.size() && format[end] == c)
                ++end;
            // "AP" and "ap" are one field.
            if ((c == QLatin1Char('A') || c == QLatin1Char('a')) && end < format.size() &&
                format[end].toLower() == QLatin1Char('p'))
                ++end;
            pieces.push_back({format.mid(i, end - i), true});
            i = end;
        } else {
            addLiteral(QString(c));
            ++i;
        }
    }
    return pieces;
}

QString JoinFormat(const std::vector<FormatPiece> &pieces)
{
    static const QRegularExpression letters(QStringLiteral("[A-Za-z']"));
    QString format;
    for (const FormatPiece &piece : pieces) {
        if (piece.field || !piece.text.contains(letters))
            format += piece.text;
        else
            format += QLatin1Char('\'') + QString(piece.text).replace(QLatin1Char('\''), QStringLiteral("''")) +
                      QLatin1Char('\'');
    }
    return format;
}

/// Whether Qt renders this time field; anything else it would write out letter by letter.
bool IsTimeField(const QString &field)
{
    static const QRegularExpression known(QStringLiteral("^(h{1,2}|H{1,2}|m{1,2}|s{1,2}|z{1,3}|AP|ap|A|a)$"));
    return known.match(field).hasMatch();
}

/// The format without its zone and the letters Qt cannot render, and without the brackets,
/// separators and blanks that stood around them.
QString CleanTimeFormat(const QString &format)
{
    std::vector<FormatPiece> kept;
    for (FormatPiece piece : SplitFormat(format)) {
        if (piece.field && (piece.text == QLatin1String("B") || piece.text == QLatin1String("b")))
            piece.text = QStringLiteral("AP"); // a day period: the nearest Qt has is AM and PM
        if (piece.field && !IsTimeField(piece.text))
            continue;
        if (!piece.field && !kept.empty() && !kept.back().field)
            kept.back().text += piece.text;
        else
            kept.push_back(piece);
    }

    static const QRegularExpression emptyBrackets(QStringLiteral("[(\\[（［【]\\s*[)\\]）］】]"));
    static const QRegularExpression blanks(QStringLiteral("\\s{2,}"));
    static const QRegularExpression leading(QStringLiteral("^[\\s,;:-]+"));
    static const QRegularExpression trailing(QStringLiteral("[\\s,;:-]+$"));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        FormatPiece &piece = kept[i];
        if (piece.field)
            continue;
        piece.text.remove(emptyBrackets);
        piece.text.replace(blanks, QStringLiteral(" "));
        if (i == 0)
            piece.text.remove(leading);
        if (i + 1 == kept.size())
            piece.text.remove(trailing);
    }
    std::erase_if(kept, [](const FormatPiece &piece) { return !piece.field && piece.text.isEmpty(); });

    // A twelve-hour clock without its AM and PM would read two times of day alike.
    const bool hasAmPm = std::any_of(kept.begin(), kept.end(), IsAmPm);
    if (!hasAmPm) {
        for (FormatPiece &piece : kept) {
            if (piece.field && piece.text.startsWith(QLatin1Char('h')))
                piece.text = piece.text.toUpper();
        }
    }
    return JoinFormat(kept);
}

/// The short time format with seconds after its minutes, in the separator it puts before them.
QString WithSeconds(const QString &format)
{
    std::vector<FormatPiece> pieces = SplitFormat(format);
    const auto isField = [](const FormatPiece &piece, QChar letter) {
        return piece.field && piece.text.startsWith(letter);
    };
    if (std::any_of(pieces.begin(), pieces.end(), [&](const FormatPiece &p) { return isField(p, u's'); }))
        return format;
    const auto minutes = std::find_if(pieces.begin(), pieces.end(), [&](const FormatPiece &p) { return isField(p, u'm'); });
    if (minutes == pieces.end())
        return QStringLiteral("HH:mm:ss");
    QString separator = QStringLiteral(":");
    if (minutes != pieces.begin() && !(minutes - 1)->field) {
        const QString before = (minutes - 1)->text.trimmed();
        if (before == QLatin1String(":") || before == QLatin1String("."))
            separator = before;
    }
    const auto at = pieces.insert(minutes + 1, {separator, false});
    pieces.insert(at + 1, {QStringLiteral("ss"), true});
    return JoinFormat(pieces);
}

template <typename Sample>
LocaleFormat FirstFitting(const QLocale &locale, const QStringList &formats, const FitsBox &fits, const Sample &fitsIn)
{
    if (!fits)
        return {locale, formats.front()};
    for (const QString &format : formats) {
        if (fitsIn(format))
            return {locale, format};
    }
    return {QLocale::c(), formats.back()};
}

} // namespace

QStringList DateFormats(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // A two-digit year is ambiguous in a report kept for years.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    format.replace(twoDigitYear, QStringLiteral("yyyy"));
    return {format, QStringLiteral("yyyy-MM-dd")};
}

QStringList TimeFormats(const QLocale &locale)
{
    const QString last = QStringLiteral("HH:mm:ss");
    QStringList formats{CleanTimeFormat(locale.timeFormat(QLocale::LongFormat)),
                        CleanTimeFormat(WithSeconds(locale.timeFormat(QLocale::ShortFormat)))};
    formats.removeAll(last);
    formats.removeDuplicates();
    formats.append(last);
    return formats;
}

/// The format's texts at their widest for one digit: every numeric field at its most digits,
/// all of them `digit`; empty where the format has other fields or the locale other digits.
QString EveryFieldOf(const QLocale &locale, QDate date, const QString &format, QChar digit)
{
    if (locale.zeroDigit() != QLatin1String("0") || date.year() < 1000 || date.year() > 9999)
        return {};
    QString text;
    for (const FormatPiece &piece : SplitFormat(format)) {
        if (!piece.field) {
            text += piece.text;
            continue;
        }
        static const QStringList twoDigits{QStringLiteral("d"), QStringLiteral("dd"), QStringLiteral("M"),
                                           QStringLiteral("MM"), QStringLiteral("yy")};
        if (twoDigits.contains(piece.text))
            text += QString(2, digit);
        else if (piece.text == QLatin1String("yyyy"))
            text += QString(4, digit);
        else
            return {};
    }
    return text;
}

LocaleFormat DateFormat(const QLocale &locale, QDate date, const FitsBox &fits, const FitsBox &surelyFits)
{
    const auto fitsText = [&](const QString &text) { return (surelyFits && surelyFits(text)) || fits(text); };
    return FirstFitting(locale, DateFormats(locale), fits, [&](const QString &format) {
        if (!fitsText(locale.toString(date, format)))
            return false;
        // A sum of widths passing each digit in every place passes every day of the year.
        if (surelyFits) {
            bool everyDigit = true;
            for (char digit = '0'; digit <= '9' && everyDigit; ++digit) {
                const QString widest = EveryFieldOf(locale, date, format, QLatin1Char(digit));
                everyDigit = !widest.isEmpty() && surelyFits(widest);
            }
            if (everyDigit)
                return true;
        }
        for (QDate day(date.year(), 1, 1); day.year() == date.year(); day = day.addDays(1)) {
            if (!fitsText(locale.toString(day, format)))
                return false;
        }
        return true;
    });
}

LocaleFormat TimeFormat(const QLocale &locale, QTime time, const FitsBox &fits, const FitsBox &surelyFits)
{
    const auto fitsText = [&](const QString &text) { return (surelyFits && surelyFits(text)) || fits(text); };
    return FirstFitting(locale, TimeFormats(locale), fits, [&](const QString &format) {
        if (!fitsText(locale.toString(time, format)))
            return false;
        for (int hour = 0; hour < 24; ++hour) {
            if (!fitsText(locale.toString(QTime(hour, 0, 0), format)) ||
                !fitsText(locale.toString(QTime(hour, 58, 58), format)))
                return false;
        }
        return true;
    });
}

QString DateText(const QLocale &locale, QDate date, const FitsBox &fits, const FitsBox &surelyFits)
{
    const LocaleFormat chosen = DateFormat(locale, date, fits, surelyFits);
    return chosen.locale.toString(date, chosen.format);
}

QString TimeText(const QLocale &locale, QTime time, const FitsBox &fits, const FitsBox &surelyFits)
{
    const LocaleFormat chosen = TimeFormat(locale, time, fits, surelyFits);
    return chosen.locale.toString(time, chosen.format);
}

} // namespace ui
