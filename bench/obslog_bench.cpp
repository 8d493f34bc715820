// SPDX-License-Identifier: GPL-3.0-or-later
// The log at a million frames, each figure beside the floor it is measured against.
#include "obslog/log.h"
#include "telemetry/downsample.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int LogSize = 1'000'000;
constexpr obslog::UtcMs Start = 1'700'000'000'000;

std::u16string U(const std::string &text) { return {text.begin(), text.end()}; }

/// A frame as a pass brings them: every channel near the middle of its range, now and then out.
obslog::Observation Generated(int n, std::mt19937 &random)
{
    obslog::Observation frame;
    frame.ReceivedUtc = Start + static_cast<obslog::UtcMs>(n) * 10'000;
    frame.KeptUtc = *frame.ReceivedUtc + 300;
    frame.DateText = U("22.12.2026");
    frame.TimeText = U("10:40:00");
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const auto &channel = telemetry::ChannelTable[i];
        const double middle = (channel.RawMin + channel.RawMax) / 2;
        const int raw = static_cast<int>(middle) + static_cast<int>(random() % 80) - 40;
        frame.Raw[i] = U(std::to_string(raw));
    }
    frame.From = {obslog::SourceKind::Live, {}, 0};
    return frame;
}

/// The folder of the benchmark's logs, removed at exit.
const std::filesystem::path &Folder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavrin-obslog-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

/// The million-frame log, made once.
const std::filesystem::path &BigLog()
{
    static const std::filesystem::path file = [] {
        // KAVRIN_OBSLOG_BENCH_LOG keeps the log between runs (it is made when missing).
        const char *kept = std::getenv("KAVRIN_OBSLOG_BENCH_LOG");
        const auto path = kept && *kept ? std::filesystem::path(kept) : Folder() / "million.sqlite3";
        auto log = obslog::ObservationLog::Open(path).Log;
        if (log->Count() >= LogSize)
            return path;
        std::mt19937 random(30);
        std::vector<obslog::Observation> batch;
        for (int n = 0; n < LogSize; n += 100'000) {
            batch.clear();
            for (int k = n; k < n + 100'000; ++k)
                batch.push_back(Generated(k, random));
            if (log->AppendAll(batch).Problem)
                std::abort();
        }
        sqlite3_exec(log->Handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        return path;
    }();
    return file;
}

/// The number of the first frame after every one the log holds, so that a kept log takes new ones.
int NextFrame(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT max(received_utc) FROM observations", -1, &statement, nullptr);
    sqlite3_step(statement);
    const obslog::UtcMs last = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return static_cast<int>((last - Start) / 10'000) + 1;
}

/// Leaves the log with the channel indexes of the first `indexed` channels alone: those of a
/// listener who sorted by them once.
void KeepChannelIndexes(obslog::ObservationLog &log, std::size_t indexed)
{
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (i < indexed)
            log.IndexChannel(i);
        else
            sqlite3_exec(log.Handle(), ("DROP INDEX IF EXISTS " + obslog::ChannelIndexName(i)).c_str(), nullptr, nullptr, nullptr);
    }
}

void AppendOneFrameDurably(benchmark::State &state)
{
    auto log = obslog::ObservationLog::Open(BigLog()).Log;
    KeepChannelIndexes(*log, static_cast<std::size_t>(state.range(0)));
    std::mt19937 random(31);
    int n = NextFrame(log->Handle());
    for (auto _ : state) {
        state.PauseTiming();
        const obslog::Observation frame = Generated(n++, random);
        state.ResumeTiming();
        if (log->Append(frame).Status != obslog::AppendStatus::Kept) {
            state.SkipWithError("not kept");
            break;
        }
    }
}
BENCHMARK(AppendOneFrameDurably)->ArgName("indexed_channels")->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond);

/// Binds a frame's columns in table order and inserts it, as an application would by hand.
bool InsertBare(sqlite3_stmt *statement, const obslog::Observation &frame)
{
    const auto text = [statement](int index, const std::u16string &value) {
        sqlite3_bind_text16(statement, index, value.data(), static_cast<int>(value.size() * 2), SQLITE_TRANSIENT);
    };
    sqlite3_bind_int64(statement, 1, *frame.ReceivedUtc);
    sqlite3_bind_int64(statement, 2, frame.KeptUtc);
    text(3, frame.DateText);
    text(4, frame.TimeText);
    for (std::size_t i = 0; i < 16; ++i)
        text(5 + static_cast<int>(i), frame.Raw[i]);
    sqlite3_bind_int(statement, 21, 4);
    sqlite3_bind_text(statement, 22, "", 0, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 23, 0);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
}

/// Times one bare insert of a new frame per iteration, from frame `first` on.
void InsertEach(benchmark::State &state, sqlite3_stmt *statement, int first)
{
    std::mt19937 random(32);
    for (auto _ : state) {
        state.PauseTiming();
        const obslog::Observation frame = Generated(first++, random);
        state.ResumeTiming();
        if (!InsertBare(statement, frame)) {
            state.SkipWithError("not inserted");
            break;
        }
    }
}

// Floor: the same row into a bare table with the same settings (WAL, synchronous=FULL), no index.
void FloorBareSqliteInsert(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open((Folder() / "bare.sqlite3").c_str(), &db);
    std::string create = "CREATE TABLE IF NOT EXISTS frames(id INTEGER PRIMARY KEY, received_utc INTEGER, kept_utc INTEGER, "
                         "date_text TEXT, time_text TEXT";
    std::string insert = "INSERT INTO frames VALUES (NULL, ?, ?, ?, ?";
    for (int i = 0; i < 16; ++i) {
        create += ", raw" + std::to_string(i) + " TEXT";
        insert += ", ?";
    }
    create += ", source_kind INTEGER, source_name TEXT, source_position INTEGER)";
    insert += ", ?, ?, ?)";
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr);
    InsertEach(state, statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}
BENCHMARK(FloorBareSqliteInsert)->Iterations(300)->Unit(benchmark::kMillisecond);

// Floor with the log's own table and indexes: a bare insert through the same connection, so
// that what the log adds to SQLite's work shows apart from what its indexes cost.
void FloorBareInsertIntoTheLogsTable(benchmark::State &state)
{
    auto log = obslog::ObservationLog::Open(BigLog()).Log;
    std::string insert = "INSERT INTO observations(received_utc, kept_utc, date_text, time_text";
    for (const auto &channel : telemetry::ChannelTable) {
        insert += ", raw_";
        for (const char16_t c : channel.Mnemonic)
            insert += static_cast<char>(c - u'A' + u'a');
    }
    insert += ", source_kind, source_name, source_position) VALUES (?, ?, ?, ?";
    for (int i = 0; i < 16; ++i)
        insert += ", ?";
    insert += ", ?, ?, ?)";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(log->Handle(), insert.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(log->Handle()));
    InsertEach(state, statement, NextFrame(log->Handle()));
    sqlite3_finalize(statement);
}
BENCHMARK(FloorBareInsertIntoTheLogsTable)->Iterations(300)->Unit(benchmark::kMillisecond);

/// The first screen of the table: open the log, count it, read the newest rows.
void OpenAndShowFirstScreen(benchmark::State &state)
{
    BigLog();
    const obslog::Sort order{state.range(0) < 0 ? obslog::Sort::Column::Moment : obslog::Sort::Column::Channel,
                             static_cast<std::size_t>(std::max<std::int64_t>(state.range(0), 0)), true};
    // A sort by a channel after the first, which made its index.
    if (order.By == obslog::Sort::Column::Channel)
        obslog::ObservationLog::Open(BigLog()).Log->IndexChannel(order.Channel);
    for (auto _ : state) {
        auto log = obslog::ObservationLog::Open(BigLog()).Log;
        benchmark::DoNotOptimize(log->Count());
        const obslog::Page page = log->Query({{}, order, 40, 0, std::nullopt});
        if (page.Rows.size() != 40)
            state.SkipWithError("short page");
    }
}
BENCHMARK(OpenAndShowFirstScreen)->Arg(-1)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond);

/// The first sort by a channel makes its index: the wait, once per channel and log.
void FirstSortIndexesTheChannel(benchmark::State &state)
{
    auto log = obslog::ObservationLog::Open(BigLog()).Log;
    const std::string drop = "DROP INDEX IF EXISTS " + obslog::ChannelIndexName(6);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(log->Handle(), drop.c_str(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
        if (log->IndexChannel(6))
            state.SkipWithError("no index");
    }
    sqlite3_exec(log->Handle(), drop.c_str(), nullptr, nullptr, nullptr);
}
BENCHMARK(FirstSortIndexesTheChannel)->Iterations(3)->Unit(benchmark::kMillisecond);

// What the channel index saves: the same first page by a sort of every row.
void FloorSortWithoutIndex(benchmark::State &state)
{
    auto log = obslog::ObservationLog::Open(BigLog()).Log;
    sqlite3_stmt *statement = nullptr;
    // "+ 0" hides the expression from the index, so SQLite sorts.
    const std::string sql = "SELECT * FROM observations ORDER BY " + obslog::ChannelKeySql(0) + " + 0 DESC, id DESC LIMIT 40";
    sqlite3_prepare_v2(log->Handle(), sql.c_str(), -1, &statement, nullptr);
    for (auto _ : state) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
}
BENCHMARK(FloorSortWithoutIndex)->Unit(benchmark::kMillisecond);

/// A page deep in the table, by keyset and by offset.
void DeepPage(benchmark::State &state)
{
    auto log = obslog::ObservationLog::Open(BigLog()).Log;
    const obslog::Sort order{obslog::Sort::Column::Channel, 0, true};
    // The cursor of the row 900,000 deep, found once.
    obslog::PageRequest request{{}, order, 1, 900'000, std::nullopt};
    const obslog::Page at = log->Query(request);
    for (auto _ : state) {
        obslog::PageRequest next{{}, order, 40, 900'001, std::nullopt};
        if (state.range(0) == 1)
            next.After = at.Last;
        benchmark::DoNotOptimize(log->Query(next));
    }
}
BENCHMARK(DeepPage)->ArgName("keyset")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// A plot of one channel over every frame: the series and its downsampling to 2,000 points.
void PlotOneChannel(benchmark::State &state)
{
    auto log = obslog::ObservationLog::Open(BigLog()).Log;
    for (auto _ : state) {
        const obslog::Series series = log->ChannelSeries(0);
        if (series.Points.size() < LogSize)
            state.SkipWithError("short series");
        benchmark::DoNotOptimize(telemetry::DownsampleLttb(series.Points, 2000));
    }
}
BENCHMARK(PlotOneChannel)->Unit(benchmark::kMillisecond);

std::string &ExportedBytes()
{
    static std::string bytes;
    return bytes;
}

void ExportCsv(benchmark::State &state)
{
    auto log = obslog::ObservationLog::Open(BigLog()).Log;
    const auto target = Folder() / "export.csv";
    for (auto _ : state) {
        std::FILE *out = std::fopen(target.c_str(), "wb");
        std::size_t bytes = 0;
        log->ExportCsv({}, [out, &bytes](std::string_view piece) {
            bytes += piece.size();
            return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
        });
        std::fclose(out);
        state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    }
    std::ifstream in(target, std::ios::binary);
    ExportedBytes().assign(std::istreambuf_iterator<char>(in), {});
}
BENCHMARK(ExportCsv)->Unit(benchmark::kMillisecond);

// Floor: the same bytes written with fwrite in the same pieces.
void FloorFwriteSameBytes(benchmark::State &state)
{
    const std::string &bytes = ExportedBytes();
    const auto target = Folder() / "floor.csv";
    for (auto _ : state) {
        std::FILE *out = std::fopen(target.c_str(), "wb");
        for (std::size_t at = 0; at < bytes.size(); at += 1 << 16)
            std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(1 << 16, bytes.size() - at), out);
        std::fclose(out);
    }
}
BENCHMARK(FloorFwriteSameBytes)->Unit(benchmark::kMillisecond);

/// A size in kilobytes from /proc/self/status: "VmHWM:" (the peak) or "VmRSS:" (now).
long StatusKilobytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stol(line.substr(field.size()));
    return 0;
}

/// Works the million-frame log in this process (first screen, a plot, an export) and prints
/// the peak memory over that with an empty log open, in kilobytes.
int MemoryProbe(const char *big, const char *empty)
{
    auto emptyLog = obslog::ObservationLog::Open(empty).Log;
    emptyLog->Query({});
    const long before = StatusKilobytes("VmRSS:");
    // The kernel's high-water mark starts again at the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    {
        auto log = obslog::ObservationLog::Open(big).Log;
        log->Count();
        log->Query({{}, {}, 40, 0, std::nullopt});
        log->Query({{}, {obslog::Sort::Column::Channel, 3, true}, 40, 0, std::nullopt});
        const obslog::Series series = log->ChannelSeries(0);
        benchmark::DoNotOptimize(telemetry::DownsampleLttb(series.Points, 2000));
        log->ExportCsv({}, [](std::string_view) { return true; });
    }
    std::printf("%ld\n", StatusKilobytes("VmHWM:") - before);
    return 0;
}

/// The probe in a fresh process, so that nothing this one holds counts.
void MemoryOverAnEmptyLog(benchmark::State &state)
{
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --memory-probe '" + BigLog().string() + "' '" +
                                (Folder() / "empty.sqlite3").string() + "'";
    for (auto _ : state) {
        FILE *probe = popen(command.c_str(), "r");
        long extra = -1;
        if (!probe || std::fscanf(probe, "%ld", &extra) != 1)
            state.SkipWithError("no answer from the probe");
        if (probe)
            pclose(probe);
        state.counters["extra_MB"] = static_cast<double>(extra) / 1024.0;
    }
}
BENCHMARK(MemoryOverAnEmptyLog)->Iterations(1)->Unit(benchmark::kMillisecond);

/// Prints each figure over its floor once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                Times_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ratio = [this](const char *what, const std::string &measured, const std::string &floor, double most) {
            if (Times_.contains(measured) && Times_.contains(floor))
                std::printf("%-52s %6.2fx (at most %.0fx)\n", what, Times_[measured] / Times_[floor], most);
        };
        ratio("append one frame durably / bare SQLite insert", "AppendOneFrameDurably/indexed_channels:0",
              "FloorBareSqliteInsert", 2);
        ratio("the same, with one channel's sort index", "AppendOneFrameDurably/indexed_channels:1",
              "FloorBareSqliteInsert", 2);
        ratio("append one frame durably / bare insert, log's indexes", "AppendOneFrameDurably/indexed_channels:0",
              "FloorBareInsertIntoTheLogsTable", 2);
        ratio("export CSV / fwrite of the same bytes", "ExportCsv", "FloorFwriteSameBytes", 2);
    }

private:
    std::map<std::string, double> Times_;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--memory-probe")
        return MemoryProbe(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
