/*
 * Picks a provider's session folder from an environment root or a local fallback, walks it for
 * session files, and turns those files into a listing limited by age or a lookup by id.
 * resolve_source_folder records its choice in SourceRoots, the state that later calls reuse, and
 * find_session gives no session unless it is passed a resolved folder. Paths from walk_files can
 * go to discover_sessions, discover_sessions_staged or find_session, which hand files to a reader
 * supplied by the caller. A failure during the walk ends it, while a failing file is recorded
 * beside the sessions found, except that a lookup stops when memory runs out.
 */
#include "core/providers/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <numeric>
#include <system_error>
#include <utility>

#include "core/concurrency/pool.hpp"
#include "core/error/thrown.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::providers::files {
namespace {

namespace fs = std::filesystem;
using storage::source_io::path_text;

const char* env_value(const std::string& name) { return std::getenv(name.c_str()); }

// "IO error for operation on <path>: <system text> (os error N)";
// out_of_memory() for ENOMEM.
ErrorPtr walk_error(const fs::path& path, int errnum) {
  if (errnum == ENOMEM) return out_of_memory();
  return make_error("IO error for operation on " + path_text(path) + ": " +
                    os_error(errnum)->text());
}

// The part of a file name after its last dot; none when there is no dot or
// the only dot leads the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// An optional without a value never equals the text, so "notes" and ".jsonl" both fail here, while
// "a.b.jsonl" passes. Case counts: "a.JSONL" fails.
bool is_jsonl_name(std::string_view name) { return extension_of(name) == "jsonl"; }

// One level of the walk. Its entries are read in full before the first is visited, so no
// descriptor stays open while deeper folders are walked; `next` is the index of the first entry
// not yet visited.
struct Frame {
  fs::path dir;
  std::size_t depth = 0;
  std::vector<std::pair<std::string, unsigned char>> entries;  // name, d_type
  std::size_t next = 0;
};

// Closes a descriptor when it goes out of scope.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the names and entry types of one folder: it is opened as a folder and
// its entries read in blocks, with none of the status query and buffer
// allocation opendir() adds for each folder of a walk.
Status read_folder(Frame& frame) {
  OwnedFd dir;
  do {
    // O_DIRECTORY makes the open fail when the path no longer leads to a folder, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    dir.fd = ::open(frame.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  } while (dir.fd < 0 && errno == EINTR);
  if (dir.fd < 0) return fail(walk_error(frame.dir, errno));
  // The records are read in place through a dirent64 pointer, so the block needs that type's
  // alignment. A folder whose records exceed the block takes further rounds of the loop.
  alignas(dirent64) char block[16384];
  for (;;) {
    const ssize_t got = ::getdents64(dir.fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The error is built from errno before `dir` closes its descriptor on return, as close() may
      // overwrite errno.
      return fail(walk_error(frame.dir, errno));
    }
    if (got == 0) return {};
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      // Records vary in length, so each one tells where the next begins. The step comes before the
      // `continue` below, which would otherwise meet the same record forever.
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      // Following "." would walk the same folder again without end, and ".." would leave it.
      if (name == "." || name == "..") continue;
      // The name is copied because the next getdents64 call overwrites the block.
      frame.entries.emplace_back(std::string(name), entry->d_type);
    }
  }
}

// Whether an entry is a folder, by its own kind (links not followed).
Result<bool> is_folder(const fs::path& path, unsigned char type) {
  // The type from the listing saves a system call for each entry; lstat is needed only where the
  // file system does not report one. A link has type DT_LNK, so it counts as no folder even when
  // it points to one.
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(walk_error(path, errno));
  return S_ISDIR(st.st_mode);
}

Result<std::string> canonical_text(const fs::path& path) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(os_error(errno));
  return std::string(resolved.get());
}

}  // namespace

ErrorPtr os_error(int errnum) { return storage::os_error(errnum); }

Result<fs::path> environment_root(std::string_view variable, const fs::path& default_relative) {
  const std::string name(variable);
  // HOME is left to the code below, since returning its value here would drop default_relative.
  // With HOME=/home/u and ".agent" the result is /home/u/.agent for the variable "HOME" and for
  // one that is unset or empty.
  if (name != "HOME") {
    if (const char* value = env_value(name); value != nullptr && *value != '\0') {
      return fs::path(value);
    }
  }
  const char* home = env_value("HOME");
  if (home == nullptr) return fail("Could not determine home directory");
  if (default_relative.empty()) return fs::path(home);
  return fs::path(home) / default_relative;
}

SourceRoots SourceRoots::make(std::string subdir, fs::path fallback, std::string label,
                              std::function<Result<fs::path>()> environment) {
  SourceRoots roots;
  // This copy must come before the move of `fallback` in the next step.
  roots.root = fallback;
  roots.fallback = std::move(fallback);
  roots.environment = std::move(environment);
  roots.subdir = std::move(subdir);
  roots.label = std::move(label);
  return roots;
}

SourceRoots SourceRoots::for_variable(std::string subdir, fs::path fallback, std::string label,
                                      std::string variable, fs::path default_relative) {
  // default_relative is copied here because the default_home closure below takes the original.
  // Both closures read the environment when called, not when the record is made.
  auto environment = [variable = std::move(variable), default_relative]() {
    return environment_root(variable, default_relative);
  };
  SourceRoots roots =
      make(std::move(subdir), std::move(fallback), std::move(label), std::move(environment));
  roots.default_home = [default_relative = std::move(default_relative)]() {
    return environment_root("HOME", default_relative);
  };
  return roots;
}

Result<std::vector<SearchRoot>> candidate_roots(const SourceRoots& roots) {
  auto environment = roots.environment();
  if (!environment) return fail(environment.error());
  // This order matches the order in which resolve_source_folder tries the two places.
  return std::vector<SearchRoot>{
      SearchRoot{roots.label, *environment / roots.subdir},
      SearchRoot{"local development fallback", roots.fallback},
  };
}

std::vector<fs::path> guarded_roots(const SourceRoots& roots) {
  std::vector<fs::path> out;
  if (auto environment = roots.environment()) out.push_back(std::move(*environment));
  if (roots.default_home) {
    auto home = roots.default_home();
    // The empty test guards front() when the environment root failed. The paths are compared as
    // written, without resolving links, so two spellings of one folder can both be listed.
    if (home && (out.empty() || *home != out.front())) out.push_back(std::move(*home));
  }
  out.push_back(roots.fallback);
  return out;
}

Result<std::vector<SearchRoot>> RootedProvider::search_roots() const {
  return candidate_roots(roots);
}

// The qualified name is needed: a plain guarded_roots would find this member and not the free
// function.
std::vector<fs::path> RootedProvider::guarded_roots() const { return files::guarded_roots(roots); }

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<SessionData> read_or_missing(const Session& session, const SourceRoots& roots,
                                    std::vector<ProviderText> next_steps,
                                    const std::function<Result<SessionData>()>& read) {
  // The roots are computed only once the file is found absent, so an environment that cannot be
  // determined does not stop an existing session from being read.
  if (path_exists(session.path)) return read();
  auto candidates = candidate_roots(roots);
  if (!candidates) return fail(candidates.error());
  static constexpr std::string_view kMissing = "session source file is missing";
  return fail(ProviderError::missing(TextPair{kMissing, kMissing}, session.path, {},
                                     contract::root_lines(*candidates), std::move(next_steps)));
}

Result<std::optional<fs::path>> resolve_source_folder(SourceRoots& roots) {
  // Once a folder is chosen the candidates are not tried again. If it vanishes the answer is none,
  // not a switch to the other candidate, and the same folder is used again when it returns.
  if (roots.resolved) {
    if (!path_exists(*roots.resolved)) return std::optional<fs::path>();
    return roots.resolved;
  }
  auto environment = roots.environment();
  if (!environment) return fail(environment.error());
  const fs::path candidate = *environment / roots.subdir;
  if (path_exists(candidate)) {
    roots.resolved = candidate;
    // root moves together with resolved. The fallback branch below leaves root alone, since make()
    // already set it to the fallback.
    roots.root = *environment;
    return roots.resolved;
  }
  if (path_exists(roots.fallback)) {
    roots.resolved = roots.fallback;
    return roots.resolved;
  }
  return std::optional<fs::path>();
}

Result<std::vector<fs::path>> walk_files(const fs::path& folder, const WalkRules& rules,
                                         const NameFilter& keep) {
  std::vector<fs::path> found;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(walk_error(folder, errno));
  if (!S_ISDIR(st.st_mode)) {
    // The start itself is the only entry.
    if (!rules.nested_only && keep(folder.filename().native())) found.push_back(folder);
    return found;
  }
  // Entries of the start folder have depth 1, so a limit of 0 keeps nothing. With a limit of 2,
  // a/x.jsonl (depth 2) is kept and folder a (1 < 2) is opened, but folder a/b (2 < 2 fails) is
  // not.
  const auto limit = rules.max_depth.value_or(SIZE_MAX);
  if (limit == 0) return found;

  std::vector<Frame> stack;
  stack.push_back(Frame{folder, 0, {}, 0});
  if (auto read = read_folder(stack.back()); !read) return fail(read.error());
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const auto& [name, type] = frame.entries[frame.next++];
    const std::size_t depth = frame.depth + 1;
    fs::path path = frame.dir / name;
    auto folder_kind = is_folder(path, type);
    if (!folder_kind) return fail(folder_kind.error());
    if (*folder_kind) {
      if (depth < limit) {
        // push_back may relocate the frames, so `frame` must not be used after it. Its `next` has
        // already moved on, and the loop resumes there once the deeper folder is done.
        stack.push_back(Frame{std::move(path), depth, {}, 0});
        if (auto read = read_folder(stack.back()); !read) return fail(read.error());
      }
      continue;
    }
    // Links reach this test like plain files, even those that lead to folders.
    if (!keep(name)) continue;
    if (rules.nested_only && depth == 1) continue;
    found.push_back(std::move(path));
  }
  return found;
}

Result<std::vector<fs::path>> list_session_files(SourceRoots& roots, const WalkRules& rules) {
  return list_session_files(roots, rules, is_jsonl_name);
}

Result<std::vector<fs::path>> list_session_files(SourceRoots& roots, const WalkRules& rules,
                                                 const NameFilter& keep) {
  auto folder = resolve_source_folder(roots);
  if (!folder) return fail(folder.error());
  if (!*folder) return std::vector<fs::path>();
  return walk_files(**folder, rules, keep);
}

Result<Timestamp> modified_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
  return modified_time(st.st_mtim);
}

Result<Timestamp> modified_time(const timespec& modified) {
  // The product needs 128 bits: in 64 bits it would overflow for times after the year 2262.
  // Division truncates, so tv_sec -1 with tv_nsec 999999500 is -500 ns and becomes 0 microseconds,
  // not -1.
  const __int128 nanos = static_cast<__int128>(modified.tv_sec) * 1'000'000'000 +
                         static_cast<__int128>(modified.tv_nsec);
  const __int128 micros = nanos / 1000;  // toward zero
  if (micros > INT64_MAX || micros < INT64_MIN) {
    return fail("out of range integral type conversion attempted");
  }
  return Timestamp::from_microsecond(static_cast<std::int64_t>(micros));
}

Result<Discovery> discover_sessions(const std::vector<fs::path>& files, std::int64_t days,
                                    const SessionReader& reader, Reading reading) {
  return discover_sessions(files, days, reader, Timestamp::now(), reading);
}

Result<Timestamp> cutoff(std::int64_t days, const Timestamp& now) {
  std::int64_t seconds = 0;
  // 7 days give 604800 seconds; the largest count that fits is 106751991167300. A negative count
  // passes and puts the cut-off after `now`.
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &seconds)) {
    return fail("days is out of range");
  }
  return now.checked_sub(SignedDuration{seconds, 0});
}

namespace {

// What the listing of one file gave: a failure, a session of the window, or
// neither.
struct Listed {
  ErrorPtr failure;
  std::optional<Session> session;
};

Listed listed_session(Result<std::optional<Session>> session, const Timestamp& cutoff) {
  if (!session) return {session.error(), std::nullopt};
  // A file changed recently can hold an old session, so the creation time is tested as well. A
  // session created exactly at the cut-off stays.
  if (*session && (*session)->created >= cutoff) return {nullptr, std::move(**session)};
  return {};
}

Listed list_file(const fs::path& file, const Timestamp& cutoff, const SessionReader& reader) {
  auto modified = modified_time(file);
  if (!modified) return {modified.error(), std::nullopt};
  // A file last written before the cut-off is taken to hold no session created after it, which
  // spares the read.
  if (*modified < cutoff) return {};
  return listed_session(reader(file), cutoff);
}

// The first step of one file: its unreadable modification time, or the
// second step (none when the file lies before the cut-off).
struct Staged {
  ErrorPtr failure;
  SessionFinish finish;
};

Staged stage_file(const fs::path& file, const Timestamp& cutoff, const StagedReader& reader) {
  auto modified = modified_time(file);
  if (!modified) return {modified.error(), nullptr};
  // Both members stay null, which the second step takes as nothing to keep.
  if (*modified < cutoff) return {};
  return {nullptr, reader(file)};
}

void keep(Discovery& discovery, const fs::path& file, Listed listed) {
  if (listed.failure) discovery.failures.push_back({path_text(file), std::move(listed.failure)});
  if (listed.session) discovery.sessions.push_back(std::move(*listed.session));
}

}  // namespace

Result<Discovery> discover_sessions(const std::vector<fs::path>& files, std::int64_t days,
                                    const SessionReader& reader, const Timestamp& now,
                                    Reading reading) {
  // The qualifier is required, because the local variable `cutoff` already hides the function
  // inside its own initializer.
  auto cutoff = files::cutoff(days, now);
  if (!cutoff) return fail(cutoff.error());

  Discovery discovery;
  discovery.found = !files.empty();
  if (reading == Reading::concurrent) {
    // Each task writes only the slot of its own index in a vector that is not resized, so no lock
    // is needed. Collecting the slots in index order afterwards gives failures and equally dated
    // sessions the same order as the serial branch.
    std::vector<Listed> listed(files.size());
    concurrency::rethrow_first(concurrency::for_each(
        files.size(), [&](std::size_t i) { listed[i] = list_file(files[i], *cutoff, reader); }));
    for (std::size_t i = 0; i < files.size(); ++i) keep(discovery, files[i], std::move(listed[i]));
  } else {
    for (const auto& file : files) keep(discovery, file, list_file(file, *cutoff, reader));
  }
  providers::sort_newest_first(discovery.sessions);
  return discovery;
}

Result<Discovery> discover_sessions_staged(const std::vector<fs::path>& files, std::int64_t days,
                                           const StagedReader& reader) {
  return discover_sessions_staged(files, days, reader, Timestamp::now());
}

Result<Discovery> discover_sessions_staged(const std::vector<fs::path>& files, std::int64_t days,
                                           const StagedReader& reader, const Timestamp& now) {
  auto cutoff = files::cutoff(days, now);
  if (!cutoff) return fail(cutoff.error());

  Discovery discovery;
  discovery.found = !files.empty();
  std::vector<Staged> staged(files.size());
  concurrency::rethrow_first(concurrency::for_each(
      files.size(), [&](std::size_t i) { staged[i] = stage_file(files[i], *cutoff, reader); }));
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Moving the slot into a local lets the finisher and what it captured be released at the end
    // of each round.
    Staged first = std::move(staged[i]);
    if (first.failure) {
      keep(discovery, files[i], {std::move(first.failure), std::nullopt});
    } else if (first.finish) {
      // The finisher runs here, on the calling thread, and its session still has to pass the
      // creation time test.
      keep(discovery, files[i], listed_session(first.finish(), *cutoff));
    }
  }
  providers::sort_newest_first(discovery.sessions);
  return discovery;
}

namespace {

std::string lossy_name(const fs::path& file) { return path_text(file.filename()); }

// Whether `name` ends with `prefix`, `id` and ".jsonl" in a row.
bool ends_with_id(std::string_view name, std::string_view prefix, std::string_view id) {
  constexpr std::string_view kSuffix = ".jsonl";
  const std::size_t length = prefix.size() + id.size() + kSuffix.size();
  // Without this test the subtraction below would wrap around for short names. For
  // "rollout-abc.jsonl" with "-" and "abc", 17 - 10 = 7 bytes are cut and "-abc.jsonl" is compared
  // piece by piece.
  if (name.size() < length) return false;
  name.remove_prefix(name.size() - length);
  return name.substr(0, prefix.size()) == prefix && name.substr(prefix.size(), id.size()) == id &&
         name.substr(prefix.size() + id.size()) == kSuffix;
}

}  // namespace

bool name_ends_with_dash_id(const fs::path& file, std::string_view id) {
  if (!file.has_filename()) return false;
  return ends_with_id(lossy_name(file), "-", id);
}

// With no separator required, the id "bc" also matches "abc.jsonl"; find_session still compares
// the id of the session it reads.
bool name_ends_with_id(const fs::path& file, std::string_view id) {
  if (!file.has_filename()) return false;
  return ends_with_id(lossy_name(file), "", id);
}

bool stem_equals_id(const fs::path& file, std::string_view id) {
  if (!file.has_filename()) return false;
  // This local must outlive `name` and `stem`, which are views into it.
  const fs::path filename = file.filename();
  const std::string_view name = filename.native();
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  const std::string_view stem =
      (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  return stem == id;
}

Result<Lookup> find_session(const std::optional<fs::path>& resolved,
                            const std::vector<fs::path>& files, std::string_view id,
                            const NameTest& name_test, const SessionReader& reader) {
  Lookup lookup;
  if (!resolved || !path_exists(*resolved)) return lookup;
  // Made canonical once, so that both sides of the containment test are free of links.
  auto folder = canonical_text(*resolved);
  if (!folder) return fail(folder.error());

  // Reads one considered file: a session with the id, or none. A failure is
  // kept; one that ran out of memory also ends the lookup (`memory`).
  ErrorPtr memory;
  auto consider = [&](const fs::path& file) -> std::optional<Session> {
    auto failed = [&](const ErrorPtr& error) -> std::optional<Session> {
      if (is_out_of_memory(error.get())) memory = error;
      lookup.failures.push_back({path_text(file), error});
      return std::nullopt;
    };
    auto canonical = canonical_text(file);
    if (!canonical) return failed(canonical.error());
    // The walk keeps links, so a listed file may really lie elsewhere; it is passed over before
    // the reader sees it and is not recorded as a failure.
    if (!storage::paths::lies_inside(*canonical, *folder)) return std::nullopt;
    auto session = reader(file);
    if (!session) return failed(session.error());
    if (!*session || (*session)->id != id) return std::nullopt;
    return std::move(**session);
  };

  for (const auto& file : files) {
    if (!name_test(file, id)) continue;
    auto session = consider(file);
    if (memory) return fail(memory);
    // A file whose name matches and whose session has the id settles the lookup without comparing
    // dates, so the other files need not be read.
    if (session) {
      lookup.session = std::move(session);
      return lookup;
    }
  }
  for (const auto& file : files) {
    auto session = consider(file);
    if (memory) return fail(memory);
    if (!session) continue;
    // The strict comparison keeps the earlier file among equal creation times. Every file must be
    // read before the latest is known.
    if (!lookup.session || session->created > lookup.session->created) {
      lookup.session = std::move(session);
    }
  }
  return lookup;
}

}  // namespace quarlo::providers::files

namespace quarlo::providers {

void sort_newest_first(std::vector<Session>& sessions) {
  // The positions are sorted and each session moved once, since moving a
  // session costs far more than moving its position.
  std::vector<std::size_t> order(sessions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Creation times 5, 9, 5 give the order 1, 0, 2. All comparisons end before the first session is
  // moved, and each index occurs once, so no moved-from session is read.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return sessions[a].created > sessions[b].created;
  });
  std::vector<Session> sorted;
  sorted.reserve(sessions.size());
  for (const std::size_t i : order) sorted.push_back(std::move(sessions[i]));
  sessions = std::move(sorted);
}

}  // namespace quarlo::providers
