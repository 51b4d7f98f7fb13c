/*
 * Pins the exact text of the terminal and Markdown renderers, mostly by comparing whole outputs,
 * so a changed space, label or order shows up. The session tests start from sample_session, change
 * the fields under test and run in a fixture that fixes the time zone, since titles and listings
 * print local time. The transcript tests share full_session and kFullTranscript: the one-string
 * path and the streaming path must both produce that text. ChunkSink stands at the end of the
 * streaming path, joins the pieces, notes the largest and can refuse writes.
 */
#include "core/output/render.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/output/render_transcript.hpp"
#include "core/output/safe_text.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::output::render {
namespace {

using namespace std::string_literals;

// The parentheses matter: braces would pick the initializer-list constructor and give the two
// characters "<=" instead of sixty "=".
const std::string kRuleEq(60, '=');
const std::string kRuleDash(60, '-');

// Local times in these tests are UTC.
class RenderTest : public ::testing::Test {
 protected:
  // The zone belongs to the whole process, so the old value is saved before it is replaced. setenv
  // only changes the environment; tzset makes the C library adopt it.
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv runs.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // An unset TZ and an empty one mean different things, so an empty optional leads to unsetenv
  // rather than to setting "". The closing tzset is needed on both paths.
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

// The text must be a valid timestamp, because the parse result is dereferenced unchecked.
Timestamp at(std::string_view text) { return *Timestamp::from_str(text); }

// Created and updated differ in every part from day to second, so swapping them in an output fails
// a test. The project is left unset; tests that need the fallback clear the directory and set it.
Session sample_session() {
  Session s;
  s.id = "abc";
  s.title = "Fix the bug";
  s.path = "/nonexistent/abc.jsonl";
  s.directory = "/home/me/work/proj";
  s.model = "gpt-5";
  s.message_count = 12;
  s.subtargets = {"one", "two"};
  s.created = at("2024-01-02T03:04:05Z");
  s.updated = at("2024-01-03T04:05:06Z");
  return s;
}

TEST(Truncate, ShortensByCharacters) {
  // 28 + 1 + 11 = 40 characters. With n = 32 the first 29 are kept, the 28 letters and the space;
  // dropping the space gives 31 characters with the dots.
  const std::string forty = std::string(28, 'a') + " " + std::string(11, 'b');
  const struct {
    std::string text;
    std::size_t n;
    std::string expected;
  } cases[] = {
      // The cut lands after a space, which is removed before "...".
      {forty, 32, std::string(28, 'a') + "..."},
      {"  padded  ", 6, "padded"},
      {std::string(32, 'a'), 32, std::string(32, 'a')},
      {std::string(33, 'a'), 32, std::string(29, 'a') + "..."},
      // Multi-byte characters count once.
      {"ééééé", 4, "é..."},
      {"\u3000", 24, ""},
  };
  // A text of exactly n characters stays whole, while 33 letters at n = 32 become 29 and "...".
  // The ideographic space U+3000 counts as white space, so that case trims to nothing.
  for (const auto& c : cases) EXPECT_EQ(truncate(c.text, c.n), c.expected) << c.text;
}

TEST_F(RenderTest, HeadListsNineFields) {
  Session s = sample_session();
  // Blank entries are skipped before the limit of five is applied, so "fifth" is still shown and
  // "sixth" is the first one dropped. The 60 letters exceed 48 and become 45 and "...".
  s.subtargets = {"  ", "first", std::string(60, 's'), "", "third", "fourth", "fifth", "sixth"};
  EXPECT_EQ(head("codex://abc", s, "Codex", Lang::en),
            "# Session Head\n\n"
            "- URI: codex://abc\n"
            "- Agent: Codex\n"
            "- Title: Fix the bug\n"
            "- Created: 2024-01-02 03:04:05 UTC\n"
            "- Updated: 2024-01-03 04:05:06 UTC\n"
            "- CWD/Project: /home/me/work/proj\n"
            "- Model: gpt-5\n"
            "- Message Count: 12\n"
            "- Subtargets: first, " +
                std::string(45, 's') + "..., third, fourth, fifth\n");
}

TEST_F(RenderTest, HeadShowsMissingValuesInBothLanguages) {
  Session s = sample_session();
  s.title = "   ";
  s.model.clear();
  s.message_count.reset();
  s.subtargets = {" ", ""};
  s.directory.clear();
  // The project is present but empty, which must count as blank just like an absent one; with the
  // directory cleared too, the location shows "-".
  s.project = "";
  const std::string tail =
      "- Title: -\n"
      "- Created: 2024-01-02 03:04:05 UTC\n"
      "- Updated: 2024-01-03 04:05:06 UTC\n"
      "- CWD/Project: -\n"
      "- Model: -\n";
  EXPECT_EQ(head("claude://x", s, "Claude Code", Lang::en),
            "# Session Head\n\n- URI: claude://x\n- Agent: Claude Code\n" + tail +
                "- Message Count: unknown\n- Subtargets: -\n");
  // The labels stay English; only the missing count changes.
  EXPECT_EQ(head("claude://x", s, "Claude Code", Lang::zh),
            "# Session Head\n\n- URI: claude://x\n- Agent: Claude Code\n" + tail +
                "- Message Count: 未知\n- Subtargets: -\n");
}

TEST_F(RenderTest, HostileTitleIsCleanedEverywhere) {
  Session s = sample_session();
  // The NUL is added as a single char because a plain literal would end there when converted to a
  // string. The part before the x run is 22 raw characters long, which the expected lengths below
  // depend on.
  s.title = "\x1b[31mred\x1b[0m \u202Eevil"s + '\0' + "nul" + std::string(10000, 'x');
  const std::string head_text = head("codex://abc", s, "Codex", Lang::en);
  // The cut comes before the cleaning: 117 raw characters are kept, 22 of them before the run,
  // leaving 95 x. Cleaning first would leave 20 characters there and so 97 x. The leading escape
  // turns into a space that is then trimmed.
  EXPECT_NE(head_text.find("- Title: [31mred [0m evil nul" + std::string(95, 'x') + "...\n"),
            std::string::npos);
  // The same arithmetic with a limit of 60 raw characters: 60 - 22 = 38 x.
  EXPECT_EQ(formatted_title(s),
            "[31mred [0m evil nul" + std::string(38, 'x') + "... (2024-01-02 03:04)");
  for (const std::string& text : {head_text, formatted_title(s)}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find("\u202E"), std::string::npos);
  }
  // Session ids in the listing are cleaned too.
  s.id = "evil\nid\u202E";
  // A group holds only a pointer to its registration and a span over the sessions, so both objects
  // must live until list returns.
  static constexpr Registration codex{"codex", "Codex", "codex", "<session_id>", {}, nullptr};
  const std::vector<Session> sessions = {s};
  const SessionGroup groups[] = {{&codex, sessions}};
  const std::string listing = list(groups, std::nullopt, 7, false, Lang::en);
  // The line feed becomes a space and the trailing U+202E a space that is trimmed. A surviving
  // line feed would let an id start a line of its own in the listing.
  EXPECT_NE(listing.find("... (2024-01-02 03:04) codex://evil id\n"), std::string::npos);
  EXPECT_EQ(listing.find('\x1b'), std::string::npos);
}

TEST_F(RenderTest, FormattedTitleCutsAfterSixtyCharacters) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "é";
  // Unlike truncate, nothing is trimmed before counting: 60 letters and one space make 61
  // characters and are cut.
  const struct {
    std::string title;
    std::string expected;
  } cases[] = {
      // Characters, not bytes: 60 two-byte letters are kept whole.
      {sixty, sixty},
      {sixty + "é", sixty + "..."},
      // The cut is not trimmed: a space at the cut stays before the "...".
      {std::string(59, 'a') + "  b", std::string(59, 'a') + " ..."},
      {std::string(60, 'a') + " ", std::string(60, 'a') + "..."},
      {"", ""},
  };
  Session s = sample_session();
  for (const auto& c : cases) {
    s.title = c.title;
    // With an empty title the separating space would lead the line, and cleaning trims it, so the
    // suffix is expected without it.
    const std::string suffix = c.expected.empty() ? "(2024-01-02 03:04)" : " (2024-01-02 03:04)";
    EXPECT_EQ(formatted_title(s), c.expected + suffix) << c.title;
  }
}

TEST_F(RenderTest, MetadataSummaryShortensLocationAndModel) {
  Session s = sample_session();
  // Only the last two components of the directory are shown. The time stops at the minute, whereas
  // the head prints seconds and the zone.
  EXPECT_EQ(metadata_summary(s, "codex", Lang::en),
            "cwd=work/proj | model=gpt-5 | msgs=12 | updated=2024-01-03 04:05 | uri=codex://abc");
  // The root has no components to shorten and stays "/". The blank model drops its whole field,
  // but a missing count keeps the field and shows the word for unknown.
  s.directory = "/";
  s.model = "  ";
  s.message_count.reset();
  EXPECT_EQ(metadata_summary(s, "pi", Lang::zh),
            "cwd=/ | msgs=未知 | updated=2024-01-03 04:05 | uri=pi://abc");
  // The location has 3 + 40 = 43 characters and is cut to 29 and "...", 32 in all; the model of 30
  // is cut to 21 and "...", 24 in all.
  s.directory = "../" + std::string(40, 'd');
  s.model = std::string(30, 'm');
  EXPECT_EQ(metadata_summary(s, "pi", Lang::en),
            "cwd=../" + std::string(26, 'd') + "... | model=" + std::string(21, 'm') +
                "... | msgs=unknown | updated=2024-01-03 04:05 | uri=pi://abc");
  // With directory and project both blank the cwd field disappears together with its separator, so
  // the line starts at the model.
  s.directory.clear();
  s.project = " ";
  EXPECT_EQ(metadata_summary(s, "pi", Lang::en).substr(0, 6), "model=");
}

TEST_F(RenderTest, ListGroupsSessionsByProvider) {
  static constexpr Registration codex{"codex", "Codex", "codex", "<session_id>", {}, nullptr};
  static constexpr Registration claude{"claudecode", "Claude Code", "claude", "<session_id>",
                                       {},           nullptr};
  // This session takes the other branch of each field: a title one character over the cut, the
  // project in place of the directory, no model and no count.
  Session second = sample_session();
  second.id = "def";
  second.title = std::string(61, 't');
  second.directory.clear();
  second.project = "proj";
  second.model.clear();
  second.message_count.reset();
  const std::vector<Session> sessions = {sample_session(), second};
  const SessionGroup groups[] = {{&codex, sessions}, {&claude, {}}};

  // The query is only printed in the header and does not filter: the second session does not
  // contain "bug" and is still listed. The empty group keeps its heading and gets a line saying
  // so.
  EXPECT_EQ(list(groups, "bug", 7, true, Lang::en),
            "🚀 Zaver Arideva Rozuvivu\n\n" + kRuleEq +
                "\n\n"
                "📋 Listing sessions from last 7 days matching 'bug':\n\n" +
                kRuleDash +
                "\n"
                "\n📁 Codex (2 sessions)\n"
                "   • Fix the bug (2024-01-02 03:04)\n"
                "     cwd=work/proj | model=gpt-5 | msgs=12 | updated=2024-01-03 04:05 | "
                "uri=codex://abc\n"
                "   • " +
                std::string(60, 't') +
                "... (2024-01-02 03:04)\n"
                "     cwd=proj | msgs=unknown | updated=2024-01-03 04:05 | uri=codex://def\n"
                "\n📁 Claude Code (0 sessions)\n"
                "   (No sessions in last 7 days)\n"
                "\n" +
                kRuleEq + "\nHint: Use --interactive for interactive export mode\n\n");

  // Without metadata the URI follows the title on the same line, and without a query the header
  // drops its matching clause.
  EXPECT_EQ(list(groups, std::nullopt, 3, false, Lang::zh),
            "🚀 Zaver Arideva Rozuvivu\n\n" + kRuleEq +
                "\n\n"
                "📋 列出最近 3 天的会话:\n\n" +
                kRuleDash +
                "\n"
                "\n📁 Codex (2 个会话)\n"
                "   • Fix the bug (2024-01-02 03:04) codex://abc\n"
                "   • " +
                std::string(60, 't') +
                "... (2024-01-02 03:04) codex://def\n"
                "\n📁 Claude Code (0 个会话)\n"
                "   (最近 3 天内无会话)\n"
                "\n" +
                kRuleEq + "\n提示: 使用 --interactive 进入交互式导出模式\n\n");

  EXPECT_NE(list(groups, "x", 3, false, Lang::zh).find("📋 列出最近 3 天且匹配「x」的会话:\n"),
            std::string::npos);
}

// Parts of every kind, developer and tool messages, sub-agent calls.
SessionData full_session() {
  SessionData data;
  data.id = "abc";
  auto tool = [](std::string name, JsonObject state, std::optional<std::string> nickname = {}) {
    Part part = Part::tool(std::move(name), "call", JsonValue(std::move(state)), 0);
    part.as_tool()->nickname = std::move(nickname);
    return part;
  };
  std::vector<Message>& m = data.messages;
  // Only the text and the plan input give bodies. The blank reasoning trims to nothing, the other
  // kinds are skipped, and the carriage return is removed while its line feed stays.
  m.push_back(Message::make(
      "1", "user", 0,
      {Part::text("  Hello\r\nworld  ", 0), Part::reasoning("   ", 0), Part::image(ImagePart{}),
       Part::plan(PlanPart{"Plan A", JsonValue(), "pending", 0}), Part::step_start(StepPart{}),
       Part::unknown(UnknownPart{"mystery", JsonValue("data"), 0})}));
  m.push_back(Message::make("2", "developer", 0, {Part::text("system rules", 0)}));
  // The message's own texts form one section and each sub-agent call with a prompt another. A
  // prompt wins over arguments, and arguments over input. A null "arguments" still counts as
  // found, so "ignored" is never reached; a blank prompt falls through, so "go" is shown. An
  // object without a message is printed as JSON.
  Message assistant = Message::make(
      "3", "assistant", 0,
      {Part::text("Done.", 0), Part::reasoning("thinking", 0),
       tool("bash", JsonObject{{"command", "ls"}}),
       tool("subagent", JsonObject{{"prompt", "  Find bugs  "}}, "worker"),
       tool("subagent", JsonObject{{"arguments", JsonObject{{"message", "Fix it"}}}}),
       tool("subagent", JsonObject{{"arguments", JsonObject{{"path", "a"}, {"n", 2}}}}),
       tool("subagent", JsonObject{{"input", "  "}}),
       tool("subagent", JsonObject{{"arguments", nullptr}, {"input", "ignored"}}),
       tool("subagent", JsonObject{{"prompt", " "}, {"input", "go"}}),
       tool("subagent", JsonObject{{"other", "nothing to show"}}), Part::step_finish(StepPart{})});
  // This name titles only the message's own section; sub-agent calls without a nickname stay plain
  // "Assistant".
  assistant.nickname = "scout";
  m.push_back(std::move(assistant));
  // The text of a tool message is not shown, but a sub-agent call inside it still gets a section.
  m.push_back(Message::make(
      "4", "tool", 0,
      {Part::text("tool output", 0), tool("subagent", JsonObject{{"arguments", "  run tests "}})}));
  m.push_back(Message::make("5", "assistant", 0, {tool("read", JsonObject{})}));
  m.push_back(Message::make("6", "branch_summary", 0, {Part::text("summary", 0)}));
  // The expected heading is "Unknown". role_title only raises a first letter, so the role must
  // already be replaced when it gets there.
  m.push_back(Message::make("7", "Weird", 0, {Part::text("??", 0)}));
  m.push_back(Message::make("8", "system", 0, {Part::unknown(UnknownPart{"x", {}, 0})}));
  m.push_back(Message::make("9", "user", 0, {Part::text("\u202Eevil\x1b[2J", 0)}));
  return data;
}

// Numbers count sections, not messages: nine messages give ten sections here. Sections end in two
// line feeds, and the last one is dropped at the end.
const std::string kFullTranscript =
    "# Session Dump\n\n"
    "- URI: `codex://abc`\n\n"
    "## 1. User\n\nHello\nworld\n\nPlan A\n\n"
    "## 2. Assistant (scout)\n\nDone.\n\nthinking\n\n"
    "## 3. Assistant (worker)\n\nFind bugs\n\n"
    "## 4. Assistant\n\nFix it\n\n"
    "## 5. Assistant\n\n{\n  \"path\": \"a\",\n  \"n\": 2\n}\n\n"
    "## 6. Assistant\n\ngo\n\n"
    "## 7. Assistant\n\nrun tests\n\n"
    "## 8. Branch_summary\n\nsummary\n\n"
    "## 9. Unknown\n\n??\n\n"
    "## 10. User\n\nevil[2J\n";

TEST(Transcript, ShowsMessagesAndSubagentPromptsInNumberedSections) {
  EXPECT_EQ(transcript("codex://abc", full_session()), kFullTranscript);
}

TEST(Transcript, OnlyDeveloperMessagesGiveTheHeaderAlone) {
  SessionData data;
  data.messages.push_back(Message::make("1", "developer", 0, {Part::text("rules", 0)}));
  // The header alone also loses one of its two final line feeds. In the URI the line feed becomes
  // a space, while the backtick is kept as it is.
  EXPECT_EQ(transcript("pi://x\n`y", data), "# Session Dump\n\n- URI: `pi://x `y`\n");
}

TEST(Transcript, MessagesWithoutBodiesTakeNoSectionNumber) {
  SessionData data;
  data.messages.push_back(Message::make("1", "user", 0, {}));
  // Bodies and titles are cleaned differently: the carriage return in the body vanishes, giving
  // "ab", while the line feed in the nickname becomes a space.
  Message shown = Message::make("2", "assistant", 0,
                                {Part::text("a\rb", 0), Part::text("", 0), Part::text("c", 0)});
  shown.nickname = "Tit\nle";
  data.messages.push_back(std::move(shown));
  EXPECT_EQ(transcript("u", data),
            "# Session Dump\n\n- URI: `u`\n\n## 1. Assistant (Tit le)\n\nab\n\nc\n");
}

// Records every chunk; fails from the `fail_at`th write on.
class ChunkSink final : public io::Sink {
 public:
  explicit ChunkSink(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  Status put(std::string_view bytes) override {
    // The count is compared before it is raised, so fail_at 2 accepts two writes and refuses the
    // third and all later ones.
    if (writes_++ >= fail_at_) return fail("disk full");
    text += bytes;
    largest = std::max(largest, bytes.size());
    return {};
  }
  std::string text;
  std::size_t largest = 0;

 private:
  std::size_t writes_ = 0;
  std::size_t fail_at_;
};

TEST(Transcript, StreamingGivesTheSameBytesThroughABoundedBuffer) {
  // 2 is the smallest buffer Out works with, since it holds one byte back. 8192 exceeds this whole
  // transcript, which then goes out in a single write from finish.
  for (const std::size_t chunk : {2u, 7u, 64u, 8192u}) {
    ChunkSink sink;
    ASSERT_TRUE(write_transcript(sink, "codex://abc", full_session(), chunk));
    EXPECT_EQ(sink.text, kFullTranscript) << chunk;
  }

  // A body far larger than the buffer, with controls and invalid UTF-8
  // scattered over it, is cleaned exactly as a whole.
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) {
    big += "line ";
    big += std::to_string(i);
    // The two bytes after the line feed begin a three-byte character that the next "line" breaks
    // off, so each must come out as one U+FFFD.
    big += (i % 7 == 0) ? "\r\n\xe2\x82" : (i % 5 == 0 ? "é\u202E\t" : "\n");
  }
  // Long runs without plain ASCII: accented letters, stray continuation
  // bytes and a multi-byte character cut short.
  std::string dense;
  while (dense.size() < 150000) dense += "\xc3\xa9\xe2\x80\xae\x80\x80\xe2\x82\xe6\xbc\xa2";
  SessionData data;
  data.messages.push_back(Message::make("1", "user", 0, {Part::text(big, 0)}));
  // The pattern is 12 bytes long and has no plain byte, so append_body must cut at its piece
  // limit. 65536 = 5461 * 12 + 4 falls on the last byte of U+202E, which forces the cut back to
  // the start of that character.
  data.messages.push_back(Message::make("2", "assistant", 0, {Part::text(dense, 0)}));
  ChunkSink sink;
  ASSERT_TRUE(write_transcript(sink, "u://1", data, 8192));
  EXPECT_EQ(sink.text, transcript("u://1", data));
  // Both transcript paths share append_body, so their agreement alone would not reveal a bad cut;
  // this compares with safe_body run on each whole body. The second body has no white space at its
  // ends and needs no trim.
  EXPECT_TRUE(sink.text == "# Session Dump\n\n- URI: `u://1`\n\n## 1. User\n\n" +
                               safe_body(text::trim(big)) + "\n\n## 2. Assistant\n\n" +
                               safe_body(dense) + "\n");
  // A write holds at most the unspilled buffer, under 8192 bytes, and one cleaned piece. Cleaning
  // can lengthen text: 12 bytes of the dense pattern become 14, so a piece grows to about 76500
  // bytes, still below 131072.
  EXPECT_LE(sink.largest, 1u << 17);

  // The third write fails. Out keeps that error and sends nothing more, though rendering runs to
  // the end, and finish returns it.
  ChunkSink failing(2);
  const Status status = write_transcript(failing, "u://1", data, 8192);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error()->text(), "disk full");
}

}  // namespace
}  // namespace quarlo::output::render
