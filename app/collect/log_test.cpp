/*
 * Exercises the run log against real files in temporary folders: the shape and mode of what it
 * writes, the disabled state, failing writes and writes from several threads. Records go in
 * through log_event, and the file is read back and taken apart by a regular expression or the JSON
 * reader. Where warnings matter, a string sink catches them, so their text and number can be
 * compared exactly.
 */
#include "app/collect/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/io/sink.hpp"
#include "core/source_json/reader.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::collect {
namespace {

using quarlo::testing::read_file;
using quarlo::testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
// sticky.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CollectRunLog, RunIdsAreVersionFourUuids) {
  // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, because
  // the top two bits of that byte are fixed to 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(CollectRunLog, RecordsAreOneLineEachInAPrivateFile) {
  quarlo::testing::ScopedEnv tz("TZ", "UTC");
  TempDir dir;
  const auto path = dir.path() / "logs/deep/collect.log";
  std::string warnings;
  io::StringSink sink(warnings);
  {
    RunLog log({.path = path, .enabled = true}, Lang::en, &sink);
    log_event(log, "llm_request",
              JsonObject{{"error", "第一行\n\"two\"\t\x1b"}, {"n", 3}, {"none", nullptr}});
    // Fields that are not an object are ignored, so this record holds just the three standard
    // entries.
    log_event(log, "collect_run_finish", JsonValue("not an object adds nothing"));
  }
  // A second log on the same path stands for a later run: it must append to the file and carry
  // another run id.
  RunLog second({.path = path, .enabled = true}, Lang::en, &sink);
  log_event(second, "collect_run_start", JsonObject{});

  EXPECT_EQ(warnings, "");
  EXPECT_EQ(mode_of(dir.path() / "logs"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "logs/deep"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 3u);
  // Group 2 is the event, group 3 the run id and group 4 whatever the fields added. The fraction
  // is optional because a time on a whole second is written without one.
  const std::regex head(
      R"re(\{"timestamp": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00", "event": "([a-z_]+)", "run_id": "([0-9a-f-]{36})"(.*)\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, head)) << lines[0];
  EXPECT_EQ(m[2], "llm_request");
  // The line feed inside the value is escaped, which keeps the record on one physical line; the
  // Chinese text stays as it is.
  EXPECT_EQ(m[4], R"(, "error": "第一行\n\"two\"\t\u001b", "n": 3, "none": null)");
  const std::string first_id = m[3];
  ASSERT_TRUE(std::regex_match(lines[1], m, head)) << lines[1];
  EXPECT_EQ(m[3], first_id);
  EXPECT_EQ(m[4], "");
  ASSERT_TRUE(std::regex_match(lines[2], m, head)) << lines[2];
  EXPECT_NE(m[3], first_id);
  EXPECT_TRUE(source_json::from_slice(lines[0]).has_value());

  // An existing file of another mode is made private again.
  ::chmod(path.c_str(), 0644);
  // The mode is set again on each append, so one further record is enough to restore it.
  log_event(second, "collect_run_fail", JsonObject{});
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(CollectRunLog, DisabledLogTouchesNothing) {
  TempDir dir;
  std::string warnings;
  io::StringSink sink(warnings);
  RunLog log({.path = dir.path() / "logs/collect.log", .enabled = false}, Lang::en, &sink);
  log_event(log, "collect_run_start", JsonObject{{"a", 1}});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs"));
  EXPECT_EQ(warnings, "");
}

TEST(CollectRunLog, FirstFailureWarnsOnceThenSilence) {
  // A folder of that name, a named pipe that nobody reads (it must not
  // stall the run), and a link to a file not there yet (never created).
  const std::pair<std::function<void(const std::filesystem::path&)>, std::string> cases[] = {
      {[](const auto& path) { std::filesystem::create_directory(path); },
       "[Errno 21] Is a directory"},
      {[](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "[Errno 6] No such device or address"},
      {[](const auto& path) {
         // The target lies in the same temporary folder, so the check at the end of the loop would
         // see it if the log wrote through the link.
         std::filesystem::create_symlink(path.parent_path() / "nowhere", path);
       },
       "[Errno 40] Too many levels of symbolic links"},
  };
  for (const auto& [make, error] : cases) {
    TempDir dir;
    const auto path = dir.path() / "taken";
    make(path);
    std::string warnings;
    io::StringSink sink(warnings);
    RunLog log({.path = path, .enabled = true}, Lang::en, &sink);
    // Three records but one expected warning: the first failure silences the log for the other
    // two.
    for (int i = 0; i < 3; ++i) log_event(log, "llm_request", JsonObject{});
    EXPECT_EQ(warnings, "⚠️  Failed to write collect diagnostics to " + path.string() + ": " +
                            error + ": '" + path.string() + "'\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
  }
}

TEST(CollectRunLog, ConcurrentRecordsStayWhole) {
  TempDir dir;
  const auto path = dir.path() / "collect.log";
  RunLog log({.path = path, .enabled = true}, Lang::en);
  // Records this long would make interleaved writes show up as broken JSON or a wrong line count.
  const std::string big(20000, 'x');
  {
    // std::jthread joins in its destructor, so the end of this block guarantees that all records
    // are written before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          log_event(log, "llm_response", JsonObject{{"thread", t}, {"text", big}});
        }
      });
    }
  }
  const auto lines = lines_of(read_file(path));
  // Four threads with 50 records each.
  ASSERT_EQ(lines.size(), 200u);
  std::set<std::string> run_ids;
  for (const std::string& line : lines) {
    auto value = source_json::from_slice(line);
    ASSERT_TRUE(value.has_value()) << line.substr(0, 200);
    run_ids.insert(std::string(*value->get("run_id")->as_string()));
  }
  EXPECT_EQ(run_ids.size(), 1u);  // the log's one id
}

}  // namespace
}  // namespace quarlo::collect
