#include "atomicfile.h"

#include <cerrno>
#include <system_error>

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
#include <vector>
#endif

namespace report {

namespace {

std::string Reason(int errorNumber)
{
    return std::generic_category().message(errorNumber);
}

// The temporary file sits beside the target so that the final rename never crosses file systems.
std::filesystem::path TemporaryBase(const std::filesystem::path &target)
{
    std::string name(1, '.');
    name.append(target.filename().string());
    name.push_back('.');
    return target.parent_path() / name;
}

} // namespace

#ifdef _WIN32

std::optional<std::string> ReplaceFileAtomically(const std::filesystem::path &target, std::string_view bytes)
{
    const std::wstring base = TemporaryBase(target).wstring();
    std::wstring temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temporary = base + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(attempt);
        const errno_t error = _wsopen_s(&fd, temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                        _SH_DENYRW, _S_IREAD | _S_IWRITE);
        if (error == 0)
            break;
        fd = -1;
        if (error != EEXIST || attempt >= 100)
            return Reason(error);
    }
    const auto fail = [&](int error) {
        if (fd >= 0)
            _close(fd);
        _wunlink(temporary.c_str());
        return Reason(error);
    };
    while (!bytes.empty()) {
        const unsigned chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<unsigned>(bytes.size());
        const int written = _write(fd, bytes.data(), chunk);
        if (written <= 0)
            return fail(written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (_commit(fd) != 0)
        return fail(errno);
    const int closed = _close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (!MoveFileExW(temporary.c_str(), target.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        _wunlink(temporary.c_str());
        return std::system_category().message(static_cast<int>(error));
    }
    return std::nullopt;
}

#else

std::optional<std::string> ReplaceFileAtomically(const std::filesystem::path &target, std::string_view bytes)
{
    const std::string pattern = TemporaryBase(target).string() + "XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return Reason(errno);
    const auto fail = [&](int error) {
        if (fd >= 0)
            close(fd);
        unlink(temporary.data());
        return Reason(error);
    };

    // mkstemp makes the file private; a report gets the permissions any new file would.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
        return fail(errno);

    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (fsync(fd) != 0)
        return fail(errno);
    const int closed = close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (rename(temporary.data(), target.c_str()) != 0)
        return fail(errno);
    return std::nullopt;
}

#endif

} // namespace report
