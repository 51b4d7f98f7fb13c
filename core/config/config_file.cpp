#include "core/config/config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::config {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
constexpr std::chrono::milliseconds kSettle{5};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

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

Result<bool> replace_if_unchanged(const std::filesystem::path& target,
                                  const std::optional<std::string>& expected,
                                  std::string_view text) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail("Invalid output filename");
  if (storage::private_files::is_special_file(target)) {
    return fail(storage::source_io::Error::boxed_errno(target, EINVAL));
  }
  auto file = storage::private_files::TemporaryFile::holding(folder_of(target), name, text);
  if (!file) return fail(file.error());
  // The temporary file goes with `file` whenever nothing was replaced.
  auto now = read_file_state(target);
  if (!now) return fail(now.error());
  if (*now != expected) return false;
  const std::filesystem::path temporary = file->path();
  const auto rename_error = [&](int err) {
    return fail(std::make_shared<storage::source_io::Error>(storage::source_io::Error::rename(
        temporary, target, std::error_code(err, std::generic_category()))));
  };
  // A file that is not there yet is created only if it still is not; one
  // that is there is swapped with the new one in one step, so whatever was
  // saved after the look above turns up under the temporary name and is put
  // back instead of being lost.
  const unsigned int how = expected ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), how) != 0) {
    const int err = errno;
    if (err == EEXIST || err == ENOENT) return false;  // created or removed meanwhile
    // A file system without these renames: the look above is the last one.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return rename_error(err);
    if (auto committed = file->commit(target); !committed) return fail(committed.error());
    return true;
  }
  if (!expected) {
    file->keep();  // it is the target now
    return true;
  }
  // A writer that opened the old file just before the swap may still be
  // writing to it: it is given a moment before the old file is judged.
  std::this_thread::sleep_for(kSettle);
  auto replaced = read_file_state(temporary);
  if (replaced && *replaced == expected) return true;  // `file` removes the old one
  // Changed at the last moment: the other writer's file goes back in place.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0 ||
      (errno == ENOENT && ::rename(temporary.c_str(), target.c_str()) == 0)) {
    return false;
  }
  // The other writer's file cannot go back: it is kept, not removed.
  const int err = errno;
  std::filesystem::path kept = target;
  kept += ".replaced";
  if (::link(temporary.c_str(), kept.c_str()) != 0) {
    kept = temporary;
    file->keep();
  }
  return fail(fmt::format(
      "'{}' changed while it was being saved and the changed file could not be put back ({}); "
      "it was kept as '{}'",
      storage::source_io::path_text(target), std::generic_category().message(err),
      storage::source_io::path_text(kept)));
}

}  // namespace quarlo::config
