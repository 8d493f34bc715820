// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace faultvfs {

/// What the disk under a test VFS does: it keeps what was synced and can lose power, and it
/// can fill up.
struct Disk {
    /// Each file's contents as of its last sync; none for a file that would not survive.
    std::map<std::string, std::optional<std::string>> Synced;
    /// Writes, truncates and syncs so far.
    long Operations = 0;
    /// The power goes at this operation (counted from 1), before it is done; none never.
    std::optional<long> CutAt;
    /// What the disk held when the power went.
    std::optional<std::map<std::string, std::optional<std::string>>> AtCut;
    /// After this many writes every write fails as on a full disk; none never.
    std::optional<long> FullAfterWrites;
    long Writes = 0;

    bool PowerCut() const { return AtCut.has_value(); }
};

/// Registers a VFS of this name over the default one, on the given disk (which must outlive it).
void Register(const char *name, Disk &disk);
/// Unregisters it.
void Unregister(const char *name);

/// Puts every file back as it was when the power went (or at its last sync, without a cut),
/// and drops the shared-memory index, which lives in memory.
void RestoreAfterPowerLoss(const Disk &disk);

} // namespace faultvfs
