// SPDX-License-Identifier: GPL-3.0-or-later
#include "localetext.h"

#include <QRegularExpression>

namespace ui {

QString DateText(const QLocale &locale, QDate date)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // A two-digit year is ambiguous in a report kept for years.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    format.replace(twoDigitYear, QStringLiteral("yyyy"));
    return locale.toString(date, format);
}

QString TimeText(const QLocale &locale, QTime time)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression timeZone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    format.replace(timeZone, QStringLiteral(" "));
    return locale.toString(time, format.trimmed());
}

} // namespace ui
