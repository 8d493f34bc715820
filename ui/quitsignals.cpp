// SPDX-License-Identifier: GPL-3.0-or-later
#include "quitsignals.h"

#include <QApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace ui {

#ifdef Q_OS_UNIX
namespace {

constexpr int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing else: the write end of the pipe the event loop reads.
int wakeWrite = -1;
int wakeRead = -1;

extern "C" void WakeEventLoop(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
    errno = saved;
}

} // namespace
#endif

QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    int ends[2];
    if (wakeWrite >= 0 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    wakeRead = ends[0];
    wakeWrite = ends[1];
    notifier_ = new QSocketNotifier(wakeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::Quit);
    struct sigaction action {};
    action.sa_handler = WakeEventLoop;
    sigemptyset(&action.sa_mask);
    // Calls that a signal interrupts carry on, as they would without the handler.
    action.sa_flags = SA_RESTART;
    for (const int signal : QuitSignals)
        sigaction(signal, &action, nullptr);
#endif
}

QuitOnSignals::~QuitOnSignals()
{
#ifdef Q_OS_UNIX
    if (!notifier_)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : QuitSignals)
        sigaction(signal, &action, nullptr);
    delete notifier_;
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
#endif
}

void QuitOnSignals::Quit()
{
#ifdef Q_OS_UNIX
    char bytes[16];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
#endif
    QApplication::quit();
}

} // namespace ui
