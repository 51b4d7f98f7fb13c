// A SQLite file system for tests that hands every call on to SQLite's own
// "unix" one, and first tells the test of the calls by which a connection
// lets go of its files: cutting a file, unmapping the shared memory and
// removing a file. A test acts there as another process would at that
// moment (a rename, say), then the call goes on. What the test's watcher
// throws never unwinds through SQLite: the call still goes on, then fails
// with SQLITE_NOMEM for std::bad_alloc and SQLITE_ERROR for anything else.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>

#include "core/sql/callback.hpp"

namespace quarlo::testing {

// Registered as the process's default while it lives (only connections
// opened meanwhile go through it); one at a time. Connections opened through
// it must be closed before it is dropped.
class SqliteCloseWatch {
 public:
  enum class Call {
    truncate,   // xTruncate of the file `name`
    shm_unmap,  // xShmUnmap of the database `name`; `removes`: deleteFlag
    remove,     // xDelete of the file `name`
  };
  using Watcher = std::function<void(Call call, const std::string& name, bool removes)>;

  explicit SqliteCloseWatch(Watcher watcher) {
    State& s = state();
    s.real = ::sqlite3_vfs_find("unix");
    s.watcher = std::move(watcher);
    s.vfs = sqlite3_vfs{};
    s.vfs.iVersion = 3;
    s.vfs.szOsFile = static_cast<int>(kRealOffset) + s.real->szOsFile;
    s.vfs.mxPathname = s.real->mxPathname;
    s.vfs.zName = "quarlo-close-watch";
    s.vfs.xOpen = &open;
    s.vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync_dir) {
      const int told = notify(Call::remove, name, true);
      const int rc = real()->xDelete(real(), name, sync_dir);
      return told != SQLITE_OK ? told : rc;
    };
    s.vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
      return real()->xAccess(real(), name, flags, out);
    };
    s.vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
      return real()->xFullPathname(real(), name, n, out);
    };
    s.vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return real()->xDlOpen(real(), name); };
    s.vfs.xDlError = [](sqlite3_vfs*, int n, char* out) { real()->xDlError(real(), n, out); };
    s.vfs.xDlSym = [](sqlite3_vfs*, void* lib, const char* symbol) {
      return real()->xDlSym(real(), lib, symbol);
    };
    s.vfs.xDlClose = [](sqlite3_vfs*, void* lib) { real()->xDlClose(real(), lib); };
    s.vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) {
      return real()->xRandomness(real(), n, out);
    };
    s.vfs.xSleep = [](sqlite3_vfs*, int us) { return real()->xSleep(real(), us); };
    s.vfs.xCurrentTime = [](sqlite3_vfs*, double* t) { return real()->xCurrentTime(real(), t); };
    s.vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) {
      return real()->xGetLastError(real(), n, out);
    };
    s.vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) {
      return real()->xCurrentTimeInt64(real(), t);
    };
    s.vfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
      return real()->xSetSystemCall(real(), name, call);
    };
    s.vfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) {
      return real()->xGetSystemCall(real(), name);
    };
    s.vfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) {
      return real()->xNextSystemCall(real(), name);
    };
    ::sqlite3_vfs_register(&s.vfs, 1);
  }

  ~SqliteCloseWatch() {
    State& s = state();
    ::sqlite3_vfs_unregister(&s.vfs);
    ::sqlite3_vfs_register(s.real, 1);
    s.watcher = nullptr;
  }

  SqliteCloseWatch(const SqliteCloseWatch&) = delete;
  SqliteCloseWatch& operator=(const SqliteCloseWatch&) = delete;

 private:
  struct State {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    Watcher watcher;
  };
  static State& state() {
    static State s;
    return s;
  }
  static sqlite3_vfs* real() { return state().real; }
  // Tells the watcher of `call`: SQLITE_OK, or the code of what it threw.
  static int notify(Call call, const char* name, bool removes) noexcept {
    return sql::guarded_code([&] {
      if (state().watcher) state().watcher(call, name != nullptr ? name : "", removes);
      return SQLITE_OK;
    });
  }

  // A file of this file system: its name, then "unix"'s own file.
  struct File {
    sqlite3_file base;
    const char* name;
  };
  static constexpr std::size_t kRealOffset = (sizeof(File) + 15) / 16 * 16;
  static sqlite3_file* inner(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  }
  static const sqlite3_io_methods* of(sqlite3_file* f) { return inner(f)->pMethods; }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* file = reinterpret_cast<File*>(f);
    file->name = name;
    sqlite3_file* wrapped = inner(f);
    wrapped->pMethods = nullptr;
    const int rc = real()->xOpen(real(), name, wrapped, flags, out);
    f->pMethods = wrapped->pMethods != nullptr ? &methods() : nullptr;
    return rc;
  }

  static const sqlite3_io_methods& methods() {
    static const sqlite3_io_methods m = [] {
      sqlite3_io_methods io{};
      io.iVersion = 3;
      io.xClose = [](sqlite3_file* f) { return of(f)->xClose(inner(f)); };
      io.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
        return of(f)->xRead(inner(f), out, n, at);
      };
      io.xWrite = [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
        return of(f)->xWrite(inner(f), in, n, at);
      };
      io.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        const int told = notify(Call::truncate, reinterpret_cast<File*>(f)->name, false);
        const int rc = of(f)->xTruncate(inner(f), size);
        return told != SQLITE_OK ? told : rc;
      };
      io.xSync = [](sqlite3_file* f, int flags) { return of(f)->xSync(inner(f), flags); };
      io.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return of(f)->xFileSize(inner(f), size);
      };
      io.xLock = [](sqlite3_file* f, int lock) { return of(f)->xLock(inner(f), lock); };
      io.xUnlock = [](sqlite3_file* f, int lock) { return of(f)->xUnlock(inner(f), lock); };
      io.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return of(f)->xCheckReservedLock(inner(f), out);
      };
      io.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return of(f)->xFileControl(inner(f), op, arg);
      };
      io.xSectorSize = [](sqlite3_file* f) { return of(f)->xSectorSize(inner(f)); };
      io.xDeviceCharacteristics = [](sqlite3_file* f) {
        return of(f)->xDeviceCharacteristics(inner(f));
      };
      io.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return of(f)->xShmMap(inner(f), page, size, extend, out);
      };
      io.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return of(f)->xShmLock(inner(f), offset, n, flags);
      };
      io.xShmBarrier = [](sqlite3_file* f) { of(f)->xShmBarrier(inner(f)); };
      io.xShmUnmap = [](sqlite3_file* f, int remove) {
        const int told = notify(Call::shm_unmap, reinterpret_cast<File*>(f)->name, remove != 0);
        const int rc = of(f)->xShmUnmap(inner(f), remove);
        return told != SQLITE_OK ? told : rc;
      };
      io.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
        return of(f)->xFetch(inner(f), at, n, out);
      };
      io.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
        return of(f)->xUnfetch(inner(f), at, p);
      };
      return io;
    }();
    return m;
  }
};

}  // namespace quarlo::testing
