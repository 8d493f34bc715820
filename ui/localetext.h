// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

namespace ui {

/// Whether a text fits the box it is meant for.
using FitsBox = std::function<bool(const QString &)>;

/// Date formats to try in order: the locale's short format with a four-digit year, then ISO 8601.
QStringList DateFormats(const QLocale &locale);

/// Time formats to try in order, each with seconds, without a zone and with only the letters
/// Qt renders: the locale's long format, its short format with seconds added, "HH:mm:ss".
QStringList TimeFormats(const QLocale &locale);

/// A format and the locale that renders it.
struct LocaleFormat {
    QLocale locale;
    QString format;
};

/// The first of DateFormats in which every day of the date's year fits; where none does, the
/// last in ASCII digits, which every face has. `surelyFits`, where given, is a quicker test
/// that is true only where `fits` is, and a sum over the characters: a text it passes is not
/// measured, and where it passes each digit in every place of a numeric date, no day is.
LocaleFormat DateFormat(const QLocale &locale, QDate date, const FitsBox &fits, const FitsBox &surelyFits = {});

/// The first of TimeFormats in which every hour at :00:00 and :58:58, and the time itself,
/// fit; where none does, the last in ASCII digits.
LocaleFormat TimeFormat(const QLocale &locale, QTime time, const FitsBox &fits, const FitsBox &surelyFits = {});

/// The date in the first of DateFormats that fits; without a test of fit, in the first.
QString DateText(const QLocale &locale, QDate date, const FitsBox &fits = {}, const FitsBox &surelyFits = {});

/// The time in the first of TimeFormats that fits; without a test of fit, in the first.
QString TimeText(const QLocale &locale, QTime time, const FitsBox &fits = {}, const FitsBox &surelyFits = {});

} // namespace ui
