// SPDX-License-Identifier: GPL-3.0-or-later
#include "startup.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ui {

namespace {

// One message kept for replay. The byte arrays copy the context's strings, whose pointers need not
// outlive the handler call.
struct HeldMessage {
    QtMsgType Type;
    QByteArray File;
    int Line;
    QByteArray Function;
    QByteArray Category;
    QString Text;
};

// A message handler is a plain function, so its state lives here, which allows one DisplayCheck at
// a time.
QtMessageHandler passOn = nullptr;
std::vector<HeldMessage> held;

void Hold(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // The toolkit would add a page about plugins and reinstalling, then abort.
        std::fputs("kavrin-telemetry: needs a graphical display (X11 or Wayland), and none could be opened\n",
                   stderr);
        std::fflush(stderr);
        // Skips exit handlers and static destructors; messages held so far are dropped.
        std::_Exit(1);
    }
    held.push_back({type, context.file, context.line, context.function, context.category, text});
}

} // namespace

DisplayCheck::DisplayCheck()
{
    passOn = qInstallMessageHandler(Hold);
}

DisplayCheck::~DisplayCheck()
{
    // Restored before the replay, so a message raised meanwhile doesn't reach Hold and grow the
    // vector being iterated.
    qInstallMessageHandler(passOn);
    for (const HeldMessage &message : held) {
        // A null pointer was held as a null array and becomes null again, distinct from an empty
        // string.
        const QMessageLogContext context(message.File.isNull() ? nullptr : message.File.constData(), message.Line,
                                         message.Function.isNull() ? nullptr : message.Function.constData(),
                                         message.Category.isNull() ? nullptr : message.Category.constData());
        passOn(message.Type, context, message.Text);
    }
    held.clear();
}

} // namespace ui
