/*
 * Runs the configuration loader, its typed views and its writer against a real file in a temporary
 * folder, then checks the AI settings validation as plain functions. The file-based tests mostly
 * put TOML text at one path, load it through Config::at, and compare either the views or the exact
 * bytes left after a write. Spacing, comments, key order and the removal of emptied tables are
 * therefore part of what is pinned. A write is judged against what was loaded, so the order of
 * load, outside change and write matters in the clash tests.
 */
#include "core/config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/source_json/reader.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo {
namespace {

// GoogleTest builds a new fixture for each test, so no test sees a file that another one put at
// path_.
class ConfigTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next load. Opening truncates, so one test can call this repeatedly.
  void put(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }
  // A missing file gives an empty string rather than a failure, so tests that care about existence
  // must check it separately.
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // ASSERT macros need a void function, so a failed load is recorded with EXPECT and an empty
  // Config is returned to let the test go on.
  Config load(std::string_view text) {
    put(text);
    auto config = Config::at(path_);
    EXPECT_TRUE(config.has_value());
    return config ? *config : Config{};
  }

  // Members are initialised in declaration order: dir_ is built from tmp_ and path_ from dir_, so
  // tmp_ must stay first.
  const quarlo::testing::TempDir tmp_;
  const std::filesystem::path dir_ = tmp_.path();
  const std::filesystem::path path_ = dir_ / "config.toml";
};

// A missing file counts as valid and empty. Only the existed flag tells it apart from an empty
// file that is really there.
TEST_F(ConfigTest, MissingFileReadsAsDefaults) {
  auto config = Config::at(path_);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->existed);
  EXPECT_EQ(config->state, ConfigState::Valid);
  EXPECT_FALSE(config->ai());
  EXPECT_EQ(config->output(), "");
  EXPECT_EQ(config->collect().summary_concurrency, 4u);
  EXPECT_EQ(config->collect().summary_timeout_seconds, 90u);
  EXPECT_TRUE(config->collect().deny.empty());
  auto logging = config->logging();
  ASSERT_TRUE(logging);
  EXPECT_TRUE(logging->enabled);
  // The default log path is resolved beside the configuration file, not against the working
  // directory.
  EXPECT_EQ(logging->path, dir_ / "logs/collect.log");
  EXPECT_TRUE(config->shortcuts().empty());
}

// Only a missing file may fall back to defaults. Something unreadable at the path has to fail, or
// the user's settings would seem to vanish.
TEST_F(ConfigTest, FolderInPlaceOfFileIsAReadError) {
  std::filesystem::create_directory(path_);
  auto config = Config::at(path_);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error()->kind(), "IsADirectoryError");
}

// The byte FF can't occur in UTF-8. Bad encoding makes at() itself fail, whereas bad TOML still
// gives a Config, with its state set to Invalid.
TEST_F(ConfigTest, InvalidUtf8IsAUnicodeDecodeError) {
  put("[ai]\nmodel = \"\xFF\"\n");
  auto config = Config::at(path_);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error()->kind(), "UnicodeDecodeError");
}

TEST_F(ConfigTest, CountRule) {
  struct Case {
    std::string literal;
    std::uint64_t concurrency, timeout;
  } cases[] = {
      {"8", 8, 8},
      {"\"12\"", 12, 12},
      {"\" 12 \"", 12, 12},
      {"\"1_0\"", 10, 10},
      {"0", 4, 90},
      {"-5", 4, 90},
      {"\"0\"", 4, 90},
      {"\"-5\"", 4, 90},
      {"33", 4, 33},
      {"32", 32, 32},
      {"600", 4, 600},
      {"8.0", 4, 90},
      {"1e2", 4, 90},
      {"\"8.0\"", 4, 90},
      {"\"1e2\"", 4, 90},
      {"true", 4, 90},
      {"[1]", 4, 90},
      {"\"eight\"", 4, 90},
      {"\"\xD9\xA3\"", 3, 3},
      {"\"99999999999999999999\"", 4, 90},
  };
  for (const auto& c : cases) {
    // The literal goes in as it stands, so a row with its own quotes tests a TOML string and a row
    // without them tests a number, boolean or array.
    Config config = load("[collect]\nsummary_concurrency = " + c.literal +
                         "\nsummary_timeout_seconds = " + c.literal + "\n");
    EXPECT_EQ(config.collect().summary_concurrency, c.concurrency) << c.literal;
    EXPECT_EQ(config.collect().summary_timeout_seconds, c.timeout) << c.literal;
  }
}

// Text is trimmed and compared without regard to case, and an unlisted word such as "disabled"
// leaves logging on. The type matters too: the text "0" turns it off, the integer 0 does not.
TEST_F(ConfigTest, LoggingEnabledTexts) {
  struct Case {
    std::string literal;
    bool enabled;
  } cases[] = {{"\"No \"", false},     {"\"OFF\"", false}, {"\"0\"", false}, {"\"false\"", false},
               {"\"disabled\"", true}, {"0", true},        {"false", false}, {"true", true}};
  for (const auto& c : cases) {
    Config config = load("[logging]\nenabled = " + c.literal + "\n");
    auto logging = config.logging();
    ASSERT_TRUE(logging);
    EXPECT_EQ(logging->enabled, c.enabled) << c.literal;
  }
}

TEST_F(ConfigTest, LoggingPathIsHomeExpanded) {
  // HOME points into the temporary folder so that the expanded path can be predicted whatever
  // account runs the test.
  setenv("HOME", dir_.c_str(), 1);
  // The spaces must be trimmed before expansion, because expand_home only acts on a tilde in first
  // position.
  Config config = load("[logging]\npath = \" ~/logs/run.log \"\n");
  auto logging = config.logging();
  ASSERT_TRUE(logging);
  EXPECT_EQ(logging->path, dir_ / "logs/run.log");
  // An unknown user does not spoil the load. The error appears only when logging() is asked for
  // the path.
  config = load("[logging]\npath = \"~no-such-user-quarlo/x\"\n");
  logging = config.logging();
  ASSERT_FALSE(logging);
  EXPECT_EQ(logging.error()->text(), "Could not determine home directory.");
}

// Blank deny entries are dropped and the number 7 becomes the text "7". An agent whose deny is no
// list, or has nothing left after that, gets no entry at all. A shortcut needs both a params key
// and at least one argument that isn't blank, so only "week" survives.
TEST_F(ConfigTest, DenyListsAndShortcuts) {
  Config config = load(R"([agent.codex]
deny = ["/tmp/secret", "   ", 7]
[agent.claude]
deny = "not a list"
[agent.empty]
deny = [" "]
[shortcut.noparams]
args = ["--list"]
[shortcut.week]
params = []
args = ["--days=7", "  "]
[shortcut.bad]
params = []
args = [" "]
)");
  auto deny = config.collect().deny;
  ASSERT_EQ(deny.size(), 1u);
  EXPECT_EQ(deny["codex"], (std::vector<std::string>{"/tmp/secret", "7"}));
  auto shortcuts = config.shortcuts();
  ASSERT_EQ(shortcuts.size(), 1u);
  EXPECT_EQ(shortcuts[0].name, "week");
  EXPECT_EQ(shortcuts[0].args, std::vector<std::string>{"--days=7"});
}

// A provider that is not text reads as empty, unlike a number in a deny list, which is turned into
// text. An inline table counts as a table; a plain string does not.
TEST_F(ConfigTest, AiViewReadsTablesOnly) {
  Config config = load("[ai]\nprovider = 3\nmodel = \" m \"\n");
  ASSERT_TRUE(config.ai());
  EXPECT_EQ(config.ai()->provider, "");
  EXPECT_EQ(config.ai()->model, "m");
  EXPECT_FALSE(load("ai = \"text\"\n").ai());
  EXPECT_EQ(load("ai = { model = \"x\" }\n").ai()->model, "x");
}

TEST_F(ConfigTest, WindowsPathRepair) {
  // The file holds single backslashes. In TOML \U starts an escape of eight hex digits, which
  // "sers" can't supply, so the text only parses once the backslashes are doubled. The value then
  // reads as the path that was typed.
  Config repaired = load("[export]\noutput = \"C:\\Users\\me\\out\"\n");
  EXPECT_EQ(repaired.state, ConfigState::Repaired);
  EXPECT_EQ(repaired.output(), "C:\\Users\\me\\out");

  // Text that already parses is left alone, so doubled backslashes are not doubled again.
  Config doubled = load("[export]\noutput = \"C:\\\\Users\\\\me\\\\out\"\n");
  EXPECT_EQ(doubled.state, ConfigState::Valid);
  EXPECT_EQ(doubled.output(), "C:\\Users\\me\\out");

  Config three = load("[export]\noutput = \"D:\\\\\\x\"\n");  // three backslashes become four
  EXPECT_EQ(three.state, ConfigState::Repaired);
  // The four backslashes in the repaired text decode to two in the value.
  EXPECT_EQ(three.output(), "D:\\\\x");

  // Nothing fails to parse here, so no repair happens and the value really holds a tab and a
  // newline.
  Config escapes = load("[export]\noutput = \"C:\\temp\\new\"\n");  // \t and \n are escapes
  EXPECT_EQ(escapes.state, ConfigState::Valid);
  EXPECT_EQ(escapes.output(), "C:\temp\new");

  // The header lacks its closing bracket, which doubling backslashes can't mend. The views then
  // read as if nothing were set.
  Config broken = load("[export\noutput = \"C:\\Users\"\n");
  EXPECT_EQ(broken.state, ConfigState::Invalid);
  EXPECT_EQ(broken.output(), "");
  EXPECT_FALSE(broken.require_valid(Lang::en));
  // A repaired file is good enough for require_valid, but validate_collect is stricter and reports
  // it under the field name "TOML".
  EXPECT_TRUE(repaired.require_valid(Lang::en));
  EXPECT_EQ(repaired.validate_collect().error()->text(), "TOML");
}

// Each key segment nests a table; a key of thousands of segments would
// overflow the stack, so it makes the file invalid. Strings and comments
// full of dots, and keys of a few hundred segments, are read as usual.
TEST_F(ConfigTest, OverlongDottedKeysAreInvalid) {
  // Counting starts at 1 because the first segment is already in the string: dotted(3) gives
  // "a.a.a".
  auto dotted = [](std::size_t segments) {
    std::string key = "a";
    for (std::size_t i = 1; i < segments; ++i) key += ".a";
    return key;
  };
  EXPECT_EQ(load("[" + dotted(100000) + "]\nx = 1\n").state, ConfigState::Invalid);
  EXPECT_EQ(load(dotted(100000) + " = 1\n").state, ConfigState::Invalid);
  // A quoted segment counts like a bare one. This header has 301 segments and is refused, while
  // the 257 below are accepted, so the limit lies between the two.
  EXPECT_EQ(load("[\"a\"." + dotted(300) + "]\n").state, ConfigState::Invalid);

  Config deep = load("[" + dotted(257) + "]\nx = 1\n");
  EXPECT_EQ(deep.state, ConfigState::Valid);
  // Far more dots than a key may have, placed in a comment and in basic, literal and multi-line
  // strings. Counting them as key separators would make this file invalid.
  const std::string dots(5000, '.');
  Config quoted = load("# " + dots + "\n[export]\noutput = \"" + dots + "\"\nnote = \'" + dots +
                       "\'\nmore = \"\"\"\n" + dots + "\n\"\"\"\n");
  EXPECT_EQ(quoted.state, ConfigState::Valid);
  EXPECT_EQ(quoted.output(), dots);
}

// CRLF and a lone CR both become LF on loading, and a write saves the whole text that way,
// including lines it did not edit.
TEST_F(ConfigTest, LineEndsAreNormalised) {
  Config crlf = load("[export]\r\noutput = \"a\"\r\n# note\r\n");
  Config cr = load("[export]\routput = \"a\"\r# note\r");
  EXPECT_EQ(crlf.output(), "a");
  EXPECT_EQ(cr.output(), "a");
  // By now the file holds the lone-CR text from the second load. It normalises to the same content
  // as the first, so the write finds no clash.
  ASSERT_TRUE(crlf.write(std::nullopt, "b"));
  EXPECT_EQ(contents(), "[export]\noutput = \"b\"\n# note\n");
}

TEST_F(ConfigTest, WriteKeepsEverythingElseByteForByte) {
  const std::string before = R"(# my settings
[ai]   # the service
provider   =   "openai"    # style
base_url = 'http://x'
api_key = "old"

[other]
keep = [ 1,2 ,3 ]   # odd spacing

[export]
output = "out"
)";
  Config config = load(before);
  // Only values are swapped, so spacing and trailing comments stay. The single-quoted base_url
  // comes back in double quotes, the quote inside the key is escaped, and the missing model goes
  // after the table's last key, before the blank line.
  ASSERT_TRUE(config.write(AiSettings{"anthropic", "https://api", "m1", "k\"1"}, "sessions"));
  EXPECT_EQ(contents(), R"(# my settings
[ai]   # the service
provider   =   "anthropic"    # style
base_url = "https://api"
api_key = "k\"1"
model = "m1"

[other]
keep = [ 1,2 ,3 ]   # odd spacing

[export]
output = "sessions"
)");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The file holds api_key, so after a write only its owner may read or change it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigTest, WriteNewFileAndMissingTables) {
  Config config = *Config::at(path_);
  // Both tables are created, with a blank line between them. An empty output is still written as a
  // key rather than left out.
  ASSERT_TRUE(config.write(AiSettings{"openai", "https://h", "m", "k"}, ""));
  EXPECT_EQ(contents(),
            "[ai]\nprovider = \"openai\"\nbase_url = \"https://h\"\nmodel = \"m\"\napi_key = "
            "\"k\"\n\n[export]\noutput = \"\"\n");
  auto reread = Config::at(path_);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->ai()->api_key, "k");
}

TEST_F(ConfigTest, WriteInlineTableInPlace) {
  Config config =
      load("ai = { provider = \"openai\", model = \"m\" }  # inline\n[export]\noutput = \"o\"\n");
  // Keys already in the inline table keep their order and take new values, and the missing ones go
  // in before the closing brace. The comment after it stays.
  ASSERT_TRUE(config.write(AiSettings{"anthropic", "https://h", "m2", "k"}, "o"));
  EXPECT_EQ(contents(),
            "ai = { provider = \"anthropic\", model = \"m2\", base_url = \"https://h\", api_key = "
            "\"k\" }  # inline\n[export]\noutput = \"o\"\n");
}

TEST_F(ConfigTest, WriteReplacesAiThatIsNoTable) {
  Config config = load("ai = \"text\"\ntop = 1\n");
  // A string can't hold keys, so its line goes and a table is added at the end. The new header has
  // to come after "top = 1", which would otherwise become a key of ai.
  ASSERT_TRUE(config.write(AiSettings{"openai", "https://h", "m", "k"}, "x"));
  EXPECT_EQ(contents(),
            "top = 1\n\n[ai]\nprovider = \"openai\"\nbase_url = \"https://h\"\nmodel = \"m\"\n"
            "api_key = \"k\"\n\n[export]\noutput = \"x\"\n");
  // With no AI settings to store there are no AI keys to remove, so the odd value is left as it
  // is.
  Config untouched = load("ai = \"text\"\n");
  ASSERT_TRUE(untouched.write(std::nullopt, "x"));
  EXPECT_EQ(contents(), "ai = \"text\"\n\n[export]\noutput = \"x\"\n");
}

TEST_F(ConfigTest, WriteWithoutAiRemovesTheAiKeys) {
  // Only the four known keys are removed. The unknown key "extra" keeps its table alive; in the
  // second file nothing is left under [ai], so the header goes too.
  Config config = load("[ai]\nprovider = \"openai\"\nextra = 1\n[export]\noutput = \"o\"\n");
  ASSERT_TRUE(config.write(std::nullopt, "o"));
  EXPECT_EQ(contents(), "[ai]\nextra = 1\n[export]\noutput = \"o\"\n");
  Config only = load("[ai]\nprovider = \"openai\"\n[export]\noutput = \"o\"\n");
  ASSERT_TRUE(only.write(std::nullopt, "o"));
  EXPECT_EQ(contents(), "[export]\noutput = \"o\"\n");
}

// An ai table written through dotted keys, known only through a sub-table's
// header, or holding a known key as a sub-table: the keys written must land in
// that table, and removing them must neither crash nor move or drop other keys.
TEST_F(ConfigTest, WriteKeepsKeysInTheirTable) {
  // In the first row ai.model keeps its line and the three missing keys follow as dotted lines
  // before [other]; after that header they would belong to other. In the second row a new [ai]
  // header goes in front of [ai.sub] for the same reason. In the third, the [ai.model] table gives
  // way entirely, since model must be text.
  struct Case {
    std::string before, with_ai, without_ai;
  } cases[] = {
      {"ai.model = \"x\"\n[other]\nv = 1\n",
       "ai.model = \"m\"\nai.provider = \"openai\"\nai.base_url = \"https://h\"\nai.api_key = "
       "\"k\"\n[other]\nv = 1\n\n[export]\noutput = \"o\"\n",
       "[other]\nv = 1\n\n[export]\noutput = \"o\"\n"},
      {"[ai.sub]\nv = 1\n",
       "[ai]\nprovider = \"openai\"\nbase_url = \"https://h\"\nmodel = \"m\"\napi_key = "
       "\"k\"\n[ai.sub]\nv = 1\n\n[export]\noutput = \"o\"\n",
       "[ai.sub]\nv = 1\n\n[export]\noutput = \"o\"\n"},
      {"[ai]\nprovider = \"p\"\n[ai.model]\nv = 1\n",
       "[ai]\nprovider = \"openai\"\nbase_url = \"https://h\"\nmodel = \"m\"\napi_key = "
       "\"k\"\n\n[export]\noutput = \"o\"\n",
       "[export]\noutput = \"o\"\n"},
      // A byte order mark stays first, before the header put in for the keys.
      {"\xEF\xBB\xBF[ai.extra]\nv = 1\n",
       "\xEF\xBB\xBF[ai]\nprovider = \"openai\"\nbase_url = \"https://h\"\nmodel = \"m\"\napi_key "
       "= "
       "\"k\"\n[ai.extra]\nv = 1\n\n[export]\noutput = \"o\"\n",
       "\xEF\xBB\xBF[ai.extra]\nv = 1\n\n[export]\noutput = \"o\"\n"},
      // Dotted keys inside an inline table, one of them a known key.
      {"ai = { a.b = \"x\" }\n",
       "ai = { a.b = \"x\", provider = \"openai\", base_url = \"https://h\", model = \"m\", "
       "api_key = \"k\" }\n\n[export]\noutput = \"o\"\n",
       "ai = { a.b = \"x\" }\n\n[export]\noutput = \"o\"\n"},
      // A known key written as a dotted table takes the value where it began.
      {"ai = { model.x = 1, v = \"a,}\", \"model\".y = [1, { z = 2 }] }  # c\n",
       "ai = { model = \"m\", v = \"a,}\", provider = \"openai\", base_url = \"https://h\", "
       "api_key = \"k\" }  # c\n\n[export]\noutput = \"o\"\n",
       "ai = { v = \"a,}\" }  # c\n\n[export]\noutput = \"o\"\n"},
      // Only a key's own lines go: dotted lines of a replaced key around
      // other keys, and an array of tables in the ai table's place. Keys are
      // found by what they spell: escaped, quoted and spaced spellings.
      {"[export]\noutput.a = 1\nother = 2\noutput.b = 3\n",
       "[export]\noutput = \"o\"\nother = 2\n\n[ai]\nprovider = \"openai\"\nbase_url = "
       "\"https://h\"\nmodel = \"m\"\napi_key = \"k\"\n",
       "[export]\noutput = \"o\"\nother = 2\n"},
      {"[ai]\nprovider.x = 1\ntemperature = 0.2\nprovider.y = 2\n",
       "[ai]\nprovider = \"openai\"\ntemperature = 0.2\nbase_url = \"https://h\"\nmodel = "
       "\"m\"\napi_key = \"k\"\n\n[export]\noutput = \"o\"\n",
       "[ai]\ntemperature = 0.2\n\n[export]\noutput = \"o\"\n"},
      {"[ai]\nmodel.a = 1\nkeep = 2\nmodel.b = 3\n",
       "[ai]\nmodel = \"m\"\nkeep = 2\nprovider = \"openai\"\nbase_url = \"https://h\"\napi_key = "
       "\"k\"\n\n[export]\noutput = \"o\"\n",
       "[ai]\nkeep = 2\n\n[export]\noutput = \"o\"\n"},
      {"[[ai]]\nx = 1\ni.elprovi = \"\"\n[[ai]]\ny = 2\n",
       "[ai]\nprovider = \"openai\"\nbase_url = \"https://h\"\nmodel = \"m\"\napi_key = "
       "\"k\"\n\n[export]\noutput = \"o\"\n",
       "[[ai]]\nx = 1\ni.elprovi = \"\"\n[[ai]]\ny = 2\n\n[export]\noutput = \"o\"\n"},
      {"[\"\\u0061i\"]\n\"mod\\u0065l\" = \"x\"  # c\nkeep = 1\n",
       "[\"\\u0061i\"]\n\"mod\\u0065l\" = \"m\"  # c\nkeep = 1\nprovider = \"openai\"\nbase_url = "
       "\"https://h\"\napi_key = \"k\"\n\n[export]\noutput = \"o\"\n",
       "[\"\\u0061i\"]\nkeep = 1\n\n[export]\noutput = \"o\"\n"},
      {"ai = { \"mod\\u0065l\".x = 1, keep = 2 }\n",
       "ai = { \"mod\\u0065l\" = \"m\", keep = 2, provider = \"openai\", base_url = \"https://h\", "
       "api_key = \"k\" }\n\n[export]\noutput = \"o\"\n",
       "ai = { keep = 2 }\n\n[export]\noutput = \"o\"\n"},
      {"ai = { \"api\\u005fkey\" = \"secret\", provider = \"p\", base_url = \"b\", model = \"m\" "
       "}\n",
       "ai = { \"api\\u005fkey\" = \"k\", provider = \"openai\", base_url = \"https://h\", model = "
       "\"m\" }\n\n[export]\noutput = \"o\"\n",
       "[export]\noutput = \"o\"\n"},
      {"'ai' . model = 1  # c\nai . 'provider' = 2\ntop = 3\n[\"export\"]\n'output' = 'x'\n",
       "'ai' . model = \"m\"  # c\nai . 'provider' = \"openai\"\nai.base_url = \"https://h\"\n"
       "ai.api_key = \"k\"\ntop = 3\n[\"export\"]\n'output' = \"o\"\n",
       "top = 3\n[\"export\"]\n'output' = \"o\"\n"},
  };
  const AiSettings ai{"openai", "https://h", "m", "k"};
  for (const auto& c : cases) {
    Config config = load(c.before);
    ASSERT_TRUE(config.write(ai, "o")) << c.before;
    EXPECT_EQ(contents(), c.with_ai) << c.before;
    // Reading the file back proves that the text is still valid TOML and that the keys landed in
    // the ai table, whatever the expected string says.
    auto reread = Config::at(path_);
    ASSERT_TRUE(reread && reread->ai()) << c.before;
    EXPECT_EQ(reread->ai()->provider, "openai") << c.before;
    EXPECT_EQ(reread->ai()->api_key, "k") << c.before;

    // The first write changed the file, so the starting text is put back and loaded afresh before
    // the write without AI settings.
    Config without = load(c.before);
    ASSERT_TRUE(without.write(std::nullopt, "o")) << c.before;
    EXPECT_EQ(contents(), c.without_ai) << c.before;
  }
}

// The repair exists only in memory, and the text on disk is still not TOML. The write must refuse
// and leave every byte as it was.
TEST_F(ConfigTest, WriteRefusesAConfigurationThatIsNotValid) {
  const std::string text = "[export]\noutput = \"C:\\Users\"\n";
  Config config = load(text);
  ASSERT_EQ(config.state, ConfigState::Repaired);
  auto written = config.write(std::nullopt, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error()->text(), "cannot safely update a configuration that is not valid TOML");
  EXPECT_EQ(contents(), text);
}

// What another writer saved between the load and the write is kept: this
// edit (the values that differ from the loaded ones) is made on the new text,
// and a clash leaves the other writer's file as it is.
TEST_F(ConfigTest, WriteKeepsAChangeMadeSinceTheLoad) {
  const std::string ai_only =
      "[ai]\nprovider = \"openai\"\nbase_url = \"https://a\"\nmodel = \"m1\"\napi_key = \"k1\"\n";
  const std::string base = ai_only + "\n[export]\noutput = \"o1\"\n";
  // Replaces the first match only and takes its text by value, so calls can be nested. The
  // searched text must be present: find would otherwise return npos and replace would throw.
  auto with = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Holds the same values as base, so a write with these settings and a new output is an edit of
  // the output alone.
  const AiSettings loaded{"openai", "https://a", "m1", "k1"};
  const AiSettings model_m2{"openai", "https://a", "m2", "k1"};
  const auto clash = config::ChangedMeanwhile::Why::Clash;
  // A passed value counts as an edit only if it differs from the loaded one. In "other keys
  // changed" the other writer sets m9 and o9 while m1 and o1 are passed unchanged, so theirs stay
  // and only base_url is replaced. In "the same key" the model went from m1 to m9 on disk and to
  // m2 here, which is a clash; had both chosen m2, there would be none.
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file at the load
    std::optional<std::string> theirs;  // none: the other writer removed it
    // None is no edit when nothing was loaded: in "created meanwhile" the other writer's ai table
    // stays and only the output is added.
    std::optional<AiSettings> ai;
    std::string output;
    std::string expected;  // the file afterwards
    std::optional<config::ChangedMeanwhile::Why> refused;
    // Mostly the keys changed on both sides. It can also be a validation issue: a new key here and
    // a plain http address there touch different keys, but together they would send the key in
    // cleartext.
    std::string clash;  // the values named, joined by ","
  } cases[] = {
      {"a table appended", base, base + "\n[logging]\nenabled = false\n# theirs\n", model_m2, "o1",
       with(base, "m1", "m2") + "\n[logging]\nenabled = false\n# theirs\n"},
      {"other keys changed", base, with(with(base, "m1", "m9"), "o1", "o9"),
       AiSettings{"openai", "https://b", "m1", "k1"}, "o1",
       with(with(with(base, "m1", "m9"), "o1", "o9"), "https://a", "https://b")},
      {"CRLF and a comment", base, "# theirs\r\n" + with(base, "\n[export]", "\r\n[export]"),
       model_m2, "o2", "# theirs\n" + with(with(base, "m1", "m2"), "o1", "o2")},
      {"the same change", base, with(base, "m1", "m2"), model_m2, "o1", with(base, "m1", "m2")},
      {"created meanwhile", std::nullopt, ai_only, std::nullopt, "o2", with(base, "o1", "o2")},
      {"the same key", base, with(base, "m1", "m9"), model_m2, "o1", with(base, "m1", "m9"), clash,
       "ai.model"},
      {"the same output", base, with(base, "o1", "o9"), loaded, "o2", with(base, "o1", "o9"), clash,
       "export.output"},
      {"created with the output", std::nullopt, base, std::nullopt, "o2", base, clash,
       "export.output"},
      {"a key now unusable", base, with(base, "https://a", "http://remote.example"),
       AiSettings{"openai", "https://a", "m1", "k2"}, "o1",
       with(base, "https://a", "http://remote.example"), clash, "base_url_plaintext_key"},
      {"removed", base, std::nullopt, model_m2, "o1", "", clash, "ai.model"},
      {"no longer TOML", base, base + "[logging\n", model_m2, "o1", base + "[logging\n",
       config::ChangedMeanwhile::Why::NotToml},
  };
  for (const auto& c : cases) {
    // Without this, the file left by the previous case would be loaded in the cases that need
    // none.
    std::filesystem::remove(path_);
    if (c.before) put(*c.before);
    auto config = Config::at(path_);
    ASSERT_TRUE(config) << c.name;
    // Plays the other writer, after the load and before the write, so config still holds the old
    // text and write has to look at the file again.
    if (c.theirs) {
      put(*c.theirs);
    } else {
      std::filesystem::remove(path_);
    }
    auto written = config->write(c.ai, c.output);
    if (!c.refused) {
      // The streamed message is evaluated only when the check fails, so error() is not touched
      // after a successful write.
      ASSERT_TRUE(written) << c.name << ": " << written.error()->text();
      EXPECT_EQ(contents(), c.expected) << c.name;
      // What was written is what the next write compares with.
      EXPECT_EQ(config->bytes, c.expected) << c.name;
      continue;
    }
    ASSERT_FALSE(written) << c.name;
    const auto* changed = find_error<config::ChangedMeanwhile>(written.error().get());
    ASSERT_NE(changed, nullptr) << c.name << ": " << written.error()->text();
    EXPECT_EQ(changed->why(), *c.refused) << c.name;
    EXPECT_EQ(config::joined_issues(changed->fields()), c.clash) << c.name;
    // A refused write must not bring a removed file back. The contents check can't show this,
    // because a missing file also reads as empty.
    EXPECT_EQ(std::filesystem::exists(path_), c.theirs.has_value()) << c.name;
    EXPECT_EQ(contents(), c.expected) << c.name;
  }
}

// A loop of links is no missing file: loading and writing refuse it, and
// every link stays a link.
TEST_F(ConfigTest, ALoopOfLinksIsRefused) {
  // Each link names the other relative to their folder, so following either one never reaches a
  // file.
  std::filesystem::create_symlink("loop.toml", path_);
  std::filesystem::create_symlink("config.toml", dir_ / "loop.toml");
  auto config = Config::at(path_);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error()->kind(), "OSError");
  EXPECT_NE(config.error()->text().find("Too many levels of symbolic links"), std::string::npos)
      << config.error()->text();

  // This Config was never loaded and its path is set by hand, so write has to detect the loop
  // itself.
  Config fresh;
  fresh.path = path_;
  auto written = fresh.write(std::nullopt, "out");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error()->text().find("Too many levels of symbolic links"), std::string::npos)
      << written.error()->text();
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "loop.toml"));
  // Exactly the two links remain, so the failed write left no extra file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// An empty field means the text is accepted. The check is stricter than the collect() view: a
// number in a deny list is refused here, though the view would turn it into text. Tables without a
// deny key pass, as [agent.pi] shows.
TEST_F(ConfigTest, ValidateCollectFields) {
  struct Case {
    std::string text, field;
  } cases[] = {
      {"[agent]\n", ""},
      {"agent = 1\n", "agent"},
      {"[agent]\ncodex = 1\n", "agent.codex"},
      {"[agent.codex]\ndeny = 1\n", "agent.codex.deny"},
      {"[agent.codex]\ndeny = [1]\n", "agent.codex.deny"},
      {"[agent.codex]\ndeny = [\" \"]\n", "agent.codex.deny"},
      {"[agent.codex]\ndeny = [\"a\\u0000b\"]\n", "agent.codex.deny"},
      {"[agent.codex]\ndeny = [\"/x\"]\n[agent.pi]\n", ""},
  };
  for (const auto& c : cases) {
    auto result = load(c.text).validate_collect();
    EXPECT_EQ(result ? "" : result.error()->text(), c.field) << c.text;
  }
}

TEST(ValidateAi, Issues) {
  using V = std::vector<std::string>;
  auto ai = [](std::string provider, std::string url, std::string model, std::string key) {
    return std::optional<AiSettings>(AiSettings{provider, url, model, key});
  };
  // The flag says whether the file exists. Complete settings still give an issue when it does not.
  EXPECT_EQ(config::validate_ai(ai("openai", "https://h", "m", "k"), false), V{"missing_file"});
  EXPECT_EQ(config::validate_ai(std::nullopt, true),
            (V{"provider", "base_url", "model", "api_key"}));
  EXPECT_EQ(config::validate_ai(ai("OpenAI", "HTTPS://h", "m", "k"), true), V{"provider"});
  // With no key there is nothing to leak, so plain http to a remote host adds no issue of its own
  // here.
  EXPECT_EQ(config::validate_ai(ai("openai", "http://example.com", "m", ""), true), V{"api_key"});
  EXPECT_EQ(config::validate_ai(ai("openai", "Http://example.com", "", "k"), true),
            (V{"model", "base_url_plaintext_key"}));
  EXPECT_EQ(config::validate_ai(ai("openai", "ftp://h", "m", ""), true),
            (V{"api_key", "base_url_scheme"}));
  EXPECT_EQ(config::validate_ai(ai("openai", "example.com", "m", "k"), true), V{"base_url_scheme"});
  for (const char* url : {"http://localhost:8080/v1", "http://127.0.0.1/v1", "http://[::1]:9/x",
                          "http://127.1/v1", "http://0x7f.0.0.1/", "http://LOCALHOST/",
                          "http://localhost./", "http://127.0.0.2:8/v1", "http://[0::1]/"}) {
    EXPECT_EQ(config::validate_ai(ai("anthropic", url, "m", "k"), true), V{}) << url;
  }
  // Local for the key exactly when the client would bypass a proxy for it.
  for (const char* url : {"http://127.0.0.1.example/", "http://[::2]/", "http://128.0.0.1/",
                          "http://exa mple/", "http://localhost:99999/"}) {
    EXPECT_EQ(config::validate_ai(ai("anthropic", url, "m", "k"), true),
              V{"base_url_plaintext_key"})
        << url;
  }
}

TEST(ValidateAi, CollectMessages) {
  EXPECT_EQ(config::collect_ai_error({"provider", "base_url", "model", "api_key"}, Lang::en),
            "❌ Collect config missing fields: provider,base_url,model,api_key\n"
            "Run: quarlo -config edit");
  EXPECT_EQ(config::collect_ai_error({"missing_file"}, Lang::zh),
            "❌ collect 模式需要配置文件。\n请先执行: quarlo -config edit");
  // A problem with the address takes precedence: the missing model is not mentioned here, nor the
  // missing api_key in the scheme case below.
  EXPECT_EQ(config::collect_ai_error({"model", "base_url_plaintext_key"}, Lang::en),
            "❌ ai.base_url uses http, which would send api_key in cleartext. Use https, or point "
            "base_url at localhost.\nRun: quarlo -config edit");
  EXPECT_EQ(config::collect_ai_error({"api_key", "base_url_scheme"}, Lang::en),
            "❌ ai.base_url must use http or https.\nRun: quarlo -config edit");
}

}  // namespace
}  // namespace quarlo
