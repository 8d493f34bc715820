// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a written file and widening ASCII, shared by the core's test files.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace coretest {

/// The file's bytes; empty if it cannot be read.
inline std::string ReadBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// ASCII text as UTF-16.
inline std::u16string Wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

} // namespace coretest
