// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomicfile.h"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace report {

namespace {

std::string Reason(int errorNumber)
{
    return std::generic_category().message(errorNumber);
}

/// A fresh name beside the target, so that the final rename never crosses file systems.
std::filesystem::path TemporaryName(const std::filesystem::path &target, std::mt19937 &random)
{
    std::string name(1, '.');
    name.append(target.filename().string());
    name.push_back('.');
    name.append(std::to_string(random()));
    return target.parent_path() / name;
}

#ifdef _WIN32

int CreateNew(const std::filesystem::path &path)
{
    int fd = -1;
    const errno_t error = _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                                    _S_IREAD | _S_IWRITE);
    errno = error;
    return error == 0 ? fd : -1;
}
int WriteSome(int fd, std::string_view bytes)
{
    return _write(fd, bytes.data(), bytes.size() > (1u << 20) ? 1u << 20 : static_cast<unsigned>(bytes.size()));
}
int Flush(int fd) { return _commit(fd); }
int Close(int fd) { return _close(fd); }
void Remove(const std::filesystem::path &path) { _wunlink(path.c_str()); }
std::optional<std::string> Rename(const std::filesystem::path &from, const std::filesystem::path &to)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::nullopt;
    return std::system_category().message(static_cast<int>(GetLastError()));
}
// The rename above writes through, directory entry included.
std::optional<std::string> SyncDirectory(const std::filesystem::path &) { return std::nullopt; }

#else

int CreateNew(const std::filesystem::path &path)
{
    // The system applies the umask, so the report gets the permissions any new file would.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
ssize_t WriteSome(int fd, std::string_view bytes) { return write(fd, bytes.data(), bytes.size()); }
int Flush(int fd) { return fsync(fd); }
int Close(int fd) { return close(fd); }
void Remove(const std::filesystem::path &path) { unlink(path.c_str()); }
std::optional<std::string> Rename(const std::filesystem::path &from, const std::filesystem::path &to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return std::nullopt;
    return Reason(errno);
}
// The rename is on disk only once the directory holding it is.
std::optional<std::string> SyncDirectory(const std::filesystem::path &directory)
{
    const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Reason(errno);
    const int synced = fsync(fd);
    const int error = errno;
    close(fd);
    // Some file systems cannot sync a directory at all (EINVAL); they have nothing more to write.
    if (synced != 0 && error != EINVAL)
        return Reason(error);
    return std::nullopt;
}

#endif

} // namespace

ReplaceResult ReplaceFileAtomically(const std::filesystem::path &target, std::string_view bytes)
{
    std::mt19937 random(std::random_device{}());
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = TemporaryName(target, random);
        fd = CreateNew(temporary);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            return {false, Reason(errno)};
    }
    const auto fail = [&](int error) {
        if (fd >= 0)
            Close(fd);
        Remove(temporary);
        return ReplaceResult{false, Reason(error)};
    };

    while (!bytes.empty()) {
        const auto written = WriteSome(fd, bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (Flush(fd) != 0)
        return fail(errno);
    const int closed = Close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (auto failure = Rename(temporary, target)) {
        Remove(temporary);
        return {false, std::move(failure)};
    }
    return {true, SyncDirectory(target.parent_path())};
}

} // namespace report
