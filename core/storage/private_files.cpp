#include "core/storage/private_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error/thrown.hpp"
#include "core/io/sink.hpp"
#include "core/storage/signal_cleanup.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::storage {

std::string OsError::text() const {
  return fmt::format("{} (os error {})", std::generic_category().message(errnum_), errnum_);
}

ErrorPtr os_error(int errnum) {
  if (errnum == ENOMEM) return out_of_memory();
  return std::make_shared<OsError>(errnum);
}

}  // namespace quarlo::storage

namespace quarlo::storage::private_files {

namespace {

constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 128;

std::string random_suffix() {
  std::string out(8, ' ');
  for (char& c : out) c = kAlphanumeric[::arc4random_uniform(kAlphanumeric.size())];
  return out;
}

// The live files removed by the signal handler when the program is ended
// while one exists. A slot is claimed (kClaimed) while it is filled, then
// removed by name (kByName: a name not there yet, or the program's alone) or
// only while the name still holds the file it was listed with (kOwned:
// dev and inode, looked at without following a link), so the handler
// unlinks at worst a name that is not there (yet, or any more), never
// another writer's file that took the name.
enum SlotState : int { kFree = 0, kClaimed = 1, kByName = 2, kOwned = 3 };
struct Slot {
  std::atomic<int> state{kFree};
  dev_t dev = 0;
  ino_t ino = 0;
  char path[PATH_MAX];
};
constexpr std::size_t kSlots = 16;
std::array<Slot, kSlots> live_files;

void remove_live_files() {
  const int saved_errno = errno;
  for (Slot& slot : live_files) {
    const int state = slot.state.load(std::memory_order_acquire);
    if (state == kByName) ::unlink(slot.path);
    if (state != kOwned) continue;
    struct stat st {};
    if (::lstat(slot.path, &st) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino) {
      ::unlink(slot.path);
    }
  }
  errno = saved_errno;
}

// The slot now holding `path` (with the identity of `owned`, if any), or -1
// when every slot is taken (the file is then not removed on a signal, only by
// its owner).
int track(const std::filesystem::path& path, const struct stat* owned) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;
  signal_cleanup::add(remove_live_files);
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = live_files[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(slot.path, text.c_str(), text.size() + 1);
    slot.dev = owned != nullptr ? owned->st_dev : 0;
    slot.ino = owned != nullptr ? owned->st_ino : 0;
    slot.state.store(owned != nullptr ? kOwned : kByName, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void untrack(int slot) {
  if (slot >= 0) live_files[static_cast<std::size_t>(slot)].state.store(kFree);
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder and file name of an output path, with "." components ignored
// and no file name for a path that is empty, only a root, or ends in "..".
struct OutputPath {
  std::filesystem::path folder;
  std::optional<std::string> file_name;
};

OutputPath split_output_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const bool rooted = !text.empty() && text.front() == '/';
  const bool leading_dot = text == "." || text.starts_with("./");
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  OutputPath out;
  if (!parts.empty() && parts.back() != "..") out.file_name = std::string(parts.back());
  std::string folder = rooted ? "/" : (leading_dot ? "./" : "");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder += parts[i];
    folder += '/';
  }
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (parts.empty() || folder.empty() || folder == "./") {
    out.folder = ".";
    return out;
  }
  out.folder = std::move(folder);
  return out;
}

}  // namespace

Status sync(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

Status ensure_directory(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto made = ensure_directory(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    err = errno;
  }
  if (is_folder(path)) return {};
  return std::unexpected(source_io::Error::boxed_errno(path, err));
}

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path) : slot_(track(path, nullptr)) {}

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) slot_ = track(path, &st);
}

RemovedOnSignal& RemovedOnSignal::operator=(RemovedOnSignal&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemovedOnSignal::release() { untrack(std::exchange(slot_, -1)); }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(other.fd_), listed_(std::move(other.listed_)), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = other.fd_;
    listed_ = std::move(other.listed_);
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
  if (!path_.empty() && holds_own_file(path_, fd_)) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  listed_.release();
}

Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path& folder,
                                            const std::filesystem::path& file_name) {
  const std::string shown = source_io::path_text(file_name);
  int err = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path candidate = folder / ("." + shown + "." + random_suffix() + ".tmp");
    // A signal that ends the program waits until the new file is listed, so
    // it finds the file.
    const signal_cleanup::Deferred listing;
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      TemporaryFile file;
      file.fd_ = fd;
      file.listed_ = RemovedOnSignal(candidate, fd);
      file.path_ = std::move(candidate);
      ::fchmod(fd, 0600);  // whatever the creation mask left
      return file;
    }
    err = errno;
    if (err != EEXIST && err != EINTR) break;
  }
  return std::unexpected(os_error(err));
}

Result<TemporaryFile> TemporaryFile::holding(const std::filesystem::path& folder,
                                             const std::filesystem::path& file_name,
                                             std::string_view text) {
  auto file = create(folder, file_name);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(text); !written) return std::unexpected(written.error());
  if (auto synced = file->sync(); !synced) return std::unexpected(synced.error());
  return file;
}

Status TemporaryFile::write_all(std::string_view bytes) {
  io::FdSink file(fd_);
  auto written = file.write(bytes);
  if (written) return {};
  const auto* failure = find_error<io::IoError>(written.error().get());
  return std::unexpected(os_error(failure != nullptr ? failure->number() : EIO));
}

Status TemporaryFile::sync() { return private_files::sync(fd_); }

Status TemporaryFile::commit(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const int err = errno;
    // discard() removes the temporary file once; the error only names it.
    ErrorPtr error = source_io::Error::boxed_rename(path_, target,
                                                    std::error_code(err, std::generic_category()));
    discard();
    return std::unexpected(std::move(error));
  }
  path_.clear();  // it is the target now
  discard();
  return {};
}

void TemporaryFile::keep() {
  path_.clear();
  discard();
}

bool holds_own_file(const std::filesystem::path& path, int fd) {
  struct stat at_name {};
  struct stat own {};
  return fd >= 0 && ::fstat(fd, &own) == 0 && ::lstat(path.c_str(), &at_name) == 0 &&
         at_name.st_dev == own.st_dev && at_name.st_ino == own.st_ino;
}

bool is_special_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

Status write_text(const std::filesystem::path& path, std::string_view text) {
  const OutputPath parts = split_output_path(path);
  if (auto made = ensure_directory(parts.folder); !made) return made;
  if (!parts.file_name) return fail("Invalid output filename");
  if (is_special_file(path)) return fail(source_io::Error::boxed_errno(path, EINVAL));
  auto file = TemporaryFile::holding(parts.folder, *parts.file_name, text);
  if (!file) return std::unexpected(file.error());
  return file->commit(path);
}

}  // namespace quarlo::storage::private_files
