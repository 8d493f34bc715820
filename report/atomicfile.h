// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace report {

/// Outcome of a replace: the new bytes are in place or not, with the system's reason for a failure or a doubt.
struct ReplaceResult {
    bool Replaced = false;
    /// Why nothing was replaced or, when Replaced, why the system could not confirm it is on disk.
    std::optional<std::string> Reason;
};

/// Puts bytes in place of the target file whole or not at all, and makes the replace durable.
ReplaceResult ReplaceFileAtomically(const std::filesystem::path &target, std::string_view bytes);

} // namespace report
