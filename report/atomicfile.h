// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace report {

/// Why a replace did not happen, where the caller words it differently from the system's reason.
enum class ReplaceFailure {
    None,
    /// The folder itself is not there.
    NoFolder,
    /// No file can be made in the folder, and the old file cannot be written in place.
    FolderNotWritable,
    /// The target is a symbolic link into a folder where no file can be made.
    LinkFolderNotWritable,
    /// The file exists, and its permissions refuse writing.
    FileNotWritable,
    /// The name, or the link's target, is neither a regular file nor missing.
    NotRegularFile,
    /// Any other failure: the Reason says it.
    Other,
};

/// Outcome of a replace: the new bytes are in place or not, with the system's reason for a failure or a doubt.
struct ReplaceResult {
    bool Replaced = false;
    /// Why nothing was replaced or, when Replaced, why the system could not confirm it is on disk.
    std::optional<std::string> Reason;
    ReplaceFailure Failure = ReplaceFailure::None;
    /// The file written or refused, after any symbolic links, relative to the target's folder unless absolute.
    std::filesystem::path Resolved;
    /// Written over the old file, because its folder could take no new one.
    bool InPlace = false;
};

/// Puts bytes in place of the target file whole or not at all, and makes the replace durable.
/// A symbolic link is followed and kept, and an existing file's permission bits and group
/// are given to its replacement. Where the folder can take no new file but the old one may
/// be written, the bytes go into it in place.
ReplaceResult ReplaceFileAtomically(const std::filesystem::path &target, std::string_view bytes);

/// Whether the process's working folder has been removed (it lives on only while in use).
bool WorkingFolderRemoved();

} // namespace report
