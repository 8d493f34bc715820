// SPDX-License-Identifier: GPL-3.0-or-later
// A window that drags the files named on its command line, as a file manager does, when the
// mouse is pressed in it: Debian has no command-line tool that starts a drag under X11.
// Usage: drag_helper FILE...
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

namespace {

class DragSource : public QLabel
{
public:
    explicit DragSource(QList<QUrl> urls) : QLabel(QStringLiteral("drag source")), urls_(std::move(urls))
    {
        setWindowTitle(QStringLiteral("kavrin drag source"));
        setFixedSize(120, 80);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto *data = new QMimeData;
        data->setUrls(urls_);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        qInfo("drop %s", done == Qt::IgnoreAction ? "refused" : "accepted");
        // The target reads the data after the drop: the source stays a moment longer.
        QTimer::singleShot(1000, qApp, &QCoreApplication::quit);
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (const QString &path : QApplication::arguments().mid(1))
        urls.append(QUrl::fromLocalFile(path));
    DragSource source(urls);
    source.move(0, 0);
    source.show();
    return app.exec();
}
