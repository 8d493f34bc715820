// SPDX-License-Identifier: GPL-3.0-or-later
#include "logmodel.h"

#include "obslog/framewords.h"
#include "telemetry/decoding.h"

#include <QColor>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace ui {

namespace {

// Presents the log as a Qt table whose rows arrive a page at a time, and applies sorting,
// filtering, deletion and undo to the log behind it. SetFilter and sort store their choice and
// call Reload, which counts the matching frames, clears the loaded rows and fetches the first
// page; the view then asks for more while canFetchMore holds. rows_, last_ and total_ have to
// agree for that paging to end. Removed frames wait in deleted_, and failures pass through Fail to
// problem_ and a signal.
QColor ColourOf(telemetry::Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// A raw 50 with a Scale of 2 is formatted from 100; without a Scale the parsed number is used as
// it is, and without a Unit nothing follows it.
QString ValueText(std::size_t channel, const std::u16string &raw)
{
    const telemetry::TelemetryChannel &row = telemetry::ChannelTable[channel];
    const double value = telemetry::ParseRawValue(raw);
    QString text = QString::fromStdU16String(telemetry::FormatValue(row.Scale ? value * *row.Scale : value));
    if (row.Unit)
        text += QLatin1Char(' ') + QString::fromStdU16String(std::u16string(*row.Unit));
    return text;
}

// The limits apply to the raw number before scaling, and both ends count as in range.
bool InRange(std::size_t channel, const std::u16string &raw)
{
    const telemetry::TelemetryChannel &row = telemetry::ChannelTable[channel];
    const double value = telemetry::ParseRawValue(raw);
    return row.RawMin <= value && value <= row.RawMax;
}

QString ChannelWords(std::size_t channel, const std::u16string &raw)
{
    return QString::fromStdU16String(obslog::ChannelWords(channel, raw));
}

} // namespace

QString FrameTimeText(const obslog::Observation &frame)
{
    return QDateTime::fromMSecsSinceEpoch(obslog::Moment(frame), QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC");
}

QString FrameSummary(const obslog::Observation &frame)
{
    return QString::fromStdU16String(obslog::FrameWords(frame, FrameTimeText(frame).toStdU16String()));
}

LogModel::LogModel(std::shared_ptr<obslog::ObservationLog> log, QObject *parent) : QAbstractTableModel(parent), log_(std::move(log))
{
    Reload();
}

int LogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1 + static_cast<int>(telemetry::ChannelCount);
}

QVariant LogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const obslog::Observation &frame = rows_[static_cast<std::size_t>(index.row())].Frame;
    const int column = index.column();
    if (column == 0) {
        switch (role) {
        case Qt::DisplayRole:
            return FrameTimeText(frame);
        case Qt::AccessibleTextRole:
            return FrameSummary(frame);
        default:
            return {};
        }
    }
    // Column 0 is the time, so column 3 is channel 2.
    const auto channel = static_cast<std::size_t>(column - 1);
    const std::u16string &raw = frame.Raw[channel];
    switch (role) {
    case Qt::DisplayRole:
        return raw.empty() ? QString() : ValueText(channel, raw);
    case Qt::BackgroundRole:
        if (raw.empty())
            return {};
        return ColourOf(InRange(channel, raw) ? telemetry::InRangeColour : telemetry::OutOfRangeColour);
    case Qt::ForegroundRole:
        // The range colours do not follow the palette, so the text on them must not either.
        return raw.empty() ? QVariant() : QColor(Qt::black);
    case Qt::AccessibleTextRole:
        return ChannelWords(channel, raw);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0)
        return QStringLiteral("Time");
    return QString::fromStdU16String(std::u16string(telemetry::ChannelTable[static_cast<std::size_t>(section - 1)].Mnemonic));
}

bool LogModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && static_cast<std::int64_t>(rows_.size()) < total_;
}

void LogModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    obslog::Error error;
    // last_ is the cursor left by the page before; Reload empties it so that paging starts over.
    obslog::Page page = log_->Query({where_, order_, PageRows, 0, last_}, &error);
    if (error) {
        Fail(error);
        // Taking the loaded rows as the total makes canFetchMore false, or the view would keep
        // asking for a page that does not come.
        total_ = static_cast<std::int64_t>(rows_.size());
        return;
    }
    if (page.Rows.empty()) {
        total_ = static_cast<std::int64_t>(rows_.size());
        return;
    }
    // beginInsertRows takes the last index inclusively: after 200 rows, a page of 50 is announced
    // as 200 to 249.
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(page.Rows.size()) - 1);
    std::move(page.Rows.begin(), page.Rows.end(), std::back_inserter(rows_));
    last_ = page.Last;
    endInsertRows();
}

void LogModel::sort(int column, Qt::SortOrder order)
{
    obslog::Sort by;
    by.Descending = order == Qt::DescendingOrder;
    if (column > 0) {
        by.By = obslog::Sort::Column::Channel;
        by.Channel = static_cast<std::size_t>(column - 1);
    }
    order_ = by;
    Reload();
}

void LogModel::SetFilter(const obslog::Filter &where)
{
    where_ = where;
    Reload();
}

void LogModel::Reload()
{
    beginResetModel();
    rows_.clear();
    last_.reset();
    obslog::Error error;
    total_ = log_->Count(where_, &error);
    if (error)
        Fail(error);
    // The reset ends before fetchMore, which announces its own insertion and must not do so inside
    // a reset.
    endResetModel();
    fetchMore({});
}

bool LogModel::Delete(const std::vector<int> &rows)
{
    std::vector<std::int64_t> ids;
    for (const int row : rows) {
        if (row >= 0 && row < rowCount())
            ids.push_back(rows_[static_cast<std::size_t>(row)].Id);
    }
    if (ids.empty())
        return false;
    obslog::Error error;
    // The log goes first: if it fails, the loaded rows stay as they were.
    std::vector<obslog::KeptObservation> removed = log_->Delete(ids, &error);
    if (error) {
        Fail(error);
        return false;
    }
    deleted_.push_back(std::move(removed));
    // The rows go from the loaded pages in place, so the view keeps its place.
    std::vector<int> sorted(rows);
    // Highest first, because an erase shifts the rows after it: 2, 5, 5, 3 becomes 5, 3, 2. A
    // repeated row would otherwise remove its neighbour too.
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const int row : sorted) {
        if (row < 0 || row >= rowCount())
            continue;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        // Keeps paging in step: 200 loaded of 450 becomes 199 of 449.
        --total_;
        endRemoveRows();
    }
    return true;
}

bool LogModel::Undo()
{
    if (deleted_.empty())
        return false;
    const obslog::BatchOutcome outcome = log_->Restore(deleted_.back());
    if (outcome.Problem) {
        Fail(outcome.Problem);
        return false;
    }
    // Dropped only after the restore succeeded, so a failed Undo can be tried again.
    deleted_.pop_back();
    Reload();
    return true;
}

bool LogModel::Clear()
{
    if (const obslog::Error error = log_->Clear()) {
        Fail(error);
        return false;
    }
    // Earlier deletions go too, so Undo cannot put frames back into a cleared log.
    deleted_.clear();
    Reload();
    return true;
}

void LogModel::Fail(const obslog::Error &error)
{
    problem_ = QString::fromStdString(error.Message);
    emit ProblemChanged(problem_);
}

} // namespace ui
