// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

namespace ui {

/// The locale's short date format with the year in four digits.
QString DateText(const QLocale &locale, QDate date);

/// The locale's long time format, with seconds and without the time zone.
QString TimeText(const QLocale &locale, QTime time);

} // namespace ui
