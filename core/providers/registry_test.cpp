/*
 * Pins the source table, the lookups by name and URI, the example URIs and the search root listing
 * to literal expectations. The lookup tests need no setup because they depend on the constant
 * table alone. The search root tests depend on environment variables, so they first build a
 * CleanEnvironment and then set the variables they are about. A change to a row, a label or a
 * default path has to be repeated in the expected lists here.
 */
#include "core/providers/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::registry {
namespace {

using quarlo::testing::ScopedEnv;

// Clears every variable that moves a source, and sets HOME.
struct CleanEnvironment {
  explicit CleanEnvironment(std::optional<std::string> home) : home_("HOME", std::move(home)) {}
  ScopedEnv home_;
  // A variable left out of this list would let the settings of the machine running the tests
  // change the expected paths. A provider that starts to read a new one needs an entry here.
  ScopedEnv vars_[11] = {
      {"XDG_DATA_HOME", std::nullopt},
      {"CODEX_HOME", std::nullopt},
      {"CLAUDE_CONFIG_DIR", std::nullopt},
      {"KIMI_SHARE_DIR", std::nullopt},
      {"PI_HOME", std::nullopt},
      {"OPENCODE_DB", std::nullopt},
      {"CHERRY_STUDIO_USER_DATA_DIR", std::nullopt},
      {"DEEPCHAT_USER_DATA_DIR", std::nullopt},
      {"MINIMAX_DATA_DIR", std::nullopt},
      {"MAVIS_DATA_DIR", std::nullopt},
      {"XDG_CACHE_HOME", std::nullopt},
  };
};

TEST(Registrations, TheTenSourcesInOrder) {
  const std::vector<std::vector<std::string_view>> expected = {
      {"opencode", "OpenCode", "opencode", "<session_id>"},
      {"zcode", "ZCode", "zcode", "<session_id>"},
      {"codex", "Codex", "codex", "<session_id>"},
      {"kimi", "Kimi", "kimi", "<session_id>"},
      {"claudecode", "Claude Code", "claude", "<session_id>"},
      {"cursor", "Cursor", "cursor", "<requestid>"},
      {"pi", "Pi", "pi", "<session_id>"},
      {"deepchat", "DeepChat", "deepchat", "<session_id>"},
      {"cherry", "Cherry Studio", "cherry", "topic-<id>"},
      {"minimax", "MiniMax Code", "minimax", "<session_id>"},
  };
  // Stops the test on a size mismatch, before the loop indexes the table by the length of the
  // expected list.
  ASSERT_EQ(kRegistrations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& r = kRegistrations[i];
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<std::string_view>{r.name, r.display_name, r.scheme, r.id_placeholder}),
              expected[i]);
    EXPECT_EQ(r.id_prefixes.size(), r.name == "codex" ? 1u : 0u) << r.name;
    auto provider = r.open();
    ASSERT_TRUE(provider) << r.name;
    // A successful Result could still hold a null pointer, so the pointer is checked separately.
    EXPECT_NE(provider->get(), nullptr);
  }
}

TEST(ForUri, Table) {
  struct Case {
    std::string uri;
    std::string_view name;  // empty: no registration
    // Not compared when `name` is empty.
    std::string id;
  };
  const Case cases[] = {
      {"opencode://ses_1", "opencode", "ses_1"},
      {"zcode://z", "zcode", "z"},
      {"codex://abc", "codex", "abc"},
      {"codex://threads/abc", "codex", "abc"},
      {"codex://threads/threads/abc", "codex", "threads/abc"},  // one prefix only
      {"codex://threadsabc", "codex", "threadsabc"},
      {"codex://threads/", "", ""},
      {"kimi://k", "kimi", "k"},
      {"claude://c", "claudecode", "c"},
      {"claudecode://c", "", ""},
      {"Claude://c", "", ""},
      {"cursor://req", "cursor", "req"},
      {"pi://p", "pi", "p"},
      {"deepchat://d", "deepchat", "d"},
      {"cherry://topic-1", "cherry", "topic-1"},
      {"minimax://m", "minimax", "m"},
      {"codex://abc\n", "codex", "abc"},
      {"codex://abc\n\n", "", ""},
      {"codex://a\nb", "", ""},
      {"codex://\n", "", ""},
      {"codex://abc\r", "codex", "abc\r"},
      {"codex://a://b", "codex", "a://b"},
      {"x://codex://a", "", ""},
      {"codex://", "", ""},
      {"codex:/abc", "", ""},
      {"unknown://abc", "", ""},
      {"://abc", "", ""},
  };
  for (const auto& c : cases) {
    auto hit = for_uri(c.uri);
    if (c.name.empty()) {
      EXPECT_FALSE(hit) << c.uri;
      // A refused URI has no registration or id to look at.
      continue;
    }
    ASSERT_TRUE(hit) << c.uri;
    EXPECT_EQ(hit->first->name, c.name) << c.uri;
    EXPECT_EQ(hit->second, c.id) << c.uri;
    // The id is a slice of the given text.
    EXPECT_GE(hit->second.data(), c.uri.data());
    // Together with the check above, this proves that the id lies within the characters of
    // `c.uri`; a copy would point elsewhere.
    EXPECT_LE(hit->second.data() + hit->second.size(), c.uri.data() + c.uri.size());
  }
}

TEST(ForName, ExactNamesOnly) {
  for (const auto& r : kRegistrations) {
    auto hit = for_name(r.name);
    ASSERT_TRUE(hit);
    // Compares addresses: the lookup must return the table's own row, not an equal copy.
    EXPECT_EQ(*hit, &r);
  }
  // Wrong case, a leading space, a scheme used as a name, and an empty name. The empty one still
  // gives an error, whose text then ends with ": ".
  for (std::string_view name : {"Codex", " codex", "claude", ""}) {
    auto miss = for_name(name);
    ASSERT_FALSE(miss) << name;
    EXPECT_TRUE(miss.error()->text().ends_with(": " + std::string(name)));
    // A plain text error carries no kind.
    EXPECT_FALSE(miss.error()->kind());
  }
}

TEST(UriExamples, ElevenLinesInTableOrder) {
  // Ten sources and one extra line for the Codex prefix, directly after the plain Codex line.
  const std::vector<std::string> expected = {
      "- opencode://<session_id>",      "- zcode://<session_id>",   "- codex://<session_id>",
      "- codex://threads/<session_id>", "- kimi://<session_id>",    "- claude://<session_id>",
      "- cursor://<requestid>",         "- pi://<session_id>",      "- deepchat://<session_id>",
      "- cherry://topic-<id>",          "- minimax://<session_id>",
  };
  EXPECT_EQ(uri_examples(), expected);
}

TEST(SearchRoots, EveryProviderUnderHome) {
  CleanEnvironment env("/h");
  auto lines = search_roots();
  ASSERT_TRUE(lines) << lines.error()->text();
  // Five sources have a development fallback and so give two lines, fifteen in all. The fallbacks
  // stay relative and do not move under HOME. Some entries are two adjacent literals that the
  // compiler joins, so a forgotten comma would silently merge two lines.
  const std::vector<std::string> expected = {
      "OpenCode: XDG/default opencode.db: /h/.local/share/opencode/opencode.db",
      "OpenCode: local development fallback: data/opencode/opencode.db",
      "ZCode: macOS ~/.zcode db.sqlite: /h/.zcode/cli/db/db.sqlite",
      "Codex: CODEX_HOME/sessions: /h/.codex/sessions",
      "Codex: local development fallback: data/codex",
      "Kimi: KIMI_SHARE_DIR/sessions: /h/.kimi/sessions",
      "Kimi: local development fallback: data/kimi",
      "Claude Code: CLAUDE_CONFIG_DIR/projects: /h/.claude/projects",
      "Claude Code: local development fallback: data/claudecode",
      "Cursor: Cursor global state.vscdb: /h/Library/Application "
      "Support/Cursor/User/globalStorage/state.vscdb",
      "Pi: PI_HOME/agent/sessions: /h/.pi/agent/sessions",
      "Pi: local development fallback: data/pi",
      "DeepChat: DeepChat userData/app_db/agent.db: /h/Library/Application "
      "Support/DeepChat/app_db/agent.db",
      "Cherry Studio: Cherry Studio userData: /h/Library/Application "
      "Support/CherryStudio/Data/cherrystudio.sqlite",
      "MiniMax Code: MiniMax Code ~/.minimax/v2/sqlite/runtime-state.sqlite: "
      "/h/.minimax/v2/sqlite/runtime-state.sqlite",
  };
  EXPECT_EQ(*lines, expected);
}

TEST(SearchRoots, VariablesMoveTheSources) {
  // Has to come before the variables below; built after them, it would clear them again.
  CleanEnvironment env("/h");
  ScopedEnv codex("CODEX_HOME", "/c");
  ScopedEnv data("XDG_DATA_HOME", "/data");
  ScopedEnv db("OPENCODE_DB", "/abs/o.db");
  // A relative folder is kept as given and not resolved against HOME.
  ScopedEnv deepchat("DEEPCHAT_USER_DATA_DIR", "rel/dc");
  ScopedEnv cherry("CHERRY_STUDIO_USER_DATA_DIR", "/cs");
  // The spaces are trimmed and "~" becomes HOME, so the folder is /h/mm.
  ScopedEnv minimax("MINIMAX_DATA_DIR", "  ~/mm  ");
  auto lines = search_roots();
  ASSERT_TRUE(lines);
  // Looks for a line anywhere in the list, because its position depends on how many roots the
  // sources before it report.
  auto has = [&](const std::string& line) {
    return std::find(lines->begin(), lines->end(), line) != lines->end();
  };
  // XDG_DATA_HOME is set as well, but the first line comes from OPENCODE_DB, so that variable
  // takes precedence.
  EXPECT_EQ((*lines)[0], "OpenCode: OPENCODE_DB: /abs/o.db");
  EXPECT_TRUE(has("Codex: CODEX_HOME/sessions: /c/sessions"));
  EXPECT_TRUE(has("DeepChat: DeepChat userData/app_db/agent.db: rel/dc/app_db/agent.db"));
  EXPECT_TRUE(has("Cherry Studio: Cherry Studio userData: /cs/Data/cherrystudio.sqlite"));
  EXPECT_TRUE(
      has("MiniMax Code: MINIMAX_DATA_DIR/v2/sqlite/runtime-state.sqlite: "
          "/h/mm/v2/sqlite/runtime-state.sqlite"));
}

TEST(SearchRoots, NoHomeFailsWithoutPartialList) {
  // HOME is unset along with the variables that could replace it, so the default folders cannot be
  // worked out.
  CleanEnvironment env(std::nullopt);
  auto lines = search_roots();
  ASSERT_FALSE(lines);
  // The provider's own error text arrives unchanged, without a source name in front.
  EXPECT_EQ(lines.error()->text(), "Could not determine home directory");
}

}  // namespace
}  // namespace quarlo::providers::registry
