// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "obslog/log.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLayout;
class QProgressDialog;
class QPushButton;
class QTableView;

namespace ui {

class LogModel;
class Notice;
class PlotWindow;

/// The Log window: the kept frames newest first, filtered by time and source, with delete
/// (undoable while the window is open), clear, and CSV export and import.
class LogWindow : public QWidget
{
    Q_OBJECT

public:
    explicit LogWindow(std::optional<std::filesystem::path> file, QWidget *parent = nullptr);
    ~LogWindow() override;

    /// Shows news about the log (a damaged file moved aside, say) at the top of the window.
    void AddNews(const QString &message);
    /// Reads the log again, for frames kept meanwhile.
    void Reload();

    LogModel *Model() const { return model_; }
    QTableView *Table() const { return table_; }

    /// Writes the frames as CSV to the file: the whole log, or only what the filter shows.
    bool ExportTo(const QString &fileName, bool shownOnly, QString *problem = nullptr);
    /// Keeps the frames of a CSV file; returns what became of them in words.
    QString ImportFrom(const QString &fileName);

    /// Asks before Delete and Clear log; tests answer for the user.
    std::function<bool(const QString &question)> Ask;

signals:
    /// The listener chose this frame for the main window.
    void FrameChosen(const obslog::Observation &frame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

public:
    void DeleteSelected();
    void UndoDelete();
    void ClearLog();
    void ChooseCurrent();
    /// Opens the plot of these channels over the frames the filter shows.
    PlotWindow *ShowPlot(const std::vector<std::size_t> &channels);

private:
    QLayout *MakeFilter();
    QLayout *MakeButtons();
    void Open();
    /// Shows that a channel's sort index is being made, once that takes a while; false once
    /// the listener cancelled.
    bool Indexing(std::size_t channel);
    void IndexingEnded();
    /// Tells screen readers of the current cell again, as the table takes the focus.
    void AnnounceCurrentCell();
    void ApplyFilter();
    void ExportClicked();
    void ImportClicked();
    void Say(const QString &message);

    std::optional<std::filesystem::path> file_;
    std::shared_ptr<obslog::ObservationLog> log_;
    LogModel *model_ = nullptr;
    QLabel *news_ = nullptr;
    Notice *notice_ = nullptr;
    QCheckBox *fromOn_ = nullptr;
    QDateTimeEdit *from_ = nullptr;
    QCheckBox *toOn_ = nullptr;
    QDateTimeEdit *to_ = nullptr;
    QComboBox *source_ = nullptr;
    QTableView *table_ = nullptr;
    QPushButton *export_ = nullptr;
    QPushButton *import_ = nullptr;
    QPushButton *clear_ = nullptr;
    QPushButton *plot_ = nullptr;
    QPointer<PlotWindow> plotWindow_;
    QPointer<QProgressDialog> indexing_;
    QElapsedTimer indexingSince_;
    qint64 indexingPumped_ = 0;
};

} // namespace ui
