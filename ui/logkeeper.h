// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "obslog/log.h"
#include "received/reader.h"
#include "report/report.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QThread>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

/// The frame a Save keeps: the boxes' texts, received at the moment the date and time boxes
/// name in the locale's formats (none when they name none), typed by the listener.
obslog::Observation FrameToKeep(const report::ReportSnapshot &snapshot, const QLocale &locale, obslog::UtcMs now);

/// A frame read from a file (a line of it, or a moment of a recording) as the log keeps it.
obslog::Observation FrameFromFile(const received::Frame &frame, const QString &fileName, obslog::UtcMs now);

/// The log file of this user, or none when there is no data folder.
std::optional<std::filesystem::path> LogFile();

/// Keeps frames in the log on a thread of its own, so that neither opening a log nor a slow
/// disk ever holds up a window. The log is opened with the first frame.
class LogKeeper : public QObject
{
    Q_OBJECT

public:
    explicit LogKeeper(std::optional<std::filesystem::path> file, QObject *parent = nullptr);
    ~LogKeeper() override;

    /// Keeps the frame; Kept or NotKept follows.
    void Keep(const obslog::Observation &frame);
    /// Keeps the frames in one transaction; KeptAll or NotKept follows.
    void KeepAll(std::vector<obslog::Observation> frames);

signals:
    void Kept(bool alreadyKept);
    void KeptAll(std::size_t kept, std::size_t alreadyKept);
    /// Why the frame is not in the log, in plain words.
    void NotKept(const QString &reason);
    /// A damaged log was moved aside and a new one started: what happened, with the new name.
    void News(const QString &message);

private:
    class Worker;
    QThread thread_;
    Worker *worker_ = nullptr;
};

} // namespace ui
