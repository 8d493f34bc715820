// SPDX-License-Identifier: GPL-3.0-or-later
#include "faultvfs.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace faultvfs {

namespace {

// Puts a thin layer between SQLite and its default VFS that simulates power loss and a full disk.
// Open wraps each real file in a File whose methods pass the calls on, while Write, Truncate and
// Sync first count the operation on the shared Disk. Sync records the file's contents as durable,
// and Tick freezes that record at the chosen operation; SQLite goes on working on the real files
// afterwards. A test registers the VFS, runs its work, closes its connections, and then calls
// RestoreAfterPowerLoss to put the files back to the frozen record. The Disk must outlive the
// registration, because the wrapper keeps plain pointers to it.
struct File {
    // Must stay the first member: SQLite holds a pointer to this part, and Of casts it back to the
    // whole File.
    sqlite3_file Base;
    Disk *On;
    // Owned by this File: made in Open and deleted in Close. It is a plain pointer because SQLite
    // supplies raw memory, in which no constructor or destructor runs.
    std::string *Path; // none for files without a name
    // The real VFS's own file object lies directly behind this one, in the extra bytes that
    // Register asks for through szOsFile.
    sqlite3_file *Real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

File *Of(sqlite3_file *file) { return reinterpret_cast<File *>(file); }

std::optional<std::string> Contents(const std::string &path)
{
    // Opened at the end so that tellg gives the size at once. A file that cannot be opened gives
    // none, which is distinct from an empty file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    std::string contents(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    return contents;
}

/// Counts one operation and takes the power away when its moment comes.
void Tick(Disk &disk)
{
    ++disk.Operations;
    // Runs before the operation takes effect, so the operation at the cut is already lost. With
    // CutAt 3 and a sync as third operation, the copy holds what the syncs among the first two
    // recorded. Once set, the copy is not replaced.
    if (disk.CutAt && disk.Operations == *disk.CutAt && !disk.AtCut)
        disk.AtCut = disk.Synced;
}

int Close(sqlite3_file *file)
{
    File *f = Of(file);
    // The real file has no methods if its open did not succeed, and then there is nothing to
    // close.
    const int rc = f->Real()->pMethods ? f->Real()->pMethods->xClose(f->Real()) : SQLITE_OK;
    delete f->Path;
    return rc;
}
int Read(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return Of(file)->Real()->pMethods->xRead(Of(file)->Real(), buffer, amount, offset);
}
int Write(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    File *f = Of(file);
    Tick(*f->On);
    // Writes are counted only while a limit is set. With a limit of 2 the third write fails, and
    // so do the later ones; the real file is not touched by them.
    if (f->On->FullAfterWrites && ++f->On->Writes > *f->On->FullAfterWrites)
        return SQLITE_FULL;
    return f->Real()->pMethods->xWrite(f->Real(), buffer, amount, offset);
}
int Truncate(sqlite3_file *file, sqlite3_int64 size)
{
    File *f = Of(file);
    Tick(*f->On);
    return f->Real()->pMethods->xTruncate(f->Real(), size);
}
int Sync(sqlite3_file *file, int)
{
    // What is in the page cache now is on the platter from here on; the real sync is left out
    // because only this record of it counts.
    File *f = Of(file);
    // Counted before the contents are recorded, so power lost at this very sync leaves the
    // previous record in force.
    Tick(*f->On);
    // Files that Open does not track, such as temporary ones, have no path and leave no record.
    if (f->Path)
        f->On->Synced[*f->Path] = Contents(*f->Path);
    return SQLITE_OK;
}
int FileSize(sqlite3_file *file, sqlite3_int64 *size) { return Of(file)->Real()->pMethods->xFileSize(Of(file)->Real(), size); }
int Lock(sqlite3_file *file, int level) { return Of(file)->Real()->pMethods->xLock(Of(file)->Real(), level); }
int Unlock(sqlite3_file *file, int level) { return Of(file)->Real()->pMethods->xUnlock(Of(file)->Real(), level); }
int CheckReservedLock(sqlite3_file *file, int *out)
{
    return Of(file)->Real()->pMethods->xCheckReservedLock(Of(file)->Real(), out);
}
int FileControl(sqlite3_file *file, int op, void *argument)
{
    return Of(file)->Real()->pMethods->xFileControl(Of(file)->Real(), op, argument);
}
int SectorSize(sqlite3_file *file) { return Of(file)->Real()->pMethods->xSectorSize(Of(file)->Real()); }
int DeviceCharacteristics(sqlite3_file *file)
{
    return Of(file)->Real()->pMethods->xDeviceCharacteristics(Of(file)->Real());
}
int ShmMap(sqlite3_file *file, int page, int size, int extend, void volatile **out)
{
    return Of(file)->Real()->pMethods->xShmMap(Of(file)->Real(), page, size, extend, out);
}
int ShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return Of(file)->Real()->pMethods->xShmLock(Of(file)->Real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file *file) { Of(file)->Real()->pMethods->xShmBarrier(Of(file)->Real()); }
int ShmUnmap(sqlite3_file *file, int deleteFlag) { return Of(file)->Real()->pMethods->xShmUnmap(Of(file)->Real(), deleteFlag); }

// Version 2 covers the shared-memory methods that WAL mode needs. The two null entries are the
// memory-mapping calls of version 3, which SQLite does not use on a version 2 table.
const sqlite3_io_methods Methods = {
    2, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr,
};

// Vfs points into this object, at Name and at the object itself, so it must not move while
// registered. The map therefore holds it through a unique_ptr.
struct Registered {
    sqlite3_vfs Vfs;
    sqlite3_vfs *Real;
    Disk *On;
    std::string Name;
};

std::map<std::string, std::unique_ptr<Registered>> &All()
{
    static std::map<std::string, std::unique_ptr<Registered>> all;
    return all;
}

Registered *Of(sqlite3_vfs *vfs) { return static_cast<Registered *>(vfs->pAppData); }

int Open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    Registered *r = Of(vfs);
    File *f = Of(file);
    f->On = r->On;
    f->Path = nullptr;
    // SQLite calls xClose after an open if the methods are set, even a failed one. They stay null
    // until the real open has succeeded.
    f->Base.pMethods = nullptr;
    // The name is null for temporary files. Only the database, its WAL and its rollback journal
    // matter for recovery.
    const bool tracked = name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL));
    // A file the disk held before is durable as it is; one this open makes only once synced.
    if (tracked && !r->On->Synced.contains(name))
        r->On->Synced[name] = Contents(name);
    const int rc = r->Real->xOpen(r->Real, name, f->Real(), flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    f->Base.pMethods = &Methods;
    if (tracked)
        f->Path = new std::string(name);
    return SQLITE_OK;
}

int Delete(sqlite3_vfs *vfs, const char *name, int syncDirectory)
{
    Registered *r = Of(vfs);
    const int rc = r->Real->xDelete(r->Real, name, syncDirectory);
    // A successful delete counts as durable at once, whatever syncDirectory says, and it is not
    // counted as an operation. A copy already frozen at a cut is not changed by it.
    if (rc == SQLITE_OK)
        r->On->Synced[name] = std::nullopt;
    return rc;
}

} // namespace

void Register(const char *name, Disk &disk)
{
    auto registered = std::make_unique<Registered>();
    registered->Real = sqlite3_vfs_find(nullptr);
    registered->On = &disk;
    registered->Name = name;
    // Starts as a copy of the default VFS, so the calls not replaced below run the default code.
    registered->Vfs = *registered->Real;
    registered->Vfs.iVersion = 1; // no system-call overrides through the wrapper
    // SQLite allocates this many bytes per open file: the wrapper first, then the room in which
    // the real VFS keeps its own object.
    registered->Vfs.szOsFile = static_cast<int>(sizeof(File)) + registered->Real->szOsFile;
    registered->Vfs.pNext = nullptr;
    registered->Vfs.zName = registered->Name.c_str();
    registered->Vfs.pAppData = registered.get();
    registered->Vfs.xOpen = Open;
    registered->Vfs.xDelete = Delete;
    // The 0 keeps the system's VFS as the default; a connection gets this one by asking for it by
    // name.
    sqlite3_vfs_register(&registered->Vfs, 0);
    All()[name] = std::move(registered);
}

void Unregister(const char *name)
{
    const auto found = All().find(name);
    if (found == All().end())
        return;
    // SQLite's list points at the entry and its name, so it has to leave the list before the entry
    // is destroyed.
    sqlite3_vfs_unregister(&found->second->Vfs);
    All().erase(found);
}

void RestoreAfterPowerLoss(const Disk &disk)
{
    // Without a cut, the latest synced state is used, which amounts to losing power right now.
    const auto &files = disk.AtCut ? *disk.AtCut : disk.Synced;
    for (const auto &[path, contents] : files) {
        std::error_code ignored;
        // The file did not exist durably, so it is removed; an empty file, in contrast, is written
        // back empty.
        if (!contents) {
            std::filesystem::remove(path, ignored);
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(contents->data(), static_cast<std::streamsize>(contents->size()));
    }
    // The index would describe the WAL as it was before the loss. SQLite builds it anew from the
    // restored WAL when it is missing. Where no such file exists, the error is ignored.
    for (const auto &[path, contents] : files)
        if (!path.ends_with("-wal")) {
            std::error_code ignored;
            std::filesystem::remove(path + "-shm", ignored);
        }
}

} // namespace faultvfs
