#include "core/config/config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/config/replace_moment_hook.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/signal_cleanup.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::config {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
constexpr std::chrono::milliseconds kSettle{5};

constexpr int kPutBackRounds = 8;

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// A file by device and inode.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// The file the entry `path` is (a link not followed), or none.
std::optional<FileId> id_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// What stands at a name: the file, and its bytes when it is a plain file
// that could be read whole.
struct Found {
  FileId id;
  std::optional<std::string> bytes;
};

// The entry at `path` (a link not followed, a pipe never waited for), or
// none when there is none.
std::optional<Found> look_at(const std::filesystem::path& path) {
  const auto id = id_at(path);
  if (!id) return std::nullopt;
  Found found{*id, std::nullopt};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return found;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileId{st.st_dev, st.st_ino} == *id) {
    std::string bytes;
    char buffer[16384];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (n == 0) found.bytes = std::move(bytes);
  }
  ::close(fd);
  return found;
}

// Removes `path` only while it is the file `id` and holds `bytes`: a file
// another writer put at the name stays, and so does the file `id` once
// something was written into it in place. False only in that last case (the
// file is left where it is); true when the name was removed or holds another
// file or none. Runs `at(ReplaceMoment::Removing)` first.
template <class Moment>
bool remove_if_holding(const std::filesystem::path& path, FileId id, std::string_view bytes,
                       const Moment& at) {
  at(ReplaceMoment::Removing);
  const auto found = look_at(path);
  if (!found || found->id != id) return true;
  if (found->bytes != bytes) return false;
  ::unlink(path.c_str());
  return true;
}

// Moves the file at `temporary` (another writer's) to the first free name
// of "<target>.replaced", "<target>.replaced.2", "<target>.replaced.3", ...
// (a folder holds only so many names) and returns the KeptAside error naming
// it; when it cannot be moved it stays where it is, and that name is given.
// `err` is why it could not go back (0: a later save took its place).
Result<bool> keep_aside(const std::filesystem::path& temporary, const std::filesystem::path& target,
                        int err) {
  for (unsigned long n = 1;; ++n) {
    std::filesystem::path kept = target;
    kept += n == 1 ? std::string(".replaced") : fmt::format(".replaced.{}", n);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      return fail(std::make_shared<KeptAside>(target, std::move(kept), err));
    }
    if (errno != EEXIST) break;
  }
  return fail(std::make_shared<KeptAside>(target, temporary, err));
}

// Puts the other writer's file at `temporary` (`displaced`, which the swap
// took out of `target`) back at `target`, where this call's own file `ours`
// (holding `text`) was put. Each swap brings out what stood at `target`:
// this call's own file is then removed; a save that came just before the
// swap is newer than the one put back and goes back in its turn, and so
// does this call's own file once another program wrote into it in place; a
// file this call put there that comes out again was replaced by a newer
// save, which stays, and is kept aside (as is the displaced file when
// `target` no longer holds what was put there). False when every other
// writer's file is where it belongs.
template <class Moment>
Result<bool> put_back(const std::filesystem::path& temporary, const std::filesystem::path& target,
                      FileId ours, std::string_view text, FileId displaced, const Moment& at) {
  FileId placed = ours;  // what this call last put at `target`
  for (int round = 0; round < kPutBackRounds; ++round) {
    at(ReplaceMoment::PuttingBack);
    const auto now = id_at(target);
    if (!now) {
      // Removed meanwhile: it goes back only if nothing took the name since.
      if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
          0) {
        return false;
      }
      if (errno == EEXIST) continue;
      return keep_aside(temporary, target, errno);
    }
    if (*now != placed) return keep_aside(temporary, target, 0);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      return keep_aside(temporary, target, errno);
    }
    const auto back = id_at(temporary);
    if (!back) return false;
    if (*back == ours) {
      if (remove_if_holding(temporary, ours, text, at)) return false;
      // Written into in place since it was put there: a newer save.
    } else if (*back == placed) {
      return keep_aside(temporary, target, 0);
    }
    placed = displaced;
    displaced = *back;
  }
  return keep_aside(temporary, target, 0);
}

}  // namespace

ReplaceMomentHook replace_moment_hook = nullptr;

Result<std::optional<std::string>> read_file_state(const std::filesystem::path& path) {
  auto bytes = storage::source_io::read(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const auto* error = find_error<storage::source_io::Error>(bytes.error().get());
  if (error != nullptr && error->kind_name == "FileNotFoundError") {
    return std::optional<std::string>();
  }
  // Only a failed read needs the look that tells a file that cannot be read
  // from one that cannot even be seen (a missing folder, no permission to
  // look); a loop of links is no missing file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno != ELOOP) return std::optional<std::string>();
  return fail(bytes.error());
}

Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0;; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) return target;
    if (hops == kMaxLinks) return fail(storage::source_io::Error::boxed_errno(path, ELOOP));
    std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return target;  // replaced meanwhile: the rename decides
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

FolderLock FolderLock::acquire(const std::filesystem::path& folder,
                               std::chrono::milliseconds wait) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderLock();
  FolderLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return FolderLock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lock;
}

KeptAside::KeptAside(std::filesystem::path target, std::filesystem::path kept, int errnum)
    : target_(std::move(target)),
      kept_(std::move(kept)),
      errnum_(errnum),
      held_(std::make_shared<const storage::signal_cleanup::Deferred>()) {}

std::string KeptAside::text() const {
  std::string text =
      fmt::format("'{}' changed while it was being saved", storage::source_io::path_text(target_));
  if (errnum_ != 0) {
    text += fmt::format(" and the changed file could not be put back ({})",
                        std::generic_category().message(errnum_));
  }
  return text + fmt::format("; another writer's save was kept as '{}'",
                            storage::source_io::path_text(kept_));
}

Result<bool> replace_if_unchanged(const std::filesystem::path& target,
                                  const std::optional<std::string>& expected, std::string_view text,
                                  const std::function<void(ReplaceMoment)>& moment) {
  const auto at = [&](ReplaceMoment m) {
    if (moment) {
      moment(m);
    } else if (replace_moment_hook != nullptr) {
      replace_moment_hook(m, target);
    }
  };
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail("Invalid output filename");
  if (storage::private_files::is_special_file(target)) {
    return fail(storage::source_io::Error::boxed_errno(target, EINVAL));
  }
  auto file = storage::private_files::TemporaryFile::holding(folder_of(target), name, text);
  if (!file) return fail(file.error());
  const auto ours = id_of(file->fd());
  if (!ours) return fail(storage::os_error(errno));
  // The temporary file goes with `file` whenever nothing was replaced.
  auto now = read_file_state(target);
  if (!now) return fail(now.error());
  if (*now != expected) return false;
  const std::filesystem::path temporary = file->path();
  at(ReplaceMoment::Exchanging);
  // From the swap on, a file of another writer may stand at the temporary
  // name: the program is not ended before it is back in place.
  const storage::signal_cleanup::Deferred settling;
  // A file that is not there yet is created only if it still is not; one
  // that is there is swapped with the new one in one step, so whatever was
  // saved after the look above turns up under the temporary name and is put
  // back instead of being lost.
  const unsigned int how = expected ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), how) != 0) {
    const int err = errno;
    if (err == EEXIST || err == ENOENT) return false;  // created or removed meanwhile
    // A file system without these renames: the look above is the last one.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
      return fail(storage::source_io::Error::boxed_rename(
          temporary, target, std::error_code(err, std::generic_category())));
    }
    if (auto committed = file->commit(target); !committed) return fail(committed.error());
    return true;
  }
  if (!expected) {
    file->keep();  // it is the target now
    return true;
  }
  at(ReplaceMoment::Settling);
  // A writer that opened the old file just before the swap may still be
  // writing to it: it is given a moment before the old file is judged.
  std::this_thread::sleep_for(kSettle);
  const auto displaced = look_at(temporary);
  if (!displaced) return true;  // nothing came out (the name was taken away)
  if (displaced->bytes == expected && remove_if_holding(temporary, displaced->id, *expected, at)) {
    return true;
  }
  // Changed at the last moment: the other writer's file goes back in place.
  auto put = put_back(temporary, target, *ours, text, displaced->id, at);
  const auto* kept = put ? nullptr : find_error<KeptAside>(put.error().get());
  // This call's own file kept at the temporary name stays there.
  if (kept != nullptr && kept->kept() == temporary) file->keep();
  return put;
}

}  // namespace quarlo::config
