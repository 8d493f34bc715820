// SPDX-License-Identifier: GPL-3.0-or-later
#include "log.h"

#include "csvimport.h"
#include "csvstream.h"
#include "frame/csv.h"
#include "sortkey.h"
#include "sqlfunctions.h"
#include "texts.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <limits>
#include <numeric>
#include <tuple>
#include <system_error>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <utility>

namespace obslog {

namespace {

using telemetry::ChannelCount;
using telemetry::ChannelTable;

std::string Lower(std::u16string_view mnemonic)
{
    std::string name;
    for (const char16_t c : mnemonic)
        name += static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
    return name;
}

/// The raw text column of a channel: raw_us, raw_ibs, ...
std::string RawColumn(std::size_t channel) { return "raw_" + Lower(ChannelTable[channel].Mnemonic); }

} // namespace

std::string ChannelIndexName(std::size_t channel) { return "observations_value_" + Lower(ChannelTable[channel].Mnemonic); }

std::string ChannelKeySql(std::size_t channel) { return ChannelSortKeySql(RawColumn(channel)); }

namespace {

constexpr const char *MomentExpression = "coalesce(received_utc, kept_utc)";

std::string RawColumnList()
{
    std::string list;
    for (std::size_t i = 0; i < ChannelCount; ++i)
        list += ", " + RawColumn(i);
    return list;
}

/// Every column of a row, in the order RowFrom reads them.
std::string RowColumns()
{
    return "id, received_utc, kept_utc, date_text, time_text" + RawColumnList() + ", source_kind, source_name, source_position";
}

constexpr int SourceKindColumn = 5 + static_cast<int>(ChannelCount);

std::string CreateTableSql()
{
    std::string sql = "CREATE TABLE observations (id INTEGER PRIMARY KEY, received_utc INTEGER, kept_utc INTEGER NOT NULL, "
                      "date_text TEXT NOT NULL, time_text TEXT NOT NULL";
    for (std::size_t i = 0; i < ChannelCount; ++i)
        sql += ", " + RawColumn(i) + " TEXT NOT NULL";
    sql += ", source_kind INTEGER NOT NULL, source_name TEXT NOT NULL, source_position INTEGER NOT NULL)";
    return sql;
}

static_assert(std::all_of(ChannelTable.begin(), ChannelTable.end(), [](const auto &row) { return !row.Scale || *row.Scale > 0; }),
              "a channel index orders raw numbers as their decoded values");

/// The indexes of the second schema on: the same frame once, and the order of time.
std::string CreateFrameIndexesSql()
{
    return "CREATE UNIQUE INDEX observations_same_frame ON observations(" + SameFrameKeySql(RawColumnList()) + ");" +
           "CREATE INDEX observations_moment ON observations(" + std::string(MomentExpression) + ");";
}

/// Every channel index goes in the fourth schema: the second schema's were on a function of
/// the program's own, which a plain sqlite3 shell lacks, and the third's were kept up on every
/// append whether or not the channel was ever sorted by. Each is made again on its first sort.
std::string DropValueIndexesSql()
{
    std::string sql;
    for (std::size_t i = 0; i < ChannelCount; ++i)
        sql += "DROP INDEX IF EXISTS " + ChannelIndexName(i) + ";";
    return sql;
}

/// A prepared statement, finalised when it goes.
class Statement {
public:
    Statement(sqlite3 *db, const std::string &sql) { Rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &S_, nullptr); }
    ~Statement() { sqlite3_finalize(S_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return Rc_ == SQLITE_OK; }
    int Rc() const { return Rc_; }
    sqlite3_stmt *operator*() const { return S_; }

private:
    sqlite3_stmt *S_ = nullptr;
    int Rc_ = SQLITE_OK;
};

/// A failure in plain words, classed by what the caller can do about it.
Error Failure(sqlite3 *db, int rc, std::string_view doing)
{
    const int primary = rc & 0xFF;
    const int system = db ? sqlite3_system_errno(db) : 0;
    Error error;
    std::string reason;
    if (primary == SQLITE_FULL || system == ENOSPC || system == EDQUOT) {
        error.Kind = ErrorKind::DiskFull;
        reason = "the disk is full";
    } else if (primary == SQLITE_READONLY || system == EROFS || system == EACCES || system == EPERM) {
        error.Kind = ErrorKind::ReadOnly;
        reason = "the folder or file may not be written";
    } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        error.Kind = ErrorKind::Damaged;
        reason = "the file is damaged";
    } else {
        error.Kind = ErrorKind::Io;
        reason = "it failed";
    }
    error.Message = std::string(doing) + ": " + reason + " (" + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (system != 0)
        error.Message += ": " + std::string(std::strerror(system));
    error.Message += ")";
    return error;
}

Error FolderFailure(const std::filesystem::path &folder, const std::error_code &code)
{
    Error error;
    const int value = code.value();
    error.Kind = value == ENOSPC || value == EDQUOT                  ? ErrorKind::DiskFull
                 : value == EACCES || value == EROFS || value == EPERM ? ErrorKind::ReadOnly
                                                                       : ErrorKind::Io;
    error.Message = "cannot make the log's folder " + folder.string() +
                    (error.Kind == ErrorKind::ReadOnly ? ": the folder above it may not be written (" : " (") + code.message() + ")";
    return error;
}

int Execute(sqlite3 *db, const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

/// A one-integer query's answer, or the SQLite result code of its failure.
int QueryInteger(sqlite3 *db, const char *sql, std::int64_t &value)
{
    Statement statement(db, sql);
    if (!statement)
        return statement.Rc();
    const int rc = sqlite3_step(*statement);
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    value = sqlite3_column_int64(*statement, 0);
    return SQLITE_OK;
}

/// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3 *db) : Db_(db) { Rc_ = Execute(db, "BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        if (Rc_ == SQLITE_OK && !Done_)
            Execute(Db_, "ROLLBACK");
    }
    int Rc() const { return Rc_; }
    int Commit()
    {
        const int rc = Execute(Db_, "COMMIT");
        Done_ = rc == SQLITE_OK;
        return rc;
    }

private:
    sqlite3 *Db_;
    int Rc_;
    bool Done_ = false;
};

std::u16string Text16(sqlite3_stmt *statement, int column)
{
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, column));
    if (!text)
        return {};
    return std::u16string(text, static_cast<std::size_t>(sqlite3_column_bytes16(statement, column)) / 2);
}

std::string_view Text8(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    if (!text)
        return {};
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

KeptObservation RowFrom(sqlite3_stmt *statement)
{
    KeptObservation row;
    row.Id = sqlite3_column_int64(statement, 0);
    if (sqlite3_column_type(statement, 1) != SQLITE_NULL)
        row.Frame.ReceivedUtc = sqlite3_column_int64(statement, 1);
    row.Frame.KeptUtc = sqlite3_column_int64(statement, 2);
    row.Frame.DateText = Text16(statement, 3);
    row.Frame.TimeText = Text16(statement, 4);
    for (std::size_t i = 0; i < ChannelCount; ++i)
        row.Frame.Raw[i] = Text16(statement, 5 + static_cast<int>(i));
    row.Frame.From.Kind = static_cast<SourceKind>(sqlite3_column_int(statement, SourceKindColumn));
    row.Frame.From.Name = Text16(statement, SourceKindColumn + 1);
    row.Frame.From.Position = sqlite3_column_int64(statement, SourceKindColumn + 2);
    return row;
}

void BindText16(sqlite3_stmt *statement, int index, std::u16string_view text)
{
    sqlite3_bind_text16(statement, index, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

/// Binds text as UTF-8, the file's encoding, from a buffer that must outlive the statement's
/// step: SQLite then neither converts nor copies it.
void BindUtf8(sqlite3_stmt *statement, int index, std::u16string_view text, std::string &buffer)
{
    buffer.resize(text.size());
    char16_t all = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        all |= text[i];
        buffer[i] = static_cast<char>(text[i]);
    }
    if (all >= 0x80)
        buffer = ToUtf8(text);
    sqlite3_bind_text(statement, index, buffer.data(), static_cast<int>(buffer.size()), SQLITE_STATIC);
}

/// Binds a frame to an insert whose first parameter is the id (NULL for a new row), its texts
/// from the buffers, which must outlive the step.
void BindFrame(sqlite3_stmt *statement, const Observation &frame, std::span<std::string> buffers)
{
    if (frame.ReceivedUtc)
        sqlite3_bind_int64(statement, 2, *frame.ReceivedUtc);
    else
        sqlite3_bind_null(statement, 2);
    sqlite3_bind_int64(statement, 3, frame.KeptUtc);
    BindUtf8(statement, 4, frame.DateText, buffers[0]);
    BindUtf8(statement, 5, frame.TimeText, buffers[1]);
    for (std::size_t i = 0; i < ChannelCount; ++i)
        BindUtf8(statement, 6 + static_cast<int>(i), frame.Raw[i], buffers[3 + i]);
    sqlite3_bind_int(statement, SourceKindColumn + 1, static_cast<int>(frame.From.Kind));
    BindUtf8(statement, SourceKindColumn + 2, frame.From.Name, buffers[2]);
    sqlite3_bind_int64(statement, SourceKindColumn + 3, frame.From.Position);
}

std::string InsertSql()
{
    std::string sql = "INSERT INTO observations(" + RowColumns() + ") VALUES (?";
    for (std::size_t i = 1; i < 8 + ChannelCount; ++i)
        sql += ", ?";
    return sql + ") ON CONFLICT DO NOTHING";
}

/// A filter as SQL conditions with their values, bound from a given parameter on.
struct Condition {
    std::string Sql = "1";
    std::vector<std::int64_t> Integers;
    std::optional<std::u16string> Name;
};

/// The filter's values are numbered from `first` on, as ?N.
Condition ConditionOf(const Filter &where, int first = 1)
{
    Condition condition;
    int next = first;
    const auto parameter = [&next] { return "?" + std::to_string(next++); };
    if (where.From) {
        condition.Sql += std::string(" AND ") + MomentExpression + " >= " + parameter();
        condition.Integers.push_back(*where.From);
    }
    if (where.To) {
        condition.Sql += std::string(" AND ") + MomentExpression + " <= " + parameter();
        condition.Integers.push_back(*where.To);
    }
    if (where.Kind) {
        condition.Sql += " AND source_kind = " + parameter();
        condition.Integers.push_back(static_cast<int>(*where.Kind));
    }
    if (where.SourceName) {
        condition.Sql += " AND source_name = " + parameter();
        condition.Name = where.SourceName;
    }
    return condition;
}

/// Binds the condition's values from parameter `first` (as numbered); returns the next free one.
int Bind(sqlite3_stmt *statement, const Condition &condition, int first)
{
    for (const std::int64_t value : condition.Integers)
        sqlite3_bind_int64(statement, first++, value);
    if (condition.Name)
        BindText16(statement, first++, *condition.Name);
    return first;
}

/// A UTF-8 raw text as the core reads it.
double ParseUtf8(std::string_view text, std::u16string &scratch)
{
    // Plain ASCII digits, nearly every raw text, read as the core reads them: as their integer.
    if (!text.empty() && text.size() <= 15) {
        std::int64_t whole = 0;
        bool digits = true;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
            whole = whole * 10 + (c - '0');
        }
        if (digits)
            return static_cast<double>(whole);
    }
    bool ascii = true;
    scratch.clear();
    for (const char c : text) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        scratch += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    if (!ascii)
        scratch = ToUtf16(text);
    return telemetry::ParseRawValue(scratch);
}

/// The lowest and highest id (1 and 0 in an empty log), each read off the end of the table.
int IdRange(sqlite3 *db, std::int64_t &first, std::int64_t &last)
{
    // Plain min() and max(), which SQLite reads off the end of the table (not so in an expression).
    int rc = QueryInteger(db, "SELECT min(id) FROM observations", first);
    if (rc == SQLITE_OK)
        rc = QueryInteger(db, "SELECT max(id) FROM observations", last);
    if (rc == SQLITE_OK && last == 0)
        first = 1;
    return rc;
}

/// A read-only connection for one thread's part of a long read: a small page cache, since
/// such a read passes over each page once.
int OpenReader(const std::filesystem::path &file, const std::string &vfs, sqlite3 *&db)
{
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfs.empty() ? nullptr : vfs.c_str());
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        rc = Execute(db, "PRAGMA cache_size=-512");
    }
    return rc;
}

/// Tries rename without replacing anything that is there.
bool RenameNoReplace(const std::filesystem::path &from, const std::filesystem::path &to, int &error)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    return false;
}

/// Moves the file and its -wal and -shm companions to a free name beside it.
std::optional<std::filesystem::path> MoveAside(const std::filesystem::path &file, std::string &why)
{
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string stamp = FormatUtc(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path target = file;
        std::string name = file.stem().string() + ".damaged-" + stamp;
        if (attempt > 1)
            name += "-" + std::to_string(attempt);
        target.replace_filename(name + file.extension().string());
        std::error_code ignored;
        const auto wal = target.string() + "-wal";
        const auto shm = target.string() + "-shm";
        if (std::filesystem::exists(target, ignored) || std::filesystem::exists(wal, ignored) ||
            std::filesystem::exists(shm, ignored))
            continue;
        int error = 0;
        if (!RenameNoReplace(file, target, error)) {
            if (error == EEXIST)
                continue;
            why = std::strerror(error);
            return std::nullopt;
        }
        // The companions follow, or SQLite would pair the new log with the old one's journal.
        for (const char *suffix : {"-wal", "-shm"}) {
            const std::filesystem::path companion = file.string() + suffix;
            if (std::filesystem::exists(companion, ignored) && !RenameNoReplace(companion, target.string() + suffix, error)) {
                why = std::string("moved the file but not its ") + suffix + " file: " + std::strerror(error);
                return std::nullopt;
            }
        }
        return target;
    }
    why = "no free name beside it";
    return std::nullopt;
}

/// A connection that answered, or why not; Damaged when the file is no log of ours.
struct Attempt {
    sqlite3 *Db = nullptr;
    Error Problem;
    std::string DamageReason;
};

/// Looks at an existing file before it is opened for writing, which would check its -wal file
/// into it and remove it, when that file may not be ours. Read-only, without a checkpoint on
/// close, SQLite reads what the -wal file holds (a log's latest frames may be there alone)
/// and leaves it as it is; only the -shm index beside it may be rebuilt. True when the file
/// is no log (with the reason), else false.
bool NotALog(const std::filesystem::path &file, const OpenOptions &options, std::string &reason, Error &newer)
{
    std::error_code code;
    const auto size = std::filesystem::file_size(file, code);
    if (code || size == 0)
        return false;
    {
        std::FILE *in = std::fopen(file.c_str(), "rb");
        if (!in)
            return false; // the open that follows says why
        char header[16] = {};
        const std::size_t read = std::fread(header, 1, sizeof header, in);
        std::fclose(in);
        if (read < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) {
            reason = "it is not an SQLite database";
            return true;
        }
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, options.Vfs);
    if (rc == SQLITE_OK)
        rc = sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;
    if (rc == SQLITE_OK && (rc = QueryInteger(db, "PRAGMA application_id", applicationId)) == SQLITE_OK &&
        (rc = QueryInteger(db, "PRAGMA user_version", version)) == SQLITE_OK)
        rc = QueryInteger(db, "SELECT count(*) FROM sqlite_schema", objects);
    const int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
        reason = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        return true;
    }
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK)
        return false; // not for want of a sound file: the open that follows says why
    if (applicationId != ApplicationId && (applicationId != 0 || objects != 0)) {
        reason = "it is another program's database, not a log of observations";
        return true;
    }
    if (applicationId == ApplicationId && version > SchemaVersion)
        newer = {ErrorKind::NewerVersion, "cannot open the log " + file.string() +
                                              ": it was written by a newer version of this program (schema " +
                                              std::to_string(version) + "); it is left as it is"};
    return false;
}

/// Gives up on an attempt's connection, keeping what it says went wrong.
void Close(Attempt &attempt)
{
    sqlite3_close_v2(attempt.Db);
    attempt.Db = nullptr;
}

/// Gives up on an attempt after SQLite's code; always false, for `return Fail(...)`.
bool Fail(Attempt &attempt, int code, const std::string &what)
{
    attempt.Problem = Failure(attempt.Db, code, what);
    if (attempt.Problem.Kind == ErrorKind::Damaged)
        attempt.DamageReason = sqlite3_errmsg(attempt.Db);
    Close(attempt);
    return false;
}

/// Opens the file for writing with the log's own SQL functions; false with the problem if not.
bool Connect(const std::filesystem::path &file, const OpenOptions &options, const std::string &doing, Attempt &attempt)
{
    // One thread at a time uses a log, so SQLite's own lock around every call is left out.
    int rc = sqlite3_open_v2(file.c_str(), &attempt.Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             options.Vfs);
    if ((rc & 0xFF) == SQLITE_CANTOPEN && access(file.parent_path().empty() ? "." : file.parent_path().c_str(), W_OK) != 0 &&
        (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // SQLite's last try opens read-only, so its error number says only that the file is missing.
        const int error = errno;
        Close(attempt);
        attempt.Problem = {ErrorKind::ReadOnly, doing + ": the folder " + file.parent_path().string() +
                                                    " may not be written (" + std::strerror(error) + ")"};
        return false;
    }
    if (rc != SQLITE_OK)
        return Fail(attempt, rc, doing);
    sqlite3_extended_result_codes(attempt.Db, 1);
    sqlite3_busy_timeout(attempt.Db, 5000);
    if ((rc = RegisterSqlFunctions(attempt.Db)) != SQLITE_OK)
        return Fail(attempt, rc, doing);
    return true;
}

/// Whether the open file is empty or a log this version can write; false with the problem if not.
bool CheckOwner(const std::string &doing, Attempt &attempt)
{
    int rc = SQLITE_OK;
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;
    if ((rc = QueryInteger(attempt.Db, "PRAGMA application_id", applicationId)) != SQLITE_OK ||
        (rc = QueryInteger(attempt.Db, "PRAGMA user_version", version)) != SQLITE_OK ||
        (rc = QueryInteger(attempt.Db, "SELECT count(*) FROM sqlite_schema", objects)) != SQLITE_OK)
        return Fail(attempt, rc, doing);
    const bool empty = applicationId == 0 && version == 0 && objects == 0;
    if (!empty && applicationId != ApplicationId) {
        attempt.Problem = {ErrorKind::Damaged, doing + ": it is not a log of observations"};
        attempt.DamageReason = "it is another program's database, not a log of observations";
        Close(attempt);
        return false;
    }
    if (version > SchemaVersion) {
        Close(attempt);
        attempt.Problem = {ErrorKind::NewerVersion, doing + ": it was written by a newer version of this program (schema " +
                                                        std::to_string(version) + "); it is left as it is"};
        return false;
    }
    return true;
}

/// The write-ahead log, synced in full, and the page cache; false with the problem if not.
bool SetJournal(const std::string &doing, Attempt &attempt)
{
    // Only FULL syncs the write-ahead log on every commit, so that a frame reported kept
    // survives a power cut, not only a crash of the program.
    {
        Statement mode(attempt.Db, "PRAGMA journal_mode=WAL");
        if (!mode)
            return Fail(attempt, mode.Rc(), doing);
        const int rc = sqlite3_step(*mode);
        if (rc != SQLITE_ROW)
            return Fail(attempt, rc, doing);
        if (Text8(*mode, 0) != "wal") {
            attempt.Problem = {ErrorKind::Io, doing + ": the file system does not allow SQLite's write-ahead log"};
            Close(attempt);
            return false;
        }
    }
    // 32 MB of page cache: a batch of many frames touches every channel index, and spilling
    // pages to the write-ahead log mid-batch doubles its time.
    if (const int rc = Execute(attempt.Db, "PRAGMA synchronous=FULL; PRAGMA cache_size=-32768"); rc != SQLITE_OK)
        return Fail(attempt, rc, doing);
    return true;
}

/// Brings the schema from whatever version the file holds to this one, in one transaction.
bool UpgradeSchema(const std::string &doing, Attempt &attempt)
{
    int rc = SQLITE_OK;
    std::int64_t version = 0;
    Transaction transaction(attempt.Db);
    if (transaction.Rc() != SQLITE_OK)
        return Fail(attempt, transaction.Rc(), doing);
    // Read again inside the transaction: another process may have made the log meanwhile.
    if ((rc = QueryInteger(attempt.Db, "PRAGMA user_version", version)) != SQLITE_OK)
        return Fail(attempt, rc, doing);
    if (version == 0) {
        if ((rc = Execute(attempt.Db, CreateTableSql())) != SQLITE_OK)
            return Fail(attempt, rc, doing);
        version = 1;
    }
    if (version == 1) {
        // The first schema had no index: frames kept twice then are kept once now.
        const std::string duplicates = "DELETE FROM observations WHERE id NOT IN (SELECT min(id) FROM observations GROUP BY " +
                                       SameFrameKeySql(RawColumnList()) + ")";
        if ((rc = Execute(attempt.Db, duplicates)) != SQLITE_OK || (rc = Execute(attempt.Db, CreateFrameIndexesSql())) != SQLITE_OK)
            return Fail(attempt, rc, doing);
    }
    if (version <= 3 && (rc = Execute(attempt.Db, DropValueIndexesSql())) != SQLITE_OK)
        return Fail(attempt, rc, doing);
    std::int64_t tables = 0;
    if ((rc = QueryInteger(attempt.Db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'observations'",
                           tables)) != SQLITE_OK)
        return Fail(attempt, rc, doing);
    if (tables != 1) {
        attempt.Problem = {ErrorKind::Damaged, doing + ": its table of frames is missing"};
        attempt.DamageReason = "its table of frames is missing";
        Close(attempt);
        return false;
    }
    if ((rc = Execute(attempt.Db, "PRAGMA application_id=" + std::to_string(ApplicationId) +
                                      "; PRAGMA user_version=" + std::to_string(SchemaVersion))) != SQLITE_OK ||
        (rc = transaction.Commit()) != SQLITE_OK)
        return Fail(attempt, rc, doing);
    return true;
}

Attempt TryOpen(const std::filesystem::path &file, const OpenOptions &options)
{
    Attempt attempt;
    const std::string doing = "cannot open the log " + file.string();
    if (NotALog(file, options, attempt.DamageReason, attempt.Problem)) {
        attempt.Problem = {ErrorKind::Damaged, doing + ": " + attempt.DamageReason};
        return attempt;
    }
    if (attempt.Problem)
        return attempt;
    if (Connect(file, options, doing, attempt) && CheckOwner(doing, attempt) && SetJournal(doing, attempt))
        UpgradeSchema(doing, attempt);
    return attempt;
}

} // namespace

std::optional<std::filesystem::path> LogFilePath(const char *xdgDataHome, const char *home)
{
    std::filesystem::path data;
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (xdgDataHome && *xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute())
        data = xdgDataHome;
    else if (home && *home)
        data = std::filesystem::path(home) / ".local" / "share";
    else
        return std::nullopt;
    return data / "kavrin-telemetry" / "observations.sqlite3";
}

std::optional<std::filesystem::path> DefaultLogFilePath()
{
    return LogFilePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

UtcMs NowUtc()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

OpenOutcome ObservationLog::Open(const std::filesystem::path &file, const OpenOptions &options)
{
    OpenOutcome outcome;
    std::error_code code;
    if (file.has_parent_path() && !std::filesystem::is_directory(file.parent_path(), code) &&
        !std::filesystem::create_directories(file.parent_path(), code) && code) {
        outcome.Problem = FolderFailure(file.parent_path(), code);
        return outcome;
    }
    Attempt attempt = TryOpen(file, options);
    if (!attempt.Db && attempt.Problem.Kind == ErrorKind::Damaged) {
        std::string why;
        outcome.MovedAside = MoveAside(file, why);
        if (!outcome.MovedAside) {
            outcome.Problem = {ErrorKind::Damaged, "the log " + file.string() + " is damaged (" + attempt.DamageReason +
                                                       ") and could not be moved aside: " + why};
            return outcome;
        }
        outcome.MovedAsideReason = "The log " + file.string() + " could not be read (" + attempt.DamageReason +
                                   "). It was moved aside as " + outcome.MovedAside->string() + " and a new log was started.";
        attempt = TryOpen(file, options);
    }
    if (!attempt.Db) {
        outcome.Problem = attempt.Problem;
        return outcome;
    }
    outcome.Log.reset(new ObservationLog(attempt.Db, file, options.Vfs));
    if (const int rc = sqlite3_prepare_v3(attempt.Db, InsertSql().c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                          &outcome.Log->Insert_, nullptr);
        rc != SQLITE_OK) {
        outcome.Problem = Failure(attempt.Db, rc, "cannot open the log " + file.string());
        outcome.Log.reset();
    }
    return outcome;
}

ObservationLog::ObservationLog(sqlite3 *db, std::filesystem::path file, const char *vfs)
    : Db_(db), File_(std::move(file)), Vfs_(vfs ? vfs : "")
{
}

ObservationLog::~ObservationLog()
{
    sqlite3_finalize(Insert_);
    sqlite3_close_v2(Db_);
}

AppendOutcome ObservationLog::Append(const Observation &frame)
{
    AppendOutcome outcome;
    sqlite3_reset(Insert_);
    sqlite3_bind_null(Insert_, 1);
    BindFrame(Insert_, frame, Bound_);
    const int rc = sqlite3_step(Insert_);
    sqlite3_reset(Insert_);
    if (rc != SQLITE_DONE) {
        outcome.Problem = Failure(Db_, rc, "the frame could not be kept in the log");
        return outcome;
    }
    if (sqlite3_changes(Db_) == 0) {
        outcome.Status = AppendStatus::AlreadyKept;
        return outcome;
    }
    outcome.Status = AppendStatus::Kept;
    outcome.Id = sqlite3_last_insert_rowid(Db_);
    return outcome;
}

BatchOutcome ObservationLog::AppendAll(std::span<const Observation> frames)
{
    BatchOutcome outcome;
    Transaction transaction(Db_);
    if (transaction.Rc() != SQLITE_OK) {
        outcome.Problem = Failure(Db_, transaction.Rc(), "the frames could not be kept in the log");
        return outcome;
    }
    for (const Observation &frame : frames) {
        const AppendOutcome one = Append(frame);
        if (one.Problem) {
            outcome = {0, 0, one.Problem};
            return outcome;
        }
        ++(one.Status == AppendStatus::Kept ? outcome.Kept : outcome.AlreadyKept);
    }
    if (const int rc = transaction.Commit(); rc != SQLITE_OK)
        outcome = {0, 0, Failure(Db_, rc, "the frames could not be kept in the log")};
    return outcome;
}

ObservationLog::Batch::Batch(ObservationLog &log) : Log_(log)
{
    if (const int rc = Execute(log.Db_, "BEGIN IMMEDIATE"); rc != SQLITE_OK)
        Outcome_.Problem = Failure(log.Db_, rc, "the frames could not be kept in the log");
    else
        Open_ = true;
}

ObservationLog::Batch::~Batch()
{
    if (Open_)
        Execute(Log_.Db_, "ROLLBACK");
}

void ObservationLog::Batch::Append(const Observation &frame)
{
    if (Outcome_.Problem)
        return;
    const AppendOutcome one = Log_.Append(frame);
    if (one.Problem)
        Outcome_.Problem = one.Problem;
    else
        ++(one.Status == AppendStatus::Kept ? Outcome_.Kept : Outcome_.AlreadyKept);
}

BatchOutcome ObservationLog::Batch::Commit()
{
    if (!Outcome_.Problem && Open_) {
        if (const int rc = Execute(Log_.Db_, "COMMIT"); rc != SQLITE_OK)
            Outcome_.Problem = Failure(Log_.Db_, rc, "the frames could not be kept in the log");
        else
            Open_ = false;
    }
    if (Outcome_.Problem)
        return {0, 0, Outcome_.Problem};
    return Outcome_;
}

namespace {

/// A row of a page with its sort key (none for a frame without a value in the sorted channel).
struct KeyedRow {
    std::optional<double> Key;
    KeptObservation Row;
};

/// Whether a comes before b in the order asked for; without a key first when ascending.
bool Before(const KeyedRow &a, const KeyedRow &b, bool descending)
{
    return SortsBefore(a.Key, a.Row.Id, b.Key, b.Row.Id, descending);
}

/// One page's runs over a sort index, and the first failure among them.
struct PageRuns {
    sqlite3 *Db = nullptr;
    const Condition &Where;
    const std::optional<PageCursor> &After;
    std::size_t Channel = 0;
    bool Descending = false;
    std::string Key{};
    std::string Select{};
    std::string Order{};
    std::string Before{};
    std::string AfterKey{};
    int LimitParameter = 0;
    std::size_t Wanted = 0;
    Error Problem{};

    /// Up to `limit` rows of one run over the sort index, in order; the cursor's key and id
    /// are ?1 and ?2, the filter's values follow.
    void Run(const std::string &where, bool bindKey, bool bindId, std::size_t limit, std::vector<KeyedRow> &rows)
    {
        Statement statement(Db, Select + where + Order + " LIMIT ?" + std::to_string(LimitParameter));
        int rc = statement.Rc();
        if (statement) {
            if (bindKey)
                sqlite3_bind_double(*statement, 1, *After->Key);
            if (bindId)
                sqlite3_bind_int64(*statement, 2, After->Id);
            Bind(*statement, Where, 3);
            sqlite3_bind_int64(*statement, LimitParameter, static_cast<std::int64_t>(limit));
            const int keyColumn = SourceKindColumn + 3;
            while ((rc = sqlite3_step(*statement)) == SQLITE_ROW) {
                KeyedRow row{std::nullopt, RowFrom(*statement)};
                if (sqlite3_column_type(*statement, keyColumn) != SQLITE_NULL)
                    row.Key = sqlite3_column_double(*statement, keyColumn);
                rows.push_back(std::move(row));
            }
        }
        if (rc != SQLITE_DONE && !Problem)
            Problem = Failure(Db, rc, "cannot read the log");
    }

    /// The frames with a value in the channel: the raw numbers the index holds, and the few
    /// others (their text in the index, after every number), read here and put in by value.
    void Valued(bool fromCursor, std::vector<KeyedRow> &rows)
    {
        std::vector<KeyedRow> numbers;
        Run(" AND " + Key + " < ''" + (fromCursor ? AfterKey : ""), fromCursor, fromCursor, Wanted, numbers);
        std::vector<KeyedRow> others;
        Run(" AND " + Key + " >= ''", false, false, std::numeric_limits<std::int64_t>::max(), others);
        for (KeyedRow &other : others)
            other.Key = ChannelSortKey(other.Row.Frame.Raw[Channel]);
        if (fromCursor) {
            const KeyedRow cursor{After->Key, {After->Id, {}}};
            std::erase_if(others, [&](const KeyedRow &other) { return !obslog::Before(cursor, other, Descending); });
        }
        const auto before = [&](const KeyedRow &x, const KeyedRow &y) { return obslog::Before(x, y, Descending); };
        std::vector<KeyedRow> merged(numbers.size() + others.size());
        std::sort(others.begin(), others.end(), before);
        std::merge(std::make_move_iterator(numbers.begin()), std::make_move_iterator(numbers.end()),
                   std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()), merged.begin(), before);
        merged.resize(std::min(merged.size(), Wanted));
        rows.insert(rows.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
    }

    /// The frames without a value in the channel (NULL), as many as the page still wants.
    void Empty(bool fromCursor, std::vector<KeyedRow> &rows)
    {
        if (rows.size() < Wanted)
            Run(" AND " + Key + " IS NULL" + (fromCursor ? " AND id" + Before + "?2" : std::string()), false, fromCursor,
                Wanted - rows.size(), rows);
    }

    /// The rows up to the end of the page by a channel's value: the frames without one
    /// first when ascending, last when descending.
    void ByValue(std::vector<KeyedRow> &rows)
    {
        const bool atValue = After && After->Key;
        const bool atEmpty = After && !After->Key;
        if (Descending) {
            if (!atEmpty)
                Valued(atValue, rows);
            Empty(atEmpty, rows);
        } else {
            if (!atValue)
                Empty(atEmpty, rows);
            if (rows.size() < Wanted)
                Valued(atValue, rows);
        }
    }
};

} // namespace

Page ObservationLog::Query(const PageRequest &request, Error *problem)
{
    Page page;
    const bool byMoment = request.Order.By == Sort::Column::Moment;
    const std::size_t channel = request.Order.Channel;
    if (!byMoment && channel >= ChannelCount) {
        if (problem)
            *problem = {ErrorKind::BadInput, "there is no channel " + std::to_string(channel)};
        return page;
    }
    const Condition condition = ConditionOf(request.Where, 3);
    PageRuns runs{Db_, condition, request.After};
    runs.Channel = channel;
    runs.Key = byMoment ? std::string(MomentExpression) : ChannelKeySql(channel);
    runs.Descending = request.Order.Descending;
    const std::string direction = runs.Descending ? " DESC" : " ASC";
    runs.Order = " ORDER BY " + runs.Key + direction + ", id" + direction;
    runs.LimitParameter = 3 + static_cast<int>(condition.Integers.size()) + (condition.Name ? 1 : 0);
    runs.Select = "SELECT " + RowColumns() + ", " + runs.Key + " FROM observations WHERE " + condition.Sql;
    const std::optional<PageCursor> &after = request.After;
    // Rows are wanted up to the end of the page: an offset page reads the rows it skips.
    runs.Wanted = request.Limit + (after ? 0 : request.Offset);
    runs.Before = runs.Descending ? " < " : " > ";
    const std::string orEqual = runs.Descending ? " <= " : " >= ";
    // Not as a row value (key, id) < (?, ?), which SQLite does not seek an index by.
    runs.AfterKey = " AND " + runs.Key + orEqual + "?1 AND (" + runs.Key + runs.Before + "?1 OR id" + runs.Before + "?2)";

    std::vector<KeyedRow> rows;
    if (byMoment)
        runs.Run(after ? runs.AfterKey : "", bool(after), bool(after), runs.Wanted, rows);
    else
        runs.ByValue(rows);
    if (runs.Problem) {
        if (problem)
            *problem = runs.Problem;
        return {};
    }
    const std::size_t skip = after ? 0 : std::min(request.Offset, rows.size());
    for (std::size_t i = skip; i < rows.size() && page.Rows.size() < request.Limit; ++i) {
        page.Last = PageCursor{rows[i].Key, rows[i].Row.Id};
        page.Rows.push_back(std::move(rows[i].Row));
    }
    return page;
}

std::int64_t ObservationLog::Count(const Filter &where, Error *problem)
{
    const Condition condition = ConditionOf(where);
    Statement statement(Db_, "SELECT count(*) FROM observations WHERE " + condition.Sql);
    int rc = statement.Rc();
    if (statement) {
        Bind(*statement, condition, 1);
        if ((rc = sqlite3_step(*statement)) == SQLITE_ROW)
            return sqlite3_column_int64(*statement, 0);
    }
    if (problem)
        *problem = Failure(Db_, rc, "cannot count the frames in the log");
    return 0;
}

std::optional<KeptObservation> ObservationLog::Find(std::int64_t id, Error *problem)
{
    Statement statement(Db_, "SELECT " + RowColumns() + " FROM observations WHERE id = ?");
    int rc = statement.Rc();
    if (statement) {
        sqlite3_bind_int64(*statement, 1, id);
        rc = sqlite3_step(*statement);
        if (rc == SQLITE_ROW)
            return RowFrom(*statement);
        if (rc == SQLITE_DONE)
            return std::nullopt;
    }
    if (problem)
        *problem = Failure(Db_, rc, "cannot read the log");
    return std::nullopt;
}

std::vector<KeptObservation> ObservationLog::Delete(std::span<const std::int64_t> ids, Error *problem)
{
    std::vector<KeptObservation> deleted;
    const auto failed = [&](int rc) {
        if (problem)
            *problem = Failure(Db_, rc, "cannot delete frames from the log");
        return std::vector<KeptObservation>{};
    };
    Transaction transaction(Db_);
    if (transaction.Rc() != SQLITE_OK)
        return failed(transaction.Rc());
    Statement statement(Db_, "DELETE FROM observations WHERE id = ? RETURNING " + RowColumns());
    if (!statement)
        return failed(statement.Rc());
    for (const std::int64_t id : ids) {
        sqlite3_reset(*statement);
        sqlite3_bind_int64(*statement, 1, id);
        int rc;
        while ((rc = sqlite3_step(*statement)) == SQLITE_ROW)
            deleted.push_back(RowFrom(*statement));
        if (rc != SQLITE_DONE)
            return failed(rc);
    }
    sqlite3_reset(*statement);
    if (const int rc = transaction.Commit(); rc != SQLITE_OK)
        return failed(rc);
    return deleted;
}

BatchOutcome ObservationLog::Restore(std::span<const KeptObservation> rows)
{
    BatchOutcome outcome;
    const auto failed = [&](int rc) { return BatchOutcome{0, 0, Failure(Db_, rc, "cannot put the frames back in the log")}; };
    Transaction transaction(Db_);
    if (transaction.Rc() != SQLITE_OK)
        return failed(transaction.Rc());
    for (const KeptObservation &row : rows) {
        sqlite3_reset(Insert_);
        sqlite3_bind_int64(Insert_, 1, row.Id);
        BindFrame(Insert_, row.Frame, Bound_);
        const int rc = sqlite3_step(Insert_);
        sqlite3_reset(Insert_);
        if (rc != SQLITE_DONE)
            return failed(rc);
        ++(sqlite3_changes(Db_) ? outcome.Kept : outcome.AlreadyKept);
    }
    if (const int rc = transaction.Commit(); rc != SQLITE_OK)
        return failed(rc);
    return outcome;
}

Error ObservationLog::Clear()
{
    if (const int rc = Execute(Db_, "DELETE FROM observations"); rc != SQLITE_OK)
        return Failure(Db_, rc, "cannot clear the log");
    return {};
}

bool ObservationLog::ChannelIndexed(std::size_t channel)
{
    if (channel >= ChannelCount)
        return false;
    Statement statement(Db_, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?");
    if (!statement)
        return false;
    const std::string name = ChannelIndexName(channel);
    sqlite3_bind_text(*statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    return sqlite3_step(*statement) == SQLITE_ROW;
}

namespace {

int AskToGoOn(void *progress)
{
    const auto &goOn = *static_cast<const std::function<bool()> *>(progress);
    return goOn() ? 0 : 1;
}

} // namespace

Error ObservationLog::IndexChannel(std::size_t channel, const std::function<bool()> &progress)
{
    if (channel >= ChannelCount)
        return {ErrorKind::BadInput, "there is no channel " + std::to_string(channel)};
    // About every thousandth of a second of SQLite's work.
    if (progress)
        sqlite3_progress_handler(Db_, 10000, AskToGoOn, const_cast<std::function<bool()> *>(&progress));
    const int rc = Execute(Db_, "CREATE INDEX IF NOT EXISTS " + ChannelIndexName(channel) + " ON observations(" +
                                    ChannelKeySql(channel) + ")");
    sqlite3_progress_handler(Db_, 0, nullptr, nullptr);
    if ((rc & 0xFF) == SQLITE_INTERRUPT)
        return {ErrorKind::Cancelled, "the sort was cancelled"};
    if (rc != SQLITE_OK)
        return Failure(Db_, rc, "cannot make the index for sorting by " + std::string(ChannelTable[channel].Mnemonic.begin(), ChannelTable[channel].Mnemonic.end()));
    return {};
}

namespace {

/// A run of a channel's series: the rows of ids First to Last, read by one connection.
struct SeriesPart {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    Series Read;
    bool Sorted = true;
    int Rc = SQLITE_DONE;
};

/// Reads the part's rows; the condition's values are numbered from 3 on.
void ReadPart(sqlite3 *db, std::size_t channel, const Condition &condition, SeriesPart &part)
{
    // The columns as they are, in the table's order, which is nearly always the order of time
    // already: far quicker than a walk along the time index that reads each row apart.
    Statement statement(db, "SELECT received_utc, kept_utc, " + RawColumn(channel) +
                                " FROM observations WHERE id BETWEEN ?1 AND ?2 AND " + condition.Sql);
    if (!statement) {
        part.Rc = statement.Rc();
        return;
    }
    sqlite3_bind_int64(*statement, 1, part.First);
    sqlite3_bind_int64(*statement, 2, part.Last);
    Bind(*statement, condition, 3);
    const auto rows = static_cast<std::size_t>(part.Last - part.First + 1);
    part.Read.Points.reserve(rows);
    part.Read.InRange.reserve(rows);
    const telemetry::TelemetryChannel &row = ChannelTable[channel];
    const double scale = row.Scale.value_or(1.0);
    std::u16string scratch;
    double latest = -std::numeric_limits<double>::infinity();
    sqlite3_stmt *step = *statement;
    int rc;
    while ((rc = sqlite3_step(step)) == SQLITE_ROW) {
        const std::string_view raw = Text8(step, 2);
        if (raw.empty())
            continue;
        const double value = ParseUtf8(raw, scratch);
        const auto moment = static_cast<double>(sqlite3_column_int64(step, sqlite3_column_type(step, 0) == SQLITE_NULL ? 1 : 0));
        part.Sorted = part.Sorted && moment >= latest;
        latest = std::max(latest, moment);
        part.Read.Points.push_back({moment, value * scale});
        part.Read.InRange.push_back(row.RawMin <= value && value <= row.RawMax);
    }
    part.Rc = rc;
}

/// Puts a series read in the table's order (that of ids) but out of time order (frames received
/// late, or typed in afterwards) in the order of time, ties by id.
void SortByTime(Series &series)
{
    std::vector<std::size_t> order(series.Points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return series.Points[a].X < series.Points[b].X; });
    Series inOrder;
    inOrder.Points.reserve(order.size());
    inOrder.InRange.reserve(order.size());
    for (const std::size_t i : order) {
        inOrder.Points.push_back(series.Points[i]);
        inOrder.InRange.push_back(series.InRange[i]);
    }
    series = std::move(inOrder);
}

/// Rows from which a series is read by several connections at once.
constexpr std::int64_t ParallelRows = 1 << 16;

} // namespace

Series ObservationLog::ChannelSeries(std::size_t channel, const Filter &where, Error *problem)
{
    if (channel >= ChannelCount) {
        if (problem)
            *problem = {ErrorKind::BadInput, "there is no channel " + std::to_string(channel)};
        return {};
    }
    const Condition condition = ConditionOf(where, 3);
    std::int64_t first = 0, last = 0;
    int rc = IdRange(Db_, first, last);
    // A million rows take SQLite most of a second to step through on one core, so a long log
    // is read in runs of ids by connections of their own, each on a thread. Only without a
    // transaction open here, whose frames the other connections would not see.
    std::vector<SeriesPart> parts;
    const std::int64_t threads = std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, 4);
    const std::int64_t runs = last - first + 1 >= ParallelRows && sqlite3_get_autocommit(Db_) ? threads : 1;
    for (std::int64_t i = 0; i < runs && rc == SQLITE_OK; ++i)
        {
        SeriesPart part;
        part.First = first + (last - first + 1) * i / runs;
        part.Last = first + (last - first + 1) * (i + 1) / runs - 1;
        parts.push_back(std::move(part));
    }
    std::vector<std::thread> readers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        readers.emplace_back([this, channel, &condition, &part = parts[i]] {
            sqlite3 *db = nullptr;
            part.Rc = OpenReader(File_, Vfs_, db);
            if (part.Rc == SQLITE_OK)
                ReadPart(db, channel, condition, part);
            sqlite3_close_v2(db);
        });
    }
    if (!parts.empty())
        ReadPart(Db_, channel, condition, parts[0]);
    for (std::thread &reader : readers)
        reader.join();
    Series series;
    bool sorted = true;
    for (SeriesPart &part : parts) {
        // A run that could not be read apart is read here.
        if (part.Rc != SQLITE_DONE && &part != &parts[0]) {
            SeriesPart again;
            again.First = part.First;
            again.Last = part.Last;
            part = std::move(again);
            ReadPart(Db_, channel, condition, part);
        }
        if (part.Rc != SQLITE_DONE) {
            rc = part.Rc;
            break;
        }
        sorted = sorted && part.Sorted &&
                 (series.Points.empty() || part.Read.Points.empty() || series.Points.back().X <= part.Read.Points.front().X);
        if (series.Points.empty()) {
            series = std::move(part.Read);
        } else {
            series.Points.insert(series.Points.end(), part.Read.Points.begin(), part.Read.Points.end());
            series.InRange.insert(series.InRange.end(), part.Read.InRange.begin(), part.Read.InRange.end());
        }
        part.Read = {};
    }
    if (rc == SQLITE_OK || rc == SQLITE_DONE) {
        if (!sorted)
            SortByTime(series);
        return series;
    }
    if (problem)
        *problem = Failure(Db_, rc, "cannot read the channel's values from the log");
    return {};
}

namespace {

/// The CSV header: the decoder's columns, then what the log adds.
std::string CsvHeader()
{
    std::vector<std::string> header = frame::CsvHeader();
    for (const char *column : {"kept_utc", "date_text", "time_text", "source"})
        header.emplace_back(column);
    return frame::CsvRow(header);
}

/// Text as valid UTF-8: malformed bytes become U+FFFD.
std::string ValidUtf8(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return ToUtf8(ToUtf16(text));
    }
    return std::string(text);
}

} // namespace

namespace {

/// ",value,verdict" of each channel for the raw numbers 0 to 999 as plain digits, which nearly
/// every raw text is, made when first met; other texts are decoded each time.
class DecodedColumns {
public:
    void Append(std::string &out, std::size_t channel, std::string_view raw)
    {
        unsigned number = 0;
        bool plain = raw.size() <= 3;
        for (const char c : raw) {
            plain = plain && c >= '0' && c <= '9';
            number = number * 10 + static_cast<unsigned>(c - '0');
        }
        if (!plain) {
            out += Decoded(channel, ParseUtf8(raw, Scratch_));
            return;
        }
        std::string &known = Known_[channel][number];
        if (known.empty())
            known = Decoded(channel, number);
        out += known;
    }

private:
    static std::string Decoded(std::size_t channel, double value)
    {
        const telemetry::TelemetryChannel &row = ChannelTable[channel];
        std::string text = ",";
        for (const char16_t c : telemetry::FormatValue(row.Scale ? value * *row.Scale : value))
            text += static_cast<char>(c);
        text += row.RawMin <= value && value <= row.RawMax ? ",1" : ",0";
        return text;
    }

    std::array<std::array<std::string, 1000>, ChannelCount> Known_;
    std::u16string Scratch_;
};

} // namespace

namespace {

/// Appends the CSV row of the statement's row (of RowColumns).
void AppendCsvRow(std::string &out, sqlite3_stmt *row, DecodedColumns &decoded)
{
    const auto kind = static_cast<SourceKind>(sqlite3_column_int(row, SourceKindColumn));
    const std::int64_t position = sqlite3_column_int64(row, SourceKindColumn + 2);
    if (sqlite3_column_type(row, 1) != SQLITE_NULL)
        AppendUtc(out, sqlite3_column_int64(row, 1));
    else if (kind == SourceKind::Recording)
        out += FormatOffset(position);
    for (std::size_t i = 0; i < ChannelCount; ++i) {
        const std::string_view raw = Text8(row, 5 + static_cast<int>(i));
        out += ',';
        frame::AppendCsvField(out, raw);
        if (raw.empty())
            out += ",,";
        else
            decoded.Append(out, i, raw);
    }
    out += ',';
    AppendUtc(out, sqlite3_column_int64(row, 2));
    out += ',';
    frame::AppendCsvField(out, Text8(row, 3));
    out += ',';
    frame::AppendCsvField(out, Text8(row, 4));
    out += ',';
    if (kind == SourceKind::File || kind == SourceKind::Recording)
        frame::AppendCsvField(out, FormatSource({kind, Text16(row, SourceKindColumn + 1), position}));
    else
        out += FormatSource({kind, {}, 0});
    out += "\r\n";
}

/// Rows of ids that one connection turns into CSV at a time, in a long export.
constexpr std::int64_t ExportRunRows = 4096;

/// A long export in id order by several connections at once: each turns runs of ids into
/// CSV text, and the caller's thread hands the runs to the sink in order (making runs itself
/// while the next one is not taken). At most two runs per thread wait at any time.
class ParallelExport {
public:
    ParallelExport(sqlite3 *db, const std::filesystem::path &file, const std::string &vfs, const Condition &condition,
                   std::int64_t first, std::int64_t last)
        : Db_(db), File_(file), Vfs_(vfs), Condition_(condition), First_(first),
          Runs_(static_cast<std::size_t>((last - first + ExportRunRows) / ExportRunRows))
    {
    }

    /// Hands the header and the rows to the sink; the first SQLite failure, or SQLITE_DONE
    /// (also when the sink stopped it).
    int Run(std::string header, const std::function<bool(std::string_view)> &sink)
    {
        // Up to eight threads: SQLite's reading of each row, not the disk, sets the pace.
        Helpers_ = std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < Helpers_; ++i)
            threads.emplace_back([this] { Help(); });
        int rc = SQLITE_DONE;
        {
            Statement own(Db_, Sql());
            const auto decoded = std::make_unique<DecodedColumns>();
            for (std::size_t k = 0; k < Runs_.size() && rc == SQLITE_DONE; ++k) {
                std::unique_lock lock(Mutex_);
                if (Next_ <= k) {
                    Next_ = k + 1;
                    lock.unlock();
                    Runs_[k].Rc = own ? Format(*own, k, *decoded, Runs_[k].Text) : own.Rc();
                    lock.lock();
                    Runs_[k].Ready = true;
                }
                Changed_.wait(lock, [&] { return Runs_[k].Ready; });
                std::string text = std::move(Runs_[k].Text);
                rc = Runs_[k].Rc;
                Written_ = k + 1;
                lock.unlock();
                Changed_.notify_all();
                if (!header.empty()) {
                    text.insert(0, header);
                    header.clear();
                }
                if (rc == SQLITE_DONE && !text.empty() && !sink(text))
                    break;
            }
        }
        {
            const std::lock_guard lock(Mutex_);
            Stop_ = true;
        }
        Changed_.notify_all();
        for (std::thread &thread : threads)
            thread.join();
        if (rc == SQLITE_DONE && !header.empty())
            sink(header);
        return rc;
    }

private:
    struct Piece {
        std::string Text;
        int Rc = SQLITE_DONE;
        bool Ready = false;
    };

    std::string Sql() const
    {
        return "SELECT " + RowColumns() + " FROM observations WHERE id BETWEEN ?1 AND ?2 AND " + Condition_.Sql + " ORDER BY id";
    }

    int Format(sqlite3_stmt *statement, std::size_t k, DecodedColumns &decoded, std::string &text) const
    {
        sqlite3_reset(statement);
        const std::int64_t from = First_ + static_cast<std::int64_t>(k) * ExportRunRows;
        sqlite3_bind_int64(statement, 1, from);
        sqlite3_bind_int64(statement, 2, from + ExportRunRows - 1);
        Bind(statement, Condition_, 3);
        text.reserve(ExportRunRows * 256);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            AppendCsvRow(text, statement, decoded);
        return rc;
    }

    /// A helper thread: runs taken in turn on a connection of its own, while few wait.
    void Help()
    {
        sqlite3 *db = nullptr;
        if (OpenReader(File_, Vfs_, db) == SQLITE_OK) {
            Statement statement(db, Sql());
            auto decoded = std::make_unique<DecodedColumns>();
            while (statement) {
                std::unique_lock lock(Mutex_);
                Changed_.wait(lock, [&] { return Stop_ || Next_ >= Runs_.size() || Next_ < Written_ + 2 * (Helpers_ + 1); });
                if (Stop_ || Next_ >= Runs_.size())
                    break;
                const std::size_t k = Next_++;
                lock.unlock();
                std::string text;
                const int rc = Format(*statement, k, *decoded, text);
                lock.lock();
                Runs_[k].Text = std::move(text);
                Runs_[k].Rc = rc;
                Runs_[k].Ready = true;
                lock.unlock();
                Changed_.notify_all();
            }
        }
        sqlite3_close_v2(db);
    }

    sqlite3 *Db_;
    const std::filesystem::path &File_;
    const std::string &Vfs_;
    const Condition &Condition_;
    std::int64_t First_;
    std::vector<Piece> Runs_;
    std::mutex Mutex_;
    std::condition_variable Changed_;
    std::size_t Next_ = 0;
    std::size_t Written_ = 0;
    /// Threads besides the caller's; two runs per thread wait at most.
    unsigned Helpers_ = 0;
    bool Stop_ = false;
};

} // namespace

namespace {

/// Part of the time index, moments from From up to (not with) To: whether its ids increase,
/// and its first and last id.
struct OrderPart {
    std::int64_t From = 0;
    std::int64_t To = 0;
    bool Increasing = true;
    std::int64_t FirstId = 0;
    std::int64_t LastId = 0;
    int Rc = SQLITE_OK;
};

void CheckOrder(sqlite3 *db, OrderPart &part)
{
    Statement ids(db, std::string("SELECT id FROM observations INDEXED BY observations_moment WHERE ") + MomentExpression +
                          " >= ?1 AND " + MomentExpression + " < ?2 ORDER BY " + MomentExpression + ", id");
    if (!ids) {
        part.Rc = ids.Rc();
        return;
    }
    sqlite3_bind_int64(*ids, 1, part.From);
    sqlite3_bind_int64(*ids, 2, part.To);
    int rc;
    while (part.Increasing && (rc = sqlite3_step(*ids)) == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(*ids, 0);
        part.Increasing = part.LastId == 0 || id > part.LastId;
        if (part.FirstId == 0)
            part.FirstId = id;
        part.LastId = id;
    }
    part.Rc = part.Increasing && rc != SQLITE_DONE ? rc : SQLITE_OK;
}

} // namespace

int ObservationLog::InIdOrder(bool &increasing)
{
    std::int64_t low = 0, high = 0, rows = 0;
    std::int64_t first = 0, last = 0;
    // Plain min() and max(), which SQLite reads off the end of an index (not so in an expression).
    int rc = QueryInteger(Db_, (std::string("SELECT min(") + MomentExpression + ") FROM observations").c_str(), low);
    if (rc == SQLITE_OK)
        rc = QueryInteger(Db_, (std::string("SELECT max(") + MomentExpression + ") FROM observations").c_str(), high);
    if (rc == SQLITE_OK)
        rc = IdRange(Db_, first, last);
    if (rc != SQLITE_OK)
        return rc;
    rows = last - first + 1;
    // A long log's time index is walked in parts of its time by connections of their own.
    const std::int64_t runs =
        rows >= ParallelRows && sqlite3_get_autocommit(Db_) ? std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, 4) : 1;
    std::vector<OrderPart> parts(static_cast<std::size_t>(runs));
    for (std::int64_t i = 0; i < runs; ++i) {
        parts[static_cast<std::size_t>(i)].From = i == 0 ? std::numeric_limits<std::int64_t>::min() : low + (high - low) / runs * i;
        parts[static_cast<std::size_t>(i)].To = i == runs - 1 ? std::numeric_limits<std::int64_t>::max() : low + (high - low) / runs * (i + 1);
    }
    std::vector<std::thread> walkers;
    for (std::size_t i = 1; i < parts.size(); ++i)
        walkers.emplace_back([this, &part = parts[i]] {
            sqlite3 *db = nullptr;
            part.Rc = OpenReader(File_, Vfs_, db);
            if (part.Rc == SQLITE_OK)
                CheckOrder(db, part);
            sqlite3_close_v2(db);
        });
    CheckOrder(Db_, parts[0]);
    for (std::thread &walker : walkers)
        walker.join();
    increasing = true;
    std::int64_t previous = 0;
    for (OrderPart &part : parts) {
        if (part.Rc != SQLITE_OK) {
            // A part that could not be walked apart is walked here.
            const std::int64_t from = part.From, to = part.To;
            part = {};
            part.From = from;
            part.To = to;
            CheckOrder(Db_, part);
            if (part.Rc != SQLITE_OK)
                return part.Rc;
        }
        increasing = increasing && part.Increasing && (part.FirstId == 0 || part.FirstId > previous);
        if (part.LastId != 0)
            previous = part.LastId;
    }
    return SQLITE_OK;
}

Error ObservationLog::ExportCsv(const Filter &where, const std::function<bool(std::string_view)> &sink)
{
    const Condition condition = ConditionOf(where, 3);
    // Rows kept in the order of time (nearly always) are read in the table's order, which is
    // far quicker than along the time index; the time index alone tells whether they are.
    bool idOrder = true;
    if (const int rc = InIdOrder(idOrder); rc != SQLITE_OK)
        return Failure(Db_, rc, "cannot export the log");
    std::int64_t first = 0, last = 0;
    int rc = IdRange(Db_, first, last);
    if (rc != SQLITE_OK)
        return Failure(Db_, rc, "cannot export the log");
    // Only without a transaction open here, whose frames the other connections would not see.
    if (idOrder && last - first + 1 >= ParallelRows && sqlite3_get_autocommit(Db_)) {
        if (const int failed = ParallelExport(Db_, File_, Vfs_, condition, first, last).Run(CsvHeader(), sink); failed != SQLITE_DONE)
            return Failure(Db_, failed, "cannot export the log");
        return {};
    }
    std::string out = CsvHeader();
    out.reserve(1 << 17);
    {
        Statement statement(Db_, "SELECT " + RowColumns() + " FROM observations WHERE id BETWEEN ?1 AND ?2 AND " + condition.Sql +
                                     " ORDER BY " + (idOrder ? std::string("id") : std::string(MomentExpression) + ", id"));
        if (!statement)
            return Failure(Db_, statement.Rc(), "cannot export the log");
        sqlite3_bind_int64(*statement, 1, first);
        sqlite3_bind_int64(*statement, 2, last);
        Bind(*statement, condition, 3);
        auto decoded = std::make_unique<DecodedColumns>();
        while ((rc = sqlite3_step(*statement)) == SQLITE_ROW) {
            AppendCsvRow(out, *statement, *decoded);
            if (out.size() >= 1 << 16) {
                if (!sink(out))
                    return {};
                out.clear();
            }
        }
    }
    if (rc != SQLITE_DONE)
        return Failure(Db_, rc, "cannot export the log");
    if (!out.empty())
        sink(out);
    return {};
}

namespace {

/// Binds one imported frame to the log's insert statement.
void BindCsvFrame(sqlite3_stmt *insert, const CsvFrame &frame)
{
    sqlite3_reset(insert);
    sqlite3_bind_null(insert, 1);
    if (frame.ReceivedUtc)
        sqlite3_bind_int64(insert, 2, *frame.ReceivedUtc);
    else
        sqlite3_bind_null(insert, 2);
    sqlite3_bind_int64(insert, 3, frame.KeptUtc);
    const auto bindUtf8 = [insert](int index, std::string_view text) {
        const std::string valid = ValidUtf8(text);
        sqlite3_bind_text(insert, index, valid.data(), static_cast<int>(valid.size()), SQLITE_TRANSIENT);
    };
    bindUtf8(4, frame.DateText);
    bindUtf8(5, frame.TimeText);
    for (std::size_t i = 0; i < ChannelCount; ++i)
        bindUtf8(6 + static_cast<int>(i), frame.Raw[i]);
    sqlite3_bind_int(insert, SourceKindColumn + 1, static_cast<int>(frame.From.Kind));
    BindText16(insert, SourceKindColumn + 2, frame.From.Name);
    sqlite3_bind_int64(insert, SourceKindColumn + 3, frame.From.Position);
}

} // namespace

ImportOutcome ObservationLog::ImportCsv(std::istream &in, std::u16string_view fileName, UtcMs keptUtc)
{
    ImportOutcome outcome;
    csv::Reader reader{csv::StreamSource(in)};
    Transaction transaction(Db_);
    if (transaction.Rc() != SQLITE_OK) {
        outcome.Problem = Failure(Db_, transaction.Rc(), "cannot import into the log");
        return outcome;
    }
    sqlite3_stmt *insert = Insert_;
    int failed = SQLITE_OK;
    const std::string problem = ReadCsvFrames(reader, fileName, keptUtc, [&](const CsvFrame &frame) {
        BindCsvFrame(insert, frame);
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE) {
            failed = rc;
            return false;
        }
        ++(sqlite3_changes(Db_) ? outcome.Kept : outcome.AlreadyKept);
        return true;
    }, outcome.Rejected);
    if (!problem.empty()) {
        outcome.Problem = {ErrorKind::BadInput, problem};
        return outcome;
    }
    if (failed != SQLITE_OK) {
        outcome = {};
        outcome.Problem = Failure(Db_, failed, "cannot import into the log");
        return outcome;
    }
    if (const int rc = transaction.Commit(); rc != SQLITE_OK) {
        outcome = {};
        outcome.Problem = Failure(Db_, rc, "cannot import into the log");
    }
    return outcome;
}

Error ObservationLog::Check()
{
    Statement statement(Db_, "PRAGMA integrity_check");
    if (!statement)
        return Failure(Db_, statement.Rc(), "cannot check the log");
    std::string findings;
    int rc;
    while ((rc = sqlite3_step(*statement)) == SQLITE_ROW) {
        const std::string_view line = Text8(*statement, 0);
        if (line != "ok")
            findings += (findings.empty() ? "" : "; ") + std::string(line);
    }
    if (rc != SQLITE_DONE)
        return Failure(Db_, rc, "cannot check the log");
    if (!findings.empty())
        return {ErrorKind::Damaged, "the log is damaged: " + findings};
    return {};
}

} // namespace obslog
