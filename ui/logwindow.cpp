// SPDX-License-Identifier: GPL-3.0-or-later
#include "logwindow.h"

#include "accessible.h"
#include "logmodel.h"
#include "obslog/texts.h"
#include "plotwindow.h"
#include "telemetry/decoding.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTableView>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <fstream>

namespace ui {

// Shows the kept frames in a table window with a filter, deletion with undo, CSV export and
// import, and plotting. The constructor builds the widgets and then calls Open, which sets log_
// and model_ together; when that fails both stay empty, and code that needs them checks first.
// Filter changes go through ApplyFilter to the model, and table keys arrive through eventFilter.
// The model's failures come back by ProblemChanged to AddNews, which adds to the news line, while
// Say replaces it; both also announce their message.
LogWindow::LogWindow(std::optional<std::filesystem::path> file, QWidget *parent) : QWidget(parent, Qt::Window), file_(std::move(file))
{
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(QStringLiteral("Log"));
    // Asked before frames are removed and before a filtered export. No is the default button, so a
    // stray Enter removes nothing.
    Ask = [this](const QString &question) {
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };

    auto *layout = new QVBoxLayout(this);
    news_ = new QLabel(this);
    news_->setObjectName(QStringLiteral("LogNews"));
    news_->setWordWrap(true);
    news_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    news_->setFocusPolicy(Qt::StrongFocus);
    news_->hide();
    layout->addWidget(news_);
    notice_ = new Notice(this);
    layout->addLayout(MakeFilter());

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("LogTable"));
    table_->setAccessibleName(QStringLiteral("Kept frames, newest first"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab then leaves the table for the next widget instead of walking through the cells.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    // The filter sees the table's keys before the view does, so Delete and Enter can be taken from
    // it.
    table_->installEventFilter(this);
    layout->addWidget(table_, 1);
    layout->addLayout(MakeButtons());

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto *undo = new QShortcut(QKeySequence::Undo, this);
    connect(undo, &QShortcut::activated, this, &LogWindow::UndoDelete);

    resize(1000, 500);
    // Last, because Open writes to news_ and notice_, may disable the buttons and gives the table
    // its model and the focus.
    Open();
}

QLayout *LogWindow::MakeFilter()
{
    auto *filter = new QHBoxLayout;
    fromOn_ = new QCheckBox(QStringLiteral("&From"), this);
    from_ = new QDateTimeEdit(this);
    from_->setAccessibleName(QStringLiteral("From time, UTC"));
    toOn_ = new QCheckBox(QStringLiteral("&To"), this);
    to_ = new QDateTimeEdit(this);
    to_->setAccessibleName(QStringLiteral("To time, UTC"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (QDateTimeEdit *edit : {from_, to_}) {
        // With this, dateTime() gives the entered digits as UTC, which the milliseconds in
        // ApplyFilter rely on; in the format, the quotes make UTC literal text.
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
        edit->setDateTime(edit == from_ ? now.addDays(-1) : now);
    }
    auto *sourceLabel = new QLabel(QStringLiteral("&Source:"), this);
    source_ = new QComboBox(this);
    source_->setObjectName(QStringLiteral("LogSource"));
    // The entry's data is the source kind as a number; -1 stands for no restriction, which
    // ApplyFilter tells by the sign.
    source_->addItem(QStringLiteral("All"), -1);
    source_->addItem(QStringLiteral("Typed"), static_cast<int>(obslog::SourceKind::Typed));
    source_->addItem(QStringLiteral("Pasted"), static_cast<int>(obslog::SourceKind::Pasted));
    source_->addItem(QStringLiteral("File"), static_cast<int>(obslog::SourceKind::File));
    source_->addItem(QStringLiteral("Recording"), static_cast<int>(obslog::SourceKind::Recording));
    source_->addItem(QStringLiteral("Live"), static_cast<int>(obslog::SourceKind::Live));
    sourceLabel->setBuddy(source_);
    for (QWidget *widget : {static_cast<QWidget *>(fromOn_), static_cast<QWidget *>(from_), static_cast<QWidget *>(toOn_),
                            static_cast<QWidget *>(to_), static_cast<QWidget *>(sourceLabel), static_cast<QWidget *>(source_)})
        filter->addWidget(widget);
    filter->addStretch();
    connect(fromOn_, &QCheckBox::toggled, this, &LogWindow::ApplyFilter);
    connect(toOn_, &QCheckBox::toggled, this, &LogWindow::ApplyFilter);
    // An unticked end takes no part in the filter, so changing its time need not read the log
    // again.
    connect(from_, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (fromOn_->isChecked())
            ApplyFilter();
    });
    connect(to_, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (toOn_->isChecked())
            ApplyFilter();
    });
    connect(source_, &QComboBox::currentIndexChanged, this, &LogWindow::ApplyFilter);
    return filter;
}

QLayout *LogWindow::MakeButtons()
{
    auto *buttons = new QHBoxLayout;
    export_ = new QPushButton(QStringLiteral("&Export CSV..."), this);
    import_ = new QPushButton(QStringLiteral("&Import CSV..."), this);
    clear_ = new QPushButton(QStringLiteral("&Clear log..."), this);
    plot_ = new QPushButton(QStringLiteral("&Plot..."), this);
    auto *close = new QPushButton(QStringLiteral("Cl&ose"), this);
    for (QPushButton *button : {plot_, export_, import_, clear_})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(close);
    connect(export_, &QPushButton::clicked, this, &LogWindow::ExportClicked);
    connect(import_, &QPushButton::clicked, this, &LogWindow::ImportClicked);
    connect(clear_, &QPushButton::clicked, this, &LogWindow::ClearLog);
    connect(plot_, &QPushButton::clicked, this, [this] { ShowPlot({0}); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    return buttons;
}

LogWindow::~LogWindow() = default;

void LogWindow::Open()
{
    if (!file_) {
        AddNews(QStringLiteral("The log has no folder: neither XDG_DATA_HOME nor HOME is set."));
        return;
    }
    obslog::OpenOutcome opened = obslog::ObservationLog::Open(*file_);
    if (opened.MovedAside)
        AddNews(QString::fromStdString(opened.MovedAsideReason));
    if (!opened.Log) {
        AddNews(QString::fromStdString(opened.Problem.Message));
        for (QWidget *widget : {static_cast<QWidget *>(plot_), static_cast<QWidget *>(export_), static_cast<QWidget *>(import_),
                                static_cast<QWidget *>(clear_)})
            widget->setEnabled(false);
        return;
    }
    log_ = std::move(opened.Log);
    // The model shares ownership of the log with this window. Connecting ProblemChanged before the
    // table uses the model lets failures of the later reads be shown.
    model_ = new LogModel(log_, this);
    connect(model_, &LogModel::ProblemChanged, this, &LogWindow::AddNews);
    model_->Indexing = [this](std::size_t channel) { return Indexing(channel); };
    connect(model_, &LogModel::IndexingEnded, this, &LogWindow::IndexingEnded);
    connect(model_, &LogModel::SortKept, this,
            [this](int column, Qt::SortOrder order) { table_->horizontalHeader()->setSortIndicator(column, order); });
    table_->setModel(model_);
    // From here a change of the header's sort indicator calls the model's sort; column 0
    // descending puts the newest frames first.
    table_->setSortingEnabled(true);
    table_->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    table_->resizeColumnToContents(0);
    // The view makes the first cell current as it takes the focus, which screen readers hear.
    table_->setFocus(Qt::OtherFocusReason);
}

// Returns whether the work may go on. It has to be called repeatedly while the work runs, because
// the dialog is shown, repainted and its Cancel noticed only from here.
bool LogWindow::Indexing(std::size_t channel)
{
    // Shown only when the work lasts: a small log's index is made before anyone would see it.
    if (!indexing_) {
        indexingSince_.start();
        indexingPumped_ = 0;
        const QString mnemonic = QString::fromStdU16String(std::u16string(telemetry::ChannelTable[channel].Mnemonic));
        // Both ends of the range at 0 make a busy bar, as the length of the work is unknown.
        indexing_ = new QProgressDialog(QStringLiteral("Indexing %1 for sorting: this is done once.").arg(mnemonic),
                                        QStringLiteral("Cancel"), 0, 0, this);
        indexing_->setWindowTitle(windowTitle());
        // Events are processed in the midst of the work, so the modal dialog keeps clicks away
        // from this window meanwhile.
        indexing_->setWindowModality(Qt::WindowModal);
        indexing_->setMinimumDuration(0);
        indexing_->setAutoReset(false);
        indexing_->hide();
    }
    // Calls up to 400 ms leave the dialog hidden; the first one later shows it and has the label
    // announced.
    if (indexing_->isHidden() && indexingSince_.elapsed() > 400) {
        indexing_->show();
        notice_->Announce(indexing_->labelText());
    }
    // The dialog's Cancel and its busy bar are answered some thirty times a second.
    if (!indexing_->isHidden() && indexingSince_.elapsed() - indexingPumped_ > 30) {
        // Noted before the events run. If the dialog appears at 401 ms, 401 - 0 exceeds 30 and its
        // events run at once; the next turn comes at 432 ms at the earliest.
        indexingPumped_ = indexingSince_.elapsed();
        QCoreApplication::processEvents();
    }
    return !indexing_->wasCanceled();
}

void LogWindow::IndexingEnded()
{
    delete indexing_;
}

// Adds a line below the earlier messages, so news of a log moved aside survives a later failure.
// Only the new message is announced, while the accessible name carries the whole text.
void LogWindow::AddNews(const QString &message)
{
    const QString shown = news_->text().isEmpty() ? message : news_->text() + QLatin1Char('\n') + message;
    news_->setText(shown);
    news_->setAccessibleName(shown);
    news_->show();
    notice_->Announce(message);
}

void LogWindow::Reload()
{
    if (model_)
        model_->Reload();
}

void LogWindow::ApplyFilter()
{
    if (!model_)
        return;
    // Built anew each time, so an end that is unticked or a source of All leaves its field unset.
    obslog::Filter where;
    if (fromOn_->isChecked())
        where.From = from_->dateTime().toMSecsSinceEpoch();
    if (toOn_->isChecked())
        where.To = to_->dateTime().toMSecsSinceEpoch();
    if (const int kind = source_->currentData().toInt(); kind >= 0)
        where.Kind = static_cast<obslog::SourceKind>(kind);
    model_->SetFilter(where);
}

bool LogWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the table handles its focus event; the zero timer waits until that is
    // done and a current cell may have been set.
    if (watched == table_ && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, this, &LogWindow::AnnounceCurrentCell);
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete) {
            DeleteSelected();
            // True ends the event here, so the view does not act on the key as well.
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            ChooseCurrent();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LogWindow::AnnounceCurrentCell()
{
    // Qt tells screen readers of the current cell only as it changes, so a table that takes
    // the focus back on its row would be named without the row.
    const QModelIndex current = table_->currentIndex();
    // The focus is checked again because the timer fires later, when it may have moved on; without
    // an active screen reader there is nobody to tell.
    if (!table_->hasFocus() || !current.isValid() || !QAccessible::isActive())
        return;
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(table_);
    QAccessibleTableInterface *cells = table ? table->tableInterface() : nullptr;
    if (QAccessibleInterface *cell = cells ? cells->cellAt(current.row(), current.column()) : nullptr) {
        QAccessibleEvent focus(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

// The delete question promises undo only while the window is open, so closing forgets the removed
// frames.
void LogWindow::closeEvent(QCloseEvent *event)
{
    if (model_)
        model_->ForgetUndo();
    QWidget::closeEvent(event);
}

void LogWindow::DeleteSelected()
{
    if (!model_)
        return;
    std::vector<int> rows;
    for (const QModelIndex &index : table_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // With nothing selected, the row of the current cell is taken, so Delete still has a target.
    if (rows.empty() && table_->currentIndex().isValid())
        rows.push_back(table_->currentIndex().row());
    if (rows.empty())
        return;
    const QString question = rows.size() == 1 ? QStringLiteral("Delete the selected frame from the log?")
                                              : QStringLiteral("Delete the %1 selected frames from the log?").arg(rows.size());
    if (!Ask(question + QStringLiteral(" Ctrl+Z puts them back while this window is open.")))
        return;
    // A failure needs no message here: the model has reported it through ProblemChanged.
    if (model_->Delete(rows))
        Say(rows.size() == 1 ? QStringLiteral("1 frame deleted") : QStringLiteral("%1 frames deleted").arg(rows.size()));
}

// Undoes one deletion per call, the latest first; with none left it stays silent.
void LogWindow::UndoDelete()
{
    if (model_ && model_->Undo())
        Say(QStringLiteral("Deleted frames put back"));
}

void LogWindow::ClearLog()
{
    if (!model_ || !Ask(QStringLiteral("Remove every frame from the log? This cannot be undone; export the log as CSV first "
                                       "to keep a copy.")))
        return;
    if (model_->Clear())
        Say(QStringLiteral("The log is empty"));
}

PlotWindow *LogWindow::ShowPlot(const std::vector<std::size_t> &channels)
{
    if (!log_)
        return nullptr;
    // A plot window that exists is reused and only given the channels; the filter is read when the
    // window is made.
    if (!plotWindow_) {
        plotWindow_ = new PlotWindow(log_, model_->Where(), this);
        plotWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    plotWindow_->Plot(channels);
    plotWindow_->show();
    plotWindow_->raise();
    plotWindow_->activateWindow();
    return plotWindow_;
}

void LogWindow::ChooseCurrent()
{
    const QModelIndex current = table_->currentIndex();
    if (model_ && current.isValid())
        emit FrameChosen(model_->Row(current.row()).Frame);
}

bool LogWindow::ExportTo(const QString &fileName, bool shownOnly, QString *problem)
{
    if (!log_)
        return false;
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly)) {
        if (problem)
            *problem = out.errorString();
        return false;
    }
    bool written = true;
    const obslog::Error error = log_->ExportCsv(shownOnly ? model_->Where() : obslog::Filter{}, [&](std::string_view piece) {
        // A short write counts as a failure; the result is kept in written too, so that a disk
        // problem is known after the call.
        written = out.write(piece.data(), static_cast<qint64>(piece.size())) == static_cast<qint64>(piece.size());
        return written;
    });
    if (error || !written) {
        if (problem)
            *problem = error ? QString::fromStdString(error.Message) : out.errorString();
        out.cancelWriting();
        return false;
    }
    // Committing can still fail after every write succeeded, for example when the file cannot be
    // renamed into place.
    if (!out.commit()) {
        if (problem)
            *problem = out.errorString();
        return false;
    }
    return true;
}

QString LogWindow::ImportFrom(const QString &fileName)
{
    if (!log_)
        return {};
    std::ifstream in(fileName.toStdString(), std::ios::binary);
    if (!in)
        return QStringLiteral("Cannot read %1.").arg(fileName);
    // Only the last part of the path becomes the source name: a/b.csv is handed over as b.csv.
    const obslog::ImportOutcome outcome = log_->ImportCsv(in, QFileInfo(fileName).fileName().toStdU16String(), obslog::NowUtc());
    // Both markers are filled in one pass, so a %2 inside the file name is not replaced.
    if (outcome.Problem)
        return QStringLiteral("Nothing was imported from %1: %2").arg(fileName, QString::fromStdString(outcome.Problem.Message));
    model_->Reload();
    QString words = QStringLiteral("Imported %1 frames, %2 already kept").arg(outcome.Kept).arg(outcome.AlreadyKept);
    if (!outcome.Rejected.empty())
        words += QStringLiteral(", %1 lines skipped (line %2: %3)")
                     .arg(outcome.Rejected.size())
                     .arg(outcome.Rejected.front().Line)
                     .arg(QString::fromStdString(outcome.Rejected.front().Reason));
    return words + QLatin1Char('.');
}

void LogWindow::ExportClicked()
{
    if (!log_)
        return;
    // One set field is enough to make it a filter; without any, both exports would be the same and
    // no question is asked.
    const bool filtered = model_->Where().From || model_->Where().To || model_->Where().Kind;
    bool shownOnly = false;
    if (filtered)
        shownOnly = Ask(QStringLiteral("Export only the frames the filter shows? No exports the whole log."));
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("observations.csv"),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (name.isEmpty())
        return;
    QString problem;
    if (ExportTo(name, shownOnly, &problem))
        Say(QStringLiteral("Exported to %1").arg(name));
    else
        AddNews(QStringLiteral("The log could not be exported to %1: %2").arg(name, problem));
}

void LogWindow::ImportClicked()
{
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Import CSV"), QString(), QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!name.isEmpty())
        AddNews(ImportFrom(name));
}

void LogWindow::Say(const QString &message)
{
    news_->setText(message);
    news_->setAccessibleName(message);
    news_->show();
    notice_->Announce(message);
}

} // namespace ui
