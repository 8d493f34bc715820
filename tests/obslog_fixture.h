// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "obslog/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace obslogtest {

/// A folder of its own under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavrin-obslog-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        Path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(Path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(Path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &Path() const { return Path_; }

private:
    std::filesystem::path Path_;
};

inline std::u16string U(std::string_view text) { return {text.begin(), text.end()}; }

/// A distinct frame for each number, received one minute apart, with a typical spread.
inline obslog::Observation Frame(int n, bool received = true)
{
    obslog::Observation frame;
    const obslog::UtcMs start = 1'766'400'000'000; // 2025-12-22T10:40:00Z
    if (received)
        frame.ReceivedUtc = start + static_cast<obslog::UtcMs>(n) * 60'000;
    frame.KeptUtc = start + static_cast<obslog::UtcMs>(n) * 60'000 + 500;
    frame.DateText = U("22.12.2025");
    frame.TimeText = U(std::to_string(10 + n / 60 % 14) + ":" + std::to_string(n % 60) + ":00");
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        frame.Raw[i] = U(std::to_string((n * 7 + static_cast<int>(i) * 13) % 200 + (i == 0 ? 60 : 0)));
    frame.From = {obslog::SourceKind::Live, {}, 0};
    return frame;
}

inline std::unique_ptr<obslog::ObservationLog> OpenOrFail(const std::filesystem::path &file, const obslog::OpenOptions &options = {})
{
    obslog::OpenOutcome outcome = obslog::ObservationLog::Open(file, options);
    EXPECT_FALSE(outcome.Problem) << outcome.Problem.Message;
    return std::move(outcome.Log);
}

/// The log in file with frames 0 to count - 1 kept in it; nothing, and a failure, if either fails.
inline std::unique_ptr<obslog::ObservationLog> OpenWithFrames(const std::filesystem::path &file, int count)
{
    auto log = OpenOrFail(file);
    for (int i = 0; log && i < count; ++i) {
        if (log->Append(Frame(i)).Status != obslog::AppendStatus::Kept) {
            ADD_FAILURE() << "frame " << i << " was not kept";
            return nullptr;
        }
    }
    return log;
}

} // namespace obslogtest
