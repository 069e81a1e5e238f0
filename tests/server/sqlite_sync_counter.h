/*
 * Lets a test see whether a commit reached the disk, by comparing syncs() before and after it. The
 * constructor registers a copy of the default VFS as the new default, with only the opening of
 * files replaced. Each file opened through it is a pair in one block of memory, the wrapper and
 * the default VFS's own file, and the wrapper's methods pass calls on to the second half. The
 * object has to exist before the database is opened and outlive the connections on it.
 */
#pragma once

// Counts the disk syncs that SQLite asks for on a database's write-ahead log, by putting a
// VFS that forwards everything to the default one in front of it while the object lives.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace vexal::server::testing {

class walSyncCounter {
 public:
  walSyncCounter() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    // SQLite allocates szOsFile bytes for a file, so this must cover both halves. If the wrapper
    // takes 24 bytes, the default VFS's file starts at byte 24.
    vfs_.szOsFile = static_cast<int>(sizeof(file) + real_->szOsFile);
    vfs_.zName = "wal-sync-counter";
    // open() is a static function and finds its counter through this pointer.
    vfs_.pAppData = this;
    vfs_.xOpen = open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Files still open would go on calling through kMethods and counting into a destroyed object, so
  // connections are closed first. Registering the default VFS again makes it the default once
  // more.
  ~walSyncCounter() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  // SQLite holds the address of vfs_, and pAppData points to this object; a copy would have
  // neither right.
  walSyncCounter(const walSyncCounter&) = delete;
  walSyncCounter& operator=(const walSyncCounter&) = delete;

  int syncs() const { return syncs_; }

 private:
  // Ours first, the default VFS's own file right behind it.
  struct file {
    // Must stay the first member: SQLite knows the file by a pointer to this base, and of() casts
    // it back to the whole.
    sqlite3_file base;
    walSyncCounter* counter;
    bool wal;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static file* of(sqlite3_file* f) { return reinterpret_cast<file*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return of(f)->real(); }
  static const sqlite3_io_methods* methods(sqlite3_file* f) { return real(f)->pMethods; }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* self = static_cast<walSyncCounter*>(vfs->pAppData);
    auto* ours = of(f);
    ours->counter = self;
    ours->wal = (flags & SQLITE_OPEN_WAL) != 0;
    // The default VFS is called with its own structure, not with vfs_, whose pAppData now belongs
    // to the counter.
    const int status = self->real_->xOpen(self->real_, name, ours->real(), flags, outFlags);
    // SQLite calls xClose on a file with pMethods set even when opening it failed. Mirroring the
    // inner file's pointer keeps close() from calling through a null table.
    ours->base.pMethods = ours->real()->pMethods ? &kMethods : nullptr;
    return status;
  }

  static int close(sqlite3_file* f) { return methods(f)->xClose(real(f)); }
  static int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return methods(f)->xRead(real(f), data, amount, offset);
  }
  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    return methods(f)->xWrite(real(f), data, amount, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    return methods(f)->xTruncate(real(f), size);
  }
  static int sync(sqlite3_file* f, int flags) {
    // Counted before the call is passed on, so a sync that fails counts too.
    if (of(f)->wal) ++of(f)->counter->syncs_;
    return methods(f)->xSync(real(f), flags);
  }
  static int fileSize(sqlite3_file* f, sqlite3_int64* size) {
    return methods(f)->xFileSize(real(f), size);
  }
  static int lock(sqlite3_file* f, int level) { return methods(f)->xLock(real(f), level); }
  static int unlock(sqlite3_file* f, int level) { return methods(f)->xUnlock(real(f), level); }
  static int checkReservedLock(sqlite3_file* f, int* out) {
    return methods(f)->xCheckReservedLock(real(f), out);
  }
  static int fileControl(sqlite3_file* f, int op, void* arg) {
    return methods(f)->xFileControl(real(f), op, arg);
  }
  static int sectorSize(sqlite3_file* f) { return methods(f)->xSectorSize(real(f)); }
  static int deviceCharacteristics(sqlite3_file* f) {
    return methods(f)->xDeviceCharacteristics(real(f));
  }
  static int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return methods(f)->xShmMap(real(f), region, size, extend, out);
  }
  static int shmLock(sqlite3_file* f, int offset, int n, int flags) {
    return methods(f)->xShmLock(real(f), offset, n, flags);
  }
  static void shmBarrier(sqlite3_file* f) { methods(f)->xShmBarrier(real(f)); }
  static int shmUnmap(sqlite3_file* f, int deleteFlag) {
    return methods(f)->xShmUnmap(real(f), deleteFlag);
  }
  // No memory mapping: every read goes through read().
  static int fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
  }
  static int unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

  // The shared memory methods of version 2 are what a write-ahead log needs; version 3 adds xFetch
  // and xUnfetch.
  static constexpr sqlite3_io_methods kMethods = {
      .iVersion = 3,
      .xClose = close,
      .xRead = read,
      .xWrite = write,
      .xTruncate = truncate,
      .xSync = sync,
      .xFileSize = fileSize,
      .xLock = lock,
      .xUnlock = unlock,
      .xCheckReservedLock = checkReservedLock,
      .xFileControl = fileControl,
      .xSectorSize = sectorSize,
      .xDeviceCharacteristics = deviceCharacteristics,
      .xShmMap = shmMap,
      .xShmLock = shmLock,
      .xShmBarrier = shmBarrier,
      .xShmUnmap = shmUnmap,
      .xFetch = fetch,
      .xUnfetch = unfetch,
  };

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  std::atomic<int> syncs_ = 0;
};

}  // namespace vexal::server::testing
