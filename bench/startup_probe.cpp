// SPDX-License-Identifier: GPL-3.0-or-later
// Starts like the program does and ends once its window is shown: "main" shows the main
// window, "bare" a plain window with a menu bar and one label, for comparison.
#include "ui/appearance.h"
#include "ui/form1.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QWindow>

#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    std::unique_ptr<QMainWindow> window;
    if (bare) {
        window = std::make_unique<QMainWindow>();
        window->menuBar()->addAction(QStringLiteral("Info"));
        window->setCentralWidget(new QLabel(QStringLiteral("Radio Sputnik 30 (Yubileiny)")));
    } else {
        window = std::make_unique<ui::Form1>();
    }
    window->show();
    while (!window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(); // the first paint
    return 0;
}
