// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/quitsignals.h"
#include "ui/startup.h"

#include <QApplication>
#include <QTimer>

#include <optional>

int main(int argc, char *argv[])
{
    std::optional<ui::DisplayCheck> check(std::in_place);
    QApplication app(argc, argv);
    check.reset();
    // The X11 window class (the entry's StartupWMClass) follows the name, whatever argv[0] is;
    // the Wayland app id follows the desktop file name, so desktops find the entry and its icon.
    QApplication::setApplicationName(QStringLiteral("kavrin-telemetry"));
    QApplication::setDesktopFileName(QStringLiteral(KAVRIN_APP_ID));
    ui::PrepareApplication(app);
    ui::QuitOnSignals quitOnSignals;
    ui::Form1 window;
    window.show();
    // Files named on the command line (Qt has taken its own options) open once the window is
    // up, so that a message about one of them has the window to stand on.
    const QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty())
        QTimer::singleShot(0, &window, [&window, files] { window.OpenFiles(files); });
    return app.exec();
}
