/*
 * Runs damaged, oddly typed and very large Codex rollouts through the two readers: read_rollout,
 * which yields the session entry, and conversion::read_messages, which yields the messages. Each
 * of these tests writes a file into a temporary directory and collects warnings in a
 * RecordingSink, so it can tell input that is reported from input that is quietly tolerated. The
 * final test looks up the provider by URI in the registry.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/providers/codex/conversion.hpp"
#include "core/providers/codex/provider.hpp"
#include "core/providers/codex/rollout.hpp"
#include "core/providers/registry.hpp"
#include "tests/support/codex_tests.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::providers::codex {
namespace {

using testing::RecordingSink;
using testing::TempDir;

// The lambda captures home by value, so the returned roots stay usable after the caller's path is
// gone.
files::SourceRoots roots_at(const std::filesystem::path& home) {
  return files::SourceRoots::make("sessions", "data/codex", "CODEX_HOME/sessions",
                                  [home]() -> Result<std::filesystem::path> { return home; });
}

// A bare session with an id and a path lets the message reader be tested without running
// read_rollout first.
Session listed(const std::filesystem::path& path) {
  Session session;
  session.id = "x";
  session.path = path;
  return session;
}

TEST(CodexBadInput, TruncatedLinesAndTerminalEscapes) {
  TempDir dir;
  const auto path = dir.path() / "rollout-x.jsonl";
  {
    // Binary mode keeps the line ends and escape bytes exactly as written. The enclosing block
    // closes the stream, so everything is on disk before the readers open the file.
    std::ofstream out(path, std::ios::binary);
    out << R"({"timestamp":"2025-05-01T10:00:00Z","type":"session_meta","payload":{"id":"x","cwd":"/w"}})"
           "\n";
    // A title and a message full of terminal escapes are kept as data.
    out << R"({"timestamp":"2025-05-01T10:00:01Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"\u001b[2J\u001b]0;pwned\u0007hi"}]}})"
           "\n";
    // Raw escape bytes outside a string: a malformed line.
    out << "\x1b[31m{\"type\":\"response_item\"}\x1b[0m\n";
    // A line cut in the middle, then an unfinished last line.
    out << R"({"timestamp":"2025-05-01T10:00:02Z","type":"response_item","payload":{"type":"mess)"
           "\n";
    // No line break follows, as when a session is still being written. This fifth line is not
    // counted among the malformed ones below.
    out << R"({"timestamp":"2025-05-01T10:00:03Z","type":"response_item","payload":{"type":"message","role":"assistant","cont)";
  }
  RecordingSink sink;
  auto data = conversion::read_messages(listed(path), Lang::en, sink.sink());
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->messages.size(), 1u);
  // The JSON escapes are decoded to real control bytes and kept. In the expected literal, \x07
  // ends at the "h", which is no hex digit.
  EXPECT_EQ(data->messages[0].parts.at(0).as_text()->text, "\x1b[2J\x1b]0;pwned\x07hi");
  // One warning covers both bad lines, and it numbers them from 1 with the session_meta line
  // included.
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_NE(sink.lines()[0].find("skipped 2 malformed records (lines 3, 4)"), std::string::npos);
  // The warning line itself carries no escape.
  EXPECT_EQ(sink.lines()[0].find('\x1b'), std::string::npos);

  std::optional<TitleIndex> titles;
  auto session = read_rollout(path, roots_at(dir.path()), titles, sink.sink());
  // The result has two layers: the outer one is empty on an error, the inner one when the file
  // yields no session. Both must hold a value before the double dereference.
  ASSERT_TRUE(session.has_value() && session->has_value());
  EXPECT_EQ((*session)->id, "x");
}

TEST(CodexBadInput, PayloadKindsThatAreNotObjects) {
  TempDir dir;
  quarlo::testing::JsonLines lines;
  // Each record in this test is valid JSON with a value of an unexpected kind. A payload that is a
  // string or a list has no fields to read and gives no message.
  lines.add(JsonObject{{"type", "response_item"}, {"payload", "text"}});
  lines.add(JsonObject{{"type", "response_item"}, {"payload", JsonArray{1}}});
  lines.add(JsonObject{
      {"type", "response_item"},
      {"payload",
       JsonObject{{"type", "message"},
                  {"role", JsonArray{"user"}},
                  {"content", JsonArray{JsonObject{{"type", "input_text"}, {"text", "a"}}}}}}});
  // Name and call id are turned into display text in Python's style, so {"n": 1} becomes "{'n':
  // 1}" and the list [1] becomes "[1]".
  lines.add(JsonObject{{"type", "response_item"},
                       {"payload", JsonObject{{"type", "function_call"},
                                              {"name", JsonObject{{"n", 1}}},
                                              {"call_id", JsonArray{1}},
                                              {"arguments", 5}}}});
  // The call id here is the string "[1]", which equals the display text of the list [1] in the
  // call above, so the two pair up.
  lines.add(JsonObject{{"type", "response_item"},
                       {"payload", JsonObject{{"type", "function_call_output"},
                                              {"call_id", "[1]"},
                                              {"output", JsonArray{JsonObject{{"a", nullptr}}}}}}});
  // None of the three summary entries is usable: one has a list as its type, and the others are a
  // number and null. The record leaves no message.
  lines.add(JsonObject{
      {"type", "response_item"},
      {"payload", JsonObject{{"type", "reasoning"},
                             {"summary", JsonArray{JsonObject{{"type", JsonArray{"summary_text"}}},
                                                   7, nullptr}}}}});
  lines.add(JsonObject{{"type", "response_item"},
                       {"payload", JsonObject{{"type", "custom_tool_call"},
                                              {"name", "apply_patch"},
                                              {"input", JsonObject{{"patch", 1}}}}}});
  // A record type that is a list is not taken for the name inside it, so this record is passed
  // over, as is the next one, which has no type.
  lines.add(JsonObject{{"type", JsonArray{"response_item"}},
                       {"payload", JsonObject{{"type", "message"}}}});
  lines.add(JsonObject{{"payload", nullptr}});
  const auto path = lines.write(dir.path() / "r.jsonl");
  RecordingSink sink;
  auto data = conversion::read_messages(listed(path), Lang::en, sink.sink());
  ASSERT_TRUE(data.has_value());
  // Wrong kinds inside well-formed JSON raise no warning, unlike the broken lines in the test
  // above.
  EXPECT_TRUE(sink.warnings.empty());
  // Nine records give three messages: the one with the odd role, the function call and the patch
  // call. The call's output goes into its part, and the other five leave nothing.
  ASSERT_EQ(data->messages.size(), 3u);
  // A role that is a list is shown as its display text and is no known role.
  EXPECT_EQ(data->messages[0].role, "unknown");
  const ToolPart* call = data->messages[1].parts.at(0).as_tool();
  EXPECT_EQ(call->tool, "{'n': 1}");
  EXPECT_EQ(call->call_id, "[1]");
  // The output found its call through the display text of the call id.
  EXPECT_EQ(call->state.find("output")->as_array()->size(), 1u);
  // A patch input that is no text is parsed as its display text; without an
  // assistant message the call gets a message of its own.
  const ToolPart* patch = data->messages[2].parts.at(0).as_tool();
  EXPECT_EQ(*patch->state.find("arguments")->get_string("parse_error"),
            "patch is missing the Begin Patch header");
}

TEST(CodexBadInput, FiftyMegabyteRollout) {
  TempDir dir;
  const auto path = dir.path() / "sessions" / "rollout-2025-05-01T10-00-00-huge.jsonl";
  // An output stream does not create missing directories, so the sessions folder has to exist
  // first.
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    // One line longer than the head window, then many ordinary records.
    out << R"({"timestamp":"2025-05-01T10:00:00Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")"
        << std::string(20 << 20, 'a') << "\"}]}}\n";
    // No call with the id "c" appears in the file, so these are outputs without a call. Each line
    // is a little over 1,000 bytes.
    const std::string line =
        R"({"timestamp":"2025-05-01T10:00:01Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c","output":")" +
        std::string(900, 'b') + "\"}}\n";
    // The count starts at 20 MiB for the long line already written, leaving out the JSON around
    // it. The remaining 30 MiB take roughly 30,000 lines.
    for (std::size_t written = 20 << 20; written < (50u << 20); written += line.size()) out << line;
  }
  std::optional<TitleIndex> titles;
  RecordingSink sink;
  auto session = read_rollout(path, roots_at(dir.path()), titles, sink.sink());
  ASSERT_TRUE(session.has_value() && session->has_value());
  // There is no session_meta record, so the id comes from the file name: what follows the second
  // hyphen, after "rollout-2025-".
  EXPECT_EQ((*session)->id, "05-01T10-00-00-huge");
  // The message count is left unset here, not reported as zero.
  EXPECT_EQ((*session)->message_count, std::nullopt);
  // The time is that of the later records, 10:00:01, and not the 10:00:00 of the long first line.
  EXPECT_EQ((*session)->updated.iso_utc(), "2025-05-01T10:00:01.000000+00:00");

  auto data = conversion::read_messages(**session, Lang::en, sink.sink());
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(sink.warnings.empty());
  ASSERT_GE(data->messages.size(), 2u);
  // The 20 MiB text comes back whole: a line longer than the head window is not cut when messages
  // are read.
  EXPECT_EQ(data->messages[0].parts.at(0).as_text()->text.size(), std::size_t{20} << 20);
}

TEST(CodexBadInput, RegistryBuildsTheCodexProvider) {
  // The lookup gives a pair: the registry entry and the part of the URI after "threads/", which is
  // the session id.
  const auto hit = registry::for_uri("codex://threads/0195b3c2-7a10-7f21-9c3e-4d5a6b7c8d91");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first->name, "codex");
  EXPECT_EQ(hit->second, "0195b3c2-7a10-7f21-9c3e-4d5a6b7c8d91");
  auto provider = hit->first->open();
  ASSERT_TRUE(provider.has_value());
  // The pointer form of dynamic_cast gives null for another type, so this checks the concrete
  // class behind the provider interface.
  EXPECT_NE(dynamic_cast<const Codex*>(provider->get()), nullptr);
}

}  // namespace
}  // namespace quarlo::providers::codex
