/*
 * Writes small JSON-lines session files into a temporary Pi home and checks what the provider
 * makes of them. The fixture points a provider at that home and collects warnings as English text;
 * its `listed` helpers bypass the provider and hand one file straight to read_session_file, which
 * is how the header, field, title and sampling rules are tested. The other tests take the whole
 * path: discover or find yields a Session, and read turns that Session into messages, stats and,
 * with the test support, a JSON export. The last test runs this path over the example home in the
 * source tree.
 */
#include "core/providers/pi/pi.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/providers/error.hpp"
#include "core/providers/files.hpp"
#include "core/session/timestamp.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::pi {
namespace {

namespace fs = std::filesystem;

// About a hundred years, so the day window does not drop the fixed 2025 dates of the test files.
constexpr std::int64_t kAllDays = 36500;

using quarlo::testing::read_file;
using quarlo::testing::write_file;

// gtest builds a new fixture object for each test, so homes, files and collected warnings are not
// shared between tests.
class PiSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "pi-home";
    sessions_ = home_ / "agent/sessions";
    fs::create_directories(sessions_);
  }

  // The home is copied into a local so that the lambda holds its own path. Naming home_ inside it
  // would capture `this` and tie the provider to the fixture's lifetime.
  Pi provider() const {
    const fs::path home = home_;
    return Pi(files::SourceRoots::make("agent/sessions", dir_ / "data/pi", "PI_HOME/agent/sessions",
                                       [home]() -> Result<fs::path> { return home; }));
  }

  // The sink writes through `this`, so it must not outlive the fixture. It answers with an empty
  // Status, so recording a warning is not reported back as a failure.
  WarningSink sink() {
    return [this](Warning warning) -> Status {
      warnings_.push_back(output::diagnostics::record_warning(warning, Lang::en));
      return {};
    };
  }

  // Lists one file of `records` and returns its session, or none.
  std::optional<Session> listed(const std::vector<JsonValue>& records,
                                std::string_view name = "x.jsonl") {
    quarlo::testing::JsonLines lines;
    for (const JsonValue& record : records) lines.add(record);
    return listed(lines, name);
  }
  std::optional<Session> listed(const quarlo::testing::JsonLines& lines,
                                std::string_view name = "x.jsonl") {
    // The folder name is part of the test data: with no name, prompt or cwd to use, "--w--"
    // becomes the title in TitleChain.
    const fs::path file = lines.write(sessions_ / "--w--" / name);
    auto session = read_session_file(file);
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // good result.
    EXPECT_TRUE(session) << session.error()->text();
    // Removed so that the next case can write the same name into an empty folder.
    fs::remove(file);
    // An error and "no session" both come out as none here, but an error has already failed the
    // test above.
    return session ? *session : std::nullopt;
  }

  // The order of these members matters: dir_ is initialized from tmp_.path(), so tmp_ has to be
  // declared first.
  quarlo::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path(), home_, sessions_;
  std::vector<std::string> warnings_;
};

TEST_F(PiSessions, HeaderDecidesTheSessionAndItsId) {
  struct Case {
    JsonValue header;
    std::optional<std::string> id;  // none: no session
  };
  // An id of null, false, 0 or "" counts as not given and falls back to the file stem. Other
  // values become text and are trimmed, so true gives "True" and " abc " gives "abc". Three spaces
  // count as given, so there is no fallback, and the id trimmed to nothing means no session. The
  // type must match "session" exactly, including case.
  const std::vector<Case> cases = {
      {JsonObject{{"type", "session"}, {"id", " abc "}}, "abc"},
      {JsonObject{{"type", "session"}, {"id", nullptr}}, "file-stem"},
      {JsonObject{{"type", "session"}, {"id", false}}, "file-stem"},
      {JsonObject{{"type", "session"}, {"id", 0}}, "file-stem"},
      {JsonObject{{"type", "session"}, {"id", ""}}, "file-stem"},
      {JsonObject{{"type", "session"}, {"id", true}}, "True"},
      {JsonObject{{"type", "session"}, {"id", 42}}, "42"},
      {JsonObject{{"type", "session"}, {"id", "   "}}, std::nullopt},
      {JsonObject{{"type", "message"}, {"id", "m"}}, std::nullopt},
      {JsonObject{{"type", "Session"}, {"id", "m"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The second record is a valid header too. It must not rescue a bad first record or replace
    // its id, so "later" never shows up as a result.
    auto session =
        listed({c.header, JsonObject{{"type", "session"}, {"id", "later"}}}, "file-stem.jsonl");
    EXPECT_EQ(session ? std::optional(session->id) : std::nullopt, c.id)
        << testing::compact(c.header);
  }
}

TEST_F(PiSessions, FieldsFromTheHeaderAndTheSample) {
  // Times come both as epoch milliseconds and as ISO text. 1700000000000 is 22:13:20 and sets
  // created; the user message at 22:00:00 is earlier and changes nothing; 1700000100000 is 100
  // seconds after the header and gives updated 22:15:00. The unreadable time of the last record is
  // passed over.
  auto session = listed(
      {JsonObject{{"type", "session"},
                  {"id", "s"},
                  {"timestamp", std::int64_t{1700000000000}},
                  {"cwd", "/home/u/proj/"},
                  {"version", 3}},
       JsonObject{{"type", "message"},
                  {"timestamp", "2023-11-14T22:00:00Z"},
                  {"message",
                   JsonObject{{"role", "user"},
                              {"content", JsonArray{JsonObject{{"type", "text"},
                                                               {"text", "Rename the parser"}},
                                                    JsonObject{{"type", "image"}, {"data", "x"}}}},
                              {"model", "  "}}}},
       JsonObject{{"type", "message"},
                  {"timestamp", std::int64_t{1700000100000}},
                  {"message", JsonObject{{"role", "assistant"}, {"model", " pi-model "}}}},
       JsonObject{{"type", "custom"}, {"timestamp", "not a time"}}});
  ASSERT_TRUE(session);
  // The title takes the text part of the user message; the image part adds nothing to it.
  EXPECT_EQ(session->title, "Rename the parser");
  EXPECT_EQ(session->created.iso_utc(), "2023-11-14T22:13:20.000000+00:00");
  // An earlier record time never moves updated back.
  EXPECT_EQ(session->updated.iso_utc(), "2023-11-14T22:15:00.000000+00:00");
  // The blank model of the first message is skipped, and the next one is trimmed.
  EXPECT_EQ(session->model, "pi-model");
  // The directory keeps its trailing slash, although a title made from the same path drops it.
  EXPECT_EQ(session->directory, "/home/u/proj/");
  EXPECT_EQ(session->version, JsonValue(3));
  // Only the two "message" records count; the header and the "custom" record do not.
  EXPECT_EQ(session->message_count, 2u);
  EXPECT_FALSE(session->project);
  EXPECT_EQ(session->metadata, JsonValue(JsonObject{{"cwd", JsonValue("/home/u/proj/")}}));
}

TEST_F(PiSessions, TitleChain) {
  struct Case {
    std::vector<JsonValue> lines;
    std::string title;
  };
  // The cases go down the order of preference. The last session_info name that is not blank beats
  // the prompt, so "Second" survives the blank rename after it. Without a name, the first user
  // message with text is used: blank content and the role "User" are passed over, and the thinking
  // part and the bare string join to "deep and". Then come the last part of cwd, and finally the
  // folder name.
  const std::vector<Case> cases = {
      {{JsonObject{{"type", "session"}, {"id", "s"}, {"cwd", "/w/proj"}},
        JsonObject{{"type", "session_info"}, {"name", "First"}},
        JsonObject{{"type", "message"},
                   {"message", JsonObject{{"role", "user"}, {"content", "prompt"}}}},
        JsonObject{{"type", "session_info"}, {"name", "Second"}},
        JsonObject{{"type", "session_info"}, {"name", "   "}}},
       "Second"},
      {{JsonObject{{"type", "session"}, {"id", "s"}, {"cwd", "/w/proj"}},
        JsonObject{{"type", "message"},
                   {"message", JsonObject{{"role", "user"}, {"content", "  "}}}},
        JsonObject{{"type", "message"},
                   {"message", JsonObject{{"role", "User"}, {"content", "wrong role"}}}},
        JsonObject{{"type", "message"},
                   {"message",
                    JsonObject{{"role", "user"},
                               {"content",
                                JsonArray{JsonObject{{"type", "thinking"}, {"thinking", "deep"}},
                                          "and", JsonObject{{"type", "text"}, {"text", ""}}}}}}}},
       "deep and"},
      {{JsonObject{{"type", "session"}, {"id", "s"}, {"cwd", "/home/u/proj/"}}}, "proj"},
      {{JsonObject{{"type", "session"}, {"id", "s"}, {"cwd", 42}}}, "42"},
      {{JsonObject{{"type", "session"}, {"id", "s"}}}, "--w--"},
  };
  for (const Case& c : cases) {
    auto session = listed(c.lines);
    ASSERT_TRUE(session) << c.title;
    EXPECT_EQ(session->title, c.title);
  }
  auto numeric = listed({JsonObject{{"type", "session"}, {"id", "s"}, {"cwd", 42}}});
  // A cwd that is no text leaves the directory empty, while the metadata keeps the original
  // number.
  EXPECT_EQ(numeric->directory, "");
  EXPECT_EQ(numeric->metadata, JsonValue(JsonObject{{"cwd", JsonValue(42)}}));
  auto bare = listed({JsonObject{{"type", "session"}, {"id", "s"}, {"timestamp", "garbage"}}});
  // A missing cwd is recorded as "" in the metadata, not left out.
  EXPECT_EQ(bare->metadata, JsonValue(JsonObject{{"cwd", JsonValue("")}}));
  EXPECT_EQ(bare->version, JsonValue());
  EXPECT_EQ(bare->created, bare->updated);  // the file's modification time
}

TEST_F(PiSessions, LargeFilesAreSampledByHeadAndTail) {
  // The file has to outgrow the sample. Filler records of a little over 2000 bytes each are added
  // until the text passes 300 KiB, roughly 150 of them, far beyond the 20 lines of the head.
  quarlo::testing::JsonLines content;
  content.add(
      JsonObject{{"type", "session"}, {"id", "big"}, {"timestamp", "2025-01-01T00:00:00Z"}});
  const JsonObject filler{
      {"type", "message"},
      {"message", JsonObject{{"role", "assistant"}, {"content", std::string(2000, 'x')}}}};
  while (content.text().size() <= 300 * 1024) content.add(filler);
  // The rename is the last record, so its name and time can only be found through the tail.
  content.add(JsonObject{
      {"type", "session_info"}, {"timestamp", "2025-01-02T00:00:00Z"}, {"name", "Tail name"}});
  auto session = listed(content);
  ASSERT_TRUE(session);
  // A sample cannot tell how many messages the whole file has, so the count stays unset instead of
  // being too low.
  EXPECT_FALSE(session->message_count);
  EXPECT_EQ(session->title, "Tail name");
  EXPECT_EQ(session->updated.iso_utc(), "2025-01-02T00:00:00.000000+00:00");
}

TEST_F(PiSessions, DiscoverWalksEveryLevelAndFindMatchesTheNameEnding) {
  // Both file names end with "abc.jsonl", but only the nested file carries the id "abc"; the other
  // one tests that a matching name alone is not enough.
  quarlo::testing::JsonLines()
      .add(JsonObject{{"type", "session"}, {"id", "abc"}, {"timestamp", "2025-01-01T00:00:00Z"}})
      .write(sessions_ / "a/b/2025_abc.jsonl");
  quarlo::testing::JsonLines()
      .add(JsonObject{{"type", "session"}, {"id", "other"}, {"timestamp", "2025-01-02T00:00:00Z"}})
      .write(sessions_ / "xabc.jsonl");
  write_file(sessions_ / "notes.txt", "{}");
  Pi pi = provider();
  auto found = pi.discover(kAllDays, sink());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->sessions.size(), 2u);
  // The newest session comes first: 2 January before 1 January.
  EXPECT_EQ(found->sessions[0].id, "other");
  EXPECT_EQ(found->sessions[1].id, "abc");

  auto abc = pi.find("abc", sink());
  ASSERT_TRUE(abc && abc->session);
  EXPECT_EQ(abc->session->path, sessions_ / "a/b/2025_abc.jsonl");
  auto by_id = pi.find("other", sink());  // second pass: name does not end in "other.jsonl"
  ASSERT_TRUE(by_id && by_id->session);
  EXPECT_EQ(by_id->session->path, sessions_ / "xabc.jsonl");
  // Both names also end with "bc.jsonl", yet no header has the id "bc". The result is a successful
  // lookup without a session, not an error.
  auto none = pi.find("bc", sink());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->session);
  EXPECT_EQ(pi.source_root(), home_);
}

TEST_F(PiSessions, ReadOfAVanishedFileIsAMissingDiagnostic) {
  Pi pi = provider();
  // The session is built by hand with a path that was never written, as if the file had been
  // deleted after listing.
  Session session;
  session.id = "gone";
  session.path = sessions_ / "gone.jsonl";
  auto read = pi.read(session, Lang::zh, sink());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error()->kind(), "DiagnosticFileNotFoundError");
  // The cast to a reference throws std::bad_cast if the error is of another type, so the test
  // fails instead of reading a wrong object.
  const auto& diagnostic = *dynamic_cast<const ProviderError&>(*read.error()).as_diagnostic();
  EXPECT_EQ(text_in(diagnostic.summary, Lang::zh), "session source file is missing");
  EXPECT_EQ(diagnostic.details.at(0), "missing path: " + session.path.string());
  // No discover or find ran on this provider, yet the diagnostic still lists its search root.
  EXPECT_EQ(diagnostic.roots.at(0), "PI_HOME/agent/sessions: " + sessions_.string());
  EXPECT_EQ(text_in(diagnostic.next_steps.at(0), Lang::zh),
            "确认 Pi 会话文件仍在 `PI_HOME/agent/sessions` 或本地开发数据目录。");
}

// The JSON export of a session with a tool call, its result, a session_info
// rename and a float cost, byte for byte.
TEST_F(PiSessions, JsonExportOfATranscript) {
  // The name ends with "pi-demo.jsonl", so find can match the file by name in its first pass.
  write_file(sessions_ / "--w-pi--" / "2025-02-01_pi-demo.jsonl",
             read_file(fs::path(QUARLO_FIXTURES) / "pi/renamed.jsonl"));
  Pi pi = provider();
  auto found = pi.find("pi-demo", sink());
  ASSERT_TRUE(found && found->session);
  EXPECT_EQ(found->session->title, "Test run");
  auto data = pi.read(*found->session, Lang::en, sink());
  ASSERT_TRUE(data) << data.error()->text();
  EXPECT_EQ(json::to_pretty(quarlo::testing::json_payload(pi, *data)),
            read_file(fs::path(QUARLO_FIXTURES) / "pi/renamed.expected.json"));
  EXPECT_TRUE(warnings_.empty());
}

}  // namespace
}  // namespace quarlo::providers::pi

namespace quarlo::providers::pi {
namespace {

// The bundled example session lists and reads without a warning.
TEST(PiExamples, ListAndReadCleanly) {
  const fs::path home = fs::path(QUARLO_SOURCE_DIR) / "examples/home/.pi";
  // kAllDays below is still visible because an unnamed namespace reopened in the same source file
  // is the same namespace.
  Pi pi(files::SourceRoots::make("agent/sessions", "data/pi", "PI_HOME/agent/sessions",
                                 [home]() -> Result<fs::path> { return home; }));
  std::vector<std::string> warnings;
  WarningSink sink = [&](Warning warning) -> Status {
    warnings.push_back(output::diagnostics::record_warning(warning, Lang::en));
    return {};
  };
  auto found = pi.discover(kAllDays, sink);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->sessions.size(), 1u);
  EXPECT_EQ(found->sessions[0].title, "Scaler rounding fix");
  auto data = pi.read(found->sessions[0], Lang::en, sink);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->messages.size(), 5u);
  // Compared as text, so every digit of the summed cost has to match.
  EXPECT_EQ(data->stats.total_cost.text(), "0.012015");
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace quarlo::providers::pi
