// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "csvimport.h"
#include "observation.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace obslog {

/// The schema version this program writes (PRAGMA user_version).
inline constexpr int SchemaVersion = 4;
/// Marks a log among SQLite files (PRAGMA application_id): "KvTl".
inline constexpr int ApplicationId = 0x4B76546C;

/// The log's file under a data folder: DATA/kavrin-telemetry/observations.sqlite3, where DATA is
/// xdgDataHome when it is an absolute path, else HOME/.local/share. None without either.
std::optional<std::filesystem::path> LogFilePath(const char *xdgDataHome, const char *home);
/// LogFilePath of this process's XDG_DATA_HOME and HOME.
std::optional<std::filesystem::path> DefaultLogFilePath();

/// How to open a log; tests name a VFS of their own.
struct OpenOptions {
    const char *Vfs = nullptr;
};

class ObservationLog;

/// The outcome of opening: a log, or the reason there is none. A damaged or foreign file is
/// moved aside (never deleted) and a new log started; MovedAside then names where it went.
struct OpenOutcome {
    std::unique_ptr<ObservationLog> Log;
    Error Problem;
    std::optional<std::filesystem::path> MovedAside;
    /// Why the file was moved aside, in plain words.
    std::string MovedAsideReason;
};

/// What became of a frame handed to the log.
enum class AppendStatus { Kept, AlreadyKept, Failed };

struct AppendOutcome {
    AppendStatus Status = AppendStatus::Failed;
    /// The new row's id when Kept.
    std::int64_t Id = 0;
    Error Problem;
};

/// Counts of a batch that went in as one transaction: all of it, or none when Problem is set.
struct BatchOutcome {
    std::size_t Kept = 0;
    std::size_t AlreadyKept = 0;
    Error Problem;
};

struct ImportOutcome {
    std::size_t Kept = 0;
    std::size_t AlreadyKept = 0;
    std::vector<RejectedLine> Rejected;
    /// A failure that imported nothing (the whole import is one transaction).
    Error Problem;
};

/// The log of kept frames in one SQLite file, in WAL mode with synchronous=FULL, so a frame
/// reported kept survives a crash of the program and a power cut. Not for use from two
/// threads at once; two processes may share the file.
class ObservationLog {
public:
    /// Opens or creates the log at file, creating its folder, migrating an older schema.
    static OpenOutcome Open(const std::filesystem::path &file, const OpenOptions &options = {});

    ~ObservationLog();
    ObservationLog(const ObservationLog &) = delete;
    ObservationLog &operator=(const ObservationLog &) = delete;

    const std::filesystem::path &File() const { return File_; }

    /// Keeps one frame durably; the same frame kept before is reported AlreadyKept.
    AppendOutcome Append(const Observation &frame);
    /// Keeps many frames in one transaction.
    BatchOutcome AppendAll(std::span<const Observation> frames);

    /// Frames kept one at a time as they come, in one transaction: all of them once Commit
    /// succeeds, none if it fails or is never called.
    class Batch {
    public:
        explicit Batch(ObservationLog &log);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        /// Adds a frame; after a failure the batch takes no more and Commit reports it.
        void Append(const Observation &frame);
        BatchOutcome Commit();

    private:
        ObservationLog &Log_;
        BatchOutcome Outcome_;
        bool Open_ = false;
    };

    /// Whether the sort index of the channel is there; without it a sort by the channel reads
    /// every row.
    bool ChannelIndexed(std::size_t channel);
    /// Builds the channel's sort index when it is missing (once per channel and file, as its
    /// first sort asks for it: every index slows each append). progress is called now and then;
    /// false from it stops the work, which is then Cancelled and leaves the file as it was.
    Error IndexChannel(std::size_t channel, const std::function<bool()> &progress = {});

    /// One page of the table; never reads more rows than it returns.
    Page Query(const PageRequest &request, Error *problem = nullptr);
    /// Frames that the filter covers.
    std::int64_t Count(const Filter &where = {}, Error *problem = nullptr);
    /// The frame with this id, if there is one.
    std::optional<KeptObservation> Find(std::int64_t id, Error *problem = nullptr);

    /// Removes the rows with these ids and returns them as they were, for Restore.
    std::vector<KeptObservation> Delete(std::span<const std::int64_t> ids, Error *problem = nullptr);
    /// Puts deleted rows back under their ids (undo of Delete); a frame kept again meanwhile
    /// stays as it is.
    BatchOutcome Restore(std::span<const KeptObservation> rows);
    /// Removes every frame.
    Error Clear();

    /// One channel's decoded values over time, for a plot.
    Series ChannelSeries(std::size_t channel, const Filter &where = {}, Error *problem = nullptr);

    /// Writes the frames as CSV (RFC 4180, UTF-8, CRLF), oldest first, in pieces to sink;
    /// stops when sink returns false.
    Error ExportCsv(const Filter &where, const std::function<bool(std::string_view)> &sink);
    /// Keeps the frames of a CSV written by ExportCsv or by kavrin-decode --csv; rows from the
    /// latter are marked as lines of fileName, kept at keptUtc.
    ImportOutcome ImportCsv(std::istream &csv, std::u16string_view fileName, UtcMs keptUtc);

    /// SQLite's full check of the file (slow on a large log): none when it is sound.
    Error Check();

    /// The connection, for benchmarks and tests.
    sqlite3 *Handle() const { return Db_; }

private:
    ObservationLog(sqlite3 *db, std::filesystem::path file, const char *vfs);
    /// Whether the order of ids is the order of time (the table's order, nearly always);
    /// an SQLite result code.
    int InIdOrder(bool &increasing);

    sqlite3 *Db_;
    std::filesystem::path File_;
    /// The VFS the log was opened with, for the connections that read a long series.
    std::string Vfs_;
    sqlite3_stmt *Insert_ = nullptr;
    /// The texts bound to Insert_ as UTF-8 until it has run.
    std::array<std::string, 3 + telemetry::ChannelCount> Bound_;
};

/// The name of a channel's sort index: observations_value_us, ...
std::string ChannelIndexName(std::size_t channel);
/// The SQL of a channel's sort key over its column, which the channel's index holds
/// (ChannelSortKeySql).
std::string ChannelKeySql(std::size_t channel);

/// The current time, for KeptUtc.
UtcMs NowUtc();

} // namespace obslog
