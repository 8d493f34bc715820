// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a test, a disk that fails or stalls on demand, while these variables are set:
// - KAVRIN_DIRSYNC_ERRNO: fsync on a directory fails with this error number;
// - KAVRIN_FSYNC_EINTR: the next this many fsyncs of a file are interrupted (EINTR);
// - KAVRIN_FSYNC_DELAY_MS: fsync of a file first waits this long, as a slow disk does; a
//   signal ends the wait, and that fsync is then interrupted. KAVRIN_FSYNC_MARKER names a file
//   made when the wait begins, so that a test knows when to send its signal.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

int Interrupted()
{
    errno = EINTR;
    return -1;
}

} // namespace

extern "C" int fsync(int fd)
{
    struct stat status {};
    const bool directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    if (const char *error = std::getenv("KAVRIN_DIRSYNC_ERRNO"); error && directory) {
        errno = std::atoi(error);
        return -1;
    }
    if (const char *count = std::getenv("KAVRIN_FSYNC_EINTR"); count && !directory && std::atoi(count) > 0) {
        setenv("KAVRIN_FSYNC_EINTR", std::to_string(std::atoi(count) - 1).c_str(), 1);
        return Interrupted();
    }
    if (const char *delay = std::getenv("KAVRIN_FSYNC_DELAY_MS"); delay && !directory) {
        if (const char *marker = std::getenv("KAVRIN_FSYNC_MARKER")) {
            const int made = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (made >= 0)
                close(made);
        }
        const long ms = std::atol(delay);
        const timespec wait{ms / 1000, (ms % 1000) * 1000000};
        if (nanosleep(&wait, nullptr) != 0)
            return Interrupted();
    }
    using Fsync = int (*)(int);
    static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}
