// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "obslog/log.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ui {

/// "2026-12-22 08:39:13 UTC": a frame's time as the table shows it.
QString FrameTimeText(const obslog::Observation &frame);

/// A row in words for screen readers: "2026-12-22 08:39:13 UTC, US 10.44 V in range, ...".
QString FrameSummary(const obslog::Observation &frame);

/// The log's frames as a table: the time and the 16 decoded values, each coloured by its
/// range. It pages from the database as the view scrolls and never holds the log whole.
class LogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /// Rows read at a time.
    static constexpr std::size_t PageRows = 200;

    explicit LogModel(std::shared_ptr<obslog::ObservationLog> log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    /// Column 0 sorts by time, column 1 + c by channel c's value.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    /// Shows only the frames the filter covers.
    void SetFilter(const obslog::Filter &where);
    const obslog::Filter &Where() const { return where_; }
    /// Frames the filter covers, loaded or not.
    std::int64_t Total() const { return total_; }
    /// Rows loaded so far.
    std::size_t Loaded() const { return rows_.size(); }

    const obslog::KeptObservation &Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    /// Removes the rows from the log; Undo puts the last removal back.
    bool Delete(const std::vector<int> &rows);
    bool CanUndo() const { return !deleted_.empty(); }
    bool Undo();
    /// Forgets what Undo could put back.
    void ForgetUndo() { deleted_.clear(); }
    /// Removes every frame (not undoable).
    bool Clear();
    /// Reads the log again from its first page.
    void Reload();

    /// Asked now and then while the index for a first sort by a channel is built; false stops
    /// the build and leaves the order as it was.
    std::function<bool(std::size_t channel)> Indexing;

    /// The last failure, in plain words; empty when there was none.
    const QString &Problem() const { return problem_; }

signals:
    void ProblemChanged(const QString &problem);
    /// The index for a sort by a channel is built, or was given up.
    void IndexingEnded();
    /// A sort did not happen (it was cancelled); the order stays this one.
    void SortKept(int column, Qt::SortOrder order);

private:
    void Fail(const obslog::Error &error);
    /// Makes the channel's sort index if it is missing; false when that was cancelled.
    bool IndexChannel(std::size_t channel);

    std::shared_ptr<obslog::ObservationLog> log_;
    obslog::Filter where_;
    obslog::Sort order_;
    std::vector<obslog::KeptObservation> rows_;
    std::optional<obslog::PageCursor> last_;
    std::int64_t total_ = 0;
    std::vector<std::vector<obslog::KeptObservation>> deleted_;
    QString problem_;
};

} // namespace ui
