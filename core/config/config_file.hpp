// The configuration file on disk, as its one writer sees it: what the file
// holds now, the file a write through symbolic links replaces, a lock that
// lets one writer at a time compare and replace, and the replacement that
// happens only while the file still holds what the edit was based on.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

namespace quarlo::storage::signal_cleanup {
class Deferred;
}  // namespace quarlo::storage::signal_cleanup

namespace quarlo::config {

// The bytes of the file at `path` (links followed), or none when there is no
// file to read: nothing there, a missing folder, no permission to look.
// Fails with the source_io::Error of a loop of links (ELOOP) or of a file that
// cannot be read (a folder: IsADirectoryError).
Result<std::optional<std::string>> read_file_state(const std::filesystem::path& path);

// The file a write of `path` replaces: `path` itself or, when it is a
// symbolic link (a configuration kept with other dotfiles), the file its chain
// of links ends at, so the links stay links and the last target gets the
// change. Fails with the source_io::Error ELOOP for a chain of more than 40
// links (a loop).
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

// An exclusive lock (flock) on a folder, released when this is destroyed.
// It only narrows the race between two writers of this program: what decides
// is the check of replace_if_unchanged, so a lock that cannot be had is no
// failure. Move-only.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Locks `folder`, waiting up to `wait` while another process holds it.
  // Never fails: a folder that cannot be opened (no read permission) or
  // locked (a file system without locks), or a wait that ran out, gives a
  // lock that is not held.
  static FolderLock acquire(const std::filesystem::path& folder, std::chrono::milliseconds wait);

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The moments of replace_if_unchanged where another writer's save does the
// most harm; a test stands in for that writer there.
enum class ReplaceMoment {
  Exchanging,   // after the last look, just before the swap
  Settling,     // just after the swap, before the old file is judged
  PuttingBack,  // before each attempt to put another writer's file back
  Removing      // before a file this call knows is removed from the temporary name
};

// Another writer's file that could not be left at the configuration's name
// (a later save took its place, or it could not be put back): it was kept
// under `kept`, nothing removed. Text: "'<target>' changed while it was being
// saved; another writer's save was kept as '<kept>'" (and the reason, when a
// rename failed). It is made while the signals that end the program wait
// (storage::signal_cleanup::Deferred), and they go on waiting while it
// lives: the caller names the kept file (and flushes what it printed)
// before such a signal ends the program.
class KeptAside final : public Error {
 public:
  KeptAside(std::filesystem::path target, std::filesystem::path kept, int errnum);
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& kept() const { return kept_; }
  int errnum() const { return errnum_; }
  std::string text() const override;

 private:
  std::filesystem::path target_;
  std::filesystem::path kept_;
  int errnum_;  // 0: a later save took the place
  std::shared_ptr<const storage::signal_cleanup::Deferred> held_;
};

// Replaces the file `target` with `text` crash-safely (a private temporary
// file in its folder, synced, then one rename), but only when `target` still
// holds `expected` (none: still no file). The last look is the rename itself:
// a missing file is created only if it is still missing, and an existing one
// is swapped with the new file in one step, so a file saved just before the
// swap turns up under the temporary name. After a short settle time it is
// judged: the old file as expected is removed; another writer's file is put
// back in place by swaps, each of which brings out whatever was at the name.
// A name is removed only while it holds a file this call knows (the new file
// or the expected old one, by device and inode) with the bytes this call
// knows it by (what it wrote, or `expected`), and the signals that end the
// program wait from the swap until all is settled, so no other writer's save
// is ever removed: one that a later save replaced (another program writing
// into this call's new file in place is such a save) is kept beside the file
// under the first free name of "<name>.replaced", "<name>.replaced.2", "<name>.replaced.3",
// ... and named (KeptAside). True when it was replaced; false when the file
// had changed (it is left as the other writer saved it, the temporary file
// removed). On a file system without those renames the look just before a
// plain rename is the last one. The folder must exist. `moment`, when given,
// runs at each ReplaceMoment (else the test seam of replace_moment_hook.hpp,
// when installed). Fails with the plain error "Invalid output
// filename" for a path without a file name, the source_io::Error "[Errno 22]
// Invalid argument" for a named pipe, socket or device at `target` (left as
// it is), the errors of read_file_state, those of
// storage::private_files::TemporaryFile, the rename error, and KeptAside.
Result<bool> replace_if_unchanged(const std::filesystem::path& target,
                                  const std::optional<std::string>& expected, std::string_view text,
                                  const std::function<void(ReplaceMoment)>& moment = {});

}  // namespace quarlo::config
