// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a test: fsync on a directory fails with the error number held in
// KAVRIN_DIRSYNC_ERRNO while that variable is set, as on a disk that fails at that moment.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

extern "C" int fsync(int fd)
{
    struct stat status {};
    if (const char *error = std::getenv("KAVRIN_DIRSYNC_ERRNO"); error && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = std::atoi(error);
        return -1;
    }
    using Fsync = int (*)(int);
    static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}
