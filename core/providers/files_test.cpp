/*
 * Exercises the path from provider settings to sessions: environment_root and candidate_roots work
 * out where a sessions folder may be, list_session_files settles on one and walks it, and
 * discover_sessions and find_session read the listed files through a reader callback. The tests
 * pass in read_fake as that reader, so a file's short text decides whether reading gives a
 * session, nothing, an ordinary failure or an out-of-memory failure. Files live in temporary
 * folders with set modification times, and "now" is a fixed value handed in, which makes the
 * cut-off checks exact to the microsecond. Tests that depend on variables or the working directory
 * set them through scoped helpers first, because the code under test looks them up when it is
 * called.
 */
#include "core/providers/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/error/thrown.hpp"
#include "core/storage/source_io.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace quarlo::providers::files {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::ScopedCwd;
using quarlo::testing::ScopedEnv;
using quarlo::testing::set_mtime;
using quarlo::testing::TempDir;
using quarlo::testing::write_file;

constexpr std::int64_t kDay = 86'400'000'000;  // microseconds
// A fixed "now": 2024-01-10T00:00:00Z.
constexpr std::int64_t kNow = 1'704'844'800'000'000;

// Unwraps the conversion without checking it, so `micros` must be a value Timestamp can represent.
Timestamp at(std::int64_t micros) { return *Timestamp::from_microsecond(micros); }

// Test session files hold "<id> <created micros>", "NONE" (no session of
// this provider), "ERR" (the reader fails) or "OOM" (the reader runs out of
// memory).
Result<std::optional<Session>> read_fake(const fs::path& path) {
  std::ifstream in(path);
  // A missing file and a link with a missing target both end here. Tests can tell this text from
  // the system's own error and so see whether the reader was reached.
  if (!in) return fail("cannot open " + path.string());
  std::string id;
  in >> id;
  if (id == "ERR") return fail("broken session file");
  if (id == "OOM") return fail(out_of_memory());
  // Success without a session, which callers must keep apart from a failure: such a file appears
  // neither among the sessions nor among the failures.
  if (id == "NONE") return std::optional<Session>();
  // Stays 0, the epoch, when the file holds no number after the id.
  std::int64_t created = 0;
  in >> created;
  Session session;
  session.id = id;
  session.path = path;
  session.created = at(created);
  return std::optional<Session>(std::move(session));
}

// A session file modified at `modified` holding `id` created at `created`.
void session_file(const fs::path& path, std::string_view id, std::int64_t created,
                  std::int64_t modified) {
  write_file(path, std::string(id) + " " + std::to_string(created));
  // Must follow the write, because writing the file sets its modification time to the present.
  set_mtime(path, modified);
}

// Paths relative to `base`, sorted because a directory walk promises no order; use it only where
// the order of the listing is not under test.
std::vector<std::string> names(const std::vector<fs::path>& files, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.lexically_relative(base).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the order of `sessions`, unlike names(), since callers check the sorting as well as the
// contents.
std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const auto& session : sessions) out.push_back(session.id);
  return out;
}

TEST(EnvironmentRoot, FollowsVariableThenHome) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> home;
    std::string expected;  // "!" + error text for a failure
  };
  // An absent value means the variable is unset, which differs from empty: an empty HOME gives the
  // relative ".codex", an unset one is an error. The row with "/x" and no HOME shows that the home
  // is not needed once the variable gives an answer.
  const Case cases[] = {
      {"/x", "/h", "/x"},
      {"relative/x", "/h", "relative/x"},  // unchanged, not made absolute
      {"", "/h", "/h/.codex"},             // empty counts as unset
      {std::nullopt, "/h", "/h/.codex"},
      {std::nullopt, "", ".codex"},  // an empty HOME is used as it is
      {"/x", std::nullopt, "/x"},
      {std::nullopt, std::nullopt, "!Could not determine home directory"},
      {"", std::nullopt, "!Could not determine home directory"},
  };
  for (const auto& c : cases) {
    ScopedEnv variable("CODEX_HOME", c.variable);
    ScopedEnv home("HOME", c.home);
    auto root = environment_root("CODEX_HOME", ".codex");
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(root);
      EXPECT_EQ(root.error()->text(), c.expected.substr(1));
      // The failure is plain text with no kind attached, so callers cannot sort it by kind.
      EXPECT_FALSE(root.error()->kind());
    } else {
      ASSERT_TRUE(root) << c.expected;
      EXPECT_EQ(root->string(), c.expected);
    }
  }
}

TEST(EnvironmentRoot, HomeVariableIsNeverAnOverride) {
  ScopedEnv home("HOME", "/h");
  // Taken as an override, HOME would give "/h" here; instead it only serves as the home that
  // ".cache" is appended to.
  EXPECT_EQ(environment_root("HOME", ".cache")->string(), "/h/.cache");
  // Joining "/h" and "" with the path operator would give "/h/", so the empty folder name needs
  // its own handling to yield "/h".
  EXPECT_EQ(environment_root("HOME", "")->string(), "/h");
}

TEST(CandidateRoots, EnvironmentCandidateThenFallback) {
  ScopedEnv codex("CODEX_HOME", "/x");
  // As the checks below show, "sessions" is appended to the environment root, "data/codex" is the
  // fallback folder, "CODEX_HOME/sessions" is only a label, and ".codex" is the folder under the
  // home used when the variable is unset.
  auto roots = SourceRoots::for_variable("sessions", "data/codex", "CODEX_HOME/sessions",
                                         "CODEX_HOME", ".codex");
  auto candidates = candidate_roots(roots);
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 2u);
  EXPECT_EQ((*candidates)[0].label, "CODEX_HOME/sessions");
  EXPECT_EQ((*candidates)[0].path, "/x/sessions");
  EXPECT_EQ((*candidates)[1].label, "local development fallback");
  EXPECT_EQ((*candidates)[1].path, "data/codex");
  EXPECT_EQ(roots.root, "data/codex");  // nothing resolved by asking
  EXPECT_FALSE(roots.resolved);

  ScopedEnv unset("CODEX_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  // One undeterminable home fails the whole query, even though the fallback candidate does not
  // depend on it.
  auto failed = candidate_roots(roots);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->text(), "Could not determine home directory");
}

TEST(ResolveSourceFolder, EnvironmentCandidateBecomesRoot) {
  TempDir tmp;
  ScopedEnv codex("CODEX_HOME", (tmp / "home").string());
  auto roots = SourceRoots::for_variable("sessions", "data/codex", "CODEX_HOME/sessions",
                                         "CODEX_HOME", ".codex");
  // Nothing exists yet: an empty listing, nothing cached.
  auto files = list_session_files(roots, {});
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
  // A failed search must leave the roots untouched; caching a result here would stop the next
  // listing from noticing a folder created in the meantime.
  EXPECT_FALSE(roots.resolved);
  EXPECT_EQ(roots.root, "data/codex");

  // Created later: the next listing finds it.
  write_file(tmp / "home/sessions/2024/a.jsonl", "a 0");
  files = list_session_files(roots, {});
  ASSERT_TRUE(files);
  EXPECT_EQ(names(*files, tmp / "home/sessions"), std::vector<std::string>{"2024/a.jsonl"});
  // The two fields differ for an environment candidate: `resolved` is the sessions folder that is
  // walked, `root` is the folder above it.
  EXPECT_EQ(roots.resolved, tmp / "home/sessions");
  EXPECT_EQ(roots.root, tmp / "home");

  // Vanished after resolution: empty, still resolved.
  fs::remove_all(tmp / "home");
  files = list_session_files(roots, {});
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
  // Resolution happens once. A folder that disappears later gives an empty listing rather than a
  // new search or a switch to the fallback.
  EXPECT_EQ(roots.resolved, tmp / "home/sessions");
}

TEST(ResolveSourceFolder, LocalDevelopmentFallback) {
  TempDir tmp;
  // The fallback "data/codex" is a relative path, so the working directory decides what it refers
  // to.
  ScopedCwd cwd(tmp.path());
  // Points at a folder that does not exist, so the first candidate is passed over and the fallback
  // gets its turn.
  ScopedEnv codex("CODEX_HOME", (tmp / "nowhere").string());
  write_file(tmp / "data/codex/a.jsonl", "a 0");
  auto roots = SourceRoots::for_variable("sessions", "data/codex", "CODEX_HOME/sessions",
                                         "CODEX_HOME", ".codex");
  auto files = list_session_files(roots, {});
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0], "data/codex/a.jsonl");
  EXPECT_EQ(roots.resolved, "data/codex");
  // For the fallback both fields hold the same folder, since no "sessions" part is appended to it.
  EXPECT_EQ(roots.root, "data/codex");
}

TEST(ResolveSourceFolder, EmptyHomeGivesRelativeCandidate) {
  TempDir tmp;
  ScopedCwd cwd(tmp.path());
  ScopedEnv codex("CODEX_HOME", std::nullopt);
  // Empty rather than unset: the candidate becomes ".codex/sessions", found relative to the
  // temporary working directory, and the listed paths stay relative too.
  ScopedEnv home("HOME", "");
  write_file(tmp / ".codex/sessions/a.jsonl", "a 0");
  auto roots = SourceRoots::for_variable("sessions", "data/codex", "CODEX_HOME/sessions",
                                         "CODEX_HOME", ".codex");
  auto files = list_session_files(roots, {});
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0], ".codex/sessions/a.jsonl");
  EXPECT_EQ(roots.root, ".codex");
}

TEST(ResolveSourceFolder, NoHomeFailsEveryListing) {
  ScopedEnv codex("CODEX_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto roots = SourceRoots::for_variable("sessions", "data/codex", "CODEX_HOME/sessions",
                                         "CODEX_HOME", ".codex");
  auto files = list_session_files(roots, {});
  // An undeterminable home is reported as an error, not as an empty listing, which would look the
  // same as having no sessions.
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error()->text(), "Could not determine home directory");
}

// The JSON-lines files of a provider whose sessions folder is `folder`.
Result<std::vector<fs::path>> walk_jsonl(const fs::path& folder, const WalkRules& rules) {
  SourceRoots roots;
  // Presetting the resolved folder takes the environment out of the picture, so these tests check
  // the walk alone.
  roots.resolved = folder;
  return list_session_files(roots, rules);
}

TEST(WalkJsonl, KeepsOnlyJsonlEntriesThatAreNoFolders) {
  TempDir tmp;
  const fs::path root = tmp / "sessions";
  // The extension is matched by case, so "a.JSONL" is left out. ".jsonl" is left out as well: a
  // name that only starts with a dot has no extension.
  write_file(root / "a.JSONL", "");
  write_file(root / "a.jsonl.bak", "");
  write_file(root / ".jsonl", "");
  // A real folder is not listed even when its name ends in ".jsonl", yet the walk still goes into
  // it and finds inner.jsonl.
  fs::create_directories(root / "b.jsonl");
  write_file(root / "b.jsonl/inner.jsonl", "");
  write_file(root / "deep/er/x.jsonl", "");
  write_file(tmp / "target.txt", "");
  // Links are judged by their own name, not their target's: c.jsonl is listed though it leads to a
  // .txt file, and d.jsonl though it leads nowhere.
  fs::create_symlink(tmp / "target.txt", root / "c.jsonl");
  fs::create_symlink(tmp / "missing", root / "d.jsonl");
  // A link to a folder is an entry of its own and is never descended into,
  // so a loop back to the start folder ends the walk normally.
  fs::create_directory_symlink(root, root / "loop");
  fs::create_directory_symlink(root, root / "loop.jsonl");

  auto files = walk_jsonl(root, {});
  ASSERT_TRUE(files);
  EXPECT_EQ(names(*files, root),
            (std::vector<std::string>{"b.jsonl/inner.jsonl", "c.jsonl", "d.jsonl",
                                      "deep/er/x.jsonl", "loop.jsonl"}));
}

TEST(WalkJsonl, FollowsTheStartFolderWhenItIsALink) {
  TempDir tmp;
  write_file(tmp / "real/p/a.jsonl", "");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  auto files = walk_jsonl(tmp / "link", {});
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  // The listed path keeps the spelling of the start folder, "link/p", and is not rewritten to the
  // real location.
  EXPECT_EQ((*files)[0], tmp / "link/p/a.jsonl");
}

TEST(WalkJsonl, ClaudeDepthAndProjectFoldersOnly) {
  TempDir tmp;
  const fs::path root = tmp / "projects";
  write_file(root / "a.jsonl", "");
  write_file(root / "p/a.jsonl", "");
  write_file(root / "p/q/a.jsonl", "");
  // Depth counts from 1 for entries directly in the root. nested_only drops a.jsonl at depth 1,
  // max_depth drops p/q/a.jsonl at depth 3, and only p/a.jsonl at depth 2 passes both.
  auto files = walk_jsonl(root, {.max_depth = 2, .nested_only = true});
  ASSERT_TRUE(files);
  EXPECT_EQ(names(*files, root), std::vector<std::string>{"p/a.jsonl"});
}

TEST(WalkJsonl, UnreadableFolderFailsTheWalk) {
  TempDir tmp;
  write_file(tmp / "sessions/ok/a.jsonl", "");
  fs::create_directories(tmp / "sessions/locked");
  fs::permissions(tmp / "sessions/locked", fs::perms::none);
  quarlo::testing::hand_over(tmp.path());
  // Run without privileges because a superuser may read a folder whatever its permission bits say,
  // and the walk would then succeed.
  const std::string outcome = quarlo::testing::run_unprivileged([&] {
    auto files = walk_jsonl(tmp / "sessions", {});
    if (files) return std::string("walked");
    // The prefix puts the presence of a kind into the compared text, so the expectation below also
    // proves that the error carries none. The readable ok/a.jsonl does not rescue the walk.
    return std::string(files.error()->kind() ? "with a kind: " : "") + files.error()->text();
  });
  EXPECT_EQ(outcome, "IO error for operation on " + (tmp / "sessions/locked").string() +
                         ": Permission denied (os error 13)");
}

TEST(DiscoverSessions, CutOffBoundaries) {
  TempDir tmp;
  const std::int64_t cutoff = kNow - 2 * kDay;
  // Two days before kNow is 2024-01-08T00:00:00Z. The limit is inclusive for both the modification
  // time and the creation time, so "at" stays while one microsecond less on either drops a file.
  session_file(tmp / "at.jsonl", "at", cutoff, cutoff);              // read
  session_file(tmp / "before.jsonl", "before", cutoff, cutoff - 1);  // skipped unread
  session_file(tmp / "old.jsonl", "old", cutoff - 1, kNow);          // dropped silently
  session_file(tmp / "new.jsonl", "new", kNow - 10, kNow);
  // These files keep the modification time of the test run, which is later than kNow, so they
  // count as recent and reach the reader.
  write_file(tmp / "none.jsonl", "NONE");
  write_file(tmp / "err.jsonl", "ERR");
  // Unread files are not opened: a broken one outside the window costs nothing.
  write_file(tmp / "stale-err.jsonl", "ERR");
  set_mtime(tmp / "stale-err.jsonl", cutoff - kDay);

  const std::vector<fs::path> files{tmp / "at.jsonl",   tmp / "before.jsonl",   tmp / "old.jsonl",
                                    tmp / "new.jsonl",  tmp / "none.jsonl",     tmp / "err.jsonl",
                                    tmp / "gone.jsonl", tmp / "stale-err.jsonl"};
  auto discovery = discover_sessions(files, 2, read_fake, at(kNow));
  ASSERT_TRUE(discovery);
  EXPECT_TRUE(discovery->found);
  // Newest creation time first, though "at" comes before "new" in the file list.
  EXPECT_EQ(ids(discovery->sessions), (std::vector<std::string>{"new", "at"}));
  ASSERT_EQ(discovery->failures.size(), 2u);
  EXPECT_EQ(discovery->failures[0].id, (tmp / "err.jsonl").string());
  EXPECT_EQ(discovery->failures[0].error->text(), "broken session file");
  EXPECT_EQ(discovery->failures[1].id, (tmp / "gone.jsonl").string());
  // The system's text, not read_fake's "cannot open", shows that the missing file already fails
  // when its modification time is queried.
  EXPECT_EQ(discovery->failures[1].error->text(), "No such file or directory (os error 2)");
}

TEST(DiscoverSessions, DanglingLinkIsAFailure) {
  TempDir tmp;
  fs::create_symlink(tmp / "missing", tmp / "d.jsonl");
  auto discovery = discover_sessions({tmp / "d.jsonl"}, 7, read_fake, at(kNow));
  ASSERT_TRUE(discovery);
  // `found` tells that there were files to look at, not that a session was read: it is true here
  // with one failing file, and false for an empty list.
  EXPECT_TRUE(discovery->found);
  ASSERT_EQ(discovery->failures.size(), 1u);
  EXPECT_EQ(discovery->failures[0].id, (tmp / "d.jsonl").string());
}

TEST(DiscoverSessions, NothingToList) {
  auto discovery = discover_sessions({}, 7, read_fake, at(kNow));
  ASSERT_TRUE(discovery);
  EXPECT_FALSE(discovery->found);
  EXPECT_TRUE(discovery->sessions.empty());
}

TEST(DiscoverSessions, DaysOutOfRange) {
  // The limit comes from days times 86,400 seconds in a signed 64-bit integer: 106751991167300
  // days give 9,223,372,036,854,720,000, which fits, and one day more exceeds the maximum of
  // 9,223,372,036,854,775,807. The check applies even with no files to read.
  for (std::int64_t days :
       {std::int64_t{106751991167301}, std::int64_t{-106751991167301}, INT64_MAX, INT64_MIN}) {
    auto discovery = discover_sessions({}, days, read_fake, at(kNow));
    ASSERT_FALSE(discovery) << days;
    EXPECT_EQ(discovery.error()->text(), "days is out of range");
  }
  // The product fits; the subtraction leaves the calendar instead.
  auto discovery = discover_sessions({}, 106751991167300, read_fake, at(kNow));
  ASSERT_FALSE(discovery);
  EXPECT_NE(discovery.error()->text(), "days is out of range");
}

TEST(DiscoverSessions, ConcurrentReadingGivesTheSameListing) {
  // Failures in file order and equal creation times in listing order, whatever
  // order the threads finish in.
  TempDir tmp;
  std::vector<fs::path> files;
  for (int i = 0; i < 60; ++i) {
    fs::path file = tmp / ("s" + std::to_string(i) + ".jsonl");
    files.push_back(file);
    // The path is already in the list, so discovery still meets it and has to report it.
    if (i % 13 == 8) continue;  // missing: its metadata cannot be read
    // When both remainders match, as for 38, the file holds "ERR". Of the 60 paths, 4 are missing,
    // 9 fail in the reader, 4 hold no session and 43 give one.
    if (i % 7 == 3 || i % 11 == 5) {
      write_file(file, i % 7 == 3 ? "ERR" : "NONE");
      continue;
    }
    // Only four creation times, zero to three days back and well inside the seven-day window, so
    // many sessions tie and their order depends on the listing order being kept.
    session_file(file, "id" + std::to_string(i), kNow - (i % 4) * kDay, kNow);
  }
  auto serial = discover_sessions(files, 7, read_fake, at(kNow));
  auto concurrent = discover_sessions(files, 7, read_fake, at(kNow), Reading::concurrent);
  ASSERT_TRUE(serial);
  ASSERT_TRUE(concurrent);
  EXPECT_EQ(ids(concurrent->sessions), ids(serial->sessions));
  ASSERT_EQ(concurrent->failures.size(), serial->failures.size());
  // Keeps the comparison below from passing on empty lists; the loop above produces 13 failures.
  EXPECT_GT(serial->failures.size(), 8u);
  for (std::size_t i = 0; i < serial->failures.size(); ++i) {
    EXPECT_EQ(concurrent->failures[i].id, serial->failures[i].id);
    EXPECT_EQ(concurrent->failures[i].error->text(), serial->failures[i].error->text());
  }
  EXPECT_EQ(concurrent->found, serial->found);
}

TEST(SortNewestFirst, StableForEqualTimesAtAnyLength) {
  for (int count : {5, 20, 21, 64}) {
    std::vector<Session> sessions;
    for (int i = 0; i < count; ++i) {
      Session session;
      session.id = std::to_string(i);
      session.created = at((i % 3) * 1000);  // many ties
      sessions.push_back(session);
    }
    providers::sort_newest_first(sessions);
    std::vector<std::string> expected;
    // A larger remainder means a later creation time, so group 2 comes first, and inside a group
    // the original order must survive. Five sessions come out as 2, 1, 4, 0, 3.
    for (int group : {2, 1, 0}) {
      for (int i = 0; i < count; ++i) {
        if (i % 3 == group) expected.push_back(std::to_string(i));
      }
    }
    EXPECT_EQ(ids(sessions), expected) << count;
  }
}

TEST(NameTests, PerProvider) {
  // The dash test needs a "-" directly before the id, while name_ends_with_id accepts anything
  // before it, or nothing.
  EXPECT_TRUE(name_ends_with_dash_id("/s/rollout-2024-abc.jsonl", "abc"));
  EXPECT_FALSE(name_ends_with_dash_id("/s/abc.jsonl", "abc"));
  EXPECT_TRUE(name_ends_with_id("/s/2024_abc.jsonl", "abc"));
  EXPECT_TRUE(name_ends_with_id("/s/abc.jsonl", "abc"));
  EXPECT_TRUE(stem_equals_id("/p/x/abc.jsonl", "abc"));
  EXPECT_FALSE(stem_equals_id("/p/x/abc.jsonl", "ab"));
  // Only the last extension is removed, so an id may itself contain dots.
  EXPECT_TRUE(stem_equals_id("/p/x/a.b.jsonl", "a.b"));
  // A path with a trailing slash has no file name, and the folder's name must not be taken for
  // one.
  EXPECT_FALSE(stem_equals_id("/p/x/", "x"));
}

TEST(FindSession, NamePassThenFullPass) {
  TempDir tmp;
  const fs::path root = tmp / "sessions";
  // Modification times of 0 do not matter, because a lookup has no window of days. This session is
  // the later one, 100 against 50, so it would win if creation time decided.
  session_file(root / "rollout-1-other.jsonl", "target", 100, 0);
  session_file(root / "rollout-2-target.jsonl", "target", 50, 0);
  session_file(root / "rollout-3-later.jsonl", "later", 10, 0);
  const std::vector<fs::path> files{root / "rollout-1-other.jsonl", root / "rollout-2-target.jsonl",
                                    root / "rollout-3-later.jsonl"};
  // The file named after the id answers the first pass, even though another
  // file holds a later session with the same id.
  auto lookup = find_session(root, files, "target", name_ends_with_dash_id, read_fake);
  ASSERT_TRUE(lookup);
  ASSERT_TRUE(lookup->session);
  EXPECT_EQ(lookup->session->path, root / "rollout-2-target.jsonl");

  // A differently named file is found by the second pass.
  lookup = find_session(root, files, "later", name_ends_with_id, read_fake);
  ASSERT_TRUE(lookup);
  ASSERT_TRUE(lookup->session);
  EXPECT_EQ(lookup->session->path, root / "rollout-3-later.jsonl");
}

TEST(FindSession, SecondPassLatestWinsFirstAmongEquals) {
  TempDir tmp;
  const fs::path root = tmp / "sessions";
  session_file(root / "a.jsonl", "x", 100, 0);
  session_file(root / "b.jsonl", "x", 300, 0);
  session_file(root / "c.jsonl", "x", 300, 0);
  const std::vector<fs::path> files{root / "a.jsonl", root / "b.jsonl", root / "c.jsonl"};
  // No file name ends in "-x", so the first pass reads nothing and the second compares all three.
  // b and c tie at 300, and b stays because it comes first in the list.
  auto lookup = find_session(root, files, "x", name_ends_with_dash_id, read_fake);
  ASSERT_TRUE(lookup);
  ASSERT_TRUE(lookup->session);
  EXPECT_EQ(lookup->session->path, root / "b.jsonl");
}

TEST(FindSession, CanonicalContainmentAndFailures) {
  TempDir tmp;
  const fs::path root = tmp / "sessions";
  session_file(tmp / "outside.jsonl", "x", 100, 0);
  fs::create_directories(root);
  fs::create_symlink(tmp / "outside.jsonl", root / "x.jsonl");
  fs::create_symlink(tmp / "missing", root / "d-x.jsonl");
  write_file(root / "err-x.jsonl", "ERR");
  const std::vector<fs::path> files{root / "x.jsonl", root / "d-x.jsonl", root / "err-x.jsonl"};

  // The link points outside the folder: listed by discover, never found.
  auto discovery = discover_sessions({root / "x.jsonl"}, 36500, read_fake, at(kNow));
  ASSERT_TRUE(discovery);
  EXPECT_EQ(ids(discovery->sessions), std::vector<std::string>{"x"});

  // All three names end in "x", so each file is a candidate in the first pass and again in the
  // second.
  auto lookup = find_session(root, files, "x", name_ends_with_id, read_fake);
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->session);
  // The dangling link and the broken file fail in both passes.
  ASSERT_EQ(lookup->failures.size(), 4u);
  // Failures come pass by pass, in file order within each. x.jsonl adds none: a file outside the
  // folder is passed over silently.
  EXPECT_EQ(lookup->failures[0].id, (root / "d-x.jsonl").string());
  EXPECT_EQ(lookup->failures[1].id, (root / "err-x.jsonl").string());
  EXPECT_EQ(lookup->failures[2].id, (root / "d-x.jsonl").string());
  EXPECT_EQ(lookup->failures[3].id, (root / "err-x.jsonl").string());
}

TEST(FindSession, AFileThatRanOutOfMemoryFailsTheLookupInEitherPass) {
  TempDir tmp;
  const fs::path root = tmp / "sessions";
  // Ends in "-x", so the first pass already reads it. The session in b.jsonl would answer the
  // lookup if this failure were merely recorded, as it is for an "ERR" file.
  write_file(root / "a-x.jsonl", "OOM");
  session_file(root / "b.jsonl", "x", 100, 0);
  const std::vector<fs::path> files{root / "a-x.jsonl", root / "b.jsonl"};
  // Passed over, the file could hide the session: the lookup has no answer.
  auto first_pass = find_session(root, files, "x", name_ends_with_dash_id, read_fake);
  ASSERT_FALSE(first_pass);
  EXPECT_TRUE(is_out_of_memory(first_pass.error().get()));
  // Matches no name, which leaves the first pass without candidates and makes the failure arise in
  // the full pass.
  const NameTest none = [](const fs::path&, std::string_view) { return false; };
  auto full_pass = find_session(root, files, "x", none, read_fake);
  ASSERT_FALSE(full_pass);
  EXPECT_TRUE(is_out_of_memory(full_pass.error().get()));
}

TEST(FindSession, NoFolderNoSession) {
  TempDir tmp;
  auto lookup = find_session(std::nullopt, {}, "x", name_ends_with_id, read_fake);
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->session);
  // With the folder itself gone, the listed file is not tried at all, so its absence is not
  // reported as a failure.
  lookup = find_session(tmp / "gone", {tmp / "gone/x.jsonl"}, "x", name_ends_with_id, read_fake);
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->session);
  EXPECT_TRUE(lookup->failures.empty());
}

TEST(ModifiedTime, MicrosecondsTowardZero) {
  TempDir tmp;
  write_file(tmp / "a", "");
  set_mtime(tmp / "a", 1'234'567);
  EXPECT_EQ(modified_time(tmp / "a")->as_microsecond(), 1'234'567);
  // Before the epoch a timespec holds a negative second and a positive fraction: -1.5 s is second
  // -2 plus 500,000,000 ns, and the two parts must add up to -1,500,000.
  set_mtime(tmp / "a", -1'500'000);
  EXPECT_EQ(modified_time(tmp / "a")->as_microsecond(), -1'500'000);
}

}  // namespace
}  // namespace quarlo::providers::files
