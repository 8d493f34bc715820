// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report.h"

#include "coretest.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__) // no mounting under node
#include <sys/mount.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace report;

using coretest::ReadBytes;
using coretest::Wide;

namespace {

/// A snapshot with the window's fixed captions and the given per-channel texts.
ReportSnapshot Snapshot(std::u16string date, std::u16string time, const std::array<std::string_view, 16> &raws,
                        const std::array<std::string_view, 16> &decoded)
{
    ReportSnapshot snapshot{std::move(date), std::move(time), {}};
    for (std::size_t i = 0; i < 16; ++i) {
        const auto &channel = telemetry::ChannelTable[i];
        // Mnemonic, description and unit come from the channel table; the tests choose the raw and
        // the decoded texts. A channel without a unit gets an empty text.
        snapshot.Channels[i] = {std::u16string(channel.Mnemonic), Wide(raws[i]), std::u16string(channel.Description),
                                Wide(decoded[i]), std::u16string(channel.Unit.value_or(u""))};
    }
    return snapshot;
}

ReportSnapshot AtStart()
{
    // The braces leave all sixteen raw texts empty while the decoded ones are "0".
    return Snapshot(u"12/21/2026", u"11:03:38 PM", {}, {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0",
                                                          "0", "0", "0", "0"});
}

/// A fresh empty directory, removed again at the end of the test.
class ReportDirectory : public testing::Test
{
protected:
    void SetUp() override
    {
        // The random number keeps runs at the same time apart, and the test's name tells whose
        // folder was left behind.
        dir_ = fs::temp_directory_path() /
               ("kavrin-report-" + std::to_string(std::random_device()()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Some tests leave the process inside the folder, so it goes back before the folder is
        // removed. An error here does not stop the cleaning up.
        fs::current_path(start_, ignored);
#ifndef _WIN32
        // Also beyond the longest path one call takes, and folders made read-only.
        const std::string quoted = "'" + dir_.string() + "'";
        // chmod comes first because rm cannot empty a folder that lacks write permission. The
        // semicolon lets rm run even if chmod fails, and the status tested is that of rm.
        if (std::system(("chmod -R u+rwx " + quoted + " 2>/dev/null; rm -rf " + quoted).c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir_;
#else
        fs::remove_all(dir_);
#endif
    }

    // Counts hidden entries as well, so a temporary file left beside the report would raise the
    // number.
    std::size_t EntryCount() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
    // Taken when the fixture is built, before SetUp and before a test can change the folder.
    fs::path start_ = fs::current_path();
};

} // namespace

TEST(PadRight, PadsButNeverShortens)
{
    // The width is a minimum: US is filled up to four, while five characters in a width of three
    // stay five.
    EXPECT_EQ(PadRight(u"US", 4), u"US  ");
    EXPECT_EQ(PadRight(u"", 3), u"   ");
    EXPECT_EQ(PadRight(u"USUN", 4), u"USUN");
    EXPECT_EQ(PadRight(u"12345", 3), u"12345");
    EXPECT_EQ(PadRight(u"\u00B0C", 3), u"\u00B0C "); // counts characters, not bytes
}

TEST(ReportText, AtStartMatchesFixture)
{
    // Compares encoded bytes, so line ends, padding and code page are checked together with the
    // words.
    EXPECT_EQ(EncodeReport(ReportText(AtStart())), ReadBytes(KAVRIN_FIXTURES "/report_at_start.txt"));
}

TEST(ReportText, MixedValuesMatchFixture)
{
    // A long raw text shifts its line, blanks stay blanks, an emptied box keeps its stale
    // decoded value, and decoded values carry the German decimal comma.
    const ReportSnapshot snapshot =
        Snapshot(u"21.12.2026", u"23:03:38",
                 {"120", "1234", "   ", "", "15", "0", "25", "30", "", "18", "1", "2", "3", "4", "5", "255"},
                 {"10,44", "24,68", "0", "50", "150", "0", "25", "30", "0", "18", "1", "2", "3", "4", "5", "255"});
    const std::string bytes = EncodeReport(ReportText(snapshot));
    EXPECT_EQ(bytes, ReadBytes(KAVRIN_FIXTURES "/report_mixed.txt"));
    // The literal is split after \xB0 because the C of the unit would otherwise be read as another
    // hex digit.
    EXPECT_NE(bytes.find("Temperature of the 435 MHz TX A:       25 \xB0"
                         "C\r\n"),
              std::string::npos);
    // Channel 3 has an empty raw text but the decoded value 50: the report takes the value as
    // given and does not work it out again.
    EXPECT_NE(bytes.find("Charge current from solar battery      50 mA\r\n"), std::string::npos);
}

TEST(ReportText, LineShape)
{
    const std::u16string text = ReportText(AtStart());
    std::size_t lines = 0;
    // Steps over both characters of the pair just found; without the step the search would find
    // the same one for ever.
    for (std::size_t at = 0; (at = text.find(u"\r\n", at)) != std::u16string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 24u);
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
    EXPECT_EQ(text.find(u"\n"), text.find(u"\r\n") + 1); // no bare line feeds
    // A first line of 80 and a second of 35 characters, with their line ends, make 119. The match
    // begins there with the line end of an empty third line, and US follows it.
    EXPECT_EQ(text.find(u"\r\nUS         IBS"), 80u + 2 + 35 + 2); // channel 0 is "US" and nine blanks
}

TEST(EncodeReport, Windows1252WhereItCanAndUtf8Otherwise)
{
    EXPECT_EQ(EncodeReport(u"25 \u00B0C"), "25 \xB0"
                                           "C");
    // These three have places in the code page, so each becomes a single byte: 80, 92 and E9.
    EXPECT_EQ(EncodeReport(u"\u20AC\u2019\u00E9"), "\x80\x92\xE9");
    // One character outside the code page turns the whole file into UTF-8, degree sign too.
    EXPECT_EQ(EncodeReport(u"\u0434 \u00B0C"), "\xD0\xB4 \xC2\xB0"
                                               "C");
    EXPECT_EQ(EncodeReport(u"\u0081"), "\xC2\x81"); // one of the code page's unused bytes
    EXPECT_EQ(EncodeReport(u"\U0001F4E1"), "\xF0\x9F\x93\xA1");
    // Half a surrogate pair cannot be encoded and becomes U+FFFD, written in UTF-8.
    EXPECT_EQ(EncodeReport(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST_F(ReportDirectory, WritesTheFixedFileName)
{
    const WriteResult result = WriteTelemetryReport(AtStart(), dir_);
    ASSERT_TRUE(result.Written) << result.Error;
    EXPECT_EQ(ReadBytes(dir_ / "kavrin_telem.txt"), ReadBytes(KAVRIN_FIXTURES "/report_at_start.txt"));
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(ReportDirectory, UsesTheCurrentDirectoryByDefault)
{
    // The old folder is restored before the first assertion, since a failed ASSERT leaves the test
    // at once.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const WriteResult result = WriteTelemetryReport(AtStart());
    fs::current_path(before);
    ASSERT_TRUE(result.Written) << result.Error;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "kavrin_telem.txt"));
}

TEST_F(ReportDirectory, SecondSaveReplacesTheFirst)
{
    ReportSnapshot second = AtStart();
    // A different time makes the two reports differ, so the comparison shows which of them is in
    // the file.
    second.Time = u"11:04:00 PM";
    ASSERT_TRUE(WriteTelemetryReport(AtStart(), dir_).Written);
    ASSERT_TRUE(WriteTelemetryReport(second, dir_).Written);
    EXPECT_EQ(ReadBytes(dir_ / "kavrin_telem.txt"), EncodeReport(ReportText(second)));
    EXPECT_EQ(EntryCount(), 1u);
}

#ifndef _WIN32
TEST_F(ReportDirectory, NewReportHasOrdinaryPermissions)
{
    // The umask is fixed so that the expected bits do not depend on who runs the test: 0666
    // without 022 is 0644. It is put back before the assertion can return.
    const mode_t old = umask(022);
    const WriteResult result = WriteTelemetryReport(AtStart(), dir_);
    umask(old);
    ASSERT_TRUE(result.Written);
    EXPECT_EQ(fs::status(dir_ / "kavrin_telem.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}
#endif

TEST_F(ReportDirectory, DirectoryInTheWayFailsWithReasonAndLeavesNothing)
{
    // A folder under the report's name cannot be replaced by a file, so the save has to fail and
    // leave it there.
    fs::create_directory(dir_ / "kavrin_telem.txt");
    const WriteResult result = WriteTelemetryReport(AtStart(), dir_);
    EXPECT_FALSE(result.Written);
#ifdef _WIN32
    // rfind from position 0 tests for a beginning. The reason after it is the system's own text,
    // so here it just has to be there.
    EXPECT_EQ(result.Error.rfind("Could not write kavrin_telem.txt: ", 0), 0u) << result.Error;
    EXPECT_GT(result.Error.size(), std::string("Could not write kavrin_telem.txt: ").size());
#else
    EXPECT_EQ(result.Error, "Could not write kavrin_telem.txt: Is a directory");
#endif
    // The one entry is the folder in the way; a temporary file would make two.
    EXPECT_EQ(EntryCount(), 1u);
    EXPECT_TRUE(fs::is_directory(dir_ / "kavrin_telem.txt"));
}

TEST_F(ReportDirectory, MissingDirectoryFails)
{
    // A missing folder is reported and not created.
    const WriteResult result = WriteTelemetryReport(AtStart(), dir_ / "gone");
    EXPECT_FALSE(result.Written);
    EXPECT_EQ(result.Error, "Could not write kavrin_telem.txt: No such file or directory");
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
TEST_F(ReportDirectory, FullDiskKeepsThePreviousReport)
{
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    // The save must run out of space without filling a real disk, so it gets a file system of 64
    // KiB of its own. The mount is tried by root alone.
    if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    ASSERT_TRUE(WriteTelemetryReport(AtStart(), disk).Written);
    const std::string previous = ReadBytes(disk / "kavrin_telem.txt");
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Each block is flushed, because the stream would otherwise hold it back and notice the
        // full disk later. The loop ends at the first write that fails.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    ReportSnapshot next = AtStart();
    next.Date = u"12/22/2026";
    const WriteResult result = WriteTelemetryReport(next, disk);
    // What the checks need is read while the file system is mounted; after umount the files are
    // gone.
    const std::string after = ReadBytes(disk / "kavrin_telem.txt");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(disk))
        ++entries;
    umount(disk.c_str());

    EXPECT_FALSE(result.Written);
    EXPECT_EQ(result.Error, "Could not write kavrin_telem.txt: No space left on device");
    EXPECT_EQ(after, previous);
    EXPECT_EQ(entries, 2u); // the report and the filler, no temporary file
}
#endif

#ifndef _WIN32
// Run with the dirsync_fault library preloaded, which fails a directory's fsync on demand.
TEST_F(ReportDirectory, DirectorySyncFailureSaysSavedButUnconfirmed)
{
    // The error is an errno number as text for the environment variable; a null pointer means that
    // no fault is set.
    struct Case {
        const char *error;
        std::string warning;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"22", ""}, // EINVAL: the file system cannot sync a directory, nothing is pending
        {"5", "Saved, but the system could not confirm that it is on disk: Input/output error"},
        {"28", "Saved, but the system could not confirm that it is on disk: No space left on device"},
    };
    // A trial run: if syncing the folder succeeds despite the variable, the library is not loaded
    // and the test is skipped. The variable is removed again so that the first case runs without a
    // fault.
    setenv("KAVRIN_DIRSYNC_ERRNO", "5", 1);
    const int probe = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    const bool injected = fsync(probe) != 0;
    close(probe);
    unsetenv("KAVRIN_DIRSYNC_ERRNO");
    if (!injected)
        GTEST_SKIP() << "needs the dirsync_fault library preloaded";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.error ? c.error : "no fault");
        ReportSnapshot snapshot = AtStart();
        // The date differs from case to case, so the bytes in the file prove that this save put
        // them there and not the one before.
        snapshot.Date = Wide(c.error ? c.error : "none");
        if (c.error)
            setenv("KAVRIN_DIRSYNC_ERRNO", c.error, 1);
        const WriteResult result = WriteTelemetryReport(snapshot, dir_);
        unsetenv("KAVRIN_DIRSYNC_ERRNO");
        // A failed sync of the folder does not undo the save: it counts as written, without an
        // error, and the doubt goes into the warning.
        EXPECT_TRUE(result.Written);
        EXPECT_EQ(result.Error, "");
        EXPECT_EQ(result.Warning, c.warning);
        // The new report is in place either way.
        EXPECT_EQ(ReadBytes(dir_ / "kavrin_telem.txt"), EncodeReport(ReportText(snapshot)));
        EXPECT_EQ(EntryCount(), 1u);
    }
}
#endif

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <chrono>
#include <thread>

namespace {

/// What a Save in a child process gave, seen by the parent.
struct ChildSave {
    bool Written = false;
    std::string Error;
};

// Used as user and as group number.
constexpr uid_t Nobody = 65534;

/// Saves into the folder as an ordinary user: root passes every permission check, so a child
/// drops to nobody first (as setpriv --reuid=65534 --regid=65534 --clear-groups does).
ChildSave SaveAsOrdinaryUser(const ReportSnapshot &snapshot, const fs::path &directory)
{
    // Without root the test already runs as an ordinary user and can save directly.
    if (geteuid() != 0) {
        const WriteResult result = WriteTelemetryReport(snapshot, directory);
        return {result.Written, result.Error};
    }
    // The child has its own copy of memory after fork, so its result comes back through a pipe.
    int channel[2];
    if (pipe(channel) != 0)
        return {false, "no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The order matters: once the user number is given up, the process may no longer change
        // its groups. Setting the real, effective and saved numbers leaves no way back to root.
        if (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
            setresuid(Nobody, Nobody, Nobody) != 0)
            _exit(2);
        const WriteResult result = WriteTelemetryReport(snapshot, directory);
        // The first character is the success flag and the rest is the error: "1" for a clean save,
        // "0" followed by the message for a failed one.
        const std::string message = (result.Written ? "1" : "0") + result.Error;
        const ssize_t written = write(channel[1], message.data(), message.size());
        // _exit leaves out the exit handlers and buffered output copied from the parent, which
        // would otherwise run or appear twice. Status 3 stands for a message not fully sent.
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 3);
    }
    // The parent has to close its writing end, or read would wait for ever instead of reporting
    // the end when the child exits.
    close(channel[1]);
    std::string message;
    char buffer[256];
    // The pipe is emptied before waiting for the child, so a long message cannot block the child
    // while the parent waits for its exit.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The status is printed as waitpid gave it: on Linux an exit code of 2 shows as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty())
        return {false, "child failed with status " + std::to_string(status)};
    return {message[0] == '1', message.substr(1)};
}

/// Gives the folder, and everything in it, to the ordinary user the child saves as.
void GiveToOrdinaryUser(const fs::path &path)
{
    // chown acts on the path itself, so a report and its folder need a call each. Without root
    // nothing has to change hands, since the test's files already belong to the user who saves.
    if (geteuid() == 0 && chown(path.c_str(), Nobody, Nobody) != 0)
        ADD_FAILURE() << "chown " << path;
}

mode_t Mode(const fs::path &path)
{
    // lstat looks at a link and not at its target. The mask keeps the permission bits with setuid,
    // setgid and sticky, and drops the file type. The structure starts zeroed, so a path that is
    // not there gives 0.
    struct stat status {};
    lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

std::vector<std::string> Entries(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A folder is listed in no particular order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

ReportSnapshot Second()
{
    ReportSnapshot next = AtStart();
    // Differs from AtStart in the time alone, enough to tell the old report from the new.
    next.Time = u"11:04:00 PM";
    return next;
}

} // namespace

TEST_F(ReportDirectory, KeepsPermissionBitsAndGroup)
{
    struct Case {
        mode_t mode;
        gid_t group;
    };
    const Case cases[] = {{0600, 0}, {0640, 4242}, {0664, 0}, {0444, 0}, {0000, 4243}};
    const mode_t umaskBefore = umask(077); // the replacement must not take the umask's bits away
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path report = dir_ / "kavrin_telem.txt";
        // Starts each case without a report, so mode and group of the previous one do not carry
        // over.
        fs::remove(report);
        ASSERT_TRUE(WriteTelemetryReport(AtStart(), dir_).Written);
        ASSERT_EQ(chmod(report.c_str(), c.mode), 0);
        if (geteuid() == 0) {
            // A user number of -1 leaves the owner as it is and changes the group alone. Giving a
            // file to a foreign group takes root, so other users skip this.
            ASSERT_EQ(chown(report.c_str(), static_cast<uid_t>(-1), c.group), 0);
        }
        // The group is compared with what stat saw before the save and not with the table, because
        // without root the table's group was not set.
        struct stat before {};
        stat(report.c_str(), &before);
        const WriteResult result = WriteTelemetryReport(Second(), dir_);
        EXPECT_TRUE(result.Written) << result.Error; // root may write any report
        struct stat after {};
        stat(report.c_str(), &after);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(ReadBytes(report), EncodeReport(ReportText(Second())));
        EXPECT_EQ(EntryCount(), 1u);
    }
    umask(umaskBefore);
}

TEST_F(ReportDirectory, OrdinaryUserKeepsAPrivateReportPrivate)
{
    // The child needs write permission in the folder to make the report and its replacement there.
    GiveToOrdinaryUser(dir_);
    ASSERT_TRUE(SaveAsOrdinaryUser(AtStart(), dir_).Written);
    const fs::path report = dir_ / "kavrin_telem.txt";
    ASSERT_EQ(chmod(report.c_str(), 0600), 0);
    const ChildSave saved = SaveAsOrdinaryUser(Second(), dir_);
    EXPECT_TRUE(saved.Written) << saved.Error;
    // The replacement takes over the old report's 0600 instead of the bits an ordinary new file
    // would get.
    EXPECT_EQ(Mode(report), 0600u);
    EXPECT_EQ(ReadBytes(report), EncodeReport(ReportText(Second())));
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(ReportDirectory, OrdinaryUserPermissionCases)
{
    struct Case {
        const char *name;
        mode_t folder;
        std::optional<mode_t> report; // none: no old report
        bool written;
        std::string error; // "DIR" stands for the folder's path
    };
    // A report without write permission is refused even where the folder would allow replacing it.
    // In a folder of mode 0555 no new file can be made: a writable report is then overwritten in
    // place, and with no report to write to the save fails.
    const Case cases[] = {
        {"write-protected report", 0755, 0444, false, "The report DIR/kavrin_telem.txt is write-protected: Permission denied"},
        {"read-only folder, writable report: in place", 0555, 0644, true, ""},
        {"read-only folder, private report: in place", 0555, 0600, true, ""},
        {"read-only folder, protected report", 0555, 0444, false,
         "The report DIR/kavrin_telem.txt is write-protected: Permission denied"},
        {"read-only folder, no report", 0555, std::nullopt, false, "The folder DIR cannot be written: Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's position in the table names its folder, so the cases do not touch each
        // other's files.
        const fs::path folder = dir_ / std::to_string(&c - cases);
        fs::create_directory(folder);
        const fs::path report = folder / "kavrin_telem.txt";
        std::string before;
        if (c.report) {
            ASSERT_TRUE(WriteTelemetryReport(AtStart(), folder).Written);
            // Set up from the inside out: the report is made, handed over and given its mode, and
            // the folder follows. In the other order an ordinary user could not make a report in a
            // folder already set to 0555.
            GiveToOrdinaryUser(report);
            ASSERT_EQ(chmod(report.c_str(), *c.report), 0);
            before = ReadBytes(report);
        }
        GiveToOrdinaryUser(folder);
        ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
        const ChildSave saved = SaveAsOrdinaryUser(Second(), folder);
        EXPECT_EQ(saved.Written, c.written);
        std::string error = c.error;
        // The real path is known only when the test runs, so it is put in for DIR here.
        if (const auto at = error.find("DIR"); at != std::string::npos)
            error.replace(at, 3, folder.string());
        EXPECT_EQ(saved.Error, error);
        if (c.report) {
            // A refused save has to leave the old bytes, and in both outcomes the mode stays as it
            // was.
            EXPECT_EQ(ReadBytes(report), c.written ? EncodeReport(ReportText(Second())) : before);
            EXPECT_EQ(Mode(report), *c.report);
        }
        EXPECT_EQ(Entries(folder), c.report ? std::vector<std::string>{"kavrin_telem.txt"} : std::vector<std::string>{});
    }
}

TEST_F(ReportDirectory, SymbolicLinksAreFollowedAndKept)
{
    struct Case {
        const char *name;
        std::string link;   // what kavrin_telem.txt points to, relative to the folder
        std::string target; // the file that then holds the report, relative to dir_
    };
    const Case cases[] = {
        {"relative, into another folder", "../reports/current.txt", "reports/current.txt"},
        {"absolute", (dir_ / "reports/absolute.txt").string(), "reports/absolute.txt"},
        {"dangling: the target is made", "../reports/new.txt", "reports/new.txt"},
        {"a chain of two", "second", "reports/chained.txt"},
    };
    fs::create_directories(dir_ / "reports");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / std::to_string(&c - cases);
        fs::create_directory(folder);
        fs::create_symlink(c.link, folder / "kavrin_telem.txt");
        // The chain runs from kavrin_telem.txt to second and from there to the file in reports.
        if (c.link == "second")
            fs::create_symlink(dir_ / c.target, folder / "second");
        if (std::string(c.name).rfind("dangling", 0) != 0) {
            // The stream is a temporary and closes at the end of the statement, so the old content
            // is on file before the mode is set. The dangling case gets no target, which leaves
            // the save to make one.
            std::ofstream(dir_ / c.target) << "old\n";
            chmod((dir_ / c.target).c_str(), 0640);
        }
        const WriteResult result = WriteTelemetryReport(AtStart(), folder);
        ASSERT_TRUE(result.Written) << result.Error;
        EXPECT_TRUE(fs::is_symlink(folder / "kavrin_telem.txt"));
        // The link must still hold the same text: the report replaces the file at the end of the
        // links, not the link itself.
        EXPECT_EQ(fs::read_symlink(folder / "kavrin_telem.txt"), c.link);
        EXPECT_EQ(ReadBytes(dir_ / c.target), ReadBytes(KAVRIN_FIXTURES "/report_at_start.txt"));
        EXPECT_EQ(Mode(dir_ / c.target), std::string(c.name).rfind("dangling", 0) == 0 ? Mode(dir_ / c.target) : 0640u);
        // Saved names the path in the folder that was asked for, not the target the bytes went to.
        EXPECT_EQ(result.Saved, (folder / "kavrin_telem.txt").string());
    }
    // Nothing temporary anywhere.
    for (const auto &entry : fs::recursive_directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string().rfind(".kavrin", 0), 0u) << entry.path();
}

TEST_F(ReportDirectory, LinksThatCannotBeFollowedAreRefused)
{
    const fs::path fifo = dir_ / "pipe";
    // Opening a pipe for writing normally waits until someone reads it, so the save has to find
    // out what the target is before it opens it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char *name;
        std::string link;
        std::string error;
    };
    const Case cases[] = {
        {"to /dev/null", "/dev/null", "kavrin_telem.txt leads to /dev/null, which is not a regular file"},
        {"to a pipe", fifo.string(), "kavrin_telem.txt leads to " + fifo.string() + ", which is not a regular file"},
        {"to itself", "kavrin_telem.txt", "Could not write kavrin_telem.txt: Too many levels of symbolic links"},
        {"into a missing folder", "../nowhere/report.txt", "Could not write kavrin_telem.txt: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / std::to_string(&c - cases);
        fs::create_directory(folder);
        fs::create_symlink(c.link, folder / "kavrin_telem.txt");
        const WriteResult result = WriteTelemetryReport(AtStart(), folder);
        EXPECT_FALSE(result.Written);
        EXPECT_EQ(result.Error, c.error);
        // A refused save keeps the link as it was and leaves no other file beside it.
        EXPECT_EQ(fs::read_symlink(folder / "kavrin_telem.txt"), c.link);
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"kavrin_telem.txt"});
    }
    // The targets must still be what they were. Run as root, a save that renamed its new file over
    // /dev/null would have replaced the device.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(ReportDirectory, LinkIntoAFolderTheUserCannotWriteIsRefused)
{
    const fs::path locked = dir_ / "locked";
    const fs::path folder = dir_ / "work";
    fs::create_directories(locked);
    fs::create_directories(folder);
    std::ofstream(locked / "report.txt") << "old\n";
    fs::create_symlink("../locked/report.txt", folder / "kavrin_telem.txt");
    // The linked report belongs to the user who saves, yet its folder is set to 0555 below. Unlike
    // a report lying directly in a read-only folder, one reached through a link is not written in
    // place but refused.
    GiveToOrdinaryUser(locked / "report.txt");
    GiveToOrdinaryUser(locked);
    GiveToOrdinaryUser(folder);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const ChildSave saved = SaveAsOrdinaryUser(AtStart(), folder);
    EXPECT_FALSE(saved.Written);
    // The message names the folder behind the link, since that is where permission is lacking, and
    // not the working folder.
    EXPECT_EQ(saved.Error, "kavrin_telem.txt links into the folder " + locked.string() +
                               ", which cannot be written: Permission denied");
    EXPECT_EQ(ReadBytes(locked / "report.txt"), "old\n");
    EXPECT_EQ(Entries(locked), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"kavrin_telem.txt"});
}

TEST_F(ReportDirectory, HardLinkedReportIsReplacedAlone)
{
    // An atomic replace puts a new file under the name: the other name keeps the old report.
    ASSERT_TRUE(WriteTelemetryReport(AtStart(), dir_).Written);
    // Now two names share one file; writing into that file would change both.
    fs::create_hard_link(dir_ / "kavrin_telem.txt", dir_ / "copy.txt");
    ASSERT_TRUE(WriteTelemetryReport(Second(), dir_).Written);
    EXPECT_EQ(ReadBytes(dir_ / "kavrin_telem.txt"), EncodeReport(ReportText(Second())));
    EXPECT_EQ(ReadBytes(dir_ / "copy.txt"), EncodeReport(ReportText(AtStart())));
}

TEST_F(ReportDirectory, DeletedAndRemadeWorkingFolder)
{
    const fs::path work = dir_ / "work";
    fs::create_directory(work);
    fs::current_path(work);
    // Taken while the folder exists, because its path is needed later to tell that it is gone and
    // to find it again.
    const WorkingFolder folder = CurrentWorkingFolder();
    EXPECT_EQ(folder.AtStart, work);
    ASSERT_TRUE(WriteTelemetryReport(AtStart(), folder).Written);

    fs::remove_all(work); // as rmdir by another program while this one runs in it
    // The save must say that the folder is missing and not make it anew.
    WriteResult result = WriteTelemetryReport(Second(), folder);
    EXPECT_FALSE(result.Written);
    EXPECT_EQ(result.Error, "The folder " + work.string() + " no longer exists");

    fs::create_directory(work);
    // The process still stands in the deleted folder, and the new one is a different folder under
    // the same name, so the report can reach it only by way of the path.
    result = WriteTelemetryReport(Second(), folder);
    ASSERT_TRUE(result.Written) << result.Error;
    EXPECT_EQ(result.Saved, (work / "kavrin_telem.txt").string());
    EXPECT_EQ(ReadBytes(work / "kavrin_telem.txt"), EncodeReport(ReportText(Second())));
    EXPECT_EQ(Entries(work), std::vector<std::string>{"kavrin_telem.txt"});
}

TEST_F(ReportDirectory, WorkingFolderBeyondTheLongestPath)
{
    // Reached a step at a time, as a shell's cd does: no single call could name it.
    fs::current_path(dir_);
    std::string full = dir_.string();
    const std::string step(200, 'd');
    // Each step adds 201 characters with its slash. From a path of 96 characters, 20 steps give
    // 4116, still within 4296, and the 21st ends the loop at 4317, well past the 4096 one call
    // takes.
    while (full.size() <= 4096 + 200) {
        fs::create_directory(step);
        fs::current_path(step);
        full += "/" + step;
    }
    const WriteResult result = WriteTelemetryReport(AtStart(), CurrentWorkingFolder());
    ASSERT_TRUE(result.Written) << result.Error;
    // The full path can be reported although it is too long to be opened by that name.
    EXPECT_EQ(result.Saved, full + "/kavrin_telem.txt");
    // Read by a relative name, which works from inside the folder however long its full path is.
    EXPECT_EQ(ReadBytes("kavrin_telem.txt"), ReadBytes(KAVRIN_FIXTURES "/report_at_start.txt"));
    EXPECT_EQ(Entries("."), std::vector<std::string>{"kavrin_telem.txt"});
}

// Run with the save fault library preloaded, which interrupts a file's fsync on demand.
TEST_F(ReportDirectory, InterruptedFsyncIsRetriedUnderFault)
{
    setenv("KAVRIN_FSYNC_EINTR", "1", 1);
    const int probe = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    // The fault concerns a file's fsync, so the trial needs a file and not just the folder.
    const int file = openat(probe, "probe", O_WRONLY | O_CREAT, 0644);
    const bool injected = fsync(file) != 0 && errno == EINTR;
    // The trial file is removed again, or the count of one entry at the end would not hold.
    close(file);
    unlinkat(probe, "probe", 0);
    close(probe);
    unsetenv("KAVRIN_FSYNC_EINTR");
    if (!injected)
        GTEST_SKIP() << "needs the save fault library preloaded";

    setenv("KAVRIN_FSYNC_EINTR", "3", 1);
    const WriteResult result = WriteTelemetryReport(AtStart(), dir_);
    unsetenv("KAVRIN_FSYNC_EINTR");
    ASSERT_TRUE(result.Written) << result.Error;
    // A save that gave up at an interrupted fsync would not be written or would carry a warning;
    // neither may happen.
    EXPECT_EQ(result.Warning, "");
    EXPECT_EQ(ReadBytes(dir_ / "kavrin_telem.txt"), ReadBytes(KAVRIN_FIXTURES "/report_at_start.txt"));
    EXPECT_EQ(EntryCount(), 1u);
}
// Run with the save fault library preloaded, which stalls a file's fsync on demand: while the
// new report waits to be on disk, it is no more readable than the old one was.
TEST_F(ReportDirectory, TemporaryFileIsPrivateWhileWrittenUnderFault)
{
    ASSERT_TRUE(WriteTelemetryReport(AtStart(), dir_).Written);
    ASSERT_EQ(chmod((dir_ / "kavrin_telem.txt").c_str(), 0600), 0);
    // Lies beside the test's folder, not in it, so that the watcher does not list it.
    const fs::path marker = dir_.string() + ".fsync";
    // The environment is changed before the watcher starts and again after it has ended, since
    // changing it while another thread runs is not allowed for.
    setenv("KAVRIN_FSYNC_MARKER", marker.c_str(), 1);
    setenv("KAVRIN_FSYNC_DELAY_MS", "300", 1);
    // Filled by the watcher and read after join, so it needs no lock.
    std::vector<mode_t> seen;
    std::thread watcher([&] {
        // Waits up to 200 times 5 ms, one second, for the sign that fsync has begun. The temporary
        // file is then looked at while fsync is held up for 300 ms, before it takes the report's
        // name.
        for (int i = 0; i < 200 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const auto &entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().rfind(".kavrin_telem.txt.", 0) == 0)
                seen.push_back(Mode(entry.path()));
    });
    const WriteResult result = WriteTelemetryReport(Second(), dir_);
    watcher.join();
    unsetenv("KAVRIN_FSYNC_DELAY_MS");
    unsetenv("KAVRIN_FSYNC_MARKER");
    // remove returns true if the marker was there, which shows that the library was loaded, and
    // clears it away as well.
    const bool injected = fs::remove(marker);
    if (!injected)
        GTEST_SKIP() << "needs the save fault library preloaded";
    ASSERT_TRUE(result.Written) << result.Error;
    // Exactly one temporary file, with the old report's 0600 already set before the rename.
    EXPECT_EQ(seen, std::vector<mode_t>{0600});
    EXPECT_EQ(Mode(dir_ / "kavrin_telem.txt"), 0600u);
}
#endif
