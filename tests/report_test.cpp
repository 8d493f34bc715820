// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__) // no mounting under node
#include <sys/mount.h>
#endif

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace report;

namespace {

std::string ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::u16string Wide(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}

/// A snapshot with the window's fixed captions and the given per-channel texts.
ReportSnapshot Snapshot(std::u16string date, std::u16string time, const std::array<std::string_view, 16> &raws,
                        const std::array<std::string_view, 16> &decoded)
{
    ReportSnapshot snapshot{std::move(date), std::move(time), {}};
    for (std::size_t i = 0; i < 16; ++i) {
        const auto &channel = telemetry::ChannelTable[i];
        snapshot.Channels[i] = {std::u16string(channel.Mnemonic), Wide(raws[i]), std::u16string(channel.Description),
                                Wide(decoded[i]), std::u16string(channel.Unit.value_or(u""))};
    }
    return snapshot;
}

ReportSnapshot AtStart()
{
    return Snapshot(u"12/21/2026", u"11:03:38 PM", {}, {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0",
                                                          "0", "0", "0", "0"});
}

/// A fresh empty directory, removed again at the end of the test.
class ReportDirectory : public testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("kavrin-report-" + std::to_string(std::random_device()()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::size_t EntryCount() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

} // namespace

TEST(PadRight, PadsButNeverShortens)
{
    EXPECT_EQ(PadRight(u"US", 4), u"US  ");
    EXPECT_EQ(PadRight(u"", 3), u"   ");
    EXPECT_EQ(PadRight(u"USUN", 4), u"USUN");
    EXPECT_EQ(PadRight(u"12345", 3), u"12345");
    EXPECT_EQ(PadRight(u"\u00B0C", 3), u"\u00B0C "); // counts characters, not bytes
}

TEST(ReportText, AtStartMatchesFixture)
{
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
    EXPECT_NE(bytes.find("Temperature of the 435 MHz TX A:       25 \xB0"
                         "C\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("Charge current from solar battery      50 mA\r\n"), std::string::npos);
}

TEST(ReportText, LineShape)
{
    const std::u16string text = ReportText(AtStart());
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find(u"\r\n", at)) != std::u16string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 24u);
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
    EXPECT_EQ(text.find(u"\n"), text.find(u"\r\n") + 1); // no bare line feeds
    EXPECT_EQ(text.find(u"\r\nUS         IBS"), 80u + 2 + 35 + 2); // channel 0 is "US" and nine blanks
}

TEST(EncodeReport, Windows1252WhereItCanAndUtf8Otherwise)
{
    EXPECT_EQ(EncodeReport(u"25 \u00B0C"), "25 \xB0"
                                           "C");
    EXPECT_EQ(EncodeReport(u"\u20AC\u2019\u00E9"), "\x80\x92\xE9");
    // One character outside the code page turns the whole file into UTF-8, degree sign too.
    EXPECT_EQ(EncodeReport(u"\u0434 \u00B0C"), "\xD0\xB4 \xC2\xB0"
                                               "C");
    EXPECT_EQ(EncodeReport(u"\u0081"), "\xC2\x81"); // one of the code page's unused bytes
    EXPECT_EQ(EncodeReport(u"\U0001F4E1"), "\xF0\x9F\x93\xA1");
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
    second.Time = u"11:04:00 PM";
    ASSERT_TRUE(WriteTelemetryReport(AtStart(), dir_).Written);
    ASSERT_TRUE(WriteTelemetryReport(second, dir_).Written);
    EXPECT_EQ(ReadBytes(dir_ / "kavrin_telem.txt"), EncodeReport(ReportText(second)));
    EXPECT_EQ(EntryCount(), 1u);
}

#ifndef _WIN32
TEST_F(ReportDirectory, NewReportHasOrdinaryPermissions)
{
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
    fs::create_directory(dir_ / "kavrin_telem.txt");
    const WriteResult result = WriteTelemetryReport(AtStart(), dir_);
    EXPECT_FALSE(result.Written);
#ifdef _WIN32
    EXPECT_EQ(result.Error.rfind("Could not write kavrin_telem.txt: ", 0), 0u) << result.Error;
    EXPECT_GT(result.Error.size(), std::string("Could not write kavrin_telem.txt: ").size());
#else
    EXPECT_EQ(result.Error, "Could not write kavrin_telem.txt: Is a directory");
#endif
    EXPECT_EQ(EntryCount(), 1u);
    EXPECT_TRUE(fs::is_directory(dir_ / "kavrin_telem.txt"));
}

TEST_F(ReportDirectory, MissingDirectoryFails)
{
    const WriteResult result = WriteTelemetryReport(AtStart(), dir_ / "gone");
    EXPECT_FALSE(result.Written);
    EXPECT_EQ(result.Error, "Could not write kavrin_telem.txt: No such file or directory");
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
TEST_F(ReportDirectory, FullDiskKeepsThePreviousReport)
{
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    ASSERT_TRUE(WriteTelemetryReport(AtStart(), disk).Written);
    const std::string previous = ReadBytes(disk / "kavrin_telem.txt");
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    ReportSnapshot next = AtStart();
    next.Date = u"12/22/2026";
    const WriteResult result = WriteTelemetryReport(next, disk);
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
        snapshot.Date = Wide(c.error ? c.error : "none");
        if (c.error)
            setenv("KAVRIN_DIRSYNC_ERRNO", c.error, 1);
        const WriteResult result = WriteTelemetryReport(snapshot, dir_);
        unsetenv("KAVRIN_DIRSYNC_ERRNO");
        EXPECT_TRUE(result.Written);
        EXPECT_EQ(result.Error, "");
        EXPECT_EQ(result.Warning, c.warning);
        // The new report is in place either way.
        EXPECT_EQ(ReadBytes(dir_ / "kavrin_telem.txt"), EncodeReport(ReportText(snapshot)));
        EXPECT_EQ(EntryCount(), 1u);
    }
}
#endif
