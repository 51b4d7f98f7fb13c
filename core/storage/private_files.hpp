// Crash-safe writing of the program's own files: folders for the owner only
// (0700), content written to a hidden temporary file in the target's folder
// (".<name>.<8 random>.tmp", created exclusively with mode 0600), flushed to
// disk and moved over the target by one rename. The target always holds either
// the old or the new content.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error/error.hpp"

namespace quarlo::storage {

// An operating-system error without a path: text "<reason> (os error N)", no
// kind. The errors of the temporary-file steps travel in this form.
class OsError final : public quarlo::Error {
 public:
  explicit OsError(int errnum) : errnum_(errnum) {}
  std::string text() const override;
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

// Boxes an OsError for `errnum`; ENOMEM gives the shared out_of_memory()
// failure instead, the one place it becomes memory.
ErrorPtr os_error(int errnum);

}  // namespace quarlo::storage

namespace quarlo::storage::private_files {

// Flushes data and metadata of the open file `fd` to the device (fsync).
// Fails with the OsError.
Status sync(int fd);

// Creates `path` and its missing parents with mode 0700 (umask applies). An
// empty path or an existing folder is success (its mode is kept). Fails with a
// source_io::Error of the path (a file in the way: FileExistsError).
Status ensure_directory(const std::filesystem::path& path);

// Keeps `path` on the list of files that the signal handler removes when a
// signal ends the program (signal_cleanup), for as long as this lives or until
// release(). The list holds 16 paths: past that, or for a path of PATH_MAX
// bytes or more, nothing is listed and only the owner removes its file.
// Move-only; never fails.
class RemovedOnSignal {
 public:
  RemovedOnSignal() = default;
  // Removed by name: for a file the program alone creates there (or that is
  // not there yet).
  explicit RemovedOnSignal(const std::filesystem::path& path);
  // Removed only while `path` still holds the file open as `fd` (the same
  // device and inode; a link at the name is not followed): a file another
  // writer put at the name stays. Nothing is listed when `fd` cannot be
  // looked at.
  RemovedOnSignal(const std::filesystem::path& path, int fd);
  RemovedOnSignal(RemovedOnSignal&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}
  RemovedOnSignal& operator=(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  ~RemovedOnSignal() { release(); }
  // Takes the path off the list (the file was renamed or removed).
  void release();

 private:
  int slot_ = -1;
};

// A hidden temporary file created beside a target. Owns the descriptor; the
// file is removed on destruction unless commit() succeeded, and also when the
// program is ended by a signal while it exists (signal_cleanup), in both
// cases only while its name still holds this very file (holds_own_file):
// whatever another step or writer put at the name stays. Move-only.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Creates ".<file_name>.<8 letters or digits>.tmp" in `folder`, exclusively
  // (a taken name is retried with new characters) with mode 0600. `file_name`
  // is shown as UTF-8 (invalid bytes replaced). Fails with the OsError.
  static Result<TemporaryFile> create(const std::filesystem::path& folder,
                                      const std::filesystem::path& file_name);
  // create(), then write_all() of `text` and sync(): a file ready to be
  // renamed over its target. Fails with the OsError of the step that failed
  // (the file is removed).
  static Result<TemporaryFile> holding(const std::filesystem::path& folder,
                                       const std::filesystem::path& file_name,
                                       std::string_view text);

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes all of `bytes` through an io::FdSink (EINTR and short writes
  // retried, a write of nothing is EIO). Fails with the OsError (the file
  // stays; the destructor removes it).
  Status write_all(std::string_view bytes);
  // sync() of the file.
  Status sync();
  // Renames the file over `target` (one step), then closes it. A failure
  // removes the temporary file and is the rename error naming both paths.
  Status commit(const std::filesystem::path& target);
  // Closes the file and leaves whatever its name now holds in place (it was
  // moved, or must stay). Never fails.
  void keep();

 private:
  void discard();
  int fd_ = -1;
  RemovedOnSignal listed_;
  std::filesystem::path path_;
};

// Whether the entry at `path` (a link not followed) is the file open as `fd`:
// the same device and inode. False when either cannot be looked at.
bool holds_own_file(const std::filesystem::path& path, int fd);

// Whether `path` is a named pipe, socket or device (its own entry, links not
// followed). The final rename would put a plain file in its place, so such a
// target is refused, not replaced.
bool is_special_file(const std::filesystem::path& path);

// Writes `text` to `path` crash-safely (see above). Fails with the error of
// ensure_directory, the plain error "Invalid output filename" when the path has
// no file name (empty, "/", "." or ending in ".."), the source_io::Error
// "[Errno 22] Invalid argument" of a target that is_special_file (left as it
// is), an OsError of the temporary-file steps, or the rename error.
Status write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace quarlo::storage::private_files
