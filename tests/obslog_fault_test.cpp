// SPDX-License-Identifier: GPL-3.0-or-later
// The log under a disk that loses power or fills up, and under a program killed while it writes.
#include "faultvfs.h"
#include "obslog_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

using namespace obslog;
using namespace obslogtest;

namespace {

/// Opens the log again on the ordinary disk and checks it whole.
void ExpectSoundWith(const std::filesystem::path &file, const std::vector<int> &kept)
{
    OpenOutcome outcome = ObservationLog::Open(file);
    ASSERT_FALSE(outcome.Problem) << outcome.Problem.Message;
    ASSERT_TRUE(outcome.Log);
    EXPECT_FALSE(outcome.MovedAside) << outcome.MovedAsideReason;
    EXPECT_FALSE(outcome.Log->Check());
    for (const int n : kept) {
        const Observation frame = Frame(n);
        const PageRequest request{{frame.ReceivedUtc, frame.ReceivedUtc, std::nullopt, std::nullopt}, {}, 2, 0, std::nullopt};
        const Page page = outcome.Log->Query(request);
        ASSERT_EQ(page.Rows.size(), 1u) << "frame " << n << " was reported kept";
        EXPECT_EQ(page.Rows[0].Frame, frame);
    }
}

/// Appends frames 0 .. count-1 on the disk; returns those reported kept before the power went.
std::vector<int> AppendUntilTheEnd(const std::filesystem::path &file, faultvfs::Disk &disk, int count)
{
    std::vector<int> kept;
    OpenOutcome outcome = ObservationLog::Open(file, {"kavrin-power"});
    if (!outcome.Log)
        return kept;
    for (int n = 0; n < count; ++n) {
        // Halfway a sort makes a channel's index, which the appends after it keep up.
        if (n == count / 2)
            outcome.Log->IndexChannel(3);
        const AppendOutcome appended = outcome.Log->Append(Frame(n));
        if (appended.Status == AppendStatus::Kept && !disk.PowerCut())
            kept.push_back(n);
    }
    if (!disk.PowerCut()) {
        // A batch too: all of it, or none of it.
        std::vector<Observation> batch;
        for (int n = count; n < count + 5; ++n)
            batch.push_back(Frame(n));
        if (outcome.Log->AppendAll(batch).Kept == batch.size() && !disk.PowerCut())
            for (int n = count; n < count + 5; ++n)
                kept.push_back(n);
    }
    return kept;
}

} // namespace

TEST(PowerLoss, EveryFrameReportedKeptSurvivesACutAtAnyMoment)
{
    // A cut at every operation of the disk, each on a fresh log.
    constexpr int frames = 10;
    std::optional<long> total;
    long cuts = 0;
    for (long cut = 1; !total || cut <= *total + 1; ++cut) {
        TempFolder folder;
        const auto file = folder.Path() / "observations.sqlite3";
        faultvfs::Disk disk;
        if (total)
            disk.CutAt = cut;
        faultvfs::Register("kavrin-power", disk);
        std::vector<int> kept = AppendUntilTheEnd(file, disk, frames);
        faultvfs::Unregister("kavrin-power");
        if (!total) {
            // The first run without a cut counts the disk's operations.
            total = disk.Operations;
            ASSERT_EQ(kept.size(), static_cast<std::size_t>(frames + 5));
            cut = 0;
            continue;
        }
        SCOPED_TRACE("power cut at operation " + std::to_string(cut) + " of " + std::to_string(*total));
        faultvfs::RestoreAfterPowerLoss(disk);
        ++cuts;
        if (!std::filesystem::exists(file))
            continue; // the cut came before the file's first sync: nothing was reported kept
        ASSERT_NO_FATAL_FAILURE(ExpectSoundWith(file, kept));
    }
    EXPECT_GT(cuts, 100);
    std::printf("%ld power cuts among %ld disk operations\n", cuts, total.value_or(0));
}

TEST(DiskFull, TheFrameIsNotKeptAndTheLogStaysSound)
{
    for (long room : {0L, 1L, 2L, 3L, 5L, 8L, 13L, 21L}) {
        SCOPED_TRACE("writes before the disk is full: " + std::to_string(room));
        TempFolder folder;
        const auto file = folder.Path() / "observations.sqlite3";
        {
            auto log = OpenOrFail(file);
            ASSERT_TRUE(log);
            ASSERT_EQ(log->Append(Frame(0)).Status, AppendStatus::Kept);
        }
        faultvfs::Disk disk;
        faultvfs::Register("kavrin-full", disk);
        std::vector<int> kept = {0};
        {
            OpenOutcome outcome = ObservationLog::Open(file, {"kavrin-full"});
            ASSERT_TRUE(outcome.Log) << outcome.Problem.Message;
            disk.FullAfterWrites = disk.Writes + room;
            bool failed = false;
            for (int n = 1; n < 40 && !failed; ++n) {
                const AppendOutcome appended = outcome.Log->Append(Frame(n));
                if (appended.Status == AppendStatus::Kept) {
                    kept.push_back(n);
                    continue;
                }
                failed = true;
                EXPECT_EQ(appended.Status, AppendStatus::Failed);
                EXPECT_EQ(appended.Problem.Kind, ErrorKind::DiskFull) << appended.Problem.Message;
                EXPECT_NE(appended.Problem.Message.find("disk is full"), std::string::npos) << appended.Problem.Message;
            }
            EXPECT_TRUE(failed);
            std::vector<Observation> batch = {Frame(100), Frame(101)};
            const BatchOutcome outcome2 = outcome.Log->AppendAll(batch);
            EXPECT_EQ(outcome2.Problem.Kind, ErrorKind::DiskFull);
            EXPECT_EQ(outcome2.Kept, 0u);
            // Room again: the same connection keeps frames as before.
            disk.FullAfterWrites.reset();
            ASSERT_EQ(outcome.Log->Append(Frame(200)).Status, AppendStatus::Kept);
            kept.push_back(200);
        }
        faultvfs::Unregister("kavrin-full");
        ASSERT_NO_FATAL_FAILURE(ExpectSoundWith(file, kept));
    }
}

TEST(Kill, TwoHundredKillsWhileAppendingLoseNoFrameReportedKept)
{
    TempFolder folder;
    const auto file = folder.Path() / "observations.sqlite3";
    std::vector<int> kept;
    std::mt19937 random(20);
    int next = 0;
    for (int round = 0; round < 200; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            OpenOutcome outcome = ObservationLog::Open(file);
            if (!outcome.Log)
                _exit(2);
            for (int n = next;; ++n) {
                if (outcome.Log->Append(Frame(n)).Status != AppendStatus::Kept)
                    _exit(3);
                if (write(pipeEnds[1], &n, sizeof n) != sizeof n)
                    _exit(4);
            }
        }
        close(pipeEnds[1]);
        // Kill at a moment of its own each time: sometimes while opening, mostly mid-append.
        const int reports = static_cast<int>(random() % 4);
        int n = 0;
        for (int r = 0; r < reports && read(pipeEnds[0], &n, sizeof n) == sizeof n; ++r) {
            kept.push_back(n);
            next = n + 1;
        }
        usleep(static_cast<useconds_t>(random() % 2000));
        kill(child, SIGKILL);
        while (read(pipeEnds[0], &n, sizeof n) == sizeof n) {
            kept.push_back(n);
            next = n + 1;
        }
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
        // A frame written but not yet reported may have been kept; the next child starts past it.
        next += 1;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSoundWith(file, kept));
    EXPECT_GT(kept.size(), 100u);
}
