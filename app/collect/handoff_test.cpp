/*
 * Checks the handoff prompt as a finished text, and the shell quoting used in its commands. The
 * prompt test builds a scan of two agents, passes picks with a fixed clock, working directory and
 * program path, then splits the result: the opening instructions are compared literally, and the
 * data after them is parsed line by line into objects. Clock and time zone are pinned so that
 * timestamps can be compared as exact text.
 */
#include "app/collect/handoff.hpp"

#include <gtest/gtest.h>

#include "app/collect/prompts.hpp"
#include "app/collect/templates.hpp"
#include "core/providers/registry.hpp"
#include "core/query/session_text.hpp"
#include "core/source_json/reader.hpp"
#include "tests/support/fake_provider.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::collect::handoff {
namespace {

using quarlo::testing::at;
using quarlo::testing::listed;

TEST(CollectHandoff, ShellQuoting) {
  // Plain path and option characters stay bare, while a space, a non-ASCII letter or shell syntax
  // brings single quotes. An empty argument becomes '' because it would otherwise vanish from the
  // command. A single quote cannot be escaped inside single quotes, so the quoting is closed, the
  // quote is put in double quotes, and the quoting is opened again.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/local/bin/quarlo", "/usr/local/bin/quarlo"},
      {"claude://0a1b-2c", "claude://0a1b-2c"},
      {"--format", "--format"},
      {"/Users/me/My Tools/quarlo", "'/Users/me/My Tools/quarlo'"},
      {"", "''"},
      {"café", "'café'"},
      {"it's", R"('it'"'"'s')"},
      {"a$(rm -rf x)`b`", "'a$(rm -rf x)`b`'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted) << text;
}

ScannedAgent agent(std::string_view name, std::vector<Session> sessions) {
  ScannedAgent a;
  // The lookup is dereferenced unchecked, so `name` must be one the registry knows.
  a.registration = *providers::registry::for_name(name);
  a.sessions = std::move(sessions);
  return a;
}

// The lines of the prompt after the untrusted-input line, parsed: each
// envelope's content as an object.
std::vector<JsonObject> data_lines(const std::string& prompt) {
  const std::string intro(prompts::UNTRUSTED_INPUT_INTRO);
  std::vector<JsonObject> out;
  std::size_t start = prompt.find(intro) + intro.size();
  for (std::size_t end; (end = prompt.find('\n', start)) != std::string::npos; start = end + 1) {
    // JSON within JSON: the envelope is an object whose `content` is a string that holds another
    // document, hence the two parses.
    auto envelope = source_json::from_slice(prompt.substr(start, end - start));
    EXPECT_TRUE(envelope);
    auto content = source_json::from_slice(*envelope->as_object()->find("content")->as_string());
    EXPECT_TRUE(content);
    out.push_back(*content->as_object());
  }
  // The loop consumes text up to the last line feed, so the remainder must be exactly the end
  // marker.
  EXPECT_EQ(prompt.substr(start), kEndMarker);
  return out;
}

// Strings come back unquoted and other values as JSON text. A missing key yields a marker, so the
// comparison fails with a readable message instead of a null dereference.
std::string text_of(const JsonObject& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) return "(missing)";
  if (const std::string* s = value->as_string()) return *s;
  return query::session_text::search_value(*value);
}

TEST(CollectHandoff, PromptListsTheTaskAndEverySessionInOrder) {
  quarlo::testing::ScopedEnv tz("TZ", "UTC");
  quarlo::testing::TempDir tmp;
  AgentScan scan;
  scan.agents.push_back(agent("codex", {listed("z-late", "Later", "2026-01-05T12:00:00Z"),
                                        listed("b", "Tied", "2026-01-05T10:00:00Z", "/w/app/")}));
  scan.agents.push_back(agent("cursor", {listed("a", "It's \"odd\"\x1b[2J", "2026-01-05T10:00:00Z"),
                                         listed("old", "Old", "0940-03-04T10:00:00Z")}));
  scan.incomplete = {"kimi"};
  // The picks cover all four sessions but not in time order, so the order checked below has to
  // come from build_prompt.
  const std::vector<Pick> picks = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const Platform platform{at("2026-01-06T08:00:00.5Z"), "/home/me/work", "/opt/My Tools/quarlo"};
  auto prompt = build_prompt(cli::CollectMode::insight, scan, picks, {2026, 1, 5}, {2026, 1, 6},
                             tmp / "sub/../r.md", 2, platform);
  ASSERT_TRUE(prompt) << prompt.error()->text();
  const std::string handoff = prompts::fill(
      prompts::fill(
          prompts::template_text(cli::CollectMode::insight, prompts::TemplateName::handoff),
          "{since}", "2026-01-05"),
      "{until}", "2026-01-06");
  ASSERT_TRUE(
      prompt->starts_with(handoff + std::string(prompts::UNTRUSTED_INPUT_INTRO) +
                          R"({"untrusted_data": "collect_task", "source": "collect://task", )"));
  EXPECT_NE(prompt->find("# 作者洞察（2026-01-05 ~ 2026-01-06）"), std::string::npos);

  std::vector<JsonObject> lines = data_lines(*prompt);
  // One task object, then one object for each of the four picks.
  ASSERT_EQ(lines.size(), 5u);
  // Comparing the whole text also pins the key order. The half second is written with six digits,
  // and `sub/../r.md` has become `r.md`.
  EXPECT_EQ(query::session_text::search_value(JsonValue(lines[0])),
            R"({"generated_at": "2026-01-06T08:00:00.500000+00:00", "timezone": "UTC", )"
            R"("since": "2026-01-05", "until": "2026-01-06", "mode": "insight", )"
            R"("working_directory": "/home/me/work", "report_path": ")" +
                (tmp / "r.md").string() +
                R"(", "shell": "POSIX", "session_count": 4, "discovery_failed_count": 1, )"
                R"("query_read_failed_count": 2})");
  // Oldest first; at equal times codex before cursor.
  EXPECT_EQ(text_of(lines[1], "uri"), "cursor://old");
  // The year keeps its leading zero, so the date stays four digits wide.
  EXPECT_EQ(text_of(lines[1], "date"), "0940-03-04");
  EXPECT_EQ(text_of(lines[2], "uri"), "codex://b");
  EXPECT_EQ(text_of(lines[2], "project_directory"), "/w/app");
  EXPECT_EQ(text_of(lines[3], "uri"), "cursor://a");
  // Quotes and the escape character must survive both JSON layers unchanged.
  EXPECT_EQ(text_of(lines[3], "title"), "It's \"odd\"\x1b[2J");
  EXPECT_EQ(text_of(lines[4], "uri"), "codex://z-late");
  // `read_argv` carries the program path raw, one argument per element, while `read_command` needs
  // it quoted because of the space.
  EXPECT_EQ(
      query::session_text::search_value(JsonValue(lines[4])),
      R"({"uri": "codex://z-late", "date": "2026-01-05", )"
      R"("created_at": "2026-01-05T12:00:00+00:00", "updated_at": "2026-01-05T12:00:00+00:00", )"
      R"("title": "Later", "project_directory": "", )"
      R"("read_argv": ["/opt/My Tools/quarlo", "codex://z-late", "--format", "print"], )"
      R"("read_command": "'/opt/My Tools/quarlo' codex://z-late --format print"})");
  EXPECT_FALSE(prompt->ends_with("\n"));
}

}  // namespace
}  // namespace quarlo::collect::handoff
