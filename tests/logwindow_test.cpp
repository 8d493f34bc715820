// SPDX-License-Identifier: GPL-3.0-or-later
// The Log window and its model over a real log: paging, sorting, filters, delete and undo, a
// row in words, a frame chosen for the main window, and Save keeping the saved frame.
#include "obslog/log.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/framechooser.h"
#include "ui/logkeeper.h"
#include "ui/logmodel.h"
#include "ui/logwindow.h"
#include "ui/plotwindow.h"

#include <QApplication>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <iterator>

namespace {

// Logs of made-up frames are written to a temporary folder, and the log's model and windows are
// then driven over them by calls, key presses and clicks. Frame(n) computes its values from n and
// goes into a fresh log with Id n + 1, so the tests can work out beforehand which rows and numbers
// must appear. Before each test init makes a new folder and the current one, which is where the
// report of Save is looked for. Tests that save through the main window point XDG_DATA_HOME into
// that folder first, and those that read the log back let Form1 be destroyed before they open it.
constexpr obslog::UtcMs Start = 1'766'400'000'000; // 2025-12-22T10:40:00Z

// Copies each char to one UTF-16 unit, which is right for ASCII only; here it gets nothing but
// digits.
std::u16string U(const std::string &text) { return {text.begin(), text.end()}; }

/// Frame n, received n minutes after Start; US runs 100, 101, ... so some are out of range.
obslog::Observation Frame(int n)
{
    obslog::Observation frame;
    // The frame number is widened before multiplying, as an int product would overflow from frame
    // 35792 on.
    frame.ReceivedUtc = Start + static_cast<obslog::UtcMs>(n) * 60'000;
    frame.KeptUtc = *frame.ReceivedUtc + 500;
    // Channel 0 repeats after 100 frames; the others run from 20 to 109. Frame 1 has 20 + (7 + 2)
    // % 90 = 29 in channel 2.
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        frame.Raw[i] = U(std::to_string(i == 0 ? 100 + n % 100 : 20 + (n * 7 + static_cast<int>(i)) % 90));
    // Odd frames come from a file, with n as the line number, and even ones are typed, so a filter
    // by source splits a log in half.
    frame.From = n % 2 ? obslog::Source{obslog::SourceKind::File, u"pass.txt", n} : obslog::Source{obslog::SourceKind::Typed, {}, 0};
    return frame;
}

// Gives the rows loaded so far, in the order shown; pages not yet fetched are missing from it.
std::vector<std::int64_t> Ids(const ui::LogModel &model)
{
    std::vector<std::int64_t> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.push_back(model.Row(row).Id);
    return ids;
}

} // namespace

class LogWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pagesNewestFirstAndNeverLoadsTheWholeLog();
    void sortsByAChannelsValue();
    void aCancelledIndexKeepsTheOrder();
    void filtersByTimeAndSource();
    void deleteAsksAndUndoPutsBack();
    void aRowInWords();
    void returnPutsTheFrameInTheMainWindow();
    void exportsWhatTheFilterShows();
    void plotsAChannelInWordsAndExportsIt();
    void saveKeepsTheSavedFrame();
    void saveWithoutALogStillWritesTheReport();
    void keepAllKeepsTheChoosersFrames();

private:
    std::filesystem::path File() const { return std::filesystem::path(dir_->path().toStdString()) / "observations.sqlite3"; }
    std::shared_ptr<obslog::ObservationLog> Filled(int frames);
    std::unique_ptr<QTemporaryDir> dir_;
};

void LogWindowTest::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes the last test's
    // folder together with its log.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir::setCurrent(dir_->path()));
}

std::shared_ptr<obslog::ObservationLog> LogWindowTest::Filled(int frames)
{
    obslog::OpenOutcome opened = obslog::ObservationLog::Open(File());
    std::vector<obslog::Observation> batch;
    for (int n = 0; n < frames; ++n)
        batch.push_back(Frame(n));
    opened.Log->AppendAll(batch);
    // A caller may drop the result, as several tests do: this handle is then released at once, and
    // the frames are read from the file by the window opened next.
    return std::shared_ptr<obslog::ObservationLog>(std::move(opened.Log));
}

void LogWindowTest::pagesNewestFirstAndNeverLoadsTheWholeLog()
{
    ui::LogModel model(Filled(450));
    QCOMPARE(model.Total(), 450);
    QCOMPARE(model.rowCount(), static_cast<int>(ui::LogModel::PageRows));
    QCOMPARE(model.Row(0).Id, 450);
    QVERIFY(model.canFetchMore({}));
    // Of 450 frames, the first fetch brings the rows to 400 and the second adds the last 50, after
    // which nothing more is offered.
    model.fetchMore({});
    QCOMPARE(model.rowCount(), 400);
    model.fetchMore({});
    QCOMPARE(model.rowCount(), 450);
    QVERIFY(!model.canFetchMore({}));
    const std::vector<std::int64_t> ids = Ids(model);
    // Read from the back the Ids must rise, which means newest first from the top.
    QVERIFY(std::is_sorted(ids.rbegin(), ids.rend()));
}

void LogWindowTest::sortsByAChannelsValue()
{
    ui::LogModel model(Filled(120));
    // Column 0 is the time, so channel c stands in column c + 1.
    model.sort(1, Qt::AscendingOrder); // US
    while (model.canFetchMore({}))
        model.fetchMore({});
    QCOMPARE(model.rowCount(), 120);
    for (int row = 1; row < model.rowCount(); ++row) {
        const double before = telemetry::ParseRawValue(model.Row(row - 1).Frame.Raw[0]);
        const double after = telemetry::ParseRawValue(model.Row(row).Frame.Raw[0]);
        // With 120 frames the values 100 to 119 occur twice, for instance in Ids 1 and 101, so the
        // rule that the lower Id goes first among equals is really put to use.
        QVERIFY(before < after || (before == after && model.Row(row - 1).Id < model.Row(row).Id));
    }
    model.sort(0, Qt::AscendingOrder);
    QCOMPARE(model.Row(0).Id, 1);
}

void LogWindowTest::aCancelledIndexKeepsTheOrder()
{
    const std::shared_ptr<obslog::ObservationLog> log = Filled(3000);
    ui::LogModel model(log);
    QSignalSpy kept(&model, &ui::LogModel::SortKept);
    // Not a channel the test asks for, so the comparison below fails if the listener was never
    // called.
    std::size_t asked = 99;
    // The comma expression notes the channel and then returns false, which tells the model to give
    // up the index.
    model.Indexing = [&asked](std::size_t channel) { return asked = channel, false; };
    model.sort(3, Qt::AscendingOrder); // ISUN, whose index the listener gives up on
    QCOMPARE(asked, std::size_t{2});
    QCOMPARE(kept.count(), 1);
    // The signal carries 0, the time column, and the newest frame is still on top: the old order
    // stays in force.
    QCOMPARE(kept.front().at(0).toInt(), 0);
    QVERIFY(!log->ChannelIndexed(2));
    QCOMPARE(model.Row(0).Id, 3000);
    model.Indexing = {};
    model.sort(3, Qt::AscendingOrder);
    QVERIFY(log->ChannelIndexed(2));
    // Frame 2999 has 45 in this channel while others go down to 20, so a real ascending sort must
    // move Id 3000 off the top.
    QVERIFY(model.Row(0).Id != 3000);
}

void LogWindowTest::filtersByTimeAndSource()
{
    ui::LogModel model(Filled(60));
    obslog::Filter where;
    where.Kind = obslog::SourceKind::File;
    model.SetFilter(where);
    QCOMPARE(model.Total(), 30);
    where.From = Start + 10 * 60'000;
    where.To = Start + 19 * 60'000;
    model.SetFilter(where);
    // Frames 10 to 19 lie in the span and the odd ones come from a file: 11, 13, 15, 17 and 19,
    // with Ids one higher. Frame 19 falls exactly on To, so that end is included.
    QCOMPARE(model.Total(), 5);
    QCOMPARE(Ids(model), (std::vector<std::int64_t>{20, 18, 16, 14, 12}));
}

void LogWindowTest::deleteAsksAndUndoPutsBack()
{
    Filled(10);
    ui::LogWindow window(File());
    QStringList questions;
    bool answer = false;
    // Stands in for the question to the user, so no dialog holds up the test. It captures by
    // reference, which lets the answer change between two key presses.
    window.Ask = [&](const QString &question) {
        questions << question;
        return answer;
    };
    ui::LogModel &model = *window.Model();
    window.Table()->selectRow(0);
    // Select without Clear adds to the selection, so rows 0 and 2 are chosen together: Ids 10 and
    // 8.
    window.Table()->selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(window.Table(), Qt::Key_Delete);
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions[0].startsWith("Delete the 2 selected frames"));
    QCOMPARE(model.Total(), 10); // answered No
    answer = true;
    // Answering No must leave the selection alone, as this second press works on the same two
    // rows.
    QTest::keyClick(window.Table(), Qt::Key_Delete);
    QCOMPARE(model.Total(), 8);
    QCOMPARE(Ids(model), (std::vector<std::int64_t>{9, 7, 6, 5, 4, 3, 2, 1}));
    window.UndoDelete();
    QCOMPARE(model.Total(), 10);
    QCOMPARE(Ids(model).front(), 10);
    // Once the window closes, what was deleted stays deleted.
    window.Table()->selectRow(0);
    QTest::keyClick(window.Table(), Qt::Key_Delete);
    window.close();
    // Closing gives up the undo but does not destroy the window, which lives on the stack, so the
    // model reference can still be used.
    QVERIFY(!model.CanUndo());
    window.ClearLog();
    // Compares the first 24 characters only, because what follows depends on the temporary folder.
    QCOMPARE(questions.last().left(24), QStringLiteral("Remove every frame from "));
    QCOMPARE(model.Total(), 0);
}

void LogWindowTest::aRowInWords()
{
    obslog::Observation frame = Frame(0);
    frame.Raw[0] = u"120";
    frame.Raw[1] = u"5";
    frame.Raw[2] = u"";
    const QString words = ui::FrameSummary(frame);
    // 120 times 0.087 V is 10.44 V, inside the range of 115 to 175 raw. An empty value is spoken
    // as no value and gets no verdict on its range.
    QVERIFY2(words.startsWith("2025-12-22 10:40:00 UTC, US 10.44 V in range, IBS 0.1 mA out of range, USUN no value, "), qPrintable(words));
    QVERIFY(words.endsWith(", MRXB 35 in range"));
    ui::LogModel model(Filled(1));
    QCOMPARE(model.data(model.index(0, 0), Qt::AccessibleTextRole).toString(), ui::FrameSummary(Frame(0)));
    // Frame 0 has 100 in US, which is 8.7 V and below the lowest value in range, 115.
    QCOMPARE(model.data(model.index(0, 1), Qt::AccessibleTextRole).toString(), QStringLiteral("US 8.7 V out of range"));
    QCOMPARE(model.data(model.index(0, 1), Qt::BackgroundRole).value<QColor>(), QColor(255, 192, 192));
}

void LogWindowTest::returnPutsTheFrameInTheMainWindow()
{
    Filled(3);
    ui::Form1 main;
    ui::LogWindow window(File());
    connect(&window, &ui::LogWindow::FrameChosen, &main, &ui::Form1::ShowFrame);
    // Newest first, three frames have Ids 3, 2 and 1, so row 1 is Id 2, which is Frame(1).
    window.Table()->setCurrentIndex(window.Model()->index(1, 0));
    QTest::keyClick(window.Table(), Qt::Key_Return);
    const obslog::Observation expected = Frame(1);
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        QCOMPARE(main.Snapshot().Channels[i].Raw, expected.Raw[i]);
}

void LogWindowTest::exportsWhatTheFilterShows()
{
    Filled(6);
    ui::LogWindow window(File());
    obslog::Filter where;
    where.Kind = obslog::SourceKind::Typed;
    window.Model()->SetFilter(where);
    const QString all = dir_->filePath("all.csv");
    const QString shown = dir_->filePath("shown.csv");
    QVERIFY(window.ExportTo(all, false));
    QVERIFY(window.ExportTo(shown, true));
    // Counts line ends, so the last line of an export needs one too in order to be counted.
    const auto lines = [](const QString &name) {
        std::ifstream in(name.toStdString(), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        return std::count(text.begin(), text.end(), '\n');
    };
    // Six frames give seven lines, one more than the frames; the filter leaves the typed frames 0,
    // 2 and 4, which give four.
    QCOMPARE(lines(all), 7);
    QCOMPARE(lines(shown), 4);
    // Importing the export into an empty log keeps every frame once.
    std::filesystem::remove(File());
    // SQLite keeps recent writes in the files ending in -wal and -shm beside the database. They
    // have to go with it, or the new log would start next to the old one's leftovers.
    std::filesystem::remove(File().string() + "-wal");
    std::filesystem::remove(File().string() + "-shm");
    ui::LogWindow fresh(File());
    QCOMPARE(fresh.ImportFrom(all), QStringLiteral("Imported 6 frames, 0 already kept."));
    QCOMPARE(fresh.Model()->Total(), 6);
}

void LogWindowTest::plotsAChannelInWordsAndExportsIt()
{
    // US runs 100..199 over and over: 15 of every 100 below the range, 24 above it.
    const int frames = 2'500;
    Filled(frames);
    ui::LogWindow window(File());
    ui::PlotWindow *plot = window.ShowPlot({0});
    QVERIFY(plot);
    // The last frame is 2499 minutes, or 41 hours 39 minutes, after the start. Raw 100 and 199
    // times 0.087 give 8.7 V and 17.313 V, and 39 frames out of range in each of 25 rounds make
    // 975.
    QCOMPARE(plot->Words(), QStringLiteral("US from 2025-12-22 10:40:00 UTC to 2025-12-24 04:19:00 UTC, 2500 frames: minimum 8.7 V, "
                                           "maximum 17.313 V, last 17.313 V, 975 out of range"));
    const QList<QAbstractSeries *> series = plot->Chart()->series();
    QCOMPARE(series.size(), 3); // band, line, out-of-range points
    auto *line = qobject_cast<QLineSeries *>(series[1]);
    QVERIFY(line);
    QVERIFY(line->count() <= static_cast<int>(ui::PlotPoints) + 1);
    QCOMPARE(line->count(), static_cast<int>(ui::PlotPoints)); // downsampled, not all 2500
    auto *outside = qobject_cast<QScatterSeries *>(series[2]);
    QVERIFY(outside && outside->count() > 0);
    // The limits themselves are in range, so the margin of 1e-9 makes a point lying on one fail in
    // spite of rounding.
    for (const QPointF &point : outside->points())
        QVERIFY(point.y() < 115 * 0.087 - 1e-9 || point.y() > 175 * 0.087 + 1e-9);

    // Zoom and pan from the keyboard.
    auto *axis = qobject_cast<QDateTimeAxis *>(plot->Chart()->axes(Qt::Horizontal).first());
    plot->resize(900, 500);
    plot->Chart()->resize(800, 400);
    const qint64 span = axis->min().msecsTo(axis->max());
    QTest::keyClick(plot->findChild<ui::PlotView *>(QStringLiteral("PlotView")), Qt::Key_Plus);
    QVERIFY(axis->min().msecsTo(axis->max()) < span);
    QTest::keyClick(plot->findChild<ui::PlotView *>(QStringLiteral("PlotView")), Qt::Key_0);
    // Key 0 must bring back the very same span, to the millisecond, not just zoom out again.
    QCOMPARE(axis->min().msecsTo(axis->max()), span);

    const QString png = dir_->filePath("plot.png"), svg = dir_->filePath("plot.svg");
    QVERIFY(plot->ExportPng(png));
    QVERIFY(plot->ExportSvg(svg));
    // An image that cannot be loaded has width 0, so this also shows that the file reads back as a
    // picture.
    QVERIFY(QImage(png).width() > 100);
    QFile drawing(svg);
    QVERIFY(drawing.open(QIODevice::ReadOnly));
    const QByteArray bytes = drawing.readAll();
    // The summary has to be in the drawing as readable text, not only as shapes.
    QVERIFY(bytes.contains("<svg") && bytes.contains("975 out of range"));

    plot->Plot({0, 1});
    // Each channel brings its own band, line and points, so two channels make six series.
    QCOMPARE(plot->Chart()->series().size(), 6);
    QVERIFY(plot->Words().contains(". IBS from "));
}

void LogWindowTest::saveKeepsTheSavedFrame()
{
    qputenv("XDG_DATA_HOME", dir_->path().toUtf8());
    const auto file = std::filesystem::path(dir_->path().toStdString()) / "kavrin-telemetry" / "observations.sqlite3";
    {
        // The block ends the main window's life before the log is opened below; read any earlier,
        // the log might still lack the last frame.
        ui::Form1 main;
        main.findChild<QLineEdit *>(QStringLiteral("Text1(0)"))->setText(QStringLiteral("120"));
        QPushButton *save = main.findChild<QPushButton *>(QStringLiteral("Command1"));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::mouseClick(save, Qt::LeftButton); // the same frame again: kept once
        // One changed value makes it a different frame, so three clicks leave two frames in the
        // log.
        main.findChild<QLineEdit *>(QStringLiteral("Text1(1)"))->setText(QStringLiteral("77"));
        QTest::mouseClick(save, Qt::LeftButton);
    } // the keeper finishes what it was handed
    QVERIFY(QFileInfo::exists(dir_->filePath("kavrin_telem.txt")));
    auto log = obslog::ObservationLog::Open(file).Log;
    QVERIFY(log);
    QCOMPARE(log->Count(), 2);
    const obslog::Page page = log->Query({});
    // The frame with 77 was saved last and comes first in a query without a filter.
    QCOMPARE(page.Rows[0].Frame.Raw[1], u"77");
    QCOMPARE(page.Rows[1].Frame.Raw[0], u"120");
    QVERIFY(page.Rows[0].Frame.ReceivedUtc); // read from the date and time boxes
    QCOMPARE(page.Rows[0].Frame.From.Kind, obslog::SourceKind::Typed);
    // The environment belongs to the whole process, so the setting is taken back before the next
    // test.
    qunsetenv("XDG_DATA_HOME");
}

void LogWindowTest::saveWithoutALogStillWritesTheReport()
{
    // A file where the data folder should be: no log can be made there, even by root.
    const QString blocker = dir_->filePath("blocker");
    // Opening for writing creates the empty file, and the temporary QFile closes it again at the
    // end of the statement.
    QFile(blocker).open(QIODevice::WriteOnly);
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    ui::Form1 main;
    QTest::mouseClick(main.findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(QFileInfo::exists(dir_->filePath("kavrin_telem.txt")));
    // News of the failure comes after the click has returned, so the test keeps the event loop
    // running until it arrives.
    QTRY_VERIFY(!main.LogNews().isEmpty());
    QVERIFY2(main.LogNews().startsWith("The frame could not be kept in the log: cannot make the log's folder"),
             qPrintable(main.LogNews()));
    QVERIFY(main.LogNews().contains("Not a directory"));
    // The failure is told in LogNews alone: no dialog may stand in the user's way once the report
    // is written.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    qunsetenv("XDG_DATA_HOME");
}

void LogWindowTest::keepAllKeepsTheChoosersFrames()
{
    qputenv("XDG_DATA_HOME", dir_->path().toUtf8());
    const auto file = std::filesystem::path(dir_->path().toStdString()) / "kavrin-telemetry" / "observations.sqlite3";
    {
        ui::Form1 main;
        std::vector<ui::ChooserEntry> entries;
        for (int n = 0; n < 3; ++n) {
            received::Frame frame;
            // The three frames are a minute apart, 06:40 to 06:42, which fixes their order in the
            // log.
            frame.Received = received::UtcTime{2026, 12, 22, 6, 40 + n, 0};
            frame.Line = static_cast<std::size_t>(n + 1);
            frame.Values[0] = {received::SlotState::Read, std::to_string(120 + n)};
            // The slot is marked unread although it has text, so that text must not reach the log.
            frame.Values[1] = {received::SlotState::Unread, "1?0"};
            entries.push_back({frame, dir_->filePath("pass.log"), QString()});
        }
        ui::FrameChooser *chooser = main.ChooseFrame(entries);
        auto *keepAll = chooser->findChild<QPushButton *>(QStringLiteral("KeepAll"));
        QVERIFY(keepAll);
        QCOMPARE(keepAll->text(), QStringLiteral("&Keep all"));
        keepAll->click();
    }
    auto log = obslog::ObservationLog::Open(file).Log;
    QVERIFY(log);
    QCOMPARE(log->Count(), 3);
    const obslog::Page page = log->Query({});
    QCOMPARE(page.Rows[0].Frame.Raw[0], u"122");
    QCOMPARE(page.Rows[0].Frame.Raw[1], u""); // a value not read is kept as none
    QCOMPARE(page.Rows[0].Frame.From, (obslog::Source{obslog::SourceKind::File, u"pass.log", 3}));
    // This is 2026-12-22 06:42:00 UTC in milliseconds, the time of the third frame.
    QCOMPARE(*page.Rows[0].Frame.ReceivedUtc, obslog::UtcMs{1'797'921'720'000});
    qunsetenv("XDG_DATA_HOME");
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The main function is written out so that the preparation comes after QApplication exists and
    // before any test makes a window.
    ui::PrepareApplication(app);
    LogWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "logwindow_test.moc"
