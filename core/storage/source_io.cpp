/*
 * Opens regular files, reads them whole, and turns errno values and std::error_code into Error
 * objects that carry the path, a kind name, a number and a reason. open() checks what it opened
 * and stores size and modification time in a SourceFile, which owns the descriptor; read_to_end()
 * uses that size for its first read. Failures pass through the boxed functions, which hand out the
 * shared out_of_memory() failure for lack of memory and otherwise build the Error through
 * classify().
 */
#include "core/storage/source_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/error/thrown.hpp"
#include "core/source_json/display.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::storage::source_io {

namespace {

struct Classified {
  std::string_view kind;
  std::int32_t code;
  std::string_view reason;
};

// The classified errors; every other number is an "OSError".
std::optional<Classified> classify(int errnum) {
  switch (errnum) {
    case ENOENT:
      return Classified{"FileNotFoundError", 2, "No such file or directory"};
    case EACCES:
    // EPERM loses its own number here: it is reported as 13 with the same text as EACCES.
    case EPERM:
      return Classified{"PermissionError", 13, "Permission denied"};
    case EEXIST:
      return Classified{"FileExistsError", 17, "File exists"};
    case ENOTDIR:
      return Classified{"NotADirectoryError", 20, "Not a directory"};
    case EISDIR:
      return Classified{"IsADirectoryError", 21, "Is a directory"};
    default:
      return std::nullopt;
  }
}

// Cuts the message at " (os error": "Disk full (os error 28)" gives "Disk full". A message without
// that part is kept whole.
std::string cut_os_error(std::string_view message) {
  const std::size_t at = message.find(" (os error");
  return std::string(at == std::string_view::npos ? message : message.substr(0, at));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) { return quarlo::text::utf8::lossy(bytes); }

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Error Error::from_errno(const std::filesystem::path& path, int errnum) {
  Error e;
  e.path = path;
  if (const auto known = classify(errnum)) {
    e.kind_name = known->kind;
    e.code = known->code;
    e.reason = std::string(known->reason);
    return e;
  }
  // An unclassified number keeps its own value as the code and takes its reason from the system's
  // message.
  e.kind_name = "OSError";
  e.code = errnum;
  e.reason = cut_os_error(std::generic_category().message(errnum));
  return e;
}

// A message brings no number along, so the code is 5 whatever the text says.
Error Error::from_message(const std::filesystem::path& path, std::string_view message) {
  Error e;
  e.path = path;
  e.kind_name = "OSError";
  e.code = 5;
  e.reason = cut_os_error(message);
  return e;
}

Error Error::make(const std::filesystem::path& path, std::error_code error) {
  // Only values of these two categories are read as errno numbers; a number from another category
  // could match a classify() case by chance, so there the message is used.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return from_errno(path, error.value());
  }
  return from_message(path, error.message());
}

ErrorPtr Error::boxed(const std::filesystem::path& path, std::error_code error) {
  // Tested before make(), which would turn lack of memory into an ordinary "OSError".
  if (error == std::errc::not_enough_memory) return out_of_memory();
  return std::make_shared<Error>(make(path, error));
}

ErrorPtr Error::boxed_rename(const std::filesystem::path& source,
                             const std::filesystem::path& destination, std::error_code error) {
  if (error == std::errc::not_enough_memory) return out_of_memory();
  // Kind, number and reason are built for the source path; setting the destination makes text()
  // append " -> " and the second path.
  auto e = std::make_shared<Error>(make(source, error));
  e->destination = destination;
  return e;
}

ErrorPtr Error::boxed_errno(const std::filesystem::path& path, int errnum) {
  if (errnum == ENOMEM) return out_of_memory();
  return std::make_shared<Error>(from_errno(path, errnum));
}

std::string Error::text() const {
  std::string out =
      fmt::format("[{} {}] {}: {}", origin, code, reason, source_json::repr_str(path_text(path)));
  if (destination) {
    out += " -> ";
    out += source_json::repr_str(path_text(*destination));
  }
  return out;
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      opened_size_(other.opened_size_),
      opened_modified_(other.opened_modified_) {
  // The source gives up the descriptor, so only one of the two destructors closes it.
  other.fd_ = -1;
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  // On self-assignment close() would shut the very file that is to be kept.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    opened_size_ = other.opened_size_;
    opened_modified_ = other.opened_modified_;
    other.fd_ = -1;
  }
  return *this;
}

SourceFile::~SourceFile() { close(); }

void SourceFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// May return fewer bytes than asked for; with a nonzero size, 0 means the end of the file.
Result<std::size_t> SourceFile::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(Error::boxed_errno(path_, errno));
  }
}

Result<std::string> SourceFile::read_to_end() {
  auto expected = static_cast<std::size_t>(opened_size_);
  // The file may have been empty when opened and written to since, so its size is looked up again.
  if (expected == 0) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      expected = static_cast<std::size_t>(st.st_size);
    }
  }
  // The first read asks for one byte more than expected, so a file that did
  // not grow needs one more read only to see its end. The buffer is never
  // cleared first: every byte kept was read.
  std::string out;
  std::size_t chunk = expected + 1;
  for (;;) {
    const std::size_t old = out.size();
    ssize_t got = 0;
    int err = 0;
    // The callback returns the length to keep: after a failure or at the end that is `old`, so
    // unread buffer space never becomes content.
    out.resize_and_overwrite(old + chunk, [&](char* data, std::size_t) noexcept {
      do {
        got = ::read(fd_, data + old, chunk);
      } while (got < 0 && errno == EINTR);
      if (got < 0) err = errno;
      return got > 0 ? old + static_cast<std::size_t>(got) : old;
    });
    if (err != 0) return std::unexpected(Error::boxed_errno(path_, err));
    if (got == 0) return out;
    // For 10 expected bytes the reads ask for 11, then 65536. With a size of 0 the first asks for
    // 1, and this keeps the rest from going byte by byte.
    chunk = std::max<std::size_t>(chunk, 1 << 16);
  }
}

Result<SourceFile> open(const std::filesystem::path& path) {
  struct stat st {};
  // Opened without blocking so a named pipe cannot stall the program; only
  // regular files are read (a pipe or device could stall or never end).
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A folder is told by what it is; so is a socket or a device without
    // its driver, whose open finds no device ("No such device or address").
    int err = errno;
    // stat() may overwrite errno, hence the copy in `err`; if it fails too, the error of open()
    // stands.
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
      } else if (!S_ISREG(st.st_mode) && (err == ENXIO || err == ENODEV)) {
        err = EINVAL;
      }
    }
    return std::unexpected(Error::boxed_errno(path, err));
  }
  // From here `file` owns the descriptor, so each early return below closes it.
  SourceFile file(fd, path);
  if (::fstat(fd, &st) != 0) return std::unexpected(Error::boxed_errno(path, errno));
  // A folder can be opened read-only without an error, so it has to be refused here as well.
  if (S_ISDIR(st.st_mode)) return std::unexpected(Error::boxed_errno(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::boxed_errno(path, EINVAL));
  // Back to blocking reads: O_NONBLOCK is the only status flag F_SETFL can
  // change that this program sets.
  ::fcntl(fd, F_SETFL, 0);
  file.opened_size_ = static_cast<std::uint64_t>(st.st_size);
  file.opened_modified_ = st.st_mtim;
  return file;
}

Result<std::string> read(const std::filesystem::path& path) {
  auto file = open(path);
  if (!file) return std::unexpected(file.error());
  return file->read_to_end();
}

}  // namespace quarlo::storage::source_io
