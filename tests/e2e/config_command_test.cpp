// The --config command with its answers piped in (the line mode).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFile =
    "# my settings\n"
    "[ai]\n"
    "provider = \"openai\"   # the service\n"
    "base_url = \"https://api.example.com/v1\"\n"
    "model = \"gpt-4\"\n"
    "api_key = \"sk-1234567890abcdef\"\n"
    "\n"
    "[export]\n"
    "output = \"~/exports\"\n"
    "\n"
    "[shortcut.daily]\n"
    "params = [\"day\"]\n"
    "args = [\"--collect\", \"--since\", \"{day}\"]\n"
    "\n"
    "[other]\n"
    "keep   =   1   # untouched\n";

class ConfigCommandTest : public ::testing::Test {
 protected:
  fs::path file() const { return tmp_.path() / ".config/quarlo/config.toml"; }
  Outcome quarlo(std::vector<std::string> args, std::string input = "") {
    return run({.args = std::move(args),
                .env = {{"HOME", tmp_.path().string()}},
                .input = std::move(input),
                .cwd = tmp_.path()});
  }

  TempDir tmp_;
};

TEST_F(ConfigCommandTest, ViewShowsEveryLineWithTheKeyMasked) {
  write_file(file(), kFile);
  Outcome r = quarlo({"--config", "view"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Current config: " + file().string() +
                       "\n"
                       "  provider: openai\n"
                       "  base_url: https://api.example.com/v1\n"
                       "  model: gpt-4\n"
                       "  api_key: sk-*************def\n"
                       "  export.output: ~/exports\n"
                       "  collect.summary_concurrency: 4\n"
                       "  collect.summary_timeout_seconds: 90\n"
                       "  logging.enabled: True\n"
                       "  logging.path: " +
                       (tmp_.path() / ".config/quarlo/logs/collect.log").string() +
                       "\n"
                       "  shortcuts.count: 1\n"
                       "shortcut.daily: params=['day'] args=['--collect', '--since', '{day}']\n");
  EXPECT_THAT(r.out, Not(HasSubstr("1234567890")));
}

TEST_F(ConfigCommandTest, ViewWithoutAFileAsksAndCreatesNothing) {
  const std::string asked =
      "⚠️  Config file not found: " + file().string() + "\nCreate config file now? (y/N): ";
  for (const char* answer : {"n\n", "no\n", "\n"}) {
    Outcome r = quarlo({"--config", "view"}, answer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, asked);
  }
  Outcome eof = quarlo({"--config", "view"});
  EXPECT_EQ(eof.status, 1);
  EXPECT_THAT(eof.out, HasSubstr(asked + "Diagnostic\n"));
  EXPECT_THAT(eof.out, HasSubstr("  - EOFError: EOF when reading a line\n"));
  EXPECT_FALSE(fs::exists(tmp_.path() / ".config"));

  // "Y" starts the wizard; only an output folder typed saves just that.
  Outcome created = quarlo({"--config", "view"}, "Y\n\n\n\n\nout-dir\ny\n");
  ASSERT_EQ(created.status, 0) << created.out;
  EXPECT_THAT(created.out, HasSubstr("> Base URL []: Model []: API Key []: "
                                     "Default export output []: \n"));
  EXPECT_EQ(read_file(file()), "[export]\noutput = \"out-dir\"\n");
}

TEST_F(ConfigCommandTest, EditChangesOnlyTheEditedValues) {
  write_file(file(), kFile);
  Outcome r = quarlo({"--config", "edit"}, "2\n\ngpt-x\n\n\ny\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Select AI provider:\n1. OpenAI\n2. Anthropic\n> "
                               "Base URL [https://api.example.com/v1]: Model [gpt-4]: "
                               "API Key [sk-*************def]: Default export output [~/exports]: "
                               "\nPlease confirm config:\n  provider: anthropic\n"
                               "  base_url: https://api.example.com/v1\n  model: gpt-x\n"
                               "  api_key: sk-*************def\n  export.output: ~/exports\n"
                               "Write config file? (y/N): ✅ Config saved: " +
                               file().string() + "\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("1234567890")));
  std::string expected = kFile;
  expected.replace(expected.find("\"openai\""), 8, "\"anthropic\"");
  expected.replace(expected.find("\"gpt-4\""), 7, "\"gpt-x\"");
  EXPECT_EQ(read_file(file()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigCommandTest, RefusalsAndCancelsLeaveTheFileAlone) {
  write_file(file(), kFile);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string shown;
  };
  const Case cases[] = {
      {{"--config", "edit"},
       "1\nhttp://api.example.com\n\n\n\ny\n",
       "❌ Invalid config fields: base_url_plaintext_key\n"},
      {{"--config", "edit"}, "openai\n", "⚠️  Config update cancelled.\n"},
      {{"--config", "edit"}, "\n\n\n\n\nn\n", "⚠️  Config update cancelled.\n"},
      {{"--config", "edit"}, "\n\n\n", "EOFError: EOF when reading a line"},
  };
  for (const auto& c : cases) {
    Outcome r = quarlo(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_THAT(r.out, HasSubstr(c.shown)) << c.input;
    EXPECT_EQ(read_file(file()), kFile) << c.input;
  }
  // The same plain-http URL on the loopback host saves.
  Outcome local = quarlo({"--config", "edit"}, "1\nhttp://localhost:8080/v1\n\n\n\ny\n");
  EXPECT_EQ(local.status, 0) << local.out;
  EXPECT_THAT(read_file(file()), HasSubstr("base_url = \"http://localhost:8080/v1\""));
}

TEST_F(ConfigCommandTest, EditRefusesAFileThatIsNotValidToml) {
  const std::string repaired = "[export]\noutput = \"C:\\Users\\me\"\n";
  for (const std::string& text : {repaired, std::string("[ai\n")}) {
    write_file(file(), text);
    Outcome r = quarlo({"--config", "edit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "❌ Config is not valid TOML and cannot be edited safely: " + file().string() +
                         ". Fix its escaping manually or replace the file.\n");
    EXPECT_EQ(read_file(file()), text);
  }
}

TEST_F(ConfigCommandTest, MissingFieldsAreNamedAndNothingIsWritten) {
  Outcome r = quarlo({"--config", "edit"}, "\nhttps://api.example.com\n\n\n\ny\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("❌ Invalid config fields: model, api_key\n"));
  EXPECT_FALSE(fs::exists(file()));
  // Nothing typed at all changes nothing.
  Outcome empty = quarlo({"--config", "edit"}, "\n\n\n\n\ny\n");
  EXPECT_THAT(empty.out, HasSubstr("⚠️  Config update cancelled.\n"));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigCommandTest, ASymlinkedFileKeepsItsLink) {
  fs::path real = tmp_.path() / "dotfiles/quarlo.toml";
  write_file(real, kFile);
  fs::create_directories(file().parent_path());
  fs::create_symlink("../../dotfiles/quarlo.toml", file());
  Outcome r = quarlo({"--config", "edit"}, "\n\ngpt-x\n\n\ny\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), "../../dotfiles/quarlo.toml");
  EXPECT_THAT(read_file(real), HasSubstr("model = \"gpt-x\""));
  EXPECT_THAT(read_file(real), HasSubstr("# my settings\n"));
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    EXPECT_EQ(entry.path(), file()) << "left behind: " << entry.path();
  }
}

TEST_F(ConfigCommandTest, StoredValuesWithEscapesAreShownClean) {
  write_file(file(),
             "[ai]\nprovider = \"openai\"\nbase_url = \"https://x.test/\\u001b]0;t\\u0007\"\n"
             "model = \"m\\u001b[2J\"\napi_key = \"\\u001b[31mkey-0123456789\\u001b\"\n");
  for (const char* action : {"view", "edit"}) {
    Outcome r = quarlo({"--config", action}, "\n\n\n\n\nn\n");
    EXPECT_THAT(r.out, HasSubstr("  api_key: ")) << action;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << action << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << action;
  }
}

TEST_F(ConfigCommandTest, UnknownActionIsReported) {
  // The command line accepts only view and edit.
  Outcome r = quarlo({"--config", "show"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace quarlo::e2e
