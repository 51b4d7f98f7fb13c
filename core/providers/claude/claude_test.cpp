/*
 * Runs the provider against session files written to a temporary folder and checks titles, fields,
 * counts, times, warnings and failures. Most tests share a fixture that supplies the folder, a
 * provider rooted in it and a sink that records warning lines. One test compares the threaded
 * listing with a serial one line by line; others cover vanished files, a JSON export against a
 * stored fixture, and the bundled example sessions.
 */
#include "core/providers/claude/claude.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/providers/error.hpp"
#include "core/providers/files.hpp"
#include "core/session/timestamp.hpp"
#include "core/storage/source_io.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::claude {
namespace {

namespace fs = std::filesystem;

// About a hundred years, so the age limit drops none of the dated records used here.
constexpr std::int64_t kAllDays = 36500;

using quarlo::testing::read_file;
using quarlo::testing::write_file;

// One user record with the given content.
JsonObject user_record(JsonValue content) {
  return JsonObject{{"type", "user"},
                    {"timestamp", "2025-03-01T10:00:00Z"},
                    {"message", JsonObject{{"role", "user"}, {"content", std::move(content)}}}};
}

// The folders live and die with each test, so tests do not see each other's files, cached
// summaries or warnings.
class ClaudeListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths are named but not created. A test that writes nothing therefore has no source
    // folder at all, which the empty listing test depends on.
    home_ = dir_ / "claude-home";
    projects_ = home_ / "projects";
  }

  Claude provider() const {
    // The lambda keeps its own copy of the path, so the provider's roots do not refer back to the
    // fixture. Passing the roots in replaces the lookup that the default constructor sets up.
    const fs::path home = home_;
    return Claude(files::SourceRoots::make("projects", dir_ / "data/claudecode",
                                           "CLAUDE_CONFIG_DIR/projects",
                                           [home]() -> Result<fs::path> { return home; }));
  }

  // A sink that keeps the warning lines.
  WarningSink sink() {
    // The lines add up over successive calls; a test that compares two calls clears warnings_ in
    // between.
    return [this](Warning warning) -> Status {
      warnings_.push_back(output::diagnostics::record_warning(warning, Lang::en));
      return {};
    };
  }

  // The result points into found, which has to outlive it. It is null when no session has the id,
  // so tests that dereference it directly rely on the session being listed.
  static const Session* by_id(const Discovery& found, std::string_view id) {
    for (const Session& session : found.sessions) {
      if (session.id == id) return &session;
    }
    return nullptr;
  }

  // Declared first because dir_ is initialised from it; it is also destroyed last, after the paths
  // and warnings.
  quarlo::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path(), home_, projects_;
  std::vector<std::string> warnings_;
};

TEST_F(ClaudeListing, ListsProjectSessionsWithTitlesFromIndexPromptAndFolder) {
  const fs::path p = projects_ / "-w-app";
  // Of these five entries just the one without an id is malformed. The null and empty summaries
  // are valid but falsy, and " s3" is accepted as a key that matches no file, so s2, s3 and s4 all
  // take fallback titles.
  write_file(p / "sessions-index.json", R"({"entries":[
    {"sessionId":"s1","summary":"Fix  the\tparser   bug"},
    {"summary":"no id"},
    {"sessionId":"s2","summary":null},
    {"sessionId":" s3","summary":"spaced key"},
    {"sessionId":"s4","summary":""}]})");
  // Four records that each test one rule: a blank model is passed over for "claude-x ", a blank
  // role is not counted, and the unreadable timestamp of the last leaves the update time at 10:05.
  quarlo::testing::JsonLines()
      .add(JsonObject{{"type", "user"},
                      {"timestamp", "2025-03-01T10:00:00Z"},
                      {"cwd", "/w/app"},
                      {"version", "2.0.1"},
                      {"message", JsonObject{{"role", "user"}, {"content", "hello"}}}})
      .add(JsonObject{
          {"type", "assistant"},
          {"timestamp", "2025-03-01T10:05:00Z"},
          {"message",
           JsonObject{{"role", "assistant"}, {"model", "  "}, {"content", JsonArray{}}}}})
      .add(JsonObject{{"type", "assistant"},
                      {"message", JsonObject{{"role", " "}, {"model", "claude-x "}}}})
      .add(JsonObject{{"type", "assistant"},
                      {"timestamp", "bad"},
                      {"message", JsonObject{{"role", "assistant"}, {"model", "other"}}}})
      .write(p / "s1.jsonl");
  // The content mixes an object with text, a bare text and an image without text. They join to
  // "Rename   the module " and are then tidied.
  quarlo::testing::JsonLines()
      .add(JsonObject{
          {"type", "user"},
          {"timestamp", "2025-03-02T10:00:00Z"},
          {"cwd", "/w/app"},
          {"message",
           JsonObject{{"role", "user"},
                      {"content", JsonArray{JsonObject{{"type", "text"}, {"text", "Rename   the"}},
                                            "module", JsonObject{{"type", "image"}}}}}}})
      .write(p / "s2.jsonl");
  // No user prompt: the last component of the working folder.
  quarlo::testing::JsonLines()
      .add(JsonObject{
          {"type", "system"}, {"timestamp", "2025-03-03T10:00:00Z"}, {"cwd", "/w/other/"}})
      .write(p / "s3.jsonl");
  // No cwd and no prompt: the project folder's name.
  quarlo::testing::JsonLines()
      .add(JsonObject{{"type", "system"}, {"timestamp", "2025-03-04T10:00:00Z"}, {"cwd", nullptr}})
      .write(p / "s4.jsonl");
  // Not listed: directly in the projects folder, too deep, wrong extension,
  // and a file whose first line is no record.
  quarlo::testing::JsonLines().add(user_record("top")).write(projects_ / "top.jsonl");
  quarlo::testing::JsonLines().add(user_record("deep")).write(p / "deeper/s5.jsonl");
  quarlo::testing::JsonLines().add(user_record("upper")).write(p / "s6.JSONL");
  // [1] is valid JSON but no object, and the first line decides: the good record after it does not
  // make the file a session, and no failure is reported either.
  quarlo::testing::JsonLines().raw("[1]\n").add(user_record("after")).write(p / "s7.jsonl");

  Claude claude = provider();
  auto found = claude.discover(kAllDays, sink());
  ASSERT_TRUE(found) << found.error()->text();
  EXPECT_TRUE(found->found);
  EXPECT_TRUE(found->failures.empty());
  ASSERT_EQ(found->sessions.size(), 4u);
  // Newest first.
  EXPECT_EQ(found->sessions[0].id, "s4");
  // The four sessions are dated one day apart from 1 to 4 March, so s1 comes last.
  EXPECT_EQ(found->sessions[3].id, "s1");

  const Session& s1 = *by_id(*found, "s1");
  // The index summary wins over the prompt "hello", with its tab and repeated spaces reduced to
  // single ones.
  EXPECT_EQ(s1.title, "Fix the parser bug");
  EXPECT_EQ(s1.directory, "/w/app");
  EXPECT_EQ(s1.version, JsonValue("2.0.1"));
  EXPECT_EQ(s1.model, "claude-x");
  EXPECT_EQ(s1.project, "-w-app");
  EXPECT_EQ(s1.message_count, 3u);  // the blank role is not counted
  EXPECT_EQ(s1.path, p / "s1.jsonl");
  EXPECT_EQ(s1.metadata, JsonValue(JsonObject{{"cwd", JsonValue("/w/app")}}));
  EXPECT_EQ(s1.created.iso_utc(), "2025-03-01T10:00:00.000000+00:00");
  EXPECT_EQ(s1.updated.iso_utc(), "2025-03-01T10:05:00.000000+00:00");

  const Session& s2 = *by_id(*found, "s2");
  EXPECT_EQ(s2.title, "Rename the module");  // null summary is falsy
  EXPECT_EQ(s2.version, JsonValue(""));      // no "version" key
  EXPECT_EQ(s2.model, "");

  EXPECT_EQ(by_id(*found, "s3")->title, "other");
  const Session& s4 = *by_id(*found, "s4");
  EXPECT_EQ(s4.title, "-w-app");
  EXPECT_EQ(s4.directory, "");
  // A stored null cwd stays null in the metadata, although directory is empty.
  EXPECT_EQ(s4.metadata, JsonValue(JsonObject{{"cwd", JsonValue()}}));

  // Four sessions share this index, yet there is one warning, because it is loaded once per call.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "⚠️  " + (p / "sessions-index.json").string() +
                              ": skipped 1 malformed title cache entries");
}

TEST_F(ClaudeListing, FirstUserMessageDecidesAlone) {
  const fs::path p = projects_ / "proj";
  // Three blanks are truthy content, so the first message ends the search and "later text" is not
  // considered. There is no cwd either, which leaves the project folder's name.
  quarlo::testing::JsonLines()
      .add(user_record("   "))
      .add(user_record("later text"))
      .write(p / "blank.jsonl");
  // The item has "content" but no "text", so the message yields a blank title and the session
  // falls back to its cwd, not to the user message after it.
  const JsonArray tool_result{
      JsonObject{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "out"}}};
  quarlo::testing::JsonLines()
      .add(JsonObject{{"type", "user"},
                      {"timestamp", "2025-03-01T10:00:00Z"},
                      {"cwd", "/w/from-cwd"},
                      {"message", JsonObject{{"role", "user"}, {"content", tool_result}}}})
      .add(user_record("later"))
      .write(p / "tool.jsonl");
  quarlo::testing::JsonLines late;
  // Twenty assistant records use up the title search, so the user message in place 21 is out of
  // reach.
  for (int i = 0; i < 20; ++i)
    late.add(JsonObject{{"type", "assistant"}, {"message", JsonObject{{"role", "assistant"}}}});
  late.add(user_record("too late")).write(p / "late.jsonl");

  Claude claude = provider();
  auto found = claude.discover(kAllDays, sink());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->sessions.size(), 3u);
  EXPECT_EQ(by_id(*found, "blank")->title, "proj");
  EXPECT_EQ(by_id(*found, "tool")->title, "from-cwd");
  EXPECT_EQ(by_id(*found, "late")->title, "proj");
}

TEST_F(ClaudeListing, BrokenIndexesWarnOncePerFolderAndCall) {
  struct Case {
    std::string index;
    std::string warning;  // empty: no warning
  };
  // Three indexes are broken in different ways: bad JSON, a root that is no object, and entries
  // that are null. The fourth merely lacks "entries", which is allowed and silent.
  const std::vector<Case> cases = {
      {"{not json",
       "⚠️  Failed to load title cache: Expecting property name enclosed in double "
       "quotes: line 1 column 2 (char 1)"},
      {"[]", "⚠️  Failed to load title cache: sessions index root must be an object"},
      {R"({"entries":null})",
       "⚠️  Failed to load title cache: sessions index entries must be an array"},
      {R"({"version":1})", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path p = projects_ / ("p" + std::to_string(i));
    write_file(p / "sessions-index.json", cases[i].index);
    // Three sessions per folder would give three warnings each if a failed load were not cached.
    // Four folders make the twelve sessions expected below.
    for (const char* id : {"a", "b", "c"}) {
      quarlo::testing::JsonLines()
          .add(user_record("prompt text"))
          .write(p / (std::string(id) + ".jsonl"));
    }
  }
  Claude claude = provider();
  auto found = claude.discover(kAllDays, sink());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sessions.size(), 12u);
  for (const Session& session : found->sessions) EXPECT_EQ(session.title, "prompt text");
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (!c.warning.empty()) expected.push_back(c.warning);
  }
  // Both lists are sorted because the order in which folders are visited is not the point here.
  std::sort(warnings_.begin(), warnings_.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings_, expected);

  // The next call reads the indexes again.
  warnings_.clear();
  ASSERT_TRUE(claude.discover(kAllDays, sink()));
  // Three again, not zero: the empty indexes cached by the first call were thrown away.
  EXPECT_EQ(warnings_.size(), 3u);
}

TEST_F(ClaudeListing, ChangedIndexIsPickedUpByTheNextCall) {
  const fs::path p = projects_ / "proj";
  quarlo::testing::JsonLines().add(user_record("prompt")).write(p / "s.jsonl");
  // The same provider serves both calls on purpose. The first caches an empty index for the
  // folder, and the title changes only if find discards it.
  Claude claude = provider();
  auto before = claude.discover(kAllDays, sink());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->sessions.at(0).title, "prompt");
  write_file(p / "sessions-index.json", R"({"entries":[{"sessionId":"s","summary":"Summary"}]})");
  auto after = claude.find("s", sink());
  ASSERT_TRUE(after);
  ASSERT_TRUE(after->session);
  EXPECT_EQ(after->session->title, "Summary");
}

TEST_F(ClaudeListing, NonTextSummaryFailsThatSessionOnly) {
  const fs::path p = projects_ / "proj";
  // 7 is truthy but no text and fails its session; the valid entry beside it shows that the index
  // as a whole is still used.
  write_file(
      p / "sessions-index.json",
      R"({"entries":[{"sessionId":"bad","summary":7},{"sessionId":"good","summary":"Fine"}]})");
  quarlo::testing::JsonLines().add(user_record("x")).write(p / "bad.jsonl");
  quarlo::testing::JsonLines().add(user_record("y")).write(p / "good.jsonl");
  Claude claude = provider();
  auto found = claude.discover(kAllDays, sink());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->sessions.size(), 1u);
  EXPECT_EQ(found->sessions[0].title, "Fine");
  ASSERT_EQ(found->failures.size(), 1u);
  // A failure is listed under the file's path, not under its session id.
  EXPECT_EQ(found->failures[0].id, (p / "bad.jsonl").string());
  EXPECT_EQ(found->failures[0].error->text(), "expected string or bytes-like object, got 'int'");

  auto lookup = claude.find("bad", sink());
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->session);
  EXPECT_EQ(lookup->failures.size(), 2u);  // both passes met it
}

TEST_F(ClaudeListing, SinkFailureBecomesTheFilesFailure) {
  const fs::path p = projects_ / "proj";
  // Not valid JSON, so loading it produces a warning for the sink to refuse.
  write_file(p / "sessions-index.json", "oops");
  quarlo::testing::JsonLines().add(user_record("x")).write(p / "s.jsonl");
  Claude claude = provider();
  auto found = claude.discover(kAllDays, [](Warning) -> Status { return fail("stderr closed"); });
  // The refusal is recorded against the file whose index was being loaded, while the listing
  // itself still succeeds.
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->sessions.empty());
  ASSERT_EQ(found->failures.size(), 1u);
  EXPECT_EQ(found->failures[0].error->text(), "stderr closed");
}

// A listing as lines: its sessions in order with every listed field, its
// failures in order, then the warnings in the order the sink got them.
std::vector<std::string> listing_lines(const Discovery& found,
                                       const std::vector<std::string>& said) {
  // Flattening everything to text lets two listings be compared in one step, with order included.
  // An unset project or message count is shown as "-".
  std::vector<std::string> lines;
  for (const Session& s : found.sessions) {
    lines.push_back(fmt::format(
        "session {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {}", s.id, s.title,
        s.path.string(), s.directory, testing::compact(s.version), s.model, s.project.value_or("-"),
        s.message_count ? std::to_string(*s.message_count) : "-", testing::compact(s.metadata),
        s.created.iso_utc(), s.updated.iso_utc()));
  }
  for (const SessionFailure& f : found.failures) {
    lines.push_back("failure " + f.id + ": " + f.error->text());
  }
  for (const std::string& line : said) lines.push_back("warning " + line);
  return lines;
}

// The files are chosen so that good sessions, skipped files, failures and warnings are
// interleaved; any difference in order between the two listings then shows. Project p2 has no
// index at all.
TEST_F(ClaudeListing, ConcurrentListingEqualsTheSerialOne) {
  // Broken, partly malformed and absent indexes; a non-text summary.
  write_file(projects_ / "p0" / "sessions-index.json", "{not json");
  write_file(projects_ / "p1" / "sessions-index.json",
             R"({"entries":[{"sessionId":"p1-s2","summary":7},{"summary":"x"},)"
             R"({"sessionId":"p1-s4","summary":"  Summed  up "}]})");
  write_file(projects_ / "p3" / "sessions-index.json", "[]");
  for (int p = 0; p < 4; ++p) {
    const fs::path project = projects_ / ("p" + std::to_string(p));
    for (int i = 0; i < 12; ++i) {
      const std::string id = fmt::format("p{}-s{}", p, i);
      quarlo::testing::JsonLines lines;
      // Files 3 and 8 of each project hold just a blank line and so give no session.
      if (i % 5 == 3) {
        lines.raw("\n");
      } else {
        // The day is 1 + i % 9, so files 0 and 9 both fall on 1 March, as do their counterparts in
        // the other projects. The order among sessions with equal times is therefore compared as
        // well.
        lines.add(JsonObject{{"type", "user"},
                             {"timestamp", fmt::format("2025-03-{:02}T10:00:00Z", 1 + i % 9)},
                             {"cwd", "/w/" + id},
                             {"message", JsonObject{{"role", "user"}, {"content", "task " + id}}}});
      }
      lines.write(project / (id + ".jsonl"));
    }
    // Sampling fails (a folder) and the file time cannot be read (a
    // dangling link), before the index is needed.
    fs::create_symlink(home_, project / "folder.jsonl");
    fs::create_symlink(home_ / "nowhere", project / "gone.jsonl");
  }
  // Every delivery of a warning but the third fails, so each broken index is
  // read again by the next file of its project.
  std::vector<std::string> said;
  // The line is stored before the decision, so the size includes the current delivery. Which
  // delivery succeeds depends on the order of the calls, and a different order would change the
  // later warnings too.
  auto failing = [&said](Warning warning) -> Status {
    said.push_back(output::diagnostics::record_warning(warning, Lang::en));
    if (said.size() != 3) return fail("stderr closed");
    return {};
  };

  // The serial listing: one file after the other through read_session_file.
  Claude reference = provider();
  auto files = session_files(reference);
  ASSERT_TRUE(files);
  // The serial run uses the same files, the same sink and both stages of the real code, so
  // threading is the one thing that differs.
  auto serial = files::discover_sessions(*files, kAllDays, [&](const fs::path& path) {
    return read_session_file(reference, path, failing);
  });
  ASSERT_TRUE(serial);
  // Built before the loop, which clears said for every run.
  const auto expected = listing_lines(*serial, said);
  // Three projects have an index that warns. If a refused warning still left the index cached
  // there would be three deliveries, so more than six shows that the indexes were read again.
  ASSERT_GT(said.size(), 6u);

  // Repeated because thread timing varies, and one run could match by luck.
  for (int run = 0; run < 5; ++run) {
    // Also resets the count in failing, so that the third delivery is again the one that succeeds.
    said.clear();
    Claude claude = provider();
    auto found = claude.discover(kAllDays, failing);
    ASSERT_TRUE(found);
    EXPECT_EQ(listing_lines(*found, said), expected) << "run " << run;
  }
}

TEST_F(ClaudeListing, TimesFallBackToTheFileAndLargeFilesHaveNoCount) {
  const fs::path p = projects_ / "proj";
  // The first record has no timestamp, so the creation time comes from the file; the second has
  // one, which alone sets the update time.
  quarlo::testing::JsonLines()
      .add(
          JsonObject{{"type", "user"}, {"message", JsonObject{{"role", "user"}, {"content", "x"}}}})
      .add(JsonObject{{"type", "assistant"},
                      {"timestamp", "2030-01-01T00:00:00Z"},
                      {"message", JsonObject{{"role", "assistant"}}}})
      .write(p / "nostamp.jsonl");
  // Grown past 300 KiB with records of over a thousand bytes each, so that the sample does not
  // cover the whole file and the message count stays unset.
  quarlo::testing::JsonLines big;
  big.add(user_record("big"));
  const JsonArray text{JsonObject{{"type", "text"}, {"text", std::string(1000, 'x')}}};
  const JsonObject filler{{"type", "assistant"},
                          {"message", JsonObject{{"role", "assistant"}, {"content", text}}}};
  while (big.text().size() <= 300 * 1024) big.add(filler);
  big.write(p / "big.jsonl");
  // Five seconds of slack, in microseconds, for differences between the clock and the file
  // system's times.
  const Timestamp before =
      *Timestamp::from_microsecond(Timestamp::now().as_microsecond() - 5'000'000);

  Claude claude = provider();
  auto found = claude.discover(kAllDays, sink());
  ASSERT_TRUE(found);
  const Session& nostamp = *by_id(*found, "nostamp");
  EXPECT_GE(nostamp.created, before);  // the file's modification time
  EXPECT_EQ(nostamp.updated.iso_utc(), "2030-01-01T00:00:00.000000+00:00");
  EXPECT_EQ(nostamp.message_count, 2u);
  EXPECT_FALSE(by_id(*found, "big")->message_count);
}

TEST_F(ClaudeListing, FindMatchesTheStemAndReadsTheSession) {
  quarlo::testing::JsonLines().add(user_record("x")).write(projects_ / "proj" / "abc.jsonl");
  // A second file whose stem merely begins with the id shows that the match is on the whole stem.
  quarlo::testing::JsonLines().add(user_record("y")).write(projects_ / "proj" / "abcd.jsonl");
  Claude claude = provider();
  auto found = claude.find("abc", sink());
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->session);
  EXPECT_EQ(found->session->path, projects_ / "proj" / "abc.jsonl");
  // "ab" begins both stems and still finds nothing. That is a successful lookup without a session,
  // not an error.
  auto none = claude.find("ab", sink());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->session);
  // The reported root is the folder above "projects", not the projects folder itself.
  EXPECT_EQ(claude.source_root(), home_);
}

TEST_F(ClaudeListing, ReadOfAVanishedFileIsAMissingDiagnostic) {
  const fs::path file = projects_ / "proj" / "gone.jsonl";
  quarlo::testing::JsonLines().add(user_record("x")).write(file);
  Claude claude = provider();
  // The session has to be found while its file exists; the removal below then leaves read with an
  // outdated path.
  auto found = claude.find("gone", sink());
  ASSERT_TRUE(found && found->session);
  fs::remove(file);
  auto read = claude.read(*found->session, Lang::en, sink());
  ASSERT_FALSE(read);
  // The error is held through a base pointer. The cast gives null for another type, which the next
  // check reports before anything is dereferenced.
  const auto* error = dynamic_cast<const ProviderError*>(read.error().get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind(), "DiagnosticFileNotFoundError");
  const auto& diagnostic = *error->as_diagnostic();
  EXPECT_EQ(text_in(diagnostic.summary, Lang::en), "session source file is missing");
  EXPECT_EQ(text_in(diagnostic.summary, Lang::zh), "session source file is missing");
  EXPECT_EQ(diagnostic.details, std::vector<std::string>{"missing path: " + file.string()});
  // Both places searched are listed, the configured folder before the local fallback, even though
  // the fallback was not created.
  EXPECT_EQ(diagnostic.roots,
            (std::vector<std::string>{
                "CLAUDE_CONFIG_DIR/projects: " + projects_.string(),
                "local development fallback: " + (dir_ / "data/claudecode").string()}));
  ASSERT_EQ(diagnostic.next_steps.size(), 2u);
  EXPECT_EQ(text_in(diagnostic.next_steps[0], Lang::en),
            "Confirm the Claude Code session file is still under the projects directory.");
}

TEST_F(ClaudeListing, VanishedProjectsFolderFailsTheNextListing) {
  quarlo::testing::JsonLines().add(user_record("x")).write(projects_ / "proj" / "s.jsonl");
  Claude claude = provider();
  // This first call settles on the projects folder, so its removal afterwards counts as a loss and
  // not as a source that was never there.
  ASSERT_TRUE(claude.discover(kAllDays, sink()));
  fs::remove_all(projects_);
  auto again = claude.discover(kAllDays, sink());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error()->kind(), "FileNotFoundError");
  EXPECT_EQ(again.error()->text(),
            "[Errno 2] No such file or directory: '" + projects_.string() + "'");
  // find goes through session_files as well and fails in the same way.
  EXPECT_FALSE(claude.find("s", sink()));
}

TEST_F(ClaudeListing, NoSourceFolderIsAnEmptyListing) {
  Claude claude = provider();
  auto found = claude.discover(kAllDays, sink());
  ASSERT_TRUE(found);
  // The listing succeeds and found is false, which tells a missing source apart from one that
  // holds no sessions.
  EXPECT_FALSE(found->found);
  EXPECT_TRUE(found->sessions.empty());
}

// The JSON export of a session with thinking, text, a tool call and its
// result, byte for byte.
TEST_F(ClaudeListing, JsonExportOfATranscript) {
  // The fixture is copied into the temporary projects folder, so the provider meets it in the
  // usual layout and the session id is "reply".
  write_file(projects_ / "-w-proj" / "reply.jsonl",
             read_file(fs::path(QUARLO_FIXTURES) / "claude/reply.jsonl"));
  Claude claude = provider();
  auto found = claude.find("reply", sink());
  ASSERT_TRUE(found && found->session);
  auto data = claude.read(*found->session, Lang::en, sink());
  ASSERT_TRUE(data) << data.error()->text();
  EXPECT_EQ(json::to_pretty(quarlo::testing::json_payload(claude, *data)),
            read_file(fs::path(QUARLO_FIXTURES) / "claude/reply.expected.json"));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "⚠️  " + (projects_ / "-w-proj" / "reply.jsonl").string() +
                              ": skipped 1 malformed records (lines 7)");
}

}  // namespace
}  // namespace quarlo::providers::claude

namespace quarlo::providers::claude {
namespace {

// The bundled example sessions list and read without a warning.
TEST(ClaudeExamples, ListAndReadCleanly) {
  // These files come straight from the source tree and are only read.
  const fs::path home = fs::path(QUARLO_SOURCE_DIR) / "examples/home/.claude";
  Claude claude(files::SourceRoots::make("projects", "data/claudecode",
                                         "CLAUDE_CONFIG_DIR/projects",
                                         [home]() -> Result<fs::path> { return home; }));
  // One list collects the warnings of the listing and of every read, so the single check at the
  // end covers both.
  std::vector<std::string> warnings;
  WarningSink sink = [&](Warning warning) -> Status {
    warnings.push_back(output::diagnostics::record_warning(warning, Lang::en));
    return {};
  };
  auto found = claude.discover(kAllDays, sink);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->failures.empty());
  ASSERT_EQ(found->sessions.size(), 2u);
  EXPECT_EQ(found->sessions[0].title, "Why does the RSS feed list posts in the wrong order?");
  EXPECT_EQ(found->sessions[1].title, "Units flag for the forecast command");
  for (const Session& session : found->sessions) {
    auto data = claude.read(session, Lang::en, sink);
    ASSERT_TRUE(data) << session.id;
    EXPECT_GE(data->messages.size(), 3u);
  }
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace quarlo::providers::claude
