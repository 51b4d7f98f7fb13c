#include "core/query/index/replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/query/index/replacement_hook.hpp"
#include "core/query/index/store.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::query::index {

constinit ReplaceHook replacement_step_hook = nullptr;

namespace {

int hooked(ReplaceStep step) {
  return replacement_step_hook != nullptr ? replacement_step_hook(step) : 0;
}

ErrorPtr file_error(const std::filesystem::path& path, int error) {
  return storage::source_io::Error::boxed_errno(path, error);
}

// Brings the names in the folder of `index` to the disk. A file system that
// cannot sync a folder (EINVAL) keeps them as it keeps them. Fails with the
// file error of opening or syncing the folder.
Status sync_folder(const std::filesystem::path& index) {
  const std::filesystem::path folder =
      index.parent_path().empty() ? std::filesystem::path(".") : index.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(file_error(folder, errno));
  const int error = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  if (error != 0 && error != EINVAL) return fail(file_error(folder, error));
  return {};
}

// Writes the record naming the file open as `fd`, "<device> <inode>", and
// brings it to the disk, so that no rename reaches the disk before it (the
// caller syncs the folder next). Fails with the file error of a step; the
// record is then removed.
Status write_record(const std::filesystem::path& record, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(file_error(record, errno));
  const std::string text = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) return fail(file_error(record, errno));
  int out = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return fail(file_error(record, errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(out, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(out);
      (void)::unlink(record.c_str());
      return fail(file_error(record, error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(out) != 0) {
    const int error = errno;
    ::close(out);
    (void)::unlink(record.c_str());
    return fail(file_error(record, error));
  }
  ::close(out);
  return {};
}

// The identity the record names; nothing for a record that cannot be read
// or is not whole (one cut short was written before any rename), or that is
// a symbolic link. The caller has refused a folder, named pipe, socket or
// device there (check_not_special): opening a device may act on it.
std::optional<SearchIndex::FileId> read_record(const std::filesystem::path& record) {
  int in = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  char buffer[64];
  ssize_t n = 0;
  do {
    n = ::read(in, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(in);
  if (n <= 0 || buffer[n - 1] != '\n') return std::nullopt;
  const char* end = buffer + n - 1;
  SearchIndex::FileId id;
  auto [space, device_error] = std::from_chars(buffer, end, id.device);
  if (device_error != std::errc() || space == end || *space != ' ') return std::nullopt;
  auto [stop, inode_error] = std::from_chars(space + 1, end, id.inode);
  if (inode_error != std::errc() || stop != end) return std::nullopt;
  return id;
}

}  // namespace

std::filesystem::path replacement_record(const std::filesystem::path& index) {
  return with_suffix(index, ".replacing");
}

bool replacement_pending(const std::filesystem::path& index) {
  struct stat st {};
  return ::lstat(replacement_record(index).c_str(), &st) == 0;
}

Status check_names(const std::filesystem::path& index) {
  if (auto plain = check_not_special(index); !plain) return plain;
  for (const char* suffix : kCompanionSuffixes) {
    if (auto plain = check_not_special(with_suffix(index, suffix)); !plain) return plain;
  }
  return check_not_special(replacement_record(index));
}

Status finish_replacement(const std::filesystem::path& index) {
  const std::filesystem::path record = replacement_record(index);
  if (!replacement_pending(index)) return {};
  if (auto plain = check_not_special(record); !plain) return plain;
  const auto named = read_record(record);
  struct stat st {};
  if (named && ::lstat(index.c_str(), &st) == 0 &&
      *named == SearchIndex::FileId{st.st_dev, st.st_ino}) {
    if (auto removed = remove_companions(index); !removed) return removed;
  }
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) return fail(file_error(record, errno));
  return sync_folder(index);
}

namespace {

// The record of a replacement before its rename, removed on every way out
// until renamed(). The caller holds the exclusive open lock: no other record
// is written meanwhile. Nothing here allocates.
class RecordBeforeRename {
 public:
  explicit RecordBeforeRename(const std::filesystem::path& record) : record_(record) {}
  RecordBeforeRename(const RecordBeforeRename&) = delete;
  RecordBeforeRename& operator=(const RecordBeforeRename&) = delete;
  ~RecordBeforeRename() {
    if (!renamed_) (void)::unlink(record_.c_str());
  }
  // The new file took the index's name: the record now names it.
  void renamed() { renamed_ = true; }

 private:
  const std::filesystem::path& record_;
  bool renamed_ = false;
};

}  // namespace

Status replace(const std::filesystem::path& file, int fd, const std::filesystem::path& index) {
  if (auto plain = check_names(index); !plain) return plain;
  const std::filesystem::path record = replacement_record(index);
  // Until the rename the record names no file in place: a signal that ends
  // the program then removes it with the build, and so does every other way
  // out (an allocation that throws too).
  storage::private_files::RemovedOnSignal listed(record);
  RecordBeforeRename written_record(record);
  if (auto written = write_record(record, fd); !written) return written;
  // The record reaches the disk before the rename does: after a power cut
  // the new file is never paired with the old log.
  if (auto synced = sync_folder(index); !synced) return synced;
  // Named before the rename, so that nothing after it allocates but the
  // error of a step that failed.
  std::array<std::filesystem::path, std::size(kCompanionSuffixes)> companions;
  for (std::size_t i = 0; i < companions.size(); ++i) {
    companions[i] = with_suffix(index, kCompanionSuffixes[i]);
  }
  int error = hooked(ReplaceStep::rename);
  listed.release();
  if (error == 0 && ::rename(file.c_str(), index.c_str()) != 0) error = errno;
  if (error != 0) return fail(file_error(index, error));
  written_record.renamed();
  // From here the file in place is the new one: its record stays until the
  // old companions are gone.
  auto untidy = [](TidyError::Step step, ErrorPtr cause) {
    return fail(std::make_shared<TidyError>(step, std::move(cause)));
  };
  if (int failed = hooked(ReplaceStep::remove_companions); failed != 0) {
    return untidy(TidyError::Step::remove, file_error(with_suffix(index, "-wal"), failed));
  }
  for (const std::filesystem::path& companion : companions) {
    if (auto plain = check_not_special(companion); !plain) {
      return untidy(TidyError::Step::remove, plain.error());
    }
  }
  for (const std::filesystem::path& companion : companions) {
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT) {
      return untidy(TidyError::Step::remove, file_error(companion, errno));
    }
  }
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
    return untidy(TidyError::Step::remove, file_error(record, errno));
  }
  // The record's removal must reach the disk before any connection makes a
  // log beside the new file: a record back after a power cut would have it
  // removed. A failure here leaves the new file in place and is reported.
  if (int failed = hooked(ReplaceStep::sync); failed != 0) {
    return untidy(TidyError::Step::sync, file_error(index.parent_path(), failed));
  }
  if (auto synced = sync_folder(index); !synced) {
    return untidy(TidyError::Step::sync, synced.error());
  }
  return {};
}

}  // namespace quarlo::query::index
