// The --config command with its answers piped in (the line mode).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built program as a child process with answers on its standard input, then checks its
// output, its exit status and the bytes left on disk. The fixture's quarlo() hands over the whole
// input at once, while Wizard holds a child at a prompt so that a test can change the file in
// between. Both point HOME at the test's temporary folder, so the configuration under test is the
// one file() names. Many tests start from kFile, whose comments and uneven spacing make a rewrite
// of untouched text visible in a whole-file comparison.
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

// One `--config edit` whose answers are typed a few at a time, so a test can
// act while it waits at a prompt. Its output goes to `out`; every wait is
// bounded.
class Wizard {
 public:
  // A constructor has no status to return, so a child that could not be started shows as pid_
  // staying -1, and finish() then returns -1.
  Wizard(const fs::path& home, const fs::path& out) : out_(out) {
    int in[2];
    // Close-on-exec keeps the write end out of the child, and out of a second Wizard's child. A
    // copy held there would keep the pipe open, and closing input_ would no longer give end of
    // input. The dup2 below makes a descriptor 0 that does survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // Truncation matters when a test reuses an output name: a confirmation prompt left from an
    // earlier round would satisfy shows() at once.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The order counts: the loop below sends the first three strings to argv and the rest to envp.
    // Both hold pointers into these strings, so the vector must not change or go away before the
    // spawn.
    std::vector<std::string> strings = {QUARLO_BINARY,          "--config", "edit",
                                        "PATH=/usr/bin:/bin",   "TZ=UTC",   "LANG=C.UTF-8",
                                        "HOME=" + home.string()};
    std::vector<char*> argv, envp;
    for (std::size_t i = 0; i < strings.size(); ++i) {
      (i < 3 ? argv : envp).push_back(strings[i].data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // posix_spawn returns its error number, and on failure the contents of pid_ are unspecified,
    // hence the reset.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
  }
  // A failed ASSERT leaves the test before finish(), with the child still waiting at its prompt,
  // so it is killed and reaped here. Once finish() has set status_ the child is already reaped,
  // and its process id must not be signalled because the system may have given it to another
  // process.
  ~Wizard() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;

  // A write may take only part of the text, so the loop sends the rest. It does not wait for
  // prompts: answers typed early stay in the pipe until the child reads them.
  void type(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(input_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Whether the output shows `needle` within 20 seconds.
  bool shows(std::string_view needle) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The search covers all output so far, not just what is new, so a needle that was printed
    // earlier matches immediately.
    while (read_file(out_).find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Ends the input and waits for the exit status.
  int finish() {
    ::close(std::exchange(input_, -1));
    // input_ is already -1 by now, which stops the destructor from closing the same descriptor
    // number a second time.
    int raw = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &raw, 0) != pid_) return -1;
    // A death by signal is given the way shells give it, as 128 plus the signal number: SIGKILL,
    // 9, becomes 137. Either form is zero or more, so it also marks the child as reaped.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }
  std::string output() const { return read_file(out_); }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  // The write end of the child's standard input, or -1 when it is closed or was never opened.
  int input_ = -1;
  // Stays -1 until finish() has reaped the child.
  int status_ = -1;
};

// The wizard's last prompt. Once it shows, the other answers have been taken and only the save is
// outstanding.
const std::string kConfirm = "Write config file? (y/N): ";

class ConfigCommandTest : public ::testing::Test {
 protected:
  fs::path file() const { return tmp_.path() / ".config/quarlo/config.toml"; }
  // With the default empty input the first prompt meets end of file, which the program treats
  // differently from an empty line.
  Outcome quarlo(std::vector<std::string> args, std::string input = "") {
    return run({.args = std::move(args),
                .env = {{"HOME", tmp_.path().string()}},
                .input = std::move(input),
                .cwd = tmp_.path()});
  }

  // GoogleTest builds a new fixture for each test, so tests share no files. Loops inside one test
  // do share this folder and must reset the file themselves.
  TempDir tmp_;
};

TEST_F(ConfigCommandTest, ViewShowsEveryLineWithTheKeyMasked) {
  write_file(file(), kFile);
  Outcome r = quarlo({"--config", "view"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The mask keeps the length: of the key's 19 characters the first 3 and last 3 stay and the 13
  // between become stars. The collect and logging lines appear although kFile sets none of them,
  // and its [other] table is not listed.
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
    // Equality shows that a refusal prints nothing after the question.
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
  // The prompts run together because the line breaks were in the piped input, which is not echoed.
  // The four empty answers after "Y" skip provider, URL, model and key.
  EXPECT_THAT(created.out, HasSubstr("> Base URL []: Model []: API Key []: "
                                     "Default export output []: \n"));
  EXPECT_EQ(read_file(file()), "[export]\noutput = \"out-dir\"\n");
}

TEST_F(ConfigCommandTest, EditChangesOnlyTheEditedValues) {
  write_file(file(), kFile);
  // The answers in order: 2 picks Anthropic, an empty line keeps the URL, gpt-x is the model, two
  // empty lines keep the key and the output, and y confirms.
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
  // The lengths count the quotes: "openai" is 8 characters and "gpt-4" is 7. Everything around
  // them, such as the comment after the provider, has to match kFile byte for byte.
  expected.replace(expected.find("\"openai\""), 8, "\"anthropic\"");
  expected.replace(expected.find("\"gpt-4\""), 7, "\"gpt-x\"");
  EXPECT_EQ(read_file(file()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The file holds an API key, so after a save only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every answer is saved and every other key stays, however the file spells
// the wizard's keys: escaped and quoted names, dotted lines around other keys,
// a byte order mark, CR LF line ends, comments.
TEST_F(ConfigCommandTest, EditKeepsEveryKeyItWasNotAskedToChange) {
  write_file(file(),
             "\xEF\xBB\xBF# settings\r\n[\"\\u0061i\"]  # service\r\nmodel.a = 1\r\nkeep = 2  # "
             "stays\r\n\"mod\\u0065l\".b = 3\r\n'provider' = \"openai\"\r\n[export]\r\noutput.a = "
             "1\r\nother = 2\r\noutput.b = 3\r\n");
  Outcome r = quarlo({"--config", "edit"}, "2\nhttps://h\nm\nsk-key\nout\ny\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✅ Config saved: " + file().string() + "\n"));
  // The new value stands where the first dotted line was and the second dotted line goes. Keys
  // that were absent, base_url and api_key, join the end of their table. The byte order mark and
  // the spelling of kept names survive, while CR LF becomes LF.
  EXPECT_EQ(read_file(file()),
            "\xEF\xBB\xBF# settings\n[\"\\u0061i\"]  # service\nmodel = \"m\"\nkeep = 2  # "
            "stays\n'provider' = \"anthropic\"\nbase_url = \"https://h\"\napi_key = "
            "\"sk-key\"\n[export]\noutput = \"out\"\nother = 2\n");
}

TEST_F(ConfigCommandTest, RefusalsAndCancelsLeaveTheFileAlone) {
  write_file(file(), kFile);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string shown;
  };
  // The cases stop at different stages: a plain-http address with the stored key fails after
  // confirmation, "openai" is no menu number and cancels at the first prompt, "n" declines the
  // save, and the last input ends after three answers.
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
  // The refused cases left kFile in place, so this run starts from the same text and stored key.
  EXPECT_EQ(local.status, 0) << local.out;
  EXPECT_THAT(read_file(file()), HasSubstr("base_url = \"http://localhost:8080/v1\""));
}

TEST_F(ConfigCommandTest, EditRefusesAFileThatIsNotValidToml) {
  // In a TOML basic string \U must be followed by eight hex digits, so the \Users in this path
  // makes the file invalid. The other text fails on its unclosed table header.
  const std::string repaired = "[export]\noutput = \"C:\\Users\\me\"\n";
  for (const std::string& text : {repaired, std::string("[ai\n")}) {
    write_file(file(), text);
    Outcome r = quarlo({"--config", "edit"});
    EXPECT_EQ(r.status, 1);
    // No input is given and the whole output is this message, so the refusal comes before any
    // prompt.
    EXPECT_EQ(r.out, "❌ Config is not valid TOML and cannot be edited safely: " + file().string() +
                         ". Fix its escaping manually or replace the file.\n");
    EXPECT_EQ(read_file(file()), text);
  }
}

TEST_F(ConfigCommandTest, MissingFieldsAreNamedAndNothingIsWritten) {
  // Typing only a URL makes the model and the key required. The provider was left empty too but is
  // not among the fields named.
  Outcome r = quarlo({"--config", "edit"}, "\nhttps://api.example.com\n\n\n\ny\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("❌ Invalid config fields: model, api_key\n"));
  EXPECT_FALSE(fs::exists(file()));
  // Nothing typed at all changes nothing.
  Outcome empty = quarlo({"--config", "edit"}, "\n\n\n\n\ny\n");
  // Confirming with "y" does not help when there is nothing to save: the run ends as a cancel.
  EXPECT_THAT(empty.out, HasSubstr("⚠️  Config update cancelled.\n"));
  EXPECT_FALSE(fs::exists(file()));
}

// An answer that is not UTF-8 text is named at once, in either language,
// and nothing is written.
TEST_F(ConfigCommandTest, AnAnswerThatIsNotUtf8IsNamed) {
  write_file(file(), kFile);
  // The byte 0xff cannot occur in UTF-8. Below, 0xc3 opens a two-byte sequence that the line break
  // cuts short. Both inputs end right there, so the message must come from that answer and not
  // from a later one.
  Outcome en = quarlo({"--config", "edit"}, "\n\nm\xff\n");
  EXPECT_EQ(en.status, 1);
  EXPECT_THAT(en.out, HasSubstr("Model [gpt-4]: ❌ The answer for ai.model is not valid UTF-8 "
                                "text. Nothing was written.\n"));
  Outcome zh = quarlo({"--lang", "zh", "--config", "edit"}, "\n\n\n\nout\xc3\n");
  EXPECT_EQ(zh.status, 1);
  EXPECT_THAT(zh.out, HasSubstr("❌ export.output 的输入不是合法的 UTF-8 文本。未写入任何内容。\n"));
  EXPECT_THAT(en.err + zh.err, Not(HasSubstr("unexpected")));
  EXPECT_EQ(read_file(file()), kFile);
}

TEST_F(ConfigCommandTest, ASymlinkedFileKeepsItsLink) {
  fs::path real = tmp_.path() / "dotfiles/quarlo.toml";
  write_file(real, kFile);
  fs::create_directories(file().parent_path());
  // A relative target is resolved from the link's own folder, so two steps up from .config/quarlo
  // is the temporary home.
  fs::create_symlink("../../dotfiles/quarlo.toml", file());
  Outcome r = quarlo({"--config", "edit"}, "\n\ngpt-x\n\n\ny\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), "../../dotfiles/quarlo.toml");
  EXPECT_THAT(read_file(real), HasSubstr("model = \"gpt-x\""));
  EXPECT_THAT(read_file(real), HasSubstr("# my settings\n"));
  // The link must be the folder's only entry, so a temporary file left by the save fails here.
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    EXPECT_EQ(entry.path(), file()) << "left behind: " << entry.path();
  }
}

// Another editor saves the file while the wizard waits for its last answer:
// what it saved stays, and the wizard's answer is made on that text.
TEST_F(ConfigCommandTest, AChangeSavedWhileTheWizardRunsIsKept) {
  write_file(file(), kFile);
  Wizard wizard(tmp_.path(), tmp_.path() / "out.txt");
  wizard.type("\n\ngpt-x\n\n\n");
  // The file may be changed only after this prompt. Written earlier, the new text could be what
  // the wizard read at its start, and no change during the run would be tested.
  ASSERT_TRUE(wizard.shows(kConfirm)) << wizard.output();
  const std::string added = "\n[logging]\nenabled = false\n# added by hand\n";
  write_file(file(), kFile + added);
  wizard.type("y\n");
  EXPECT_EQ(wizard.finish(), 0) << wizard.output();
  EXPECT_THAT(wizard.output(), HasSubstr("✅ Config saved: "));
  std::string expected = kFile + added;
  // The result is the other editor's text with just the model value exchanged.
  expected.replace(expected.find("\"gpt-4\""), 7, "\"gpt-x\"");
  EXPECT_EQ(read_file(file()), expected);
}

// Two wizards on one file: the one that saves second keeps the first one's
// values, or, when both changed the same value, says so and writes nothing.
TEST_F(ConfigCommandTest, TwoWizardsAtOnceLoseNothing) {
  struct Case {
    // In the first case one wizard changes the model and the other the output, so both values end
    // up in the file. In the second both change the model: gpt-a, saved first, stays and the
    // second wizard exits with 1.
    std::string first, second;  // the answers before the confirmation
    std::string expected_model, expected_output;
    int second_status;
  } cases[] = {
      {"\n\ngpt-a\n\n\n", "\n\n\n\nb-out\n", "gpt-a", "b-out", 0},
      {"\n\ngpt-a\n\n\n", "\n\ngpt-b\n\n\n", "gpt-a", "~/exports", 1},
  };
  for (const auto& c : cases) {
    write_file(file(), kFile);
    Wizard first(tmp_.path(), tmp_.path() / "first.txt");
    Wizard second(tmp_.path(), tmp_.path() / "second.txt");
    first.type(c.first);
    second.type(c.second);
    // Both must reach the confirmation before either saves, so that the second still works from
    // the values that stood before the first one's save.
    ASSERT_TRUE(first.shows(kConfirm)) << first.output();
    ASSERT_TRUE(second.shows(kConfirm)) << second.output();
    first.type("y\n");
    EXPECT_EQ(first.finish(), 0) << first.output();
    second.type("y\n");
    EXPECT_EQ(second.finish(), c.second_status) << second.output();
    const std::string text = read_file(file());
    EXPECT_THAT(text, HasSubstr("model = \"" + c.expected_model + "\"\n")) << text;
    EXPECT_THAT(text, HasSubstr("output = \"" + c.expected_output + "\"\n")) << text;
    EXPECT_THAT(text, HasSubstr("keep   =   1   # untouched\n")) << text;
    if (c.second_status != 0) {
      EXPECT_THAT(second.output(), HasSubstr("❌ " + file().string() +
                                             " changed while the wizard ran, and the change "
                                             "clashes with yours (ai.model). Nothing was "
                                             "written; run the wizard again.\n"));
    }
  }
}

// Other writers at the worst moments of the save (the test build plays them
// through QUARLO_CONFIG_MOMENTS): no save of theirs is lost, one that had to
// be kept aside is named, also when a signal that came meanwhile then ends
// the program, and no temporary file stays.
TEST_F(ConfigCommandTest, ASaveRacingTheWizardIsKeptAndNamed) {
  struct Case {
    // A comma-separated list of action@moment pairs.
    std::string moments;
    // 143 is 128 plus 15, the number of SIGTERM.
    int status;
    std::string file;  // the file afterwards
    std::string kept;  // config.toml.replaced, when kept
  };
  const Case cases[] = {
      // A program writing in place into the wizard's new file: that write is
      // the latest save and stays; the editor's save it replaced is kept.
      {"rename@exchanging,in-place@settling", 1, "# in-place at settling\n",
       "# rename at exchanging\n"},
      {"rename@exchanging,in-place@putting-back", 1, "# in-place at putting-back\n",
       "# rename at exchanging\n"},
      {"rename@exchanging,rename@settling,term@settling", 143, "# rename at settling\n",
       "# rename at exchanging\n"},
      {"rename@exchanging,in-place@settling,term@putting-back", 143, "# in-place at settling\n",
       "# rename at exchanging\n"},
      // Put back, nothing kept: the signal ends the program once it is back.
      {"rename@exchanging,term@settling", 143, "# rename at exchanging\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moments);
    // Clears the whole folder, since a config.toml.replaced from an earlier case would spoil the
    // listing below.
    fs::remove_all(file().parent_path());
    write_file(file(), kFile);
    // Calls run() directly because quarlo() passes neither the extra variable nor test_build.
    Outcome r = run({.args = {"--config", "edit"},
                     .env = {{"HOME", tmp_.path().string()}, {"QUARLO_CONFIG_MOMENTS", c.moments}},
                     .input = "\n\ngpt-x\n\n\ny\n",
                     .cwd = tmp_.path(),
                     .test_build = true});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(read_file(file()), c.file);
    std::set<std::string> names{"config.toml"};
    if (!c.kept.empty()) {
      const fs::path kept = file().string() + ".replaced";
      names.insert("config.toml.replaced");
      EXPECT_EQ(read_file(kept), c.kept);
      EXPECT_THAT(r.out,
                  HasSubstr("❌ " + file().string() +
                            " was saved again while the wizard saved it: the latest save "
                            "stays, and the save it replaced was kept as " +
                            kept.string() + ". Nothing was written; run the wizard again.\n"));
    }
    EXPECT_THAT(r.out, Not(HasSubstr("Config saved")));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
      left.insert(entry.path().filename());
    }
    // Comparing the full listing catches a leftover temporary file as well as a kept copy that is
    // absent or was not expected.
    EXPECT_EQ(left, names);
  }
}

// A config.toml whose links go round in a loop is refused, not taken for a
// missing file, and every link stays as it was.
TEST_F(ConfigCommandTest, ALoopOfLinksIsRefusedAndLeftAlone) {
  fs::create_directories(file().parent_path());
  fs::create_symlink("other.toml", file());
  fs::create_symlink("config.toml", file().parent_path() / "other.toml");
  for (const char* action : {"view", "edit"}) {
    // These answers would create a file if the loop passed for a missing one, so that mistake
    // would show as a save and a changed link.
    Outcome r = quarlo({"--config", action}, "y\n\n\n\n\nout-dir\ny\n");
    EXPECT_EQ(r.status, 1) << action;
    EXPECT_THAT(r.out, HasSubstr("Too many levels of symbolic links")) << action << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("Config saved"))) << action;
    // With an error code, read_symlink returns an empty path on failure instead of throwing, so a
    // replaced link fails the comparison and the remaining checks still run.
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(file(), error), "other.toml") << action;
    EXPECT_EQ(fs::read_symlink(file().parent_path() / "other.toml", error), "config.toml")
        << action;
  }
}

TEST_F(ConfigCommandTest, StoredValuesWithEscapesAreShownClean) {
  // The doubled backslashes put TOML escapes in the file, not raw control bytes. The escape and
  // bell characters exist only once the program has decoded the values.
  write_file(file(),
             "[ai]\nprovider = \"openai\"\nbase_url = \"https://x.test/\\u001b]0;t\\u0007\"\n"
             "model = \"m\\u001b[2J\"\napi_key = \"\\u001b[31mkey-0123456789\\u001b\"\n");
  for (const char* action : {"view", "edit"}) {
    Outcome r = quarlo({"--config", action}, "\n\n\n\n\nn\n");
    // Proves that the values were listed, since the two searches below would also pass on empty
    // output.
    EXPECT_THAT(r.out, HasSubstr("  api_key: ")) << action;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << action << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << action;
  }
}

TEST_F(ConfigCommandTest, UnknownActionIsReported) {
  // The command line accepts only view and edit.
  Outcome r = quarlo({"--config", "show"});
  // Status 2 sets a bad command line apart from the 1 that a failed or cancelled config action
  // returns.
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace quarlo::e2e
