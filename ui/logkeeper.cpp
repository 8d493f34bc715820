// SPDX-License-Identifier: GPL-3.0-or-later
#include "logkeeper.h"

#include "localetext.h"

#include <QDateTime>
#include <QTimeZone>

namespace ui {

// Turns typed or file-read frames into log observations and writes them off the caller's thread.
// FrameToKeep and FrameFromFile only build values; LogKeeper posts them to its Worker as queued
// calls, which run in the order they were made. The Worker alone holds this log: it opens it for
// the first frame, drops it after a failed write and answers through the keeper's signals, emitted
// from the worker's thread. The keeper must outlive that thread, so its destructor waits for it.
obslog::Observation FrameToKeep(const report::ReportSnapshot &snapshot, const QLocale &locale, obslog::UtcMs now)
{
    obslog::Observation frame;
    frame.KeptUtc = now;
    frame.DateText = snapshot.Date;
    frame.TimeText = snapshot.Time;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        frame.Raw[i] = snapshot.Channels[i].Raw;
    frame.From = {obslog::SourceKind::Typed, {}, 0};
    const QString dateText = QString::fromStdU16String(snapshot.Date).trimmed();
    const QString timeText = QString::fromStdU16String(snapshot.Time).trimmed();
    // Each try overwrites date, so it is valid after the loop only if a format matched.
    // QDate::fromString covers ASCII digits, which DateFormat falls back on in any locale.
    QDate date;
    for (const QString &format : DateFormats(locale)) {
        if ((date = locale.toDate(dateText, format)).isValid() || (date = QDate::fromString(dateText, format)).isValid())
            break;
    }
    QTime time;
    for (const QString &format : TimeFormats(locale)) {
        if ((time = locale.toTime(timeText, format)).isValid() || (time = QTime::fromString(timeText, format)).isValid())
            break;
    }
    // A date without a time, or the reverse, leaves ReceivedUtc unset. The pair is read as local
    // time and converted to UTC milliseconds.
    if (date.isValid() && time.isValid())
        frame.ReceivedUtc = QDateTime(date, time).toMSecsSinceEpoch();
    return frame;
}

obslog::Observation FrameFromFile(const received::Frame &frame, const QString &fileName, obslog::UtcMs now)
{
    obslog::Observation kept;
    if (frame.Received) {
        const received::UtcTime &t = *frame.Received;
        // The parts are already UTC; without the zone they would be read as local time, two hours
        // off on a UTC+2 machine.
        kept.ReceivedUtc = QDateTime(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second), QTimeZone::utc()).toMSecsSinceEpoch();
    }
    kept.KeptUtc = now;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (frame.Values[i].State == received::SlotState::Read)
            kept.Raw[i] = QString::fromStdString(frame.Values[i].Text).toStdU16String();
    }
    const std::u16string name = fileName.toStdU16String();
    // The offset is scaled by 1000 and rounded by adding a half before the cast truncates: 1.2346
    // becomes 1235.1 and is kept as 1235.
    if (frame.Offset)
        kept.From = {obslog::SourceKind::Recording, name, static_cast<std::int64_t>(*frame.Offset * 1000 + 0.5)};
    else
        kept.From = {obslog::SourceKind::File, name, static_cast<std::int64_t>(frame.Line)};
    return kept;
}

std::optional<std::filesystem::path> LogFile()
{
    return obslog::DefaultLogFilePath();
}

class LogKeeper::Worker : public QObject
{
public:
    Worker(std::optional<std::filesystem::path> file, LogKeeper &keeper) : file_(std::move(file)), keeper_(keeper) {}

    void Keep(const obslog::Observation &frame)
    {
        if (!log_ && !Open())
            return;
        const obslog::AppendOutcome outcome = log_->Append(frame);
        if (Failed(outcome.Problem))
            return;
        emit keeper_.Kept(outcome.Status == obslog::AppendStatus::AlreadyKept);
    }

    void KeepAll(const std::vector<obslog::Observation> &frames)
    {
        if (!log_ && !Open())
            return;
        const obslog::BatchOutcome outcome = log_->AppendAll(frames);
        if (Failed(outcome.Problem))
            return;
        emit keeper_.KeptAll(outcome.Kept, outcome.AlreadyKept);
    }

private:
    /// Says what went wrong, if anything did. A log that failed once is opened afresh next
    /// time: the disk may have room again.
    bool Failed(const obslog::Error &problem)
    {
        if (!problem)
            return false;
        emit keeper_.NotKept(QString::fromStdString(problem.Message));
        // An empty log_ makes the next Keep or KeepAll call Open again; the frame that failed is
        // not retried.
        log_.reset();
        return true;
    }

    bool Open()
    {
        if (!file_) {
            emit keeper_.NotKept(QStringLiteral("neither XDG_DATA_HOME nor HOME is set, so the log has no folder"));
            return false;
        }
        obslog::OpenOutcome opened = obslog::ObservationLog::Open(*file_);
        // Told before the check for a log, so it is heard even when opening then fails.
        if (opened.MovedAside)
            emit keeper_.News(QString::fromStdString(opened.MovedAsideReason));
        if (!opened.Log) {
            emit keeper_.NotKept(QString::fromStdString(opened.Problem.Message));
            return false;
        }
        log_ = std::move(opened.Log);
        return true;
    }

    std::optional<std::filesystem::path> file_;
    LogKeeper &keeper_;
    std::unique_ptr<obslog::ObservationLog> log_;
};

LogKeeper::LogKeeper(std::optional<std::filesystem::path> file, QObject *parent)
    : QObject(parent), worker_(new Worker(std::move(file), *this))
{
    thread_.setObjectName(QStringLiteral("LogKeeper"));
    // Qt does not move an object that has a parent, so the worker has none and is deleted through
    // finished instead.
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

LogKeeper::~LogKeeper()
{
    // Frames handed over are kept before the program ends: the thread stops after them.
    QMetaObject::invokeMethod(worker_, [thread = &thread_] { thread->quit(); }, Qt::QueuedConnection);
    // Blocks until the backlog is written; destroying a running QThread would abort the program.
    thread_.wait();
}

void LogKeeper::KeepAll(std::vector<obslog::Observation> frames)
{
    QMetaObject::invokeMethod(worker_, [worker = worker_, frames = std::move(frames)] { worker->KeepAll(frames); },
                              Qt::QueuedConnection);
}

void LogKeeper::Keep(const obslog::Observation &frame)
{
    QMetaObject::invokeMethod(worker_, [worker = worker_, frame] { worker->Keep(frame); }, Qt::QueuedConnection);
}

} // namespace ui
