#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace report {

/// Puts bytes in place of the target file whole or not at all; returns the system's reason on failure.
std::optional<std::string> ReplaceFileAtomically(const std::filesystem::path &target, std::string_view bytes);

} // namespace report
