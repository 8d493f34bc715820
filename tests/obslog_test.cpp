// SPDX-License-Identifier: GPL-3.0-or-later
#include "obslog/log.h"
#include "obslog/sortkey.h"
#include "obslog/sqlfunctions.h"
#include "obslog/texts.h"
#include "obslog_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <tuple>

using namespace obslog;
using namespace obslogtest;

namespace {

// Reads in binary, so comparisons of file contents are byte for byte. A file that cannot be opened
// reads as the empty string, without a failure of its own.
std::string ReadAll(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held before; the tests use it to put damaged bytes and old companion
// files where the log will look.
void WriteAll(const std::filesystem::path &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Joins the pieces the log hands out into one string. The callback returns true to ask for the
// next piece. A problem is a non-fatal failure, so the caller still gets the text collected so
// far.
std::string Export(ObservationLog &log, const Filter &where = {})
{
    std::string out;
    const Error problem = log.ExportCsv(where, [&out](std::string_view piece) {
        out += piece;
        return true;
    });
    EXPECT_FALSE(problem) << problem.Message;
    return out;
}

/// Calls `row` with each row of `sql`, its ?1 bound to `first` when given.
void EachRow(sqlite3 *db, const std::string &sql, const std::function<void(sqlite3_stmt *)> &row,
             std::optional<std::int64_t> first = std::nullopt)
{
    sqlite3_stmt *statement = nullptr;
    // Bad SQL is reported as a test failure with SQLite's message, and no row is handed out.
    // SQLite leaves the statement null on such an error, so there is nothing to finalize on this
    // path.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return;
    }
    if (first)
        sqlite3_bind_int64(statement, 1, *first);
    while (sqlite3_step(statement) == SQLITE_ROW)
        row(statement);
    // An unfinalized statement would make a later sqlite3_close refuse with SQLITE_BUSY, and some
    // callers close their connection right after their last query.
    sqlite3_finalize(statement);
}

/// The first column of the first row of `sql` as text; "(none)" when there is no row.
std::string FirstValue(sqlite3 *db, const std::string &sql)
{
    // The optional tells "no row at all" from "a first row holding NULL", which come back as
    // "(none)" and "NULL". Later rows are stepped over without changing the value.
    std::optional<std::string> value;
    EachRow(db, sql, [&value](sqlite3_stmt *statement) {
        const unsigned char *text = sqlite3_column_text(statement, 0);
        // The text is copied into a string here because SQLite's pointer is good only until the
        // statement moves on to its next row.
        if (!value)
            value = text ? reinterpret_cast<const char *>(text) : "NULL";
    });
    return value.value_or("(none)");
}

/// Every row of a query, page after page, by keyset or by offset.
std::vector<std::int64_t> Walk(ObservationLog &log, PageRequest request, bool keyset)
{
    // Collects ids until a page comes back empty, so the end costs one query more than there are
    // pages with rows: 60 rows in pages of 7 take eight full pages, one of 4 and a tenth that is
    // empty.
    std::vector<std::int64_t> ids;
    for (;;) {
        const Page page = log.Query(request);
        if (page.Rows.empty())
            return ids;
        for (const KeptObservation &row : page.Rows)
            ids.push_back(row.Id);
        // By keyset the next page starts after the last row seen, and the offset stays as it was;
        // by offset it skips the number of rows already collected. Both walks must give the same
        // ids in the same order.
        if (keyset)
            request.After = page.Last;
        else
            request.Offset += page.Rows.size();
    }
}

} // namespace

TEST(LogFilePath, FollowsTheDataFolder)
{
    struct Case {
        const char *xdg;
        const char *home;
        std::optional<std::string> path;
    };
    // An XDG folder that is unset, empty or relative falls back to .local/share under the home
    // folder. With neither a usable XDG folder nor a home there is no path at all, rather than a
    // relative one.
    const Case cases[] = {
        {"/data", "/home/ann", "/data/kavrin-telemetry/observations.sqlite3"},
        {nullptr, "/home/ann", "/home/ann/.local/share/kavrin-telemetry/observations.sqlite3"},
        {"", "/home/ann", "/home/ann/.local/share/kavrin-telemetry/observations.sqlite3"},
        {"relative/data", "/home/ann", "/home/ann/.local/share/kavrin-telemetry/observations.sqlite3"},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto path = LogFilePath(c.xdg, c.home);
        // The path is turned into an optional string, so one expectation covers both a wrong path
        // and a path where none should be.
        EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(ObservationLog, TableOfOperations)
{
    // Each step and what the log answers; the count is checked after every step.
    enum class Op { Append, Delete, Restore, Clear };
    // The status is read for Append steps only; the other operations carry an empty frame and a
    // placeholder status. The count holds for every operation.
    struct Step {
        Op op;
        Observation frame;
        AppendStatus status;
        std::int64_t count;
    };
    // A frame without a reception time cannot be recognised by that time, so its source and its
    // date and time texts take part in telling it from others. The frames below vary one of these
    // at a time.
    Observation typed = Frame(1, false);
    typed.From = {SourceKind::Typed, {}, 0};
    Observation typedOtherTime = typed;
    typedOtherTime.TimeText = U("10:02:00");
    Observation fromFile = Frame(2, false);
    fromFile.From = {SourceKind::File, U("pass.txt"), 12};
    Observation sameFileOtherLine = fromFile;
    // Same file and same texts, but another line: two equal lines of one file are two frames.
    sameFileOtherLine.From.Position = 13;
    Observation receivedElsewhere = Frame(3);
    // This copy of Frame(3) changes the source, the kept time and the date text but leaves the
    // reception time and raw texts, so the log must answer that it has it already.
    receivedElsewhere.From = {SourceKind::Recording, U("pass.wav"), 723'500};
    receivedElsewhere.KeptUtc += 3'600'000;
    receivedElsewhere.DateText = U("other");
    Observation oneRawChanged = Frame(3);
    oneRawChanged.Raw[15] = U("1");
    Observation emptyChannel = Frame(4);
    emptyChannel.Raw[3].clear();
    // The counts follow from the steps before them. Eleven appends, three of them... keep seven
    // frames; Delete takes the two kept last, leaving 5, and Restore brings back 7. After the
    // second Delete one of the two is appended again, which makes 6, so the Restore that follows
    // can add only the other and ends at 7.
    const Step steps[] = {
        {Op::Append, Frame(3), AppendStatus::Kept, 1},
        {Op::Append, Frame(3), AppendStatus::AlreadyKept, 1},
        // The same reception time and raw texts are the same frame, whatever its source.
        {Op::Append, receivedElsewhere, AppendStatus::AlreadyKept, 1},
        {Op::Append, oneRawChanged, AppendStatus::Kept, 2},
        {Op::Append, typed, AppendStatus::Kept, 3},
        {Op::Append, typed, AppendStatus::AlreadyKept, 3},
        {Op::Append, typedOtherTime, AppendStatus::Kept, 4},
        {Op::Append, fromFile, AppendStatus::Kept, 5},
        {Op::Append, fromFile, AppendStatus::AlreadyKept, 5},
        {Op::Append, sameFileOtherLine, AppendStatus::Kept, 6},
        {Op::Append, emptyChannel, AppendStatus::Kept, 7},
        {Op::Delete, {}, AppendStatus::Kept, 5},
        {Op::Restore, {}, AppendStatus::Kept, 7},
        {Op::Delete, {}, AppendStatus::Kept, 5},
        // A deleted frame kept again, then the undo: the new row stays, the other comes back.
        {Op::Append, sameFileOtherLine, AppendStatus::Kept, 6},
        {Op::Restore, {}, AppendStatus::Kept, 7},
        {Op::Clear, {}, AppendStatus::Kept, 0},
        {Op::Append, Frame(3), AppendStatus::Kept, 1},
    };
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    // Ids of the two frames kept last, which is what a Delete step removes. Restore does not touch
    // the list, so the second Delete finds its rows only if Restore put them back under their old
    // ids.
    std::vector<std::int64_t> lastTwo;
    std::vector<KeptObservation> deleted;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step &step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.op) {
        case Op::Append: {
            const AppendOutcome outcome = log->Append(step.frame);
            ASSERT_FALSE(outcome.Problem) << outcome.Problem.Message;
            EXPECT_EQ(outcome.Status, step.status);
            // An append answered with AlreadyKept adds no id, so repeated frames do not push a
            // real row out of the pair.
            if (outcome.Status == AppendStatus::Kept) {
                // Compares the whole frame as read back, so a column lost or swapped on the way to
                // the table shows here and not only in the count.
                EXPECT_EQ(log->Find(outcome.Id), (KeptObservation{outcome.Id, step.frame}));
                lastTwo.push_back(outcome.Id);
                if (lastTwo.size() > 2)
                    lastTwo.erase(lastTwo.begin());
            }
            break;
        }
        case Op::Delete: {
            Error problem;
            deleted = log->Delete(lastTwo, &problem);
            ASSERT_FALSE(problem) << problem.Message;
            ASSERT_EQ(deleted.size(), 2u);
            for (const KeptObservation &row : deleted)
                EXPECT_FALSE(log->Find(row.Id));
            break;
        }
        case Op::Restore: {
            const BatchOutcome outcome = log->Restore(deleted);
            ASSERT_FALSE(outcome.Problem) << outcome.Problem.Message;
            for (const KeptObservation &row : deleted) {
                // A row whose frame was kept again in the meantime need not come back under its
                // old id, so a missing id is no failure here. If the id is there it must hold the
                // old row; the count below settles how many came back.
                const auto found = log->Find(row.Id);
                if (found) {
                    EXPECT_EQ(*found, row);
                }
            }
            break;
        }
        case Op::Clear:
            ASSERT_FALSE(log->Clear());
            break;
        }
        EXPECT_EQ(log->Count(), step.count);
    }
}

TEST(ObservationLog, KeptFramesOutliveTheProcessesConnection)
{
    TempFolder folder;
    // The folder "deeper" does not exist yet, so opening the log has to create it.
    const auto file = folder.Path() / "deeper" / "observations.sqlite3";
    {
        auto log = OpenOrFail(file);
        ASSERT_TRUE(log);
        std::vector<Observation> frames;
        for (int i = 0; i < 50; ++i)
            frames.push_back(Frame(i));
        const BatchOutcome batch = log->AppendAll(frames);
        EXPECT_EQ(batch.Kept, 50u);
        // The same batch a second time must add nothing and report all fifty as already kept.
        EXPECT_EQ(log->AppendAll(frames).AlreadyKept, 50u);
    }
    // The inner block closed the first connection, so the fifty frames counted now come from the
    // file.
    auto log = OpenOrFail(file);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->Count(), 50);
    // Both settings are asked of the log's own connection. That matters for synchronous, which
    // SQLite holds per connection and not in the file, so another connection could answer
    // differently.
    EXPECT_EQ(FirstValue(log->Handle(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(FirstValue(log->Handle(), "PRAGMA synchronous"), "2") << "synchronous=FULL";
}

TEST(ObservationLog, PagesInEveryOrderAgreeWithASortOfTheWholeLog)
{
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    std::vector<Observation> frames;
    for (int i = 0; i < 60; ++i) {
        // Every fourth frame has no reception time and has to be placed in time by when it was
        // kept.
        Observation frame = Frame(i, i % 4 != 0);
        if (i % 5 == 0)
            frame.Raw[2].clear(); // no value: sorts before every value ascending
        // This comes after the clearing above and wins where both apply, at frames 0 and 35. Nine
        // frames, 0, 7, 14 and so on to 56, end up with the same value, so the sort has ties to
        // break.
        if (i % 7 == 0)
            frame.Raw[2] = U("1 2 0"); // read as 120
        // Every third frame comes from a.txt, so the filters by kind and by name each take a part
        // of the log, spread over its whole length.
        frame.From = i % 3 == 0 ? Source{SourceKind::File, U("a.txt"), i} : Source{SourceKind::Typed, {}, 0};
        frames.push_back(frame);
    }
    ASSERT_EQ(log->AppendAll(frames).Kept, frames.size());

    // The expected order from the frames themselves: ids are 1.. in append order.
    struct Case {
        Sort order;
        Filter where;
    };
    const Case cases[] = {
        {{Sort::Column::Moment, 0, true}, {}},
        {{Sort::Column::Moment, 0, false}, {}},
        {{Sort::Column::Channel, 2, true}, {}},
        {{Sort::Column::Channel, 2, false}, {}},
        {{Sort::Column::Channel, 0, true}, {}},
        {{Sort::Column::Channel, 2, false}, {Frame(10).ReceivedUtc, Frame(40).ReceivedUtc, std::nullopt, std::nullopt}},
        {{Sort::Column::Moment, 0, true}, {std::nullopt, std::nullopt, SourceKind::File, U("a.txt")}},
        {{Sort::Column::Channel, 2, true}, {std::nullopt, std::nullopt, SourceKind::Typed, std::nullopt}},
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const Case &test = cases[c];
        std::vector<std::pair<std::optional<double>, std::int64_t>> expected;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Observation &frame = frames[i];
            const UtcMs moment = Moment(frame);
            // The same filter written out by hand: both time bounds are inclusive, and a condition
            // that is not set lets the frame through.
            if ((test.where.From && moment < *test.where.From) || (test.where.To && moment > *test.where.To) ||
                (test.where.Kind && frame.From.Kind != *test.where.Kind) ||
                (test.where.SourceName && frame.From.Name != *test.where.SourceName))
                continue;
            // Moments and channel values share one key type. A moment in milliseconds is far below
            // 2^53, so the double holds it exactly.
            std::optional<double> key = static_cast<double>(moment);
            if (test.order.By == Sort::Column::Channel) {
                // An empty text has no value, which is not the same as zero. As nullopt it sorts
                // apart from the numbers.
                const auto &raw = frame.Raw[test.order.Channel];
                key = raw.empty() ? std::nullopt : std::optional(telemetry::ParseRawValue(raw));
            }
            expected.emplace_back(key, static_cast<std::int64_t>(i + 1));
        }
        // Pairs compare by key and then by id. Reversing the whole list for a descending order
        // therefore turns the ids within a tie around too and puts the frames without a value
        // last, and the log's pages must do the same.
        std::sort(expected.begin(), expected.end()); // nullopt first, as SQLite puts NULL
        if (test.order.Descending)
            std::reverse(expected.begin(), expected.end());
        std::vector<std::int64_t> expectedIds;
        for (const auto &[key, id] : expected)
            expectedIds.push_back(id);

        // Pages of 7 are smaller than the nine frames that share the value 120, so in an
        // unfiltered sort by channel 2 a page must end inside the tie. A keyset that carried the
        // value without the id would skip or repeat rows there.
        PageRequest request{test.where, test.order, 7, 0, std::nullopt};
        EXPECT_EQ(Walk(*log, request, true), expectedIds) << "keyset";
        EXPECT_EQ(Walk(*log, request, false), expectedIds) << "offset";
        EXPECT_EQ(log->Count(test.where), static_cast<std::int64_t>(expectedIds.size()));
    }
}

/// SQLite's plan for the first page by a channel's value.
std::string FirstPagePlan(ObservationLog &log, std::size_t channel)
{
    // The query sorts by ChannelKeySql because SQLite uses an index on an expression only when the
    // query holds the same expression. Column 3 of EXPLAIN QUERY PLAN is the readable detail of a
    // step, gathered here a line each.
    std::string plan;
    EachRow(log.Handle(), "EXPLAIN QUERY PLAN SELECT id FROM observations ORDER BY " + ChannelKeySql(channel) + " DESC, id DESC LIMIT 50",
            [&plan](sqlite3_stmt *row) { plan += reinterpret_cast<const char *>(sqlite3_column_text(row, 3)) + std::string("\n"); });
    return plan;
}

TEST(ObservationLog, SortingByAChannelReadsTheIndexItsFirstSortMade)
{
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    // Enough frames that building an index asks whether to go on.
    std::vector<Observation> frames;
    for (int i = 0; i < 3000; ++i)
        frames.push_back(Frame(i));
    ASSERT_EQ(log->AppendAll(frames).Kept, frames.size());
    // Appends keep up no channel index until a sort asks for one.
    EXPECT_FALSE(log->ChannelIndexed(3));
    // SQLite names a temporary B-tree in its plan when it has to sort the rows itself, so this is
    // how a missing index shows.
    EXPECT_NE(FirstPagePlan(*log, 3).find("TEMP B-TREE"), std::string::npos);

    // A cancelled build leaves nothing behind.
    EXPECT_EQ(log->IndexChannel(3, [] { return false; }).Kind, ErrorKind::Cancelled);
    EXPECT_FALSE(log->ChannelIndexed(3));

    // The callback counts its calls and, as the count is above 0 from the first one, answers true
    // each time. The check below then proves that it was asked at all, without which the cancelled
    // build above would prove little.
    int asked = 0;
    EXPECT_FALSE(log->IndexChannel(3, [&asked] { return ++asked > 0; }));
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(log->ChannelIndexed(3));
    EXPECT_FALSE(log->ChannelIndexed(4));
    // An index that is already there is a success and not an error, so a caller can ask before
    // each sort.
    EXPECT_FALSE(log->IndexChannel(3)) << "made once";
    const std::string plan = FirstPagePlan(*log, 3);
    // Channel 3 is ISUN, counting from 0, and the index bears its name in lower case. With the
    // index in use the temporary sort must be gone from the plan.
    EXPECT_NE(plan.find("observations_value_isun"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    // The sixteen channels are numbered 0 to 15, so 16 is the first number out of range.
    EXPECT_EQ(log->IndexChannel(16).Kind, ErrorKind::BadInput);
    EXPECT_FALSE(log->Check());
}

/// The raw texts of the sort-order fixture, a line per key in ascending order, texts of the
/// same key apart by tabs; the page's test reads the same file.
std::vector<std::vector<std::u16string>> OrderedTexts()
{
    std::vector<std::vector<std::u16string>> groups;
    // A missing fixture reads as empty text and gives no groups; the caller's demand for at least
    // ten groups turns that into a failure.
    std::istringstream in(ReadAll(KAVRIN_FIXTURES "/channel_order.txt"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::u16string> group;
        std::istringstream fields(line);
        for (std::string text; std::getline(fields, text, '\t');)
            group.push_back(ToUtf16(text));
        // Splitting an empty line gives no field at all, so the empty text has to be added by
        // hand. Without it the line would be a group with nothing in it, and the case of no value
        // would go untested.
        if (group.empty())
            group.emplace_back(); // an empty line: the empty text
        groups.push_back(group);
    }
    return groups;
}

TEST(ObservationLog, ChannelOrderIsTheCoresReadingOfEveryText)
{
    // Inserted last line first, so that ties go by an id against the order of the file.
    struct Text {
        std::u16string raw;
        std::size_t group;
        std::int64_t id;
    };
    std::vector<Text> texts;
    const auto groups = OrderedTexts();
    ASSERT_GE(groups.size(), 10u);
    // The loops test and then decrement, which lets an unsigned index run down to 0. The ids count
    // up from 1 in this order, the ids the log will give the same frames later: if the last line
    // holds a and b, b gets id 1 and a gets id 2.
    for (std::size_t g = groups.size(); g-- > 0;)
        for (std::size_t t = groups[g].size(); t-- > 0;)
            texts.push_back({groups[g][t], g, static_cast<std::int64_t>(texts.size() + 1)});
    std::vector<Text> expected = texts;
    // The group number is the line in the fixture, so this is the order the file asks for, with
    // equal keys by id. The descending list is its exact reverse, ids within a tie included.
    std::sort(expected.begin(), expected.end(), [](const Text &a, const Text &b) { return std::tie(a.group, a.id) < std::tie(b.group, b.id); });
    std::vector<std::int64_t> ascending;
    for (const Text &text : expected)
        ascending.push_back(text.id);
    const std::vector<std::int64_t> descending(ascending.rbegin(), ascending.rend());

    // The core's key, which the page sorts by: the file's order, ties by id.
    for (const bool down : {false, true}) {
        std::vector<Text> sorted = texts;
        std::sort(sorted.begin(), sorted.end(), [down](const Text &a, const Text &b) {
            return SortsBefore(ChannelSortKey(a.raw), a.id, ChannelSortKey(b.raw), b.id, down);
        });
        std::vector<std::int64_t> ids;
        for (const Text &text : sorted)
            ids.push_back(text.id);
        EXPECT_EQ(ids, down ? descending : ascending) << "the core's key";
    }
    for (std::size_t i = 1; i < expected.size(); ++i) {
        // Neighbours in the expected order must have equal keys exactly when they stand on the
        // same line. This catches two lines that fall together, which sorting alone would miss
        // when their ids happen to agree.
        const auto before = ChannelSortKey(expected[i - 1].raw), key = ChannelSortKey(expected[i].raw);
        SCOPED_TRACE("line " + std::to_string(expected[i].group + 1) + ": \"" + ToUtf8(expected[i].raw) + "\"");
        EXPECT_EQ(expected[i - 1].group == expected[i].group, before == key) << "one key a line";
    }

    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    const std::size_t channel = 4;
    std::vector<Observation> frames;
    for (const Text &text : texts) {
        // The id also serves as the frame number, so each frame has a reception time of its own.
        // Texts that occur on one line then cannot be taken for the same frame, and the log's ids
        // match those in texts.
        Observation frame = Frame(static_cast<int>(text.id));
        frame.Raw[channel] = text.raw;
        frames.push_back(frame);
    }
    ASSERT_EQ(log->AppendAll(frames).Kept, frames.size());

    // SQLite's own order of the key the channel index holds: no value, then the numbers it
    // holds in the core's order, then the texts it leaves to the core.
    std::vector<std::int64_t> sqlNumbers;
    std::string previousType = "null";
    // The inner query computes the key once under the name k; the outer one shows its storage type
    // beside it. SQLite orders NULL before numbers and numbers before text, which is what the
    // checks on the type rely on.
    EachRow(log->Handle(), "SELECT id, typeof(k), k FROM (SELECT id, " + ChannelKeySql(channel) + " AS k FROM observations) ORDER BY k, id",
            [&](sqlite3_stmt *row) {
                const Text &text = texts[static_cast<std::size_t>(sqlite3_column_int64(row, 0) - 1)];
                SCOPED_TRACE("\"" + ToUtf8(text.raw) + "\"");
                const std::string type = reinterpret_cast<const char *>(sqlite3_column_text(row, 1));
                // A text SQL can hold as a number is stored as an integer and an empty one as
                // NULL; what remains stays text, so that the core can place it.
                EXPECT_EQ(type, SqlHoldsNumber(text.raw) ? "integer" : text.raw.empty() ? "null" : "text");
                EXPECT_EQ(type == "null", !ChannelSortKey(text.raw));
                if (type == "integer") {
                    EXPECT_EQ(sqlite3_column_double(row, 2), ChannelSortKey(text.raw));
                    // Once a text key has been seen, no number may follow. Together with the list
                    // of number ids below this fixes both where the numbers stand and their order
                    // among themselves.
                    EXPECT_NE(previousType, "text");
                    sqlNumbers.push_back(text.id);
                }
                previousType = type;
            });
    std::vector<std::int64_t> coreNumbers;
    // Takes the number texts out of the expected order without moving them, so SQLite's order and
    // the core's can be compared over the same ids.
    std::copy_if(ascending.begin(), ascending.end(), std::back_inserter(coreNumbers),
                 [&](std::int64_t id) { return SqlHoldsNumber(texts[static_cast<std::size_t>(id - 1)].raw); });
    EXPECT_EQ(sqlNumbers, coreNumbers);

    // The log's pages, which put the others in by the core's key: the file's order.
    for (const std::size_t pageSize : {std::size_t{1}, std::size_t{4}, std::size_t{50}}) {
        SCOPED_TRACE("pages of " + std::to_string(pageSize));
        PageRequest request{{}, {Sort::Column::Channel, channel, false}, pageSize, 0, std::nullopt};
        EXPECT_EQ(Walk(*log, request, true), ascending) << "keyset";
        EXPECT_EQ(Walk(*log, request, false), ascending) << "offset";
        request.Order.Descending = true;
        EXPECT_EQ(Walk(*log, request, true), descending) << "keyset";
        EXPECT_EQ(Walk(*log, request, false), descending) << "offset";
    }
}

TEST(ObservationLog, SeriesOfAChannelInTimeWithItsVerdicts)
{
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    struct Row {
        int minute;
        std::string us; // channel 0
    };
    // Appended out of time order on purpose: the series has to sort by minute and not by id.
    // Minute 3 has an empty text.
    const Row rows[] = {{5, "120"}, {1, "114"}, {3, ""}, {2, "175"}, {4, "1,5"}};
    for (const Row &row : rows) {
        Observation frame = Frame(row.minute);
        frame.Raw[0] = U(row.us);
        ASSERT_EQ(log->Append(frame).Status, AppendStatus::Kept);
    }
    const Series series = log->ChannelSeries(0);
    const double t0 = static_cast<double>(*Frame(0).ReceivedUtc);
    // Minute 3 is missing because it has no value. The text "1,5" reads as 1, its part before the
    // comma, so its point is 0.087; 120 at minute 5 gives 10.44.
    const std::vector<telemetry::PlotPoint> points = {
        {t0 + 60'000, 114 * 0.087}, {t0 + 120'000, 175 * 0.087}, {t0 + 240'000, 0.087}, {t0 + 300'000, 120 * 0.087}};
    EXPECT_EQ(series.Points, points);
    // One verdict a point, in the same order: the raw values 175 and 120 are in range, 114 and 1
    // are not.
    EXPECT_EQ(series.InRange, (std::vector<std::uint8_t>{0, 1, 0, 1}));
    // The bounds are minutes 2 and 4, both included. Minute 3 lies between them but has no value,
    // which leaves two points.
    EXPECT_EQ(log->ChannelSeries(0, {t0 + 120'000, t0 + 240'000, std::nullopt, std::nullopt}).Points.size(), 2u);
    Error problem;
    // A bad channel is reported through the problem argument; the returned series is not looked
    // at.
    log->ChannelSeries(16, {}, &problem);
    EXPECT_EQ(problem.Kind, ErrorKind::BadInput);
}

/// The series of US as plain SQL reads it, in time and then id order.
std::vector<telemetry::PlotPoint> SeriesBySql(ObservationLog &log, std::int64_t from = 0)
{
    std::vector<telemetry::PlotPoint> points;
    // A second reading of the same data that owes nothing to the log's own code. The cast takes
    // the leading whole number, which is enough because US holds plain whole numbers in the logs
    // read with it. The default bound of 0 lets in the times used here.
    EachRow(
        log.Handle(),
        "SELECT coalesce(received_utc, kept_utc), CAST(raw_us AS INTEGER) FROM observations "
        "WHERE raw_us <> '' AND coalesce(received_utc, kept_utc) >= ? ORDER BY 1, id",
        [&points](sqlite3_stmt *row) {
            points.push_back({static_cast<double>(sqlite3_column_int64(row, 0)), sqlite3_column_int(row, 1) * 0.087});
        },
        from);
    return points;
}

TEST(ObservationLog, SeriesOfALongLogReadInRunsIsTheWholeSeries)
{
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    // Long enough to be read by several connections; now and then a frame received long
    // before the one kept ahead of it, one at the time of another, one without a value.
    std::vector<Observation> frames;
    for (int n = 0; n < 70'000; ++n) {
        // Eight frames, at 0, 9973 and so on to 69811, are set back by 60,000 minutes, so their
        // ids no longer follow time. The last of them lands on the minute of frame 9811.
        Observation frame = Frame(n % 9973 == 0 ? n - 60'000 : n);
        // Frame 69811, set back, would equal frame 9811 in time and raw texts and be refused as
        // already kept. The changed IBS text, 1 instead of 90, makes it a frame of its own, so the
        // count after the append can be exact.
        if (n % 9973 == 0)
            frame.Raw[1] = U("1");
        // Ten frames, 0, 7001 and so on to 63009, have no US value and must leave no point in the
        // series.
        if (n % 7001 == 0)
            frame.Raw[0].clear();
        frames.push_back(std::move(frame));
    }
    // A second frame at the minute of frame 30,000 but with the highest id of all. The two must
    // come out in id order even if they were read in different runs.
    Observation again = Frame(30'000);
    again.Raw[1] = U("2");
    frames.push_back(again);
    ASSERT_EQ(log->AppendAll(frames).Kept, frames.size());
    const Series series = log->ChannelSeries(0);
    EXPECT_EQ(series.Points, SeriesBySql(*log));
    EXPECT_EQ(series.InRange.size(), series.Points.size());
    // A lower bound well inside the log: the parts that are read separately must begin at the
    // bound and still join without a gap or a repeat.
    const UtcMs from = *Frame(40'000).ReceivedUtc;
    EXPECT_EQ(log->ChannelSeries(0, {from, std::nullopt, std::nullopt, std::nullopt}).Points, SeriesBySql(*log, from));
    // The export too is read in runs when the ids follow time, and is oldest first either way.
    std::string exported;
    ASSERT_FALSE(log->ExportCsv({}, [&exported](std::string_view piece) { return exported += piece, true; }));
    TempFolder otherFolder;
    auto copy = OpenOrFail(otherFolder.Path() / "observations.sqlite3");
    std::istringstream in(exported);
    // The copy takes its frames in the order of the export, so its ids follow time while those of
    // the first log do not. Equal exports then mean that both ways of reading give the same bytes.
    // The export has its own kept times, so the 0 passed here is not used.
    EXPECT_EQ(copy->ImportCsv(in, U("x.csv"), 0).Kept, frames.size());
    std::string reexported;
    ASSERT_FALSE(copy->ExportCsv({}, [&reexported](std::string_view piece) { return reexported += piece, true; }));
    EXPECT_EQ(reexported, exported);
    // Inside a transaction of this connection, whose frames the others do not see yet.
    ObservationLog::Batch batch(*log);
    // The batch's transaction is still open while the series is read. SeriesBySql goes through the
    // same connection and sees the new frame, so the log's series must have it as well: one point
    // more than before.
    batch.Append(Frame(80'000));
    EXPECT_EQ(log->ChannelSeries(0).Points, SeriesBySql(*log));
    EXPECT_EQ(log->ChannelSeries(0).Points.size(), series.Points.size() + 1);
}

/// A log of the first schema: the table without any index, so a frame could be kept twice;
/// ids 2 and 4 repeat ids 1 and 3.
std::string FirstSchemaSql()
{
    // The application id marks the file as the program's own and the version makes Open migrate
    // it; both have to be in place before the file is opened as a log.
    std::string sql = "PRAGMA application_id=" + std::to_string(ApplicationId) + "; PRAGMA user_version=1;"
                      "CREATE TABLE observations (id INTEGER PRIMARY KEY, received_utc INTEGER, kept_utc INTEGER NOT NULL, "
                      "date_text TEXT NOT NULL, time_text TEXT NOT NULL";
    std::string names;
    std::string values;
    for (const auto &channel : telemetry::ChannelTable) {
        std::string name = "raw_";
        for (const char16_t c : channel.Mnemonic)
            name += static_cast<char>(std::tolower(static_cast<int>(c)));
        sql += ", " + name + " TEXT NOT NULL";
        names += ", " + name;
        // The value depends on how long the name list has grown, so it lies between 120 and 126
        // and differs between many channels. The same list goes into each of the five rows, which
        // therefore differ in their times, texts and sources alone.
        values += ", '" + std::to_string(120 + names.size() % 7) + "'";
    }
    sql += ", source_kind INTEGER NOT NULL, source_name TEXT NOT NULL, source_position INTEGER NOT NULL);";
    const std::string insert = "INSERT INTO observations(received_utc, kept_utc, date_text, time_text" + names +
                               ", source_kind, source_name, source_position) VALUES ";
    // Rows get the ids 1 to 5 in the order of these inserts. The first two share the reception
    // time; the third and fourth have none and differ only in the kept time; the fifth has another
    // time text and so stands for itself.
    sql += insert + "(1766400000000, 1766400000500, 'd', 't'" + values + ", 4, '', 0);";
    sql += insert + "(1766400000000, 1766400009999, 'd2', 't2'" + values + ", 3, 'x.wav', 5);"; // the same frame
    sql += insert + "(NULL, 1766400000500, 'd', 't'" + values + ", 0, '', 0);";
    sql += insert + "(NULL, 1766400000900, 'd', 't'" + values + ", 0, '', 0);"; // the same typed frame
    sql += insert + "(NULL, 1766400000900, 'd', 't3'" + values + ", 0, '', 0);";
    return sql;
}

TEST(ObservationLog, MigratesTheFirstSchema)
{
    TempFolder folder;
    const auto file = folder.Path() / "observations.sqlite3";
    {
        // The first schema: the same table without any index, so a frame could be kept twice.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string sql = FirstSchemaSql();
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    auto log = OpenOrFail(file);
    ASSERT_TRUE(log);
    // Five rows less the two repeats. Of each pair the row with the lower id stays, as the lookups
    // below check.
    EXPECT_EQ(log->Count(), 3);
    EXPECT_TRUE(log->Find(1));
    EXPECT_FALSE(log->Find(2));
    EXPECT_TRUE(log->Find(3));
    EXPECT_FALSE(log->Find(4));
    EXPECT_EQ(FirstValue(log->Handle(), "PRAGMA user_version"), std::to_string(SchemaVersion));
    // Appending a migrated row's own frame again must be refused, which shows that the migration
    // brought in the rule against keeping a frame twice and did more than clear the old repeats.
    const auto survivor = log->Find(5);
    ASSERT_TRUE(survivor);
    EXPECT_EQ(log->Append(survivor->Frame).Status, AppendStatus::AlreadyKept);
    EXPECT_FALSE(log->Check());
}

TEST(ObservationLog, MigratesTheSecondSchemaToIndexesAnySqliteReads)
{
    TempFolder folder;
    const auto file = folder.Path() / "observations.sqlite3";
    {
        // The second schema: this one with its channel indexes on a function of the program's own.
        auto log = OpenWithFrames(file, 3);
        ASSERT_TRUE(log);
        // Setting the version back makes the next Open treat the file as the second schema and run
        // the migration from there.
        std::string sql = "PRAGMA user_version=2;";
        for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
            std::string name;
            for (const char16_t c : telemetry::ChannelTable[i].Mnemonic)
                name += static_cast<char>(std::tolower(static_cast<int>(c)));
            // An index left from the current schema is dropped first, because CREATE INDEX fails
            // when the name is taken.
            sql += "DROP INDEX IF EXISTS observations_value_" + name + ";CREATE INDEX observations_value_" + name +
                   " ON observations(kavrin_value(" + std::to_string(i) + ", raw_" + name + "));";
        }
        // This has to come before the SQL below: SQLite looks up kavrin_value when it creates the
        // index and would refuse an expression with a function it does not know.
        ASSERT_EQ(RegisterSqlFunctions(log->Handle()), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(log->Handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(log->Handle());
    }
    {
        auto log = OpenOrFail(file);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->Count(), 3);
        // Sorting by a channel must work right after the migration, when the old indexes are gone.
        const Page page = log->Query({{}, {Sort::Column::Channel, 1, true}, 10, 0, std::nullopt});
        EXPECT_EQ(page.Rows.size(), 3u);
    }
    // A connection without the program's function checks the migrated file and writes to it.
    sqlite3 *db = nullptr;
    // This connection registers no functions, so it stands for any other SQLite program opening
    // the file.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // sqlite_schema keeps the text of each CREATE statement, so an index still built on the
    // program's function would be found by its name.
    EXPECT_EQ(FirstValue(db, "SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%kavrin_value%'"), "0");
    EXPECT_EQ(FirstValue(db, "PRAGMA integrity_check"), "ok");
    // Changing raw_ibs makes SQLite update the indexes that use the column. An index on a function
    // unknown to this connection would make the statement fail.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE observations SET raw_ibs = '99' WHERE id = 1", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    EXPECT_EQ(FirstValue(db, "PRAGMA user_version"), std::to_string(SchemaVersion));
    sqlite3_close(db);
}

TEST(ObservationLog, MigratesTheThirdSchemaToChannelIndexesMadeOnTheFirstSort)
{
    TempFolder folder;
    const auto file = folder.Path() / "observations.sqlite3";
    {
        // The third schema kept an index of every channel up on each append.
        auto log = OpenOrFail(file);
        ASSERT_TRUE(log);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(log->Append(Frame(i)).Status, AppendStatus::Kept);
        // Builds the sixteen indexes the third schema would have had; the version is set back
        // afterwards, so that the next Open finds them in an old file.
        for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
            ASSERT_FALSE(log->IndexChannel(i));
        ASSERT_EQ(sqlite3_exec(log->Handle(), "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto log = OpenOrFail(file);
    ASSERT_TRUE(log);
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        EXPECT_FALSE(log->ChannelIndexed(i)) << i;
    EXPECT_EQ(log->Count(), 3);
    // Without an index the sort still has to give its rows; the index is a matter of speed.
    EXPECT_EQ(log->Query({{}, {Sort::Column::Channel, 1, true}, 10, 0, std::nullopt}).Rows.size(), 3u);
    ASSERT_FALSE(log->IndexChannel(1));
    // Closes the log before the same file is opened again, so the check below sees what the file
    // holds.
    log.reset();
    // A channel index made by this schema stays.
    log = OpenOrFail(file);
    EXPECT_TRUE(log->ChannelIndexed(1));
    EXPECT_FALSE(log->Check());
}

TEST(ObservationLog, DamagedOrForeignFileIsMovedAsideWithItsCompanions)
{
    const auto foreignDatabase = [](const std::filesystem::path &file) {
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE contacts(name TEXT); INSERT INTO contacts VALUES ('x')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> make;
        std::string reasonPart;
    };
    std::string header(100, '\0');
    // The length is given because the 16-byte signature ends in a NUL, where a string made from
    // the bare literal would stop. With a right signature and nonsense behind it, this file gets
    // past a look at its first bytes and has to be refused for what follows them.
    header.replace(0, 16, std::string("SQLite format 3\0", 16));
    const Case cases[] = {
        {"text", [](const auto &file) { WriteAll(file, "these are not the frames you are looking for\n"); },
         "not an SQLite database"},
        {"bad header", [&](const auto &file) { WriteAll(file, header + std::string(4000, '\x7f')); }, "not a database"},
        {"foreign", foreignDatabase, "another program's database"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto file = folder.Path() / "observations.sqlite3";
        c.make(file);
        const std::string bytes = ReadAll(file);
        // Companions from before the damage must go along with the file. Left behind under the old
        // name, they would sit beside the new, empty log as if they were its own.
        WriteAll(file.string() + "-wal", "old wal");
        WriteAll(file.string() + "-shm", "old shm");
        OpenOutcome outcome = ObservationLog::Open(file);
        // A damaged file is not a problem in the outcome: a working log comes back, along with
        // where the old file went and why.
        ASSERT_FALSE(outcome.Problem) << outcome.Problem.Message;
        ASSERT_TRUE(outcome.Log);
        ASSERT_TRUE(outcome.MovedAside);
        EXPECT_EQ(outcome.MovedAside->parent_path(), folder.Path());
        EXPECT_TRUE(outcome.MovedAside->filename().string().starts_with("observations.damaged-"));
        EXPECT_EQ(outcome.MovedAside->extension(), ".sqlite3");
        EXPECT_NE(outcome.MovedAsideReason.find(c.reasonPart), std::string::npos) << outcome.MovedAsideReason;
        // The reason has to name the new place, since that text is what tells a user where the old
        // data can be found.
        EXPECT_NE(outcome.MovedAsideReason.find(outcome.MovedAside->string()), std::string::npos);
        // Moved, not rewritten: the old file must have the same bytes under its new name.
        EXPECT_EQ(ReadAll(*outcome.MovedAside), bytes);
        EXPECT_EQ(ReadAll(outcome.MovedAside->string() + "-wal"), "old wal");
        // The -shm file is SQLite's index of the -wal file, which it may rebuild.
        EXPECT_TRUE(std::filesystem::exists(outcome.MovedAside->string() + "-shm"));
        EXPECT_EQ(outcome.Log->Append(Frame(1)).Status, AppendStatus::Kept);
        // The new log has to be closed before its file is overwritten below.
        outcome.Log.reset();

        // A second damaged file the same second gets a name of its own.
        WriteAll(file, "damaged again");
        OpenOutcome second = ObservationLog::Open(file);
        ASSERT_TRUE(second.MovedAside);
        // The name is checked against the first one, and both files are read again, so a second
        // move that wrote over the first would show.
        EXPECT_NE(*second.MovedAside, *outcome.MovedAside);
        EXPECT_EQ(ReadAll(*second.MovedAside), "damaged again");
        EXPECT_EQ(ReadAll(*outcome.MovedAside), bytes);
    }
}

TEST(ObservationLog, NewerSchemaIsLeftAlone)
{
    TempFolder folder;
    const auto file = folder.Path() / "observations.sqlite3";
    {
        auto log = OpenOrFail(file);
        ASSERT_TRUE(log);
        ASSERT_EQ(sqlite3_exec(log->Handle(), "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Read after the block has closed the log. The comparison below then shows whether the refused
    // Open changed the file.
    const std::string bytes = ReadAll(file);
    const OpenOutcome outcome = ObservationLog::Open(file);
    EXPECT_FALSE(outcome.Log);
    EXPECT_EQ(outcome.Problem.Kind, ErrorKind::NewerVersion);
    EXPECT_FALSE(outcome.MovedAside);
    EXPECT_EQ(ReadAll(file), bytes);
    // No file under another name may have appeared: a log from a newer program is neither damaged
    // nor foreign and must not be moved aside.
    for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_TRUE(entry.path().filename().string().starts_with("observations.sqlite3")) << entry.path();
}

TEST(ObservationLog, ReadOnlyFolderOrFileIsSaidPlainly)
{
    TempFolder folder;
    const auto locked = folder.Path() / "locked";
    std::filesystem::create_directory(locked);
    const auto file = folder.Path() / "observations.sqlite3";
    {
        auto log = OpenOrFail(file);
        ASSERT_TRUE(log);
        ASSERT_EQ(log->Append(Frame(1)).Status, AppendStatus::Kept);
    }
    const std::string bytes = ReadAll(file);
    using std::filesystem::perms;
    // This replaces the folder's mode instead of adding to it, so no write bit is left for the
    // owner, the group or others.
    std::filesystem::permissions(locked, perms::owner_read | perms::owner_exec | perms::group_read |
                                             perms::group_exec | perms::others_read | perms::others_exec);
    std::filesystem::permissions(file, perms::owner_read | perms::group_read | perms::others_read);
    // What a listener without the right to write sees; as root, that listener is nobody.
    const auto check = [&]() {
        // Failures are gathered as text and not as expectations, because this may run in a forked
        // child, whose test results would not reach the parent.
        std::string failures;
        // Three ways to lack the right: a new file in a locked folder, one whose folder would have
        // to be made there first, and an existing file that is itself read-only.
        for (const auto &target : {locked / "observations.sqlite3", locked / "sub" / "observations.sqlite3", file}) {
            const OpenOutcome outcome = ObservationLog::Open(target);
            // The message must name the folder the file is in, so the listener knows which place
            // to look at.
            if (outcome.Log || outcome.Problem.Kind != ErrorKind::ReadOnly || outcome.MovedAside ||
                outcome.Problem.Message.find(target.parent_path().filename().string()) == std::string::npos)
                failures += target.string() + ": " + outcome.Problem.Message + "\n";
        }
        return failures;
    };
    // Root is not held back by mode bits, so under root the check has to run in a child that gives
    // up its rights.
    if (geteuid() != 0) {
        EXPECT_EQ(check(), "");
    } else {
        // The temporary folder is open to its owner alone, and the child is about to become
        // another user. Without these rights it would fail to reach the targets at all, which is
        // another error than the one wanted.
        std::filesystem::permissions(folder.Path(), perms::others_read | perms::others_exec, std::filesystem::perm_options::add);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user id has been given up, the process no longer has
            // the right to change its group.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const std::string failures = check();
            std::fputs(failures.c_str(), stderr);
            // _exit leaves without running destructors, so the child does not remove the temporary
            // folder the parent is still using. The outcome travels back as the exit status, 0
            // when there were no failures.
            _exit(failures.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the messages above";
    }
    // The refused attempts must not have changed the existing log either.
    EXPECT_EQ(ReadAll(file), bytes);
}

TEST(ObservationLogCsv, ExportImportExportGivesTheSameBytes)
{
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "first.sqlite3");
    ASSERT_TRUE(log);
    std::vector<Observation> frames;
    for (int i = 0; i < 20; ++i)
        frames.push_back(Frame(i, i % 3 != 0));
    // Each of the next frames carries something that CSV or the reading back could lose: a comma,
    // quotes, a line break inside a field, digits outside ASCII, an empty text, accented letters
    // and source names with a comma or a colon.
    frames[1].Raw[0] = U("12,0");
    frames[2].Raw[1] = U("say \"7\"");
    frames[3].Raw[2] = U("1\r\n2");
    frames[4].Raw[3] = u"\u0661\u0662"; // Arabic-Indic digits read 12
    frames[5].Raw[4].clear();
    frames[6].DateText = u"22. Dezember, 2025 \u00E9";
    frames[7].From = {SourceKind::Recording, u"pass, \u00FCber.wav", 723'450};
    frames[8].From = {SourceKind::File, U("notes:1.txt"), 42};
    frames[9].From = {SourceKind::Pasted, {}, 0};
    // One millisecond more than the other kept times, so rounding to seconds or tenths on the way
    // out would show.
    frames[10].KeptUtc += 1;
    // Frame 11 now belongs just before frame 2 although it was kept after it, so an export in id
    // order would differ from one in time order.
    frames[11].ReceivedUtc = *frames[2].ReceivedUtc - 1; // received before frames kept earlier
    ASSERT_EQ(log->AppendAll(frames).Kept, frames.size());
    const std::string first = Export(*log);

    auto second = OpenOrFail(folder.Path() / "second.sqlite3");
    ASSERT_TRUE(second);
    std::istringstream in(first);
    const ImportOutcome imported = second->ImportCsv(in, U("first.csv"), 0);
    ASSERT_FALSE(imported.Problem) << imported.Problem.Message;
    EXPECT_EQ(imported.Kept, frames.size());
    EXPECT_TRUE(imported.Rejected.empty());
    EXPECT_EQ(Export(*second), first);

    // Importing again keeps nothing twice.
    std::istringstream again(first);
    // A stream of its own, because the first one has been read to its end.
    EXPECT_EQ(second->ImportCsv(again, U("first.csv"), 0).AlreadyKept, frames.size());

    // Each frame reads back whole, not only its text.
    const Page page = second->Query({{}, {Sort::Column::Moment, 0, false}, 100, 0, std::nullopt});
    ASSERT_EQ(page.Rows.size(), frames.size());
    std::vector<Observation> back;
    for (const KeptObservation &row : page.Rows)
        back.push_back(row.Frame);
    std::vector<Observation> sorted = frames;
    // A stable sort leaves frames of the same moment in the order they were appended, which is
    // their id order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Observation &a, const Observation &b) { return Moment(a) < Moment(b); });
    EXPECT_EQ(back, sorted);
}

TEST(ObservationLogCsv, ExportHasTheDecodersColumnsFirst)
{
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    Observation frame = Frame(0);
    // Texts chosen for how they read: an empty one, one with no digits, one with a comma, one with
    // a fraction and one with leading zeros.
    frame.Raw = {U("120"), U("9"), U(""), U("5"), U("abc"), U("1,5"), U("255.5"), U("007"),
                 U("0"),   U("1"), U("2"), U("3"), U("4"),   U("5"),   U("6"),     U("7")};
    frame.From = {SourceKind::File, U("pass.txt"), 3};
    ASSERT_EQ(log->Append(frame).Status, AppendStatus::Kept);
    const std::string csv = Export(*log);
    const std::string header =
        "received_utc,US_raw,US_value,US_in_range,IBS_raw,IBS_value,IBS_in_range,USUN_raw,USUN_value,USUN_in_range,"
        "ISUN_raw,ISUN_value,ISUN_in_range,ITXA_raw,ITXA_value,ITXA_in_range,ITXB_raw,ITXB_value,ITXB_in_range,"
        "TTXA_raw,TTXA_value,TTXA_in_range,TTXB_raw,TTXB_value,TTXB_in_range,TNAP_raw,TNAP_value,TNAP_in_range,"
        "TAB_raw,TAB_value,TAB_in_range,MSEP_raw,MSEP_value,MSEP_in_range,MCON_raw,MCON_value,MCON_in_range,"
        "SMA_raw,SMA_value,SMA_in_range,SMB_raw,SMB_value,SMB_in_range,MRXA_raw,MRXA_value,MRXA_in_range,"
        "MRXB_raw,MRXB_value,MRXB_in_range,kept_utc,date_text,time_text,source\r\n";
    // The raw text is written as received and the value as read: "120" gives 10.44, "007" gives 7,
    // and "abc" gives 0. The comma makes "1,5" quoted, and it reads as 1, which ITXB scales to 10.
    // The empty text leaves its value and its verdict empty as well, so a gap cannot be taken for
    // a zero.
    const std::string row = "2025-12-22T10:40:00Z,120,10.44,1,9,0.18,0,,,,5,50,1,abc,0,1,\"1,5\",10,1,255.5,255.5,0,007,7,1,"
                            "0,0,1,1,1,1,2,2,1,3,3,1,4,4,1,5,5,1,6,6,1,7,7,1,2025-12-22T10:40:00.500Z,22.12.2025,10:0:00,"
                            "file:3:pass.txt\r\n";
    EXPECT_EQ(csv, header + row);
}

TEST(ObservationLogCsv, ImportsTheDecodersCsvAndSaysWhatItSkipped)
{
    std::string header = "received_utc";
    for (const auto &channel : telemetry::ChannelTable) {
        const std::string m(channel.Mnemonic.begin(), channel.Mnemonic.end());
        header += "," + m + "_raw," + m + "_value," + m + "_in_range";
    }
    // One record has 49 fields: the time, US with its value and verdict left empty, and three
    // fields for each of the other 15 channels.
    const auto row = [](const std::string &received, const std::string &first) {
        std::string line = received + "," + first + ",,";
        for (int i = 1; i < 16; ++i)
            line += ",1,1,1";
        return line;
    };
    const std::string csv = "\xEF\xBB\xBF" + header + "\r\n" + row("2025-12-22T10:40:00Z", "120") + "\r\n" +
                            row("+00:12:03.5", "121") + "\r\n" + row("", "122") + "\r\n" + row("yesterday", "123") +
                            "\r\n" + row("", "124") + ",extra\r\n" + "\r\n" + row("", "\"125") + "\n" + row("", "126");
    TempFolder folder;
    auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
    ASSERT_TRUE(log);
    std::istringstream in(csv);
    // The last argument is the moment of the import; a frame from a CSV without a kept_utc column
    // gets it as its kept time.
    const ImportOutcome outcome = log->ImportCsv(in, U("pass.csv"), 1'766'400'000'000);
    ASSERT_FALSE(outcome.Problem) << outcome.Problem.Message;
    EXPECT_EQ(outcome.Kept, 3u);
    ASSERT_EQ(outcome.Rejected.size(), 3u);
    EXPECT_EQ(outcome.Rejected[0].Line, 5u);
    EXPECT_NE(outcome.Rejected[0].Reason.find("yesterday"), std::string::npos);
    EXPECT_EQ(outcome.Rejected[1].Line, 6u);
    EXPECT_EQ(outcome.Rejected[2].Line, 8u);

    const Page page = log->Query({{}, {Sort::Column::Moment, 0, false}, 10, 0, std::nullopt});
    ASSERT_EQ(page.Rows.size(), 3u);
    // Looked up by the US text, so the checks do not depend on the order of frames that share a
    // moment.
    std::map<std::u16string, Observation> byRaw;
    for (const KeptObservation &kept : page.Rows)
        byRaw[kept.Frame.Raw[0]] = kept.Frame;
    EXPECT_EQ(byRaw[U("120")].ReceivedUtc, 1'766'400'000'000);
    // A time with a plus sign is a place in a recording and not a date: 12 minutes and 3.5 seconds
    // are 723,500 ms, and the source becomes a recording.
    EXPECT_EQ(byRaw[U("121")].From, (Source{SourceKind::Recording, U("pass.csv"), 723'500}));
    EXPECT_EQ(byRaw[U("122")].From, (Source{SourceKind::File, U("pass.csv"), 4}));
    EXPECT_FALSE(byRaw[U("122")].ReceivedUtc);
    EXPECT_EQ(byRaw[U("122")].KeptUtc, 1'766'400'000'000);

    // A header without the frames' columns is a problem of the whole file, unlike a bad line,
    // which is put on the rejected list while the rest is read.
    std::istringstream notFrames("name,callsign\r\nann,x\r\n");
    EXPECT_EQ(log->ImportCsv(notFrames, U("x.csv"), 0).Problem.Kind, ErrorKind::BadInput);
}

TEST(ObservationLog, SqliteShellFindsTheFileSound)
{
#if defined(KAVRIN_SQLITE_SHELL)
    TempFolder folder;
    const auto file = folder.Path() / "observations.sqlite3";
    {
        auto log = OpenWithFrames(file, 30);
        ASSERT_TRUE(log);
    }
    // A plain shell, without any module of ours, checks the file and writes to it.
    const std::string command = std::string(KAVRIN_SQLITE_SHELL) + " -batch '" + file.string() +
                                "' 'PRAGMA integrity_check' 'DELETE FROM observations WHERE id = 3' "
                                "'UPDATE observations SET raw_us = ''130'' WHERE id = 4' 'PRAGMA integrity_check' "
                                "'SELECT count(*) FROM observations'";
    FILE *shell = popen(command.c_str(), "r");
    ASSERT_TRUE(shell);
    std::string output;
    char buffer[256];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, shell))
        output.append(buffer, n);
    EXPECT_EQ(pclose(shell), 0);
    // An "ok" before and after the changes, then 29 rows: thirty less the one deleted.
    EXPECT_EQ(output, "ok\nok\n29\n");
    auto log = OpenOrFail(file);
    ASSERT_TRUE(log);
    const auto changed = log->Find(4);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->Frame.Raw[0], u"130");
    // The log has to accept its file again after another program has written to it.
    EXPECT_FALSE(log->Check());
#else
    GTEST_SKIP() << "no sqlite3 shell";
#endif
}

namespace {

std::string FramesHeader()
{
    // One column for the time and three for each channel, 49 in all.
    std::string header = "received_utc";
    for (const auto &channel : telemetry::ChannelTable) {
        const std::string m(channel.Mnemonic.begin(), channel.Mnemonic.end());
        header += "," + m + "_raw," + m + "_value," + m + "_in_range";
    }
    return header;
}

/// The 16 channels' raw, value and in-range fields, US's raw text first.
std::string ChannelFields(const std::string &us)
{
    // Starts with a comma, so that the time, or nothing, can be put in front. The values and
    // verdicts are left empty: a frame is made from the raw texts, and these alone are compared.
    std::string fields = "," + us + ",,";
    for (int i = 1; i < 16; ++i)
        fields += "," + std::to_string(i) + ",,";
    return fields;
}

} // namespace

TEST(CsvImport, TableOfRecords)
{
    const std::string decoder = FramesHeader() + "\r\n";
    // The log's own export has four columns more, which say when and from where a frame was kept;
    // a file without them gets those facts from the import.
    const std::string logForm = FramesHeader() + ",kept_utc,date_text,time_text,source\r\n";
    const UtcMs now = 1'766'400'000'000;
    struct Case {
        std::string csv;
        std::string problem;                ///< the file's own, when it is not read at all
        std::vector<Observation> frames;
        std::vector<RejectedLine> rejected;
    };
    const auto raw = [](const std::u16string &us) {
        telemetry::RawTexts texts;
        texts[0] = us;
        for (std::size_t i = 1; i < 16; ++i)
            texts[i] = ToUtf16(std::to_string(i));
        return texts;
    };
    const Case cases[] = {
        {"", "the file is empty", {}, {}},
        {"name,callsign\r\nann,x\r\n", "the first line is not a header of frames: it lacks the column received_utc", {}, {}},
        {"received_utc,US_raw\r\n", "the first line is not a header of frames: it lacks the column IBS_raw", {}, {}},
        {decoder + "2026-12-22T06:40:00Z" + ChannelFields("120") + "\r\n", "",
         {{1'797'921'600'000, now, u"", u"", raw(u"120"), {SourceKind::File, u"f.csv", 2}}}, {}},
        {decoder + "+00:00:01.5" + ChannelFields("120") + "\n\r\n" + ChannelFields("") + "\n", "",
         {{std::nullopt, now, u"", u"", raw(u"120"), {SourceKind::Recording, u"f.csv", 1500}},
          {std::nullopt, now, u"", u"", raw(u""), {SourceKind::File, u"f.csv", 4}}}, {}},
        {decoder + "soon" + ChannelFields("1") + "\r\n" + ChannelFields("1") + ",x\r\n" + ChannelFields("\"1") + "\r\n", "",
         {}, {{2, "received_utc \"soon\" is not a time"}, {3, "it has 50 fields where the header has 49"},
              {4, "a quote out of place"}}},
        {logForm + "2026-12-22T06:40:00Z" + ChannelFields("\xFF") + ",2026-12-22T06:41:00.250Z,22.12.2026,\"6:40\",file:7:a b.txt\r\n" +
             ChannelFields("5") + ",2026-12-22T06:41:00Z,,,typed\r\n" + ChannelFields("5") + ",then,,,typed\r\n" +
             ChannelFields("5") + ",2026-12-22T06:41:00Z,,,elsewhere\r\n", "",
         {{1'797'921'600'000, 1'797'921'660'250, u"22.12.2026", u"6:40", raw(u"\uFFFD"), {SourceKind::File, u"a b.txt", 7}},
          {std::nullopt, 1'797'921'660'000, u"", u"", raw(u"5"), {SourceKind::Typed, u"", 0}}},
         {{4, "kept_utc \"then\" is not a time"}, {5, "source \"elsewhere\" is not a source"}}},
    };
    for (const Case &c : cases) {
        csv::Reader reader{csv::TextSource(c.csv)};
        std::vector<Observation> frames;
        std::vector<RejectedLine> rejected;
        // The callback returns true to have the next frame. Bad lines go to the rejected list
        // instead, so good frames before and after them still arrive.
        const std::string problem = ReadCsvFrames(reader, u"f.csv", now, [&frames](const CsvFrame &frame) {
            frames.push_back(ObservationOf(frame));
            return true;
        }, rejected);
        EXPECT_EQ(problem, c.problem) << c.csv;
        EXPECT_EQ(frames, c.frames) << c.csv;
        EXPECT_EQ(rejected, c.rejected) << c.csv;
    }
}

TEST(SameFrameKey, TellsFramesApartAsTheLogsIndexDoes)
{
    // Two raw texts are given and the other 14 are empty, so a text can be moved to a neighbouring
    // empty channel.
    const Observation base{1'797'921'600'000, 1, u"22.12.2026", u"06:40", {u"120", u"77"}, {SourceKind::Pasted, u"", 0}};
    // Works on a copy, so each case starts from the same base and differs from it only by the
    // change it names.
    const auto changed = [&base](auto change) {
        Observation frame = base;
        change(frame);
        return frame;
    };
    const auto unknownTime = [](Observation &f) { f.ReceivedUtc.reset(); };
    struct Case {
        const char *what;
        Observation first;
        Observation second;
        bool same;
    };
    // The last case would pass for one frame if the key only joined the texts with a colon: "1"
    // and "2:3" give 1:2:3, and so do "1:2" and "3". A missing time and a time of 0 must stay
    // apart as well.
    const Case cases[] = {
        {"kept again later, from elsewhere, with other texts",
         base, changed([](Observation &f) { f.KeptUtc = 9; f.From = {SourceKind::File, u"x", 3}; f.DateText = u"x"; }), true},
        {"another reception time", base, changed([](Observation &f) { *f.ReceivedUtc += 1; }), false},
        {"another raw text", base, changed([](Observation &f) { f.Raw[15] = u"1"; }), false},
        {"a raw text moved to the next channel", base, changed([](Observation &f) { f.Raw[1] = u""; f.Raw[2] = u"77"; }), false},
        {"no time, kept twice", changed(unknownTime), changed([&](Observation &f) { unknownTime(f); f.KeptUtc = 5; }), true},
        {"no time, another source", changed(unknownTime),
         changed([&](Observation &f) { unknownTime(f); f.From.Kind = SourceKind::Typed; }), false},
        {"no time, another line of the file",
         changed([&](Observation &f) { unknownTime(f); f.From = {SourceKind::File, u"a", 1}; }),
         changed([&](Observation &f) { unknownTime(f); f.From = {SourceKind::File, u"a", 2}; }), false},
        {"no time, another time text", changed(unknownTime), changed([&](Observation &f) { unknownTime(f); f.TimeText = u"6:41"; }), false},
        {"no time and a time of 0", changed(unknownTime), changed([](Observation &f) { f.ReceivedUtc = 0; }), false},
        {"texts that join alike", changed([](Observation &f) { f.Raw[0] = u"1"; f.Raw[1] = u"2:3"; }),
         changed([](Observation &f) { f.Raw[0] = u"1:2"; f.Raw[1] = u"3"; }), false},
    };
    for (const Case &c : cases) {
        // The same pair is put to the key and then to a fresh log, because the two rules are kept
        // in separate places and have to agree. A change to one of them alone fails here.
        EXPECT_EQ(SameFrameKey(c.first) == SameFrameKey(c.second), c.same) << c.what;
        TempFolder folder;
        auto log = OpenOrFail(folder.Path() / "observations.sqlite3");
        ASSERT_TRUE(log);
        ASSERT_EQ(log->Append(c.first).Status, AppendStatus::Kept) << c.what;
        EXPECT_EQ(log->Append(c.second).Status, c.same ? AppendStatus::AlreadyKept : AppendStatus::Kept) << c.what;
    }
}
