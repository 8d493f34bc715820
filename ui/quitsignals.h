// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ui {

/// Ends the application as Exit does when the session asks it to (SIGTERM, SIGINT, SIGHUP),
/// but only between events: a Save in progress finishes first, so that no temporary file is
/// left behind and no report is half replaced. One per application.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

private:
    void Quit();

    QSocketNotifier *notifier_ = nullptr;
};

} // namespace ui
