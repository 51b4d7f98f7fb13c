#include "core/query/index/rebuild.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/query/index/database.hpp"
#include "core/query/index/replacement.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/signal_cleanup.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::query::index {
namespace {

// What a build's file is called: the index's name, this and six random
// letters or digits.
constexpr std::string_view kBuildMark = ".build-";
constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// How many names a build tries before it gives up on a folder where each is
// taken.
constexpr int kNameAttempts = 100;

// A new name for a build's file of `index`.
std::filesystem::path build_name(const std::filesystem::path& index) {
  std::string mark(kBuildMark);
  for (int i = 0; i < 6; ++i) mark += kNameLetters[::arc4random_uniform(kNameLetters.size())];
  return with_suffix(index, mark.c_str());
}

// What a first build could not tidy after the new file took its place.
struct UntidiedStep {
  TidyError::Step step;
  Msg warning;
};
constexpr UntidiedStep kUntidiedSteps[] = {
    {TidyError::Step::remove, Msg::WARN_INDEX_BUILT_TIDY_REMOVE_FAILED},
    {TidyError::Step::sync, Msg::WARN_INDEX_BUILT_TIDY_SYNC_FAILED},
};

ErrorPtr file_error(const std::filesystem::path& path, int error) {
  return storage::source_io::Error::boxed_errno(path, error);
}

bool is_build_of(std::string_view name, std::string_view index_name) {
  return name.size() > index_name.size() + kBuildMark.size() && name.starts_with(index_name) &&
         name.substr(index_name.size()).starts_with(kBuildMark);
}

// The build file that `name` is or is a companion of.
std::string build_file_of(std::string name) {
  for (const char* suffix : kCompanionSuffixes) {
    if (name.ends_with(suffix)) return name.substr(0, name.size() - std::strlen(suffix));
  }
  return name;
}

// Whether a running build holds the lock of the file at `path`; a missing
// file or a link is held by nobody.
bool held(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// The names of the build files and their companions in `folder`.
std::vector<std::string> build_names(const std::filesystem::path& folder,
                                     std::string_view index_name) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_build_of(entry->d_name, index_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// How often the index in place is attached again when another file took its
// name while it was attached.
constexpr int kAttachAttempts = 3;

// Copies into `db` (a new index) the rows of the index at `old` (when it is
// of this version and keeps its texts in their stored form) whose agent is
// not in `rebuilt` and that were listed in the last 30 days, in one
// transaction; text rows keep their row numbers. The index is attached as a
// connection of its own would open it (attach_index). Fails with the file
// error of attaching or the SQLite error; nothing is copied then.
Status copy_kept_rows(Database& db, const std::filesystem::path& old,
                      const std::unordered_set<std::string_view>& rebuilt) {
  Status attached = attach_index(db, old, "old");
  for (int attempt = 1; !attached && was_replaced(*attached.error()) && attempt < kAttachAttempts;
       ++attempt) {
    attached = attach_index(db, old, "old");
  }
  if (!attached) return attached;

  auto copy = [&]() -> Status {
    // A deferred transaction: the old index is only read, and its writers
    // are not kept waiting.
    auto tx = Transaction::begin(db, false);
    if (!tx) return fail(tx.error());
    auto version = db.number("PRAGMA old.user_version");
    if (!version) return fail(version.error());
    if (version->value_or(0) != kSchemaVersion) return {};
    // Texts written before they were kept in their stored form are not kept.
    auto mark = db.number("PRAGMA old.application_id");
    if (!mark) return fail(mark.error());
    if (mark->value_or(0) != kStoredTextMark) return {};

    std::string sql =
        "INSERT INTO main.index_state (fts_rowid, agent, session_id, source_path, "
        "updated_signature, indexed_at, last_seen_at, session_updated_at, session_created_at) "
        "SELECT fts_rowid, agent, session_id, source_path, updated_signature, indexed_at, "
        "last_seen_at, session_updated_at, session_created_at FROM old.index_state WHERE "
        "last_seen_at >= ?";
    for (std::size_t i = 0; i < rebuilt.size(); ++i) sql += " AND agent != ?";
    auto states = db.prepare(sql);
    if (!states) return fail(states.error());
    int parameter = 1;
    if (auto bound = states->bind(parameter++, now() - kPruneAfterSeconds); !bound) return bound;
    for (std::string_view agent : rebuilt) {
      if (auto bound = states->bind(parameter++, agent); !bound) return bound;
    }
    if (auto done = states->run(); !done) return done;
    for (const char* table : {"sessions_fts", "sessions_fts_trigram"}) {
      const std::string texts = "INSERT INTO main." + std::string(table) +
                                " (rowid, agent_name, session_id, title, content) SELECT "
                                "f.rowid, f.agent_name, f.session_id, f.title, f.content FROM "
                                "main.index_state s JOIN old." +
                                table + " f ON f.rowid = s.fts_rowid";
      if (auto done = db.exec(texts.c_str()); !done) return done;
    }
    // A state row whose texts were missing would never be written again.
    if (auto done = db.exec(
            "DELETE FROM main.index_state WHERE fts_rowid NOT IN (SELECT rowid FROM "
            "main.sessions_fts) OR fts_rowid NOT IN (SELECT rowid FROM main.sessions_fts_trigram)");
        !done)
      return done;
    return tx->commit();
  };
  Status copied = copy();
  Status detached = db.exec("DETACH DATABASE old");
  return copied ? detached : copied;
}

// Blocks of 256 KiB or more go straight back to the system when freed.
// glibc raises that bound after the first large block is freed, up to
// 32 MiB, and then keeps freed session texts in the pools of the threads
// that read them, several times the largest session over a build.
void return_large_blocks() {
#if defined(__GLIBC__)
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace

void remove_stopped_builds(const std::filesystem::path& index) {
  const std::filesystem::path folder = index.parent_path();
  const std::string index_name = index.filename().string();
  if (build_names(folder, index_name).empty()) return;
  // A build creates and locks its file under the shared open lock: under
  // the exclusive one, a file nobody holds is one no build will use. A
  // replacement left unfinished is finished first: its record names the
  // new file by an identity that no later file may take meanwhile.
  const auto lock = OpenLock::exclusive(folder);
  if (!lock || !finish_replacement(index)) return;
  std::unordered_set<std::string> running;
  for (const std::string& name : build_names(folder, index_name)) {
    const std::string file = build_file_of(name);
    if (running.contains(file)) continue;
    if (held(folder / file)) {
      running.insert(file);
      continue;
    }
    (void)::unlink((folder / name).c_str());
  }
}

Rebuild::File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      companions_(std::move(other.companions_)),
      fd_(std::exchange(other.fd_, -1)),
      listed_(std::move(other.listed_)),
      listed_log_(std::move(other.listed_log_)) {}

Rebuild::File::~File() {
  if (fd_ < 0) return;
  // Nothing here allocates: the file goes also when memory ran out. Once
  // renamed, what SQLite left under the build's name goes all the same.
  struct stat st {};
  if (storage::private_files::holds_own_file(path_, fd_)) {
    (void)::unlink(path_.c_str());
    remove_companions();
  } else if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) {
    remove_companions();
  }
  ::close(fd_);
}

void Rebuild::File::remove_companions() {
  for (const std::filesystem::path& companion : companions_) {
    // Only SQLite's own files: a named pipe, socket or device stays.
    if (!storage::private_files::is_special_file(companion)) (void)::unlink(companion.c_str());
  }
}

void Rebuild::File::renamed() {
  listed_.release();
  remove_companions();
  listed_log_.release();
  ::close(std::exchange(fd_, -1));
}

Result<Rebuild::File> Rebuild::File::create(const std::filesystem::path& index) {
  const auto lock = OpenLock::shared(index.parent_path());
  if (!lock) return fail(lock.error());
  int error = EEXIST;
  std::filesystem::path tried;
  for (int attempt = 0; attempt < kNameAttempts && (error == EEXIST || error == EINTR); ++attempt) {
    File file;
    file.path_ = build_name(index);
    for (std::size_t i = 0; i < std::size(kCompanionSuffixes); ++i) {
      file.companions_[i] = with_suffix(file.path_, kCompanionSuffixes[i]);
    }
    // A signal that ends the program waits until the new file is listed, so
    // it finds the file.
    const storage::signal_cleanup::Deferred listing;
    file.fd_ = ::open(file.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd_ < 0) {
      error = errno;
      tried = std::move(file.path_);
      continue;
    }
    (void)::flock(file.fd_, LOCK_EX);
    // The file is the owner's to write whatever the umask took away.
    (void)::fchmod(file.fd_, 0600);
    // A build cut short cannot be completed. Its log is made when the build
    // ends, under a name the build alone uses.
    file.listed_ = storage::private_files::RemovedOnSignal(file.path_, file.fd_);
    file.listed_log_ = storage::private_files::RemovedOnSignal(with_suffix(file.path_, "-wal"));
    return file;
  }
  return fail(file_error(tried, error));
}

Rebuild::Rebuild(std::filesystem::path index, File file, SearchIndex scratch) noexcept
    : index_(std::move(index)), file_(std::move(file)), scratch_(std::move(scratch)) {}

Result<std::optional<ErrorPtr>> place_taken(std::span<const ScannedAgent> agents) {
  auto index = default_path(agents, true);
  if (!index) return fail(index.error());
  if (auto plain = check_names(*index); !plain) return std::optional<ErrorPtr>(plain.error());
  return std::optional<ErrorPtr>();
}

Result<Rebuild> Rebuild::begin(std::span<const ScannedAgent> agents) {
  auto index = default_path(agents, true);
  if (!index) return fail(index.error());
  const std::filesystem::path folder = index->parent_path();
  if (auto made = make_folder(folder); !made) return fail(made.error());
  if (auto plain = check_names(*index); !plain) return fail(plain.error());
  remove_stopped_builds(*index);
  return_large_blocks();

  // From here on the file is deleted on every way out, an exception's too.
  auto file = File::create(*index);
  if (!file) return fail(file.error());
  auto scratch = SearchIndex::scratch(file->path());
  if (!scratch) return fail(scratch.error());
  Rebuild build(std::move(*index), std::move(*file), std::move(*scratch));

  std::unordered_set<std::string_view> rebuilt;
  for (const ScannedAgent& agent : agents) {
    if (!agent.sessions.empty()) rebuilt.insert(agent.registration->name);
  }
  // The old index is only read, and only when SQLite need follow no link to
  // open it; one that cannot be read keeps nothing.
  if (is_plain_database(build.index_)) {
    Database& db = build.scratch_->db();
    Status copied = copy_kept_rows(db, build.index_, rebuilt);
    if (!copied && db.in_transaction()) db.rollback();
    // Memory that ran out is no index that cannot be read: the build would
    // keep nothing of it, and say it was complete. Nor can a build go on in
    // a copy it could not roll back.
    if (!copied && (is_out_of_memory(copied.error().get()) || db.in_transaction())) {
      return fail(copied.error());
    }
  }
  // From here on a failed write fails the whole build, which is thrown away:
  // no journal is kept. One in memory would hold the old contents of every
  // page that a merge of the text tables reuses, hundreds of megabytes.
  if (auto done = build.scratch_->db().exec("PRAGMA journal_mode = OFF"); !done) {
    return fail(done.error());
  }
  return build;
}

Result<IndexUpdate> Rebuild::add(const ScannedAgent& agent, Lang lang, io::Sink& err) {
  return update_agent(*scratch_, *agent.registration, *agent.provider, agent.sessions, lang, err);
}

Status Rebuild::complete() {
  Status finished = SearchIndex::finish(std::move(*scratch_));
  scratch_.reset();
  if (!finished) return finished;
  // The rows were written without waiting for the disk: they reach it before
  // the file takes the index's name.
  if (::fsync(file_.fd()) != 0) return fail(file_error(file_.path(), errno));

  Status replaced;
  {
    const auto lock = OpenLock::exclusive(index_.parent_path());
    if (!lock) return fail(lock.error());
    // The old index's log and shared memory must not be taken for the new
    // file's: they are removed once the new file is in place, and no
    // connection opens the index before. Connections that have the old file
    // open keep theirs to the end.
    if (auto finished = finish_replacement(index_); !finished) return finished;
    replaced = replace(file_.path(), file_.fd(), index_);
    // Still in the build's name when the rename failed: discarded as a
    // whole. Once renamed it is the index, whose record is finished by
    // whoever opens it next when tidying up after the old one failed.
    if (!replaced && !find_error<TidyError>(replaced.error().get())) return replaced;
  }
  file_.renamed();
  return replaced;
}

Status build_from_nothing(std::span<const ScannedAgent> agents, Lang lang, io::Sink& err,
                          Built& built) {
  auto build = Rebuild::begin(agents);
  if (!build) return fail(build.error());
  for (const ScannedAgent& agent : agents) {
    if (agent.sessions.empty()) continue;
    auto added = build->add(agent, lang, err);
    if (!added) return fail(added.error());
    built.insert_or_assign(&agent, std::move(*added));
  }
  return build->complete();
}

Result<SearchIndex> open_for_search(std::span<const ScannedAgent> agents, Lang lang, io::Sink& err,
                                    Built& built) {
  auto opened = open_default(agents);
  if (!opened) return opened;
  remove_stopped_builds(opened->file());
  auto empty = opened->empty();
  if (!empty) return fail(empty.error());
  const bool listed = std::ranges::any_of(
      agents, [](const ScannedAgent& agent) { return !agent.sessions.empty(); });
  if (!*empty || !listed) return opened;
  // The first build writes a new file, as a rebuild does; this connection
  // holds the old one until it is replaced.
  { SearchIndex old = std::move(*opened); }
  if (auto done = build_from_nothing(agents, lang, err, built); !done) {
    // Once the new file is in place the build is done and searched, whatever
    // could not be tidied after the old one: said as what it is.
    const auto* untidy = find_error<TidyError>(done.error().get());
    if (untidy == nullptr) {
      built.clear();
      return fail(done.error());
    }
    if (auto said = err.line(untidy_warning(*untidy, lang)); !said) {
      built.clear();
      return fail(said.error());
    }
  }
  return open_default(agents);
}

std::string untidy_warning(const TidyError& error, Lang lang) {
  const auto step = std::ranges::find(kUntidiedSteps, error.step, &UntidiedStep::step);
  return output::i18n::terminal(step->warning, lang, {{"error", error.text()}});
}

}  // namespace quarlo::query::index
