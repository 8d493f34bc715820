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

#if defined(_WIN32) || defined(__EMSCRIPTEN__)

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
// The web build writes no report of its own; its tests run under node's file system.
int CreateNew(const std::filesystem::path &path)
{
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
std::optional<std::string> SyncDirectory(const std::filesystem::path &) { return std::nullopt; }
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
            return {false, Reason(errno), ReplaceFailure::Other, target.filename(), false};
    }
    const auto fail = [&](int error) {
        if (fd >= 0)
            Close(fd);
        Remove(temporary);
        return ReplaceResult{false, Reason(error), ReplaceFailure::Other, target.filename(), false};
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
        return {false, std::move(failure), ReplaceFailure::Other, target.filename(), false};
    }
    return {true, SyncDirectory(target.parent_path()), ReplaceFailure::None, target.filename(), false};
}

bool WorkingFolderRemoved()
{
    return false; // a folder in use cannot be removed there
}

#else

/// A folder as a descriptor, closed at the end of its scope.
class Folder
{
public:
    explicit Folder(int fd = -1) : fd_(fd) {}
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    Folder(Folder &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Folder &operator=(Folder &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Folder()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int Fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

/// Opens a folder, relative to another one; a path too long for one call is walked a name at a time.
Folder OpenFolder(int at, const std::filesystem::path &path)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const int fd = openat(at, path.empty() ? "." : path.c_str(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return Folder(fd);
    Folder folder(openat(at, path.is_absolute() ? "/" : ".", flags));
    for (const std::filesystem::path &part : path.relative_path()) {
        if (!folder || part.empty())
            continue;
        folder = Folder(openat(folder.Fd(), part.c_str(), flags));
    }
    return folder;
}

int Retrying(int (*call)(int), int fd)
{
    int result;
    do
        result = call(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

int WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// The rename is on disk only once the directory holding it is.
std::optional<std::string> SyncFolder(int folder)
{
    // Some file systems cannot sync a directory at all (EINVAL); they have nothing more to write.
    if (Retrying(fsync, folder) != 0 && errno != EINVAL)
        return Reason(errno);
    return std::nullopt;
}

bool RefusesWriting(int error) { return error == EACCES || error == EPERM || error == EROFS; }

/// Where the bytes go once every symbolic link on the way is followed.
struct Destination {
    Folder Where;
    std::string Name;
    /// The same, for messages: relative to the first folder unless a link made it absolute.
    std::filesystem::path Shown;
    bool ThroughLink = false;
    bool Exists = false;
    struct stat Status {};
};

std::optional<int> Follow(Destination &to)
{
    // As many links as the system itself follows before it gives up with ELOOP.
    for (int hops = 0;; ++hops) {
        if (fstatat(to.Where.Fd(), to.Name.c_str(), &to.Status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return errno;
            to.Exists = false; // a missing name, or a dangling link: made as a truncating open would
            return std::nullopt;
        }
        to.Exists = true;
        if (!S_ISLNK(to.Status.st_mode))
            return std::nullopt;
        if (hops == 40)
            return ELOOP;
        std::string link(static_cast<std::size_t>(to.Status.st_size > 0 ? to.Status.st_size : 255) + 1, '\0');
        ssize_t length;
        while ((length = readlinkat(to.Where.Fd(), to.Name.c_str(), link.data(), link.size())) ==
               static_cast<ssize_t>(link.size()))
            link.resize(link.size() * 2);
        if (length < 0)
            return errno;
        const std::filesystem::path next(link.substr(0, static_cast<std::size_t>(length)));
        if (!next.parent_path().empty()) {
            Folder folder = OpenFolder(to.Where.Fd(), next.parent_path());
            if (!folder)
                return errno;
            to.Where = std::move(folder);
        }
        to.Name = next.filename().empty() ? "." : next.filename().string();
        to.Shown = next.is_absolute() ? next : to.Shown.parent_path() / next;
        to.ThroughLink = true;
    }
}

ReplaceResult Failed(ReplaceFailure failure, int error, const Destination &to)
{
    return {false, Reason(error), failure, to.Shown.lexically_normal(), false};
}

ReplaceResult WriteInPlace(const Destination &to, std::string_view bytes)
{
    const int fd = openat(to.Where.Fd(), to.Name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Failed(RefusesWriting(errno) ? ReplaceFailure::FileNotWritable : ReplaceFailure::Other, errno, to);
    int error = WriteAll(fd, bytes);
    if (error == 0 && Retrying(fsync, fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return Failed(ReplaceFailure::Other, error, to);
    return {true, std::nullopt, ReplaceFailure::None, to.Shown.lexically_normal(), true};
}

} // namespace

ReplaceResult ReplaceFileAtomically(const std::filesystem::path &target, std::string_view bytes)
{
    Destination to;
    to.Name = target.filename().string();
    to.Shown = target.filename();
    to.Where = OpenFolder(AT_FDCWD, target.parent_path());
    if (!to.Where)
        return Failed(errno == ENOENT ? ReplaceFailure::NoFolder : ReplaceFailure::Other, errno, to);
    if (const std::optional<int> error = Follow(to))
        return Failed(ReplaceFailure::Other, *error, to);
    if (to.Exists && S_ISDIR(to.Status.st_mode))
        return Failed(ReplaceFailure::Other, EISDIR, to);
    // A device or a pipe is never renamed over: that would cut the link to it.
    if (to.Exists && !S_ISREG(to.Status.st_mode))
        return Failed(ReplaceFailure::NotRegularFile, EINVAL, to);
    // Refused as a truncating open would refuse it.
    if (to.Exists && faccessat(to.Where.Fd(), to.Name.c_str(), W_OK, AT_EACCESS) != 0)
        return Failed(errno == EROFS ? ReplaceFailure::FolderNotWritable : ReplaceFailure::FileNotWritable, errno, to);

    // A private report stays private, even while it is being written; a new one gets the
    // permissions any new file would under the umask.
    const mode_t mode = to.Exists ? to.Status.st_mode & 0777 : 0666;
    std::mt19937 random(std::random_device{}());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = TemporaryName(to.Name, random).string();
        fd = openat(to.Where.Fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || (errno == EEXIST && attempt < 100))
            continue;
        const int error = errno;
        if (!RefusesWriting(error))
            return Failed(ReplaceFailure::Other, error, to);
        if (to.ThroughLink)
            return Failed(ReplaceFailure::LinkFolderNotWritable, error, to);
        // No atomic replace can be had here; the old report may still be written, as a truncating open does.
        if (to.Exists && error != EROFS)
            return WriteInPlace(to, bytes);
        return Failed(ReplaceFailure::FolderNotWritable, error, to);
    }
    if (to.Exists) {
        // The group first: a change of group may clear bits that the mode then sets again.
        // Where the user may not give the file that group it keeps the user's own.
        [[maybe_unused]] const int grouped = fchown(fd, static_cast<uid_t>(-1), to.Status.st_gid);
        [[maybe_unused]] const int moded = fchmod(fd, mode); // the umask took bits away
    }
    const auto fail = [&](int error) {
        if (fd >= 0)
            close(fd);
        unlinkat(to.Where.Fd(), temporary.c_str(), 0);
        return Failed(ReplaceFailure::Other, error, to);
    };
    if (const int error = WriteAll(fd, bytes))
        return fail(error);
    if (Retrying(fsync, fd) != 0)
        return fail(errno);
    const int closed = close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (renameat(to.Where.Fd(), temporary.c_str(), to.Where.Fd(), to.Name.c_str()) != 0)
        return fail(errno);
    return {true, SyncFolder(to.Where.Fd()), ReplaceFailure::None, to.Shown.lexically_normal(), false};
}

bool WorkingFolderRemoved()
{
    struct stat status {};
    return stat(".", &status) == 0 ? status.st_nlink == 0 : errno == ENOENT;
}

#endif

} // namespace report
