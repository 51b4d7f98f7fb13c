// The full-screen prompts of the interactive export and of --config edit,
// driven through a pseudo-terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/session_store.hpp"
#include "tests/support/pty_driver.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PtySession;

constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr std::string_view kScreenOn = "\x1b[?1049h";
constexpr std::string_view kScreenOff = "\x1b[?1049l";

// Whether `off` follows the last `on` in the bytes (and `on` occurs).
bool turned_off_again(const std::string& bytes, std::string_view on, std::string_view off) {
  auto last_on = bytes.rfind(on);
  return last_on != std::string::npos && bytes.find(off, last_on) != std::string::npos;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ::close(probe);
  }
  // The program on a terminal of `rows` and `columns`; standard output on it
  // too, or into `output` (then the wizard asks by line prompts, and reads
  // the key hidden on the terminal).
  std::unique_ptr<PtySession> start(std::vector<std::string> args, unsigned short rows = 24,
                                    unsigned short columns = 80,
                                    std::optional<fs::path> output = std::nullopt) {
    PtySession::Options options{.args = std::move(args),
                                .env = {{"HOME", store_.home().string()}, {"TZ", noon_zone()}},
                                .cwd = store_.home(),
                                .rows = rows,
                                .columns = columns,
                                .stdout_file = std::move(output)};
    auto session = std::make_unique<PtySession>(QUARLO_BINARY, options);
    EXPECT_TRUE(session->started());
    return session;
  }
  std::unique_ptr<PtySession> start_output_in(std::vector<std::string> args, fs::path output) {
    return start(std::move(args), 24, 80, std::move(output));
  }
  fs::path config() const { return store_.home() / ".config/quarlo/config.toml"; }

  SessionStore store_;
};

TEST_F(TerminalTest, MarksSessionsOnTheFullScreenListAndExportsThem) {
  // Newest first: c (1 h), b (2 h), a (3 h).
  store_.codex("aaaa-1", "First task", 3);
  store_.codex("bbbb-2", "Evil \x1b]0;owned\x07 title 全角", 2);
  store_.codex("cccc-3", "Third task", 1);
  auto pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr(std::string(kScreenOn)));
  EXPECT_THAT(pty->output(), HasSubstr(std::string(kPasteOn)));
  EXPECT_THAT(pty->output(), HasSubstr("[Today] (3 sessions)"));
  EXPECT_THAT(pty->output(), HasSubstr("Space select · a all"));
  // A small terminal, then back: the prompt redraws and goes on.
  std::size_t before = pty->output().size();
  pty->resize(5, 20);
  pty->wait_for("[ ]", before);
  pty->resize(24, 80);
  pty->send(kDown);
  pty->send(" ");
  pty->send(kDown);
  pty->send(" ");
  before = pty->output().size();
  pty->send("\r");
  ASSERT_TRUE(pty->wait_for("Successfully exported", before));
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  const std::string& bytes = pty->output();
  EXPECT_TRUE(turned_off_again(bytes, kPasteOn, kPasteOff));
  EXPECT_TRUE(turned_off_again(bytes, kScreenOn, kScreenOff));
  EXPECT_EQ(bytes.find("\x1b]0;"), std::string::npos);  // nothing raw from a title
  EXPECT_THAT(bytes, HasSubstr("✓ Selected 2 sessions"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/codex/bbbb-2.json"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/codex/aaaa-1.json"));
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex/cccc-3.json"));
}

TEST_F(TerminalTest, QuitCancelsTheSessionList) {
  store_.codex("aaaa-1", "First task");
  auto pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  pty->send("q");
  EXPECT_EQ(pty->finish(), 1);
  EXPECT_THAT(pty->output(), HasSubstr("No session selected, exiting."));
  EXPECT_TRUE(turned_off_again(pty->output(), kScreenOn, kScreenOff));
  EXPECT_FALSE(fs::exists(store_.home() / "out"));
}

TEST_F(TerminalTest, TheTerminalIsRestoredWhenInterrupted) {
  store_.codex("aaaa-1", "First task");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    auto pty = start({"-i", "--output", "out"});
    ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
    termios during{};
    ASSERT_EQ(::tcgetattr(pty->master(), &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);  // raw while the prompt is shown
    ::kill(pty->pid(), signal);
    EXPECT_EQ(pty->finish(), 128 + signal);
    EXPECT_TRUE(turned_off_again(pty->output(), kPasteOn, kPasteOff)) << signal;
    EXPECT_TRUE(turned_off_again(pty->output(), kScreenOn, kScreenOff)) << signal;
    termios after{};
    ASSERT_EQ(::tcgetattr(pty->master(), &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << signal;
    EXPECT_NE(after.c_lflag & ECHO, 0u) << signal;
  }
}

TEST_F(TerminalTest, TerminalReportsAreNotKeys) {
  store_.codex("aaaa-1", "First task", 3);
  store_.codex("bbbb-2", "Second task", 2);
  store_.codex("cccc-3", "Third task", 1);
  auto pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  pty->send(" ");  // mark the first entry
  ASSERT_TRUE(pty->wait_for("[x]"));
  // Clicks in the old mouse format at columns 73 ('i') and 81 ('q') with a
  // button byte of Space, one in the newer format, then late replies to
  // colour and capability queries full of 'a's.
  std::size_t before = pty->output().size();
  pty->send("\x1b[M i%");
  pty->send("\x1b[M q%");
  pty->send("\x1b[<0;73;5M\x1b[<0;73;5m");
  pty->send("\x1b]11;rgb:1a1a/1a1a/1a1a\x07");
  pty->send("\x1b]10;rgb:aaaa/aaaa/aaaa\x1b\\");
  pty->send("\x1bP1+r6161\x1b\\");
  pty->send("\x1b[?62;22c");
  ASSERT_TRUE(pty->wait_for("Select sessions to export:", before));  // a mouse event redraws
  pty->send("\r");
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("✓ Selected 1 sessions"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/codex/cccc-3.json"));
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex/bbbb-2.json"));
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex/aaaa-1.json"));
}

TEST_F(TerminalTest, AnUnfinishedPasteGivesTheKeysBack) {
  store_.codex("aaaa-1", "First task");
  auto pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  std::size_t before = pty->output().size();
  pty->send("\x1b[200~some text");  // no paste end ever comes
  // After a quiet time the paste is over: the list is drawn again and
  // Control+c (signals are off while the list is shown) cancels it.
  ASSERT_TRUE(pty->wait_for("Select sessions to export:", before)) << pty->output();
  pty->send("\x03");
  EXPECT_EQ(pty->finish(), 1);
  EXPECT_THAT(pty->output(), HasSubstr("No session selected, exiting."));
  EXPECT_TRUE(turned_off_again(pty->output(), kScreenOn, kScreenOff));
}

TEST_F(TerminalTest, ResizesDoNotKeepAnUnfinishedReplyOrPasteOpen) {
  store_.codex("aaaa-1", "First task");
  auto pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  // A resize about every 100 ms wakes the reader (and redraws) but is no
  // input: an unfinished reply or paste ends half a second after its last
  // byte all the same, so a key that comes 1.2 s after it is a key.
  auto resizes = [&](int count) {
    for (int i = 0; i < count; ++i) {
      pty->resize(i % 2 == 0 ? 25 : 24, 80);
      pty->settle(std::chrono::milliseconds(100));
    }
  };
  pty->send("\x1b]11;rgb:1a1a");  // a colour reply cut short
  resizes(12);
  std::size_t before = pty->output().size();
  pty->send(" ");
  ASSERT_TRUE(pty->wait_for("[x]", before)) << pty->output();
  pty->send("\x1b[200~some text");  // no paste end ever comes
  resizes(12);
  pty->send("q");
  resizes(5);
  EXPECT_EQ(pty->finish(std::chrono::seconds(10)), 1) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("No session selected, exiting."));
}

TEST_F(TerminalTest, AltKeysNeitherHoldNorCancelTheList) {
  store_.codex("aaaa-1", "First task", 3);
  store_.codex("bbbb-2", "Second task", 2);
  store_.codex("cccc-3", "Third task", 1);
  auto pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  // Alt+Shift+P, Alt+], Alt+_, Alt+^ and Alt+Shift+X, each alone: ignored,
  // and the keys typed after them are keys.
  for (std::string_view alt : {"\x1bP", "\x1b]", "\x1b_", "\x1b^", "\x1bX"}) {
    pty->send(alt);
    pty->settle(std::chrono::milliseconds(200));
  }
  std::size_t before = pty->output().size();
  pty->send(" ");
  ASSERT_TRUE(pty->wait_for("[x]", before)) << pty->output();
  // Alt+Down as rxvt and macOS Terminal send it (Esc first), then as xterm
  // sends it: each moves like Down.
  pty->send("\x1b\x1b[B");
  pty->settle(std::chrono::milliseconds(200));
  pty->send("\x1b[1;3B");
  pty->settle(std::chrono::milliseconds(200));
  pty->send(" ");
  pty->settle(std::chrono::milliseconds(200));
  pty->send("\r");
  EXPECT_EQ(pty->finish(std::chrono::seconds(10)), 0) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("✓ Selected 2 sessions"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/codex/cccc-3.json"));
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex/bbbb-2.json"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/codex/aaaa-1.json"));
}

TEST_F(TerminalTest, TheListTakesItsKeysAgainAfterAStop) {
  store_.codex("aaaa-1", "First task", 2);
  store_.codex("bbbb-2", "Second task", 1);
  auto pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  ::kill(pty->pid(), SIGSTOP);
  int status = 0;
  ASSERT_EQ(::waitpid(pty->pid(), &status, WUNTRACED), pty->pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  // The shell takes the terminal back in its line mode meanwhile.
  termios line{};
  ASSERT_EQ(::tcgetattr(pty->master(), &line), 0);
  line.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  line.c_iflag |= ICRNL;
  line.c_oflag |= OPOST;
  ASSERT_EQ(::tcsetattr(pty->master(), TCSANOW, &line), 0);
  std::size_t before = pty->output().size();
  ::kill(pty->pid(), SIGCONT);
  ASSERT_TRUE(pty->wait_for("Select sessions to export:", before)) << pty->output();
  termios after{};
  ASSERT_EQ(::tcgetattr(pty->master(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
  before = pty->output().size();
  pty->send(" ");  // a single key, no line end: only raw mode passes it on
  ASSERT_TRUE(pty->wait_for("[x]", before)) << pty->output();
  pty->send("\r");
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  EXPECT_TRUE(fs::exists(store_.home() / "out/codex/bbbb-2.json"));
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex/aaaa-1.json"));
}

TEST_F(TerminalTest, ATerminalWithoutASizeGetsTheClassicOne) {
  store_.codex("aaaa-1", "First task");
  auto pty = start({"-i", "--output", "out"}, 0, 0);
  ASSERT_TRUE(pty->wait_for("Space select · a all")) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("Select sessions to export:"));
  EXPECT_THAT(pty->output(), HasSubstr("\x1b[24;1H"));  // the help on row 24
  pty->send("q");
  EXPECT_EQ(pty->finish(), 1);
  EXPECT_THAT(pty->output(), HasSubstr("No session selected, exiting."));
}

TEST_F(TerminalTest, AgentListPicksWithArrowsAndEnter) {
  store_.codex("aaaa-1", "First task");
  store_.kimi("k-1", "Plan the trip");
  auto pty = start({"-i", "--output", "out", "--format", "md"});
  ASSERT_TRUE(pty->wait_for("Select Agent Tool to export:"));
  EXPECT_THAT(pty->output(), HasSubstr("Kimi (1 sessions)"));
  pty->send(kDown);
  pty->send("\r");
  ASSERT_TRUE(pty->wait_for("Select sessions to export:")) << pty->output();
  pty->send("a\r");
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("Selected: Kimi"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/kimi/k-1.md"));
}

TEST_F(TerminalTest, ConfigEditOnTheTerminal) {
  write_file(config(),
             "# mine\n[ai]\nprovider = \"openai\"\nbase_url = \"https://api.example.com\"\n"
             "model = \"gpt-4\"\napi_key = \"sk-1234567890\"\n\n[export]\noutput = \"\"\n");
  auto pty = start({"--config", "edit"});
  ASSERT_TRUE(pty->wait_for("Select AI provider:"));
  pty->send("\r");  // OpenAI
  std::size_t at = pty->output().size();
  ASSERT_TRUE(pty->wait_for("Base URL", at));
  pty->send("\r");
  at = pty->output().size();
  ASSERT_TRUE(pty->wait_for("Model", at));
  // Clear the field, then paste a model name with a line break and an escape.
  pty->send("\x15");
  pty->send("\x1b[200~gpt\n5\x1b[31m\x1b[201~");
  pty->send("\r");
  at = pty->output().size();
  ASSERT_TRUE(pty->wait_for("API Key", at));
  EXPECT_THAT(pty->output().substr(at), Not(HasSubstr("1234567890")));  // stars only
  EXPECT_THAT(pty->output().substr(at), HasSubstr("*************"));
  pty->send("\r");
  at = pty->output().size();
  ASSERT_TRUE(pty->wait_for("Default export output", at));
  pty->send("\r");
  at = pty->output().size();
  ASSERT_TRUE(pty->wait_for("Write config file?", at));
  pty->send("y");
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("  api_key: sk-*******890"));
  EXPECT_THAT(pty->output(), HasSubstr("✅ Config saved: "));
  EXPECT_THAT(read_file(config()), HasSubstr("model = \"gpt 5 [31m\"\n"));
  EXPECT_THAT(read_file(config()), HasSubstr("api_key = \"sk-1234567890\"\n"));
  EXPECT_TRUE(turned_off_again(pty->output(), kScreenOn, kScreenOff));
}

// An answer with bytes that are not UTF-8, typed or pasted on the full
// screen or typed at the hidden key prompt, is refused by name as in line
// mode, in either language, and nothing is written.
TEST_F(TerminalTest, AConfigAnswerThatIsNotUtf8IsRefusedByName) {
  const std::string text =
      "[ai]\nprovider = \"openai\"\nbase_url = \"https://api.example.com\"\n"
      "model = \"gpt-4\"\napi_key = \"sk-1234567890\"\n";
  struct Case {
    std::string lang;
    std::string keys;  // typed into the model's field
    std::string said;
  };
  const Case cases[] = {
      {"en", "caf\xe9", "❌ The answer for ai.model is not valid UTF-8 text. Nothing was written."},
      {"zh", "\x1b[200~caf\xe9\x1b[201~",
       "❌ ai.model 的输入不是合法的 UTF-8 文本。未写入任何内容。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    write_file(config(), text);
    auto pty = start({"--lang", c.lang, "--config", "edit"});
    ASSERT_TRUE(pty->wait_for("OpenAI"));
    pty->send("\r");
    std::size_t at = pty->output().size();
    ASSERT_TRUE(pty->wait_for("Base URL", at));
    pty->send("\r");
    at = pty->output().size();
    ASSERT_TRUE(pty->wait_for("Model", at));
    pty->send("\x15" + c.keys);
    pty->send("\r");
    EXPECT_EQ(pty->finish(), 1) << pty->output();
    EXPECT_THAT(pty->output(), HasSubstr(c.said));
    EXPECT_THAT(pty->output(), Not(HasSubstr("unexpected")));
    EXPECT_EQ(read_file(config()), text);
  }
  // The key read hidden on the terminal while the other prompts are lines.
  auto pty_session = start_output_in({"--config", "edit"}, store_.home() / "stdout.txt");
  PtySession& pty = *pty_session;
  pty.send("1\n\n\n");
  ASSERT_TRUE(pty.wait_for("API Key ["));
  pty.send("sk-\xe9\r");
  EXPECT_EQ(pty.finish(), 1) << read_file(store_.home() / "stdout.txt");
  EXPECT_THAT(
      read_file(store_.home() / "stdout.txt"),
      HasSubstr("❌ The answer for ai.api_key is not valid UTF-8 text. Nothing was written."));
  EXPECT_EQ(read_file(config()), text);
}

TEST_F(TerminalTest, EscCancelsTheConfigWizard) {
  const std::string text = "[ai]\nprovider = \"openai\"\n";
  write_file(config(), text);
  auto pty = start({"--config", "edit"});
  ASSERT_TRUE(pty->wait_for("Select AI provider:"));
  pty->send("\r");
  ASSERT_TRUE(pty->wait_for("Base URL"));
  pty->send("\x1b");
  pty->settle();
  EXPECT_EQ(pty->finish(), 1);
  EXPECT_THAT(pty->output(), HasSubstr("⚠️  Config update cancelled."));
  EXPECT_EQ(read_file(config()), text);
}

TEST_F(TerminalTest, HiddenKeyPromptEchoesNothing) {
  // Standard input a terminal, standard output a file: line prompts, with the
  // key read hidden on the terminal.
  fs::path answers = store_.home() / "stdout.txt";
  auto pty_session = start_output_in({"--config", "edit"}, answers);
  PtySession& pty = *pty_session;
  pty.send("1\n");
  pty.send("https://api.example.com\n");
  pty.send("gpt-5\n");
  ASSERT_TRUE(pty.wait_for("API Key []: "));
  std::size_t at = pty.output().size();
  pty.send("sk-secret-typed\r");
  pty.wait_for("\n", at);
  pty.send("\n");
  pty.send("y\n");
  EXPECT_EQ(pty.finish(), 0) << read_file(answers);
  std::string after = pty.output().substr(at);
  EXPECT_THAT(after, Not(HasSubstr("secret")));
  // Raw mode and paste off, then exactly one line feed (the terminal adds
  // the carriage return); the next line feed is the terminal's echo of "\n".
  EXPECT_EQ(after.rfind(std::string(kPasteOff) + "\r\n\r\n", 0), 0u) << after;
  EXPECT_THAT(read_file(answers), HasSubstr("  api_key: sk-*********ped\n"));
  EXPECT_THAT(read_file(config()), HasSubstr("api_key = \"sk-secret-typed\""));
}

// Keys typed ahead, several in one read, belong to the prompts that come
// after the one that read them: the whole wizard answered in one write on
// the full screen, and the agent list and the session list in one write.
TEST_F(TerminalTest, KeysTypedAheadReachTheNextPrompts) {
  write_file(config(),
             "[ai]\nprovider = \"openai\"\nbase_url = \"https://old.example/v1\"\n"
             "model = \"gpt-4\"\napi_key = \"sk-1234567890\"\n");
  auto pty = start({"--config", "edit"});
  ASSERT_TRUE(pty->wait_for("Select AI provider:"));
  pty->send("\r\x15https://a.example/v1\r\x15m-2\r\r\ry");
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("✅ Config saved: "));
  EXPECT_THAT(read_file(config()), HasSubstr("base_url = \"https://a.example/v1\"\n"));
  EXPECT_THAT(read_file(config()), HasSubstr("model = \"m-2\"\n"));
  EXPECT_THAT(read_file(config()), HasSubstr("api_key = \"sk-1234567890\"\n"));

  store_.codex("aaaa-1", "First task", 2);
  store_.codex("bbbb-2", "Second task", 1);
  store_.kimi("k-1", "Plan the trip");
  pty = start({"-i", "--output", "out"});
  ASSERT_TRUE(pty->wait_for("Select Agent Tool to export:"));
  pty->send("\r \r");
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  EXPECT_THAT(pty->output(), HasSubstr("✓ Selected 1 sessions"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/codex/bbbb-2.json"));
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex/aaaa-1.json"));
}

// With line prompts, what the hidden key prompt read past its Enter is the
// next answers, edited as the terminal's line mode edits a line.
TEST_F(TerminalTest, KeysTypedAheadOfTheHiddenPromptAreTheNextLines) {
  fs::path answers = store_.home() / "stdout.txt";
  auto pty_session = start_output_in({"--config", "edit"}, answers);
  PtySession& pty = *pty_session;
  pty.send("1\nhttps://api.example.com\ngpt-5\n");
  ASSERT_TRUE(pty.wait_for("API Key []: "));
  pty.send("sk-typed-ahead\rsessions-ouX\x7ft\ry\r");
  EXPECT_EQ(pty.finish(), 0) << read_file(answers);
  EXPECT_THAT(read_file(answers), HasSubstr("  export.output: sessions-out\n"));
  EXPECT_THAT(read_file(config()), HasSubstr("api_key = \"sk-typed-ahead\""));
  EXPECT_THAT(read_file(config()), HasSubstr("output = \"sessions-out\""));
}

// With line prompts, a line that keys typed ahead of the hidden key prompt
// begin is finished as the terminal's line mode would: shown on the
// terminal (not in the redirected output) and edited there, a paste whole
// however its bytes came; a line typed ahead with its Enter is shown too.
TEST_F(TerminalTest, ALineTypedAheadIsShownAndEditedAsLineMode) {
  const std::string erase = "\b \b";
  struct Case {
    std::string ahead;  // written with the key and its Enter
    std::string wait;   // shown once the line is being finished
    std::string later;  // written after that
    std::string saved;
    std::string shown;  // on the terminal
  };
  const Case cases[] = {
      {"ouX", "ouX", "\x7ft\r", "out", "ouX" + erase + "t"},
      {"wrong", "wrong", "\x15right\r", "right",
       "wrong" + erase + erase + erase + erase + erase + "right"},
      {std::string("ab\x17") + "cd", "cd", "\r", "cd", "ab" + erase + erase + "cd"},
      {"\x1b[200~/tmp/ab", std::string(kPasteOn), "cd\x1b[201~\r", "/tmp/abcd", "/tmp/abcd"},
      {"out-ahead\r", "", "", "out-ahead", "out-ahead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    write_file(config(), "[ai]\nprovider = \"openai\"\n");
    const fs::path answers = store_.home() / "stdout.txt";
    auto pty_session = start_output_in({"--config", "edit"}, answers);
    PtySession& pty = *pty_session;
    pty.send("1\nhttps://api.example.com\ngpt-5\n");
    ASSERT_TRUE(pty.wait_for("API Key ["));
    const std::size_t at = pty.output().size();
    pty.send("sk-x\r" + c.ahead);
    const std::string ended = std::string(kPasteOff) + "\r\n";  // the hidden prompt's end
    ASSERT_TRUE(pty.wait_for(ended, at));
    const std::size_t line_at = pty.output().find(ended, at) + ended.size();
    if (!c.wait.empty()) {
      ASSERT_TRUE(pty.wait_for(c.wait, line_at));
    }
    pty.send(c.later);
    ASSERT_TRUE(pty.wait_for("\r\n", line_at));
    pty.send("y\r");
    EXPECT_EQ(pty.finish(), 0) << read_file(answers);
    EXPECT_THAT(read_file(config()), HasSubstr("output = \"" + c.saved + "\""));
    // The line's end is echoed once line mode is back.
    EXPECT_THAT(pty.output().substr(line_at), HasSubstr(c.shown + std::string(kPasteOff) + "\r\n"));
    EXPECT_THAT(pty.output().substr(at), Not(HasSubstr("sk-x")));
    EXPECT_THAT(read_file(answers),
                HasSubstr("Default export output []: \nPlease confirm config:"));  // no echo
  }
}

// With the terminal's echo off, a line typed ahead of a line prompt is
// finished as line mode would finish it, and nothing of it is shown. Every
// key comes in the write that ends the hidden prompt: with nothing shown,
// there is no moment to wait for before typing more.
TEST_F(TerminalTest, ALineTypedAheadWithEchoOffIsSavedUnshown) {
  write_file(config(), "[ai]\nprovider = \"openai\"\n");
  const fs::path answers = store_.home() / "stdout.txt";
  auto pty_session = start_output_in({"--config", "edit"}, answers);
  PtySession& pty = *pty_session;
  termios mode{};
  ASSERT_EQ(::tcgetattr(pty.master(), &mode), 0);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &mode), 0);
  pty.send("1\nhttps://api.example.com\ngpt-5\n");
  ASSERT_TRUE(pty.wait_for("API Key ["));
  const std::size_t at = pty.output().size();
  pty.send("sk-x\rouX\x7ft\ry\r");
  EXPECT_EQ(pty.finish(), 0) << read_file(answers);
  const std::string ended = std::string(kPasteOff) + "\r\n";  // the hidden prompt's end
  ASSERT_THAT(pty.output().substr(at), HasSubstr(ended));
  EXPECT_THAT(read_file(config()), HasSubstr("output = \"out\""));
  const std::string shown = pty.output().substr(pty.output().find(ended, at) + ended.size());
  EXPECT_THAT(shown, Not(HasSubstr("ouX")));
  EXPECT_THAT(shown, Not(HasSubstr("t")));
}

// Control+c typed ahead of a line prompt ends the run as an interrupt, and
// Control+d on an empty line is the end of input; nothing is written.
TEST_F(TerminalTest, ControlCAndControlDTypedAheadEndTheWizard) {
  const std::string text = "[ai]\nprovider = \"openai\"\nmodel = \"gpt-4\"\n";
  for (const auto& [keys, status] : {std::pair{"ab\x03", 128 + SIGINT}, std::pair{"\x04", 1}}) {
    write_file(config(), text);
    const fs::path answers = store_.home() / "stdout.txt";
    auto pty_session = start_output_in({"--config", "edit"}, answers);
    PtySession& pty = *pty_session;
    pty.send("1\n\n\n");
    ASSERT_TRUE(pty.wait_for("API Key ["));
    const std::size_t at = pty.output().size();
    pty.send(std::string("sk-new\r") + keys);
    EXPECT_EQ(pty.finish(), status) << pty.output();
    if (status == 1) {
      EXPECT_THAT(read_file(answers), HasSubstr("EOFError: EOF when reading a line"));
    } else {
      EXPECT_THAT(pty.output().substr(at), HasSubstr("ab^C"));  // as line mode shows it
    }
    EXPECT_EQ(read_file(config()), text);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master(), &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
  }
}

// A text cut to the line limit makes the answer refused only while some of
// it is left in the answer: a long paste erased, or a stored value shown cut
// and replaced, is an ordinary answer; left as shown, the stored value stays.
TEST_F(TerminalTest, ACutTextCountsOnlyWhileItIsInTheAnswer) {
  const std::string paste = "\x1b[200~" + std::string(600, 'p') + "\x1b[201~";
  const std::string stored(600, 'm');
  auto backspaces = [](std::size_t n) { return std::string(n, '\x7f'); };
  struct Case {
    std::string model;  // stored
    std::string keys;   // typed at the model's field
    std::string saved;  // empty: refused
  };
  const Case cases[] = {
      {"gpt-4", paste + backspaces(500) + "o", "gpt-4o"},
      {"gpt-4", paste + backspaces(100) + "o", ""},
      {"gpt-4", "\x1b[D" + paste + "\x1b[C\x7f\x15x", "x"},
      {stored, "", stored},
      {stored, "x", ""},
      {stored, backspaces(499) + "z", ""},
      {stored, "\x15m", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.substr(0, 40) + " " + std::to_string(c.model.size()));
    const std::string text =
        "[ai]\nprovider = \"openai\"\nbase_url = \"https://api.example.com\"\nmodel = \"" +
        c.model + "\"\napi_key = \"sk-1234567890\"\n";
    write_file(config(), text);
    auto pty = start({"--config", "edit"});
    ASSERT_TRUE(pty->wait_for("Select AI provider:"));
    pty->send("\r\r" + c.keys + "\r\r\ry");
    if (c.saved.empty()) {
      EXPECT_EQ(pty->finish(), 1) << pty->output();
      EXPECT_THAT(pty->output(), HasSubstr("❌ The answer for ai.model was longer than 500"));
      EXPECT_EQ(read_file(config()), text);
    } else {
      EXPECT_EQ(pty->finish(), 0) << pty->output();
      EXPECT_THAT(read_file(config()), HasSubstr("model = \"" + c.saved + "\"\n"));
    }
  }
}

// A pasted key longer than a line is saved whole, on the full screen and at
// the hidden prompt; any other answer that the prompt had to cut is refused
// by name and nothing is written.
TEST_F(TerminalTest, APastedAnswerIsNeverSavedCut) {
  const std::string text =
      "[ai]\nprovider = \"openai\"\nbase_url = \"https://api.example.com\"\n"
      "model = \"gpt-4\"\napi_key = \"sk-1234567890\"\n";
  const std::string long_key = "sk-" + std::string(597, 'k');
  const std::string paste = "\x1b[200~" + long_key + "\x1b[201~";
  write_file(config(), text);
  auto pty = start({"--config", "edit"});
  ASSERT_TRUE(pty->wait_for("Select AI provider:"));
  pty->send("\r\r\r");
  ASSERT_TRUE(pty->wait_for("API Key"));
  pty->send("\x15" + paste + "\r\ry");
  EXPECT_EQ(pty->finish(), 0) << pty->output();
  EXPECT_THAT(read_file(config()), HasSubstr("api_key = \"" + long_key + "\"\n"));

  write_file(config(), text);
  auto hidden_session = start_output_in({"--config", "edit"}, store_.home() / "stdout.txt");
  PtySession& hidden = *hidden_session;
  hidden.send("1\n\n\n");
  ASSERT_TRUE(hidden.wait_for("API Key ["));
  hidden.send(paste + "\r\ry\r");
  EXPECT_EQ(hidden.finish(), 0) << read_file(store_.home() / "stdout.txt");
  EXPECT_THAT(read_file(config()), HasSubstr("api_key = \"" + long_key + "\"\n"));

  for (const auto& [lang, said] :
       {std::pair{"en",
                  "❌ The answer for ai.model was longer than 500 characters and the prompt "
                  "cut it. Nothing was written."},
        std::pair{"zh", "❌ ai.model 的输入超过 500 个字符，已被输入框截断。未写入任何内容。"}}) {
    write_file(config(), text);
    pty = start({"--lang", lang, "--config", "edit"});
    ASSERT_TRUE(pty->wait_for("OpenAI"));
    pty->send("\r\r\x15" + paste + "\r\r\ry");
    EXPECT_EQ(pty->finish(), 1) << pty->output();
    EXPECT_THAT(pty->output(), HasSubstr(said));
    EXPECT_EQ(read_file(config()), text);
  }
}

}  // namespace
}  // namespace quarlo::e2e
