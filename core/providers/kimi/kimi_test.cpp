/*
 * Exercises the Kimi provider end to end: the tests write a sessions tree, and where needed a
 * kimi.json, into a temporary folder, point KIMI_SHARE_DIR at it, and check what discovery,
 * lookup, reading and export return. The variable has to be set before the provider first resolves
 * its folders, and the files have to exist before it is asked for them. Transcript tests pass the
 * Session returned by find on to read, so lookup and conversion are covered together. The digest
 * test runs in a child process because it needs a differently configured crypto library, while the
 * helper test calls the conversion functions directly.
 */
#include "core/providers/kimi/kimi.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/output/warning.hpp"
#include "core/providers/error.hpp"
#include "core/providers/kimi/conversion.hpp"
#include "core/providers/kimi/wire.hpp"
#include "core/source_json/display.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::kimi {
namespace {

namespace fs = std::filesystem;

// Accepts a warning and reports success, for tests that do not check warnings. A sink that
// returned an error could make the call under test fail with that error.
Status ignore(Warning) { return {}; }

// Gives each test its own share folder. The environment variable belongs to the whole process, so
// TearDown removes it to keep a later test from seeing the path of a folder that belonged to an
// earlier one.
class KimiTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KIMI_SHARE_DIR", root_.c_str(), 1); }
  void TearDown() override { unsetenv("KIMI_SHARE_DIR"); }

  // Creates the parent folders first, since opening an ofstream does not create them. An existing
  // file at the path is replaced.
  static void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and the provider can read it at once. Binary mode keeps the byte count exact, which the size
    // limit test depends on.
    std::ofstream(path, std::ios::binary) << text;
  }
  // A session folder under sessions/<group>/<name>.
  fs::path folder(std::string_view group, std::string_view name) {
    return root_ / "sessions" / group / name;
  }

  // Must stay declared before root_, whose initialiser calls tmp_.path(); members are initialised
  // in declaration order.
  quarlo::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
};

// Four folders cover the outcomes of a listing: a and b become sessions, c has no transcript and
// is passed over silently, and d has metadata that is not an object and becomes a failure without
// stopping the rest.
TEST_F(KimiTest, ListsFoldersWithATranscriptFile) {
  std::string workdir = "/home/me/projects/alpha";
  // The second entry has a number as its path. It must be passed over without spoiling the match
  // for the first entry.
  put(root_ / "kimi.json", R"({"work_dirs": [{"path": "/home/me/projects/alpha"}, {"path": 3}]})");
  // The group folder has to carry the key of workdir, because that key is the only link from a
  // session folder back to the directory named in kimi.json.
  fs::path a = folder(*work_dir_key(workdir), "s1");
  // The padded id must come out trimmed as "abc". With no title given, the expected title is
  // "alpha", the last component of the matched working directory.
  put(a / "metadata.json", R"({"session_id": "  abc  ", "wire_mtime": 1700000000.5})");
  quarlo::testing::JsonLines()
      .add(JsonObject{{"role", "user"}, {"content", "hi"}})
      .write(a / "context.jsonl");
  fs::path b = folder("unknown", "s2");
  // Each value here needs a fallback or cleaning: the numeric id gives way to the folder name
  // "s2", the runs of spaces in the title collapse, and the wire_mtime given as a string is not
  // used, so the file's time counts instead.
  put(b / "metadata.json", R"({"session_id": 7, "title": "  Fix   the bug ", "wire_mtime": "1"})");
  put(b / "wire.jsonl", "");
  fs::path c = folder("unknown", "only-metadata");
  put(c / "metadata.json", R"({"session_id": "c"})");
  fs::path d = folder("unknown", "broken");
  put(d / "metadata.json", "[1]");
  put(d / "wire.jsonl", "");

  auto kimi = Kimi::open();
  // 36500 days is about a century, so the 2023 time of session a lies inside the window.
  auto found = kimi->discover_at(36500, Timestamp::now(), ignore);
  ASSERT_TRUE(found) << found.error()->text();
  EXPECT_TRUE(found->found);
  ASSERT_EQ(found->sessions.size(), 2u);
  const Session& newest = found->sessions[0];  // b: file time is now
  EXPECT_EQ(newest.id, "s2");
  EXPECT_EQ(newest.title, "Fix the bug");
  EXPECT_EQ(newest.directory, "");
  // Session b has only wire.jsonl, and the count comes from context.jsonl, so it stays unset
  // rather than being 0.
  EXPECT_FALSE(newest.message_count);
  const Session& older = found->sessions[1];
  EXPECT_EQ(older.id, "abc");
  EXPECT_EQ(older.directory, workdir);
  EXPECT_EQ(older.title, "alpha");
  EXPECT_EQ(older.message_count, 1u);
  // 1700000000 seconds is 22:13:20 UTC on 14 November 2023; the extra .5 must survive as 500000
  // microseconds.
  EXPECT_EQ(older.created.iso_utc(), "2023-11-14T22:13:20.500000+00:00");
  EXPECT_EQ(older.updated, older.created);
  // A transcript that does not exist is still present as a key with a null value, so get returns a
  // pointer that can be dereferenced here.
  EXPECT_EQ(older.metadata.get("wire_file")->is_null(), true);
  EXPECT_EQ(*older.metadata.get_string("context_file"), (a / "context.jsonl").string());
  ASSERT_EQ(found->failures.size(), 1u);
  EXPECT_EQ(found->failures[0].error->text(), "session metadata must be a JSON object");

  // The cut-off applies to wire_mtime, not to the file's own time.
  auto recent = kimi->discover_at(1, Timestamp::now(), ignore);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->sessions.size(), 1u);
  EXPECT_EQ(recent->sessions[0].id, "s2");
}

// The limit is inclusive: a context.jsonl of 262144 bytes (256 KiB) gets a message count, one byte
// more does not. The session itself is listed either way.
TEST_F(KimiTest, MessageCountOnlyForSmallContextFiles) {
  std::string line = "{\"role\":\"user\",\"content\":\"x\"}\n";
  for (std::size_t size : {262'144u, 262'145u}) {
    fs::path f = folder("g", "size" + std::to_string(size));
    put(f / "metadata.json", "{}");
    std::string text = line;
    // Pads to exactly the wanted size with one blank line. The record takes 30 bytes, so for
    // 262144 this adds 262113 spaces and a newline: 30 + 262113 + 1 = 262144.
    text += std::string(size - line.size() - 1, ' ') + "\n";
    put(f / "context.jsonl", text);
  }
  // A context.jsonl that cannot be read as a file only leaves the count out.
  fs::path odd = folder("g", "context-is-a-folder");
  put(odd / "metadata.json", "{}");
  fs::create_directories(odd / "context.jsonl");
  auto kimi = Kimi::open();
  // The metadata is an empty object, so the ids come from the folder names and the times from the
  // files just written, which keeps all three inside the one-day window.
  auto found = kimi->discover_at(1, Timestamp::now(), ignore);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->failures.empty());
  ASSERT_EQ(found->sessions.size(), 3u);
  for (const auto& s : found->sessions) {
    // Compares two booleans, so it demands a count for the file at the limit and also demands its
    // absence for the larger file and for the folder posing as a file.
    EXPECT_EQ(s.message_count.has_value(), s.id == "size262144") << s.id;
  }
}

// Two rules decide between folders sharing an id. A folder whose name equals the id wins even when
// it is older (1000 against 2000 for "dup"); without such a folder the newest wins (4000 against
// 3000 for "x").
TEST_F(KimiTest, FindPrefersTheFolderNamedByTheId) {
  fs::path named = folder("g1", "dup");
  // These times lie within the first hours of 1970. That find still returns them shows that a
  // lookup applies no age limit of a few days.
  put(named / "metadata.json", R"({"session_id": "dup", "wire_mtime": 1000})");
  put(named / "wire.jsonl", "");
  fs::path newer = folder("g2", "other");
  put(newer / "metadata.json", R"({"session_id": "dup", "wire_mtime": 2000})");
  put(newer / "wire.jsonl", "");
  fs::path newest = folder("g3", "third");
  put(newest / "metadata.json", R"({"session_id": "x", "wire_mtime": 3000})");
  put(newest / "wire.jsonl", "");
  fs::path later = folder("g4", "fourth");
  put(later / "metadata.json", R"({"session_id": "x", "wire_mtime": 4000})");
  put(later / "wire.jsonl", "");

  auto kimi = Kimi::open();
  auto lookup = kimi->find("dup", ignore);
  ASSERT_TRUE(lookup);
  ASSERT_TRUE(lookup->session);
  EXPECT_EQ(lookup->session->path, named);
  auto newest_match = kimi->find("x", ignore);
  ASSERT_TRUE(newest_match && newest_match->session);
  EXPECT_EQ(newest_match->session->path, later);
  // An unknown id is a successful lookup with no session in it, not an error, so callers have to
  // check both levels.
  auto none = kimi->find("nope", ignore);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->session);
}

// Covers a context.jsonl transcript together with the token figures: the messages and the total
// come from context.jsonl, while input and output tokens come from wire.jsonl in the same folder.
TEST_F(KimiTest, ReadsTheContextTranscript) {
  fs::path f = folder("g", "ctx");
  put(f / "metadata.json",
      R"({"session_id": "ctx", "title": "Context", "wire_mtime": 1700000000})");
  // Line numbers matter here because they become message ids. The blank second line and the broken
  // third one are counted, so the assistant record is "context-4" and the orphan result is
  // "context-7".
  quarlo::testing::JsonLines()
      .add(JsonObject{{"role", "user"}, {"content", "List files"}})
      .raw("\n")
      .raw("not json\n")
      .add(JsonObject{
          {"role", "assistant"},
          {"content", JsonArray{JsonObject{{"type", "think"}, {"think", "hmm"}},
                                JsonObject{{"type", "text"}, {"text", "Sure"}}}},
          {"tool_calls",
           JsonArray{JsonObject{{"id", " c1 "},
                                {"type", "function"},
                                {"function", JsonObject{{"name", " Shell "},
                                                        {"arguments", "{\"command\":\"ls\"}"}}}},
                     JsonObject{
                         {"id", "t1"},
                         {"type", "function"},
                         {"function", JsonObject{{"name", "SetTodoList"}, {"arguments", "{}"}}}}}}})
      .add(JsonObject{{"role", "tool"},
                      {"tool_call_id", "c1"},
                      {"content", JsonArray{JsonObject{{"type", "text"}, {"text", "a.txt"}}}}})
      .add(JsonObject{{"role", "tool"}, {"tool_call_id", "t1"}, {"content", "todo saved"}})
      .add(JsonObject{{"role", "tool"}, {"tool_call_id", "zz"}, {"content", "orphan"}})
      .add(JsonObject{{"role", "_usage"}, {"token_count", JsonNumber::from_literal("12.9")}})
      .add(JsonObject{{"role", "_usage"}, {"token_count", 40}})
      .write(f / "context.jsonl");
  // The second record gives input_tokens as the string "10", which must still be added: 10 + 10 =
  // 20 input and 5 + 5 = 10 output tokens.
  quarlo::testing::JsonLines()
      .add(JsonObject{{"message", JsonObject{{"type", "TurnBegin"},
                                             {"payload", JsonObject{}},
                                             {"usage", JsonObject{{"input_tokens", 10},
                                                                  {"output_tokens", 5}}}}}})
      .add(JsonObject{{"message", JsonObject{{"type", "X"},
                                             {"payload", JsonObject{}},
                                             {"usage", JsonObject{{"input_tokens", "10"},
                                                                  {"output_tokens", 5}}}}}})
      .write(f / "wire.jsonl");

  std::vector<std::string> warnings;
  // The std::get throws when the warning is of another kind, so an unexpected warning fails the
  // test instead of being recorded under a wrong name.
  auto sink = [&](Warning w) -> Status {
    warnings.push_back(std::get<Warning::JsonlRecordsSkipped>(w.value).path.filename());
    return {};
  };
  auto kimi = Kimi::open();
  auto lookup = kimi->find("ctx", ignore);
  ASSERT_TRUE(lookup && lookup->session);
  auto data = kimi->read(*lookup->session, Lang::en, sink);
  ASSERT_TRUE(data) << data.error()->text();
  // The message pass and the usage pass each report the bad line of context.jsonl.
  EXPECT_EQ(warnings, (std::vector<std::string>{"context.jsonl", "context.jsonl"}));
  EXPECT_EQ(quarlo::testing::session_json(*data), R"({
  "id": "ctx",
  "title": "Context",
  "slug": null,
  "directory": "",
  "version": null,
  "time_created": 1700000000000,
  "time_updated": 1700000000000,
  "summary_files": null,
  "stats": {
    "total_cost": 0,
    "total_input_tokens": 20,
    "total_output_tokens": 10,
    "message_count": 3,
    "total_tokens": 40
  },
  "messages": [
    {
      "id": "context-1",
      "role": "user",
      "agent": null,
      "mode": null,
      "model": null,
      "provider": null,
      "time_created": 0,
      "time_completed": null,
      "tokens": {},
      "cost": 0,
      "parts": [
        {
          "type": "text",
          "text": "List files",
          "time_created": 0
        }
      ]
    },
    {
      "id": "context-4",
      "role": "assistant",
      "agent": "kimi",
      "mode": null,
      "model": null,
      "provider": null,
      "time_created": 0,
      "time_completed": null,
      "tokens": {},
      "cost": 0,
      "parts": [
        {
          "type": "reasoning",
          "text": "hmm",
          "time_created": 0
        },
        {
          "type": "text",
          "text": "Sure",
          "time_created": 0
        },
        {
          "type": "tool",
          "tool": "Shell",
          "callID": "c1",
          "title": "bash",
          "state": {
            "arguments": {
              "command": "ls"
            },
            "output": [
              {
                "type": "text",
                "text": "a.txt",
                "time_created": 0
              }
            ]
          },
          "time_created": 0
        }
      ]
    },
    {
      "id": "context-7",
      "role": "tool",
      "agent": null,
      "mode": null,
      "model": null,
      "provider": null,
      "time_created": 0,
      "time_completed": null,
      "tokens": {},
      "cost": 0,
      "parts": [
        {
          "type": "text",
          "text": "orphan",
          "time_created": 0
        }
      ],
      "tool_call_id": "zz"
    }
  ]
})");
}

// With no context.jsonl the messages are built from wire.jsonl. The call c1 arrives in three
// pieces, '{"comm', 'and":' and '"ls"}', which parse only once joined. The blank user input and
// the blank thought must yield no message, though they still use up line numbers 11 and 12.
TEST_F(KimiTest, ReadsTheWireTranscriptWithoutContext) {
  fs::path f = folder("g", "w");
  put(f / "metadata.json", R"({"session_id": "w"})");
  quarlo::testing::JsonLines()
      .add(JsonObject{
          {"timestamp", JsonNumber::from_literal("1700000000.25")},
          {"message",
           JsonObject{{"type", "TurnBegin"},
                      {"payload",
                       JsonObject{{"user_input", JsonArray{JsonObject{{"text", "run it"}}}}}}}}})
      .add(JsonObject{
          {"timestamp", 1700000001},
          {"message", JsonObject{{"type", "ContentPart"},
                                 {"payload", JsonObject{{"type", "text"}, {"text", "ok"}}}}}})
      .add(JsonObject{
          {"timestamp", 1700000002},
          {"message", JsonObject{{"type", "ToolCall"},
                                 {"payload", JsonObject{{"id", "c1"},
                                                        {"function",
                                                         JsonObject{{"name", "Shell"},
                                                                    {"arguments", "{\"comm"}}}}}}}})
      .add(JsonObject{
          {"message", JsonObject{{"type", "ToolCallPart"},
                                 {"payload", JsonObject{{"arguments_part", "and\":"}}}}}})
      .add(JsonObject{
          {"message", JsonObject{{"type", "ToolCallPart"},
                                 {"payload", JsonObject{{"arguments_part", "\"ls\"}"}}}}}})
      .add(JsonObject{
          {"message",
           JsonObject{{"type", "ToolCall"},
                      {"payload", JsonObject{{"id", "t1"},
                                             {"function", JsonObject{{"name", "SetTodoList"},
                                                                     {"arguments", "{"}}}}}}}})
      .add(JsonObject{{"message", JsonObject{{"type", "ToolCallPart"},
                                             {"payload", JsonObject{{"arguments_part", "}"}}}}}})
      .add(JsonObject{{"message", JsonObject{{"type", "ToolResult"},
                                             {"payload", JsonObject{{"tool_call_id", "t1"},
                                                                    {"return_value", "saved"}}}}}})
      .add(JsonObject{{"message", JsonObject{{"type", "ToolResult"},
                                             {"payload", JsonObject{{"tool_call_id", "c1"},
                                                                    {"return_value",
                                                                     JsonObject{{"out", "a"}}}}}}}})
      .add(JsonObject{{"message", JsonObject{{"type", "ToolResult"},
                                             {"payload", JsonObject{{"tool_call_id", "zz"},
                                                                    {"return_value", nullptr}}}}}})
      .add(JsonObject{
          {"message",
           JsonObject{
               {"type", "TurnBegin"},
               {"payload", JsonObject{{"user_input", JsonArray{JsonObject{{"text", "  "}}}}}}}}})
      .add(JsonObject{
          {"message", JsonObject{{"type", "ContentPart"},
                                 {"payload", JsonObject{{"type", "think"}, {"think", " "}}}}}})
      .add(JsonObject{
          {"message",
           JsonObject{
               {"type", "TurnBegin"},
               {"payload", JsonObject{{"user_input", JsonArray{JsonObject{{"text", "again"}}}}}}}}})
      .add(JsonObject{{"timestamp", 5},
                      {"message", JsonObject{{"type", "ContentPart"},
                                             {"payload", JsonObject{{"type", "think"},
                                                                    {"think", "thinking"}}}}}})
      .write(f / "wire.jsonl");
  auto kimi = Kimi::open();
  auto lookup = kimi->find("w", ignore);
  ASSERT_TRUE(lookup && lookup->session);
  EXPECT_FALSE(lookup->session->message_count);
  auto data = kimi->read(*lookup->session, Lang::en, ignore);
  ASSERT_TRUE(data) << data.error()->text();
  const auto& m = data->messages;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].role, "user");
  EXPECT_EQ(m[0].id, "wire-1");
  EXPECT_EQ(m[0].time_created, 1700000000250);
  EXPECT_EQ(m[1].id, "wire-2");
  EXPECT_EQ(m[1].mode, "tool");
  ASSERT_EQ(m[1].parts.size(), 2u);
  const ToolPart* tool = m[1].parts[1].as_tool();
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->time_created, 1700000002000);
  // The arguments are by now a parsed object, shown in the display form with single quotes; an
  // unparsed buffer would have kept its double quotes.
  EXPECT_EQ(source_json::string(*tool->state.find("arguments")), "{'command': 'ls'}");
  const JsonArray* output = tool->state.find("output")->as_array();
  ASSERT_NE(output, nullptr);
  // An object as return value is turned into indented JSON text, so the part holds three lines.
  EXPECT_EQ(*(*output)[0].get_string("text"), "{\n  \"out\": \"a\"\n}");
  EXPECT_EQ(m[2].role, "user");
  EXPECT_EQ(m[3].id, "wire-14");
  EXPECT_EQ(m[3].parts[0].kind(), Part::Kind::Reasoning);
  // The total is taken from _usage records, and this session has none.
  EXPECT_EQ(data->stats.total_tokens->text(), "0");
}

TEST_F(KimiTest, RawExportAndChangeSources) {
  fs::path f = folder("g", "r");
  put(f / "metadata.json", R"({"session_id": "r"})");
  put(f / "context.jsonl", "");
  put(f / "wire.jsonl", "");
  auto kimi = Kimi::open();
  auto lookup = kimi->find("r", ignore);
  ASSERT_TRUE(lookup && lookup->session);
  // A copy, because the test later replaces the metadata to reach cases the files alone would not
  // produce.
  Session session = *lookup->session;
  EXPECT_EQ(*kimi->raw_export(session), f / "context.jsonl");
  EXPECT_EQ(kimi->change_sources(session),
            (std::vector<fs::path>{f / "context.jsonl", f / "wire.jsonl"}));

  // The session still records the path of context.jsonl. change_sources drops the deleted file,
  // but raw_export reports it as missing and does not turn to wire.jsonl, unlike read.
  fs::remove(f / "context.jsonl");
  EXPECT_EQ(kimi->change_sources(session), std::vector<fs::path>{f / "wire.jsonl"});
  auto missing = kimi->raw_export(session);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->text(), "raw session file is missing");
  EXPECT_EQ(providers::error::kind(missing.error()), "DiagnosticFileNotFoundError");
  EXPECT_TRUE(kimi->read(session, Lang::en, ignore));  // falls back to wire.jsonl

  // With a null context_file the export chooses wire_file. Null in both gives a different error
  // from a recorded file that has vanished.
  session.metadata = JsonObject{{"context_file", JsonValue()},
                                {"wire_file", JsonValue((f / "wire.jsonl").string())}};
  EXPECT_EQ(*kimi->raw_export(session), f / "wire.jsonl");
  session.metadata = JsonObject{{"context_file", JsonValue()}, {"wire_file", JsonValue()}};
  EXPECT_EQ(kimi->raw_export(session).error()->text(),
            "no raw session file is available for this Kimi session");
  // Now neither transcript is on disk, so read has nothing to fall back to and names wire.jsonl in
  // its error.
  fs::remove(f / "wire.jsonl");
  auto gone = kimi->read(session, Lang::en, ignore);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error()->text(), "wire.jsonl is missing for this Kimi session");
}

// In a fresh process whose libcrypto offers no MD5 (a configuration with
// only the base provider): the sessions are listed without their work folder,
// and that is said once. Ends the process with 0 when so.
[[noreturn]] void list_without_the_digest(const fs::path& root) {
  const fs::path config = root / "openssl.cnf";
  std::ofstream(config) << "openssl_conf = init\n[init]\nproviders = providers\n"
                           "[providers]\nbase = base\n[base]\nactivate = 1\n";
  // Has to be set before libcrypto initialises itself in this process, because the configuration
  // is read once at that point. Activating only the base provider also keeps the default one,
  // which has MD5, from loading.
  setenv("OPENSSL_CONF", config.c_str(), 1);
  std::vector<std::string> warnings;
  const WarningSink sink = [&warnings](Warning warning) -> Status {
    warnings.push_back(output::diagnostics::record_warning(warning, Lang::en));
    return {};
  };
  auto kimi = Kimi::open();
  auto found = kimi->discover(36500, sink);
  auto lookup = kimi->find("s1", sink);
  // Each exit code names a cause: 2 for a failed listing or lookup, 3 for a directory that was
  // matched after all, 4 for a wrong number of warnings.
  if (!found || found->sessions.size() != 2 || !lookup || !lookup->session) std::exit(2);
  for (const Session& session : found->sessions) {
    if (!session.directory.empty()) std::exit(3);
  }
  if (!lookup->session->directory.empty()) std::exit(3);
  // The parent process matches its pattern against stderr, so the collected lines have to be
  // printed there.
  for (const std::string& line : warnings) std::fprintf(stderr, "%s\n", line.c_str());
  // Two warnings are right: one from discover and one from find. kimi.json lists two directories,
  // so a warning per directory would give four.
  std::exit(warnings.size() == 2 ? 0 : 4);
}

// A work folder's key the digest library cannot make (not for want of
// memory) is said, once per listing or lookup; the sessions are still listed.
TEST_F(KimiTest, AKeyTheDigestCannotMakeIsSaid) {
  put(root_ / "kimi.json", R"({"work_dirs": [{"path": "/a"}, {"path": "/b"}]})");
  for (const char* name : {"s1", "s2"}) {
    // Named by the key of "/a".
    fs::path session = folder("0639767f3e9eaad729b54037a7e2abf5", name);
    put(session / "metadata.json", "{}");
    put(session / "wire.jsonl", "");
  }
  // This style starts the test binary anew for the child instead of only forking, which gives the
  // fresh, uninitialised libcrypto that the helper needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(list_without_the_digest(root_), ::testing::ExitedWithCode(0),
              "Failed to match Kimi sessions to their work folders: the cryptographic library "
              "could not compute a digest\n.*Failed to match Kimi sessions");
}

TEST(KimiHelpers, ArgumentsAndToolNames) {
  EXPECT_EQ(normalize_tool_name("StrReplaceFile"), "edit");
  EXPECT_EQ(normalize_tool_name("shell"), "shell");
  EXPECT_TRUE(parse_arguments(JsonValue("{\"a\":1}")).is_object());
  // Text that is not complete JSON comes back unchanged as a string. The wire conversion relies on
  // this to see that more pieces of the arguments are due.
  EXPECT_EQ(*parse_arguments(JsonValue("{\"a\":")).as_string(), "{\"a\":");
  EXPECT_TRUE(parse_arguments(JsonValue(JsonObject{{"a", 1}})).is_object());
  // The well-known MD5 of empty input, which shows that an empty path is hashed and not refused.
  EXPECT_EQ(*work_dir_key(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(content_texts(JsonValue()).size(), 0u);
  // Within an array an object without text adds nothing, while a bare string counts as text.
  EXPECT_EQ(content_texts(JsonValue(JsonArray{JsonObject{{"type", "image"}}, "t"})),
            std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace quarlo::providers::kimi
