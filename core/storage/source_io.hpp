// Reading the session files of other applications. Those files are only ever
// read; every failure becomes one error value whose text follows the errno
// style: [Errno 2] No such file or directory: 'sessions/a.jsonl'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error/error.hpp"

namespace quarlo::storage::source_io {

// A file error. Kind, number and reason follow the error's classification
// (ENOENT, EACCES/EPERM, EEXIST, ENOTDIR, EISDIR), not its raw number; any
// other error is "OSError" with the system's number (5 when there is none).
class Error final : public quarlo::Error {
 public:
  std::string_view kind_name;  // "FileNotFoundError", ..., "OSError"
  std::int32_t code = 5;
  std::string_view origin = "Errno";
  std::string reason;
  std::filesystem::path path;
  std::optional<std::filesystem::path> destination;  // set for a failed rename

  // The error for `path` and a system error. A code of the generic or system
  // category is an errno value; a code of any other category has no system
  // number (code 5, reason its message cut before " (os error").
  static Error make(const std::filesystem::path& path, std::error_code error);
  // The error for `path` and an errno value.
  static Error from_errno(const std::filesystem::path& path, int errnum);
  // An error without a system number: code 5, `message` cut before " (os error".
  static Error from_message(const std::filesystem::path& path, std::string_view message);

  // The boxed errors a failure is reported with: boxed() of make(),
  // boxed_errno() of from_errno(), boxed_rename() of make() of the source
  // with `destination` set. A system error ENOMEM (the system could not
  // allocate) is the shared out_of_memory() failure instead, not a file's:
  // that is the one place it becomes memory.
  static ErrorPtr boxed(const std::filesystem::path& path, std::error_code error);
  static ErrorPtr boxed_errno(const std::filesystem::path& path, int errnum);
  static ErrorPtr boxed_rename(const std::filesystem::path& source,
                               const std::filesystem::path& destination, std::error_code error);

  // "[Errno N] reason: 'path'" and " -> 'destination'" for a rename.
  std::string text() const override;
  std::optional<std::string_view> kind() const override { return kind_name; }
};

// The path's bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `bytes` as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// An open, read-only source file. Owns its descriptor (closed on destruction);
// move-only. Not for sharing between threads while reading.
class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // The size and modification time the file had when open() opened it.
  std::uint64_t opened_size() const { return opened_size_; }
  const timespec& opened_modified() const { return opened_modified_; }

  // Reads up to `size` bytes; 0 at the end. EINTR is retried. A failure is an
  // Error naming the file.
  Result<std::size_t> read_some(char* buffer, std::size_t size);
  // Reads from the current position to the end (a file that grows meanwhile
  // is read to its new end).
  Result<std::string> read_to_end();
  // Closes the file now (also done by the destructor).
  void close();

 private:
  friend Result<SourceFile> open(const std::filesystem::path& path);
  int fd_ = -1;
  std::filesystem::path path_;
  // The size when opened (0 when unknown): room reserved by read_to_end.
  std::uint64_t opened_size_ = 0;
  timespec opened_modified_{};
};

// Opens `path` for reading only; only regular files are accepted. A
// directory (links followed) gives [Errno 21] Is a directory, also when it
// cannot be opened; any other file that is not regular gives [Errno 22]
// Invalid argument, also a socket or a device that finds no device when
// opened (other failures of the open, such as no permission, are given as
// they are).
Result<SourceFile> open(const std::filesystem::path& path);

// The whole contents of the file at `path`.
Result<std::string> read(const std::filesystem::path& path);

}  // namespace quarlo::storage::source_io
