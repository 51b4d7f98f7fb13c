/*
 * Checks the number grammar, the grouping of sessions and the line form of both pickers.
 * ScriptedInput supplies the typed text and StringSink collects the output, so each case compares
 * the choice together with the messages printed. Tests that depend on calendar days set the time
 * zone to UTC or create sessions at the current time, because grouping works on local dates.
 */
#include "app/terminal/selector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/scripted_input.hpp"

namespace quarlo::terminal::selector {
namespace {

using quarlo::testing::ScriptedInput;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ParseNumber, FollowsTheNumberGrammar) {
  struct Case {
    std::string_view text;
    std::optional<long long> value;
  };
  const Case cases[] = {
      {"3", 3},
      {"+3", 3},
      {"-1", -1},
      {"0", 0},
      {"1_000", 1000},
      {"１２", 12},
      {"٣", 3},
      {"", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"+_1", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"1-3", std::nullopt},
      {"1.0", std::nullopt},
      {"x", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
  };
  // The values in the table are small, so narrowing to long long for the comparison loses nothing.
  for (const auto& c : cases) {
    auto n = parse_number(c.text);
    ASSERT_EQ(n.has_value(), c.value.has_value()) << c.text;
    if (n) {
      EXPECT_EQ(static_cast<long long>(*n), *c.value) << c.text;
    }
  }
}

TEST(ParseNumber, Holds128BitsAndNoMore) {
  // 2^127 - 1 and -2^127 fit; one more does not; 40 digits never do.
  auto max = parse_number("170141183460469231731687303715884105727");
  ASSERT_TRUE(max);
  // A result cut to 64 bits or wrapped to a negative number would fail this.
  EXPECT_GT(*max, static_cast<__int128>(1) << 126);
  EXPECT_TRUE(parse_number("-170141183460469231731687303715884105728"));
  EXPECT_FALSE(parse_number("170141183460469231731687303715884105728"));
  // 10^39 is above 2^127, about 1.7 * 10^38, so the overflow check has to stop it.
  EXPECT_FALSE(parse_number("1000000000000000000000000000000000000000"));
  EXPECT_TRUE(parse_number("18446744073709551616"));  // 2^64
}

TEST(IsAll, OnlyTheThreeLetters) {
  EXPECT_TRUE(is_all("all"));
  EXPECT_TRUE(is_all("ALL"));
  EXPECT_TRUE(is_all("aLl"));
  // A trailing comma or an inner space makes four characters, and the length test alone refuses
  // them.
  EXPECT_FALSE(is_all("all,"));
  EXPECT_FALSE(is_all("a ll"));
  EXPECT_FALSE(is_all("al"));
}

// Builds a session titled "T <id>". The parsed timestamp is dereferenced unchecked, so `created`
// must be valid.
Session made(std::string id, std::string_view created) {
  Session s;
  s.id = std::move(id);
  s.title = "T " + s.id;
  s.created = *Timestamp::from_str(created);
  s.updated = s.created;
  return s;
}

// Pins the local zone to UTC, so that the dates written in the timestamps are the local dates used
// for grouping.
class Grouping : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// Day differences sit on both sides of the limits: 7 days is still this week, 8 is this month, 30
// is still this month and 31 is older. A creation date after today counts as today.
TEST_F(Grouping, RegroupsByCreationDayAndMapsBack) {
  // Given out of date order (as filter hits ordered by rank come).
  std::vector<Session> sessions = {
      made("older", "2026-02-28T12:00:00Z"),     // 31 days
      made("week", "2026-03-24T12:00:00Z"),      // 7 days
      made("tomorrow", "2026-04-01T12:00:00Z"),  // clock skew
      made("month", "2026-03-23T12:00:00Z"),     // 8 days
      made("today", "2026-03-31T00:00:00Z"),    made("yesterday", "2026-03-30T23:59:59Z"),
      made("month2", "2026-03-01T12:00:00Z"),  // 30 days
  };
  SessionList list = session_list(sessions, "codex", false, Lang::en, CivilDate{2026, 3, 31});
  // The display order as positions in `sessions`: tomorrow and today, yesterday, week, month and
  // month2, older. Position 2 precedes 4 because the given order holds inside a group.
  EXPECT_THAT(list.positions, ElementsAre(2, 4, 5, 1, 3, 6, 0));
  std::vector<std::string> headers;
  for (const auto& item : list.items) headers.push_back(item.header);
  EXPECT_THAT(headers, ElementsAre("[Today] (2 sessions)", "", "[Yesterday] (1 sessions)",
                                   "[This Week] (1 sessions)", "[This Month] (2 sessions)", "",
                                   "[Older] (1 sessions)"));
  EXPECT_EQ(list.items[0].label, "T tomorrow (2026-04-01 12:00) codex://tomorrow");
  EXPECT_EQ(list.items[0].detail, "");

  // With the metadata summary on, the URI moves from the label to the detail line.
  SessionList zh = session_list(sessions, "codex", true, Lang::zh, CivilDate{2026, 3, 31});
  EXPECT_EQ(zh.items[0].header, "[今天] (2 个会话)");
  EXPECT_EQ(zh.items[0].label, "T tomorrow (2026-04-01 12:00)");
  EXPECT_THAT(zh.items[0].detail, HasSubstr("uri=codex://tomorrow"));
}

// The title carries an escape and a bell character; neither may appear in the label, while the
// full-width text must survive.
TEST_F(Grouping, TitlesWithEscapesReachTheListClean) {
  std::vector<Session> sessions = {made("a\x1b[2Jb", "2026-03-31T10:00:00Z")};
  sessions[0].title = "evil\x1b]0;pwned\x07 title 全角";
  SessionList list = session_list(sessions, "codex", false, Lang::en, CivilDate{2026, 3, 31});
  EXPECT_EQ(list.items[0].label.find('\x1b'), std::string::npos) << list.items[0].label;
  EXPECT_EQ(list.items[0].label.find('\x07'), std::string::npos);
  EXPECT_THAT(list.items[0].label, HasSubstr("全角"));
}

// One typed answer with the positions and the message it should lead to.
struct Answer {
  std::string input;
  std::vector<std::size_t> picks;
  std::string message;  // expected in the output; empty for none
};

TEST(SelectSessions, AnswersOfTheLineForm) {
  std::vector<Session> sessions;
  for (int i = 0; i < 5; ++i) {
    sessions.push_back(made(std::to_string(i), "2026-01-01T00:00:00Z"));
    // All five sessions fall on the current day and share one group, so number n stands for
    // position n - 1.
    sessions.back().created = Timestamp::now();
  }
  const std::string bad = "⚠️  Invalid input. Please enter numbers separated by commas.\n";
  // Twenty nines exceed 64 bits but parse, so they are reported as a selection out of range; the
  // 40-digit number does not parse and gets the general message.
  const Answer answers[] = {
      {"1\n", {0}, ""},
      {"1, 3 ,5\n", {0, 2, 4}, ""},
      {"2,2\n", {1, 1}, ""},
      {" ALL \n", {0, 1, 2, 3, 4}, ""},
      {"\n", {}, bad},
      {"1,\n", {}, bad},
      {"1,,3\n", {}, bad},
      {"all,1\n", {}, bad},
      {"1-3\n", {}, bad},
      {"0,2\n", {1}, "⚠️  Invalid selection: 0\n"},
      {"-1\n", {}, "⚠️  Invalid selection: -1\n"},
      {"6\n", {}, "⚠️  Invalid selection: 6\n"},
      {"99999999999999999999\n", {}, "⚠️  Invalid selection: 99999999999999999999\n"},
      {"1234567890123456789012345678901234567890\n", {}, bad},
      {"", {}, "> \n⚠️  No input provided. Exiting.\n"},
      {"3", {2}, ""},  // a last line without its line feed
  };
  for (const auto& a : answers) {
    // A fresh sink for each row keeps a message from an earlier answer from satisfying the check.
    io::StringSink out;
    ScriptedInput input(a.input);
    auto picks = select_sessions(sessions, "codex", true, Lang::en, out, input);
    ASSERT_TRUE(picks) << a.input;
    EXPECT_EQ(*picks, a.picks) << a.input;
    EXPECT_THAT(out.text(), HasSubstr("\nEnter session numbers to export (comma-separated, e.g., "
                                      "'1,3,5' or 'all'):\n> "));
    if (!a.message.empty()) {
      EXPECT_THAT(out.text(), HasSubstr(a.message)) << a.input;
    }
  }
}

// The old session is given first but displayed second. Typing 1 therefore yields position 1, while
// "all" yields 0, 1 without passing through the display order.
TEST(SelectSessions, AllFollowsTheGivenOrderNotTheDisplay) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::vector<Session> sessions = {made("old", "2001-01-01T00:00:00Z"),
                                   made("new", "2001-01-01T00:00:00Z")};
  sessions[1].created = Timestamp::now();
  io::StringSink out;
  ScriptedInput first("1\n");
  EXPECT_THAT(*select_sessions(sessions, "codex", false, Lang::en, out, first), ElementsAre(1));
  ScriptedInput all("all\n");
  EXPECT_THAT(*select_sessions(sessions, "codex", false, Lang::en, out, all), ElementsAre(0, 1));
}

// An empty line counts as invalid input, whereas no input at all gives the exit message; both
// leave the choice empty.
TEST(SelectAgent, AnswersOfTheLineForm) {
  std::vector<SelectItem> agents = {{"Codex (2 sessions)", "", ""}, {"Pi (1 sessions)", "", ""}};
  struct Case {
    std::string input;
    std::optional<std::size_t> choice;
    std::string message;
  };
  const Case cases[] = {
      {"2\n", 1, ""},
      {"x\n", std::nullopt, "⚠️  Invalid input. Please enter a number.\n"},
      {"\n", std::nullopt, "⚠️  Invalid input. Please enter a number.\n"},
      {"3\n", std::nullopt, "⚠️  Invalid selection: 3\n"},
      {"0\n", std::nullopt, "⚠️  Invalid selection: 0\n"},
      {"", std::nullopt, "⚠️  No input provided. Exiting.\n"},
  };
  for (const auto& c : cases) {
    io::StringSink out;
    ScriptedInput input(c.input);
    auto choice = select_agent(agents, Lang::en, out, input);
    ASSERT_TRUE(choice) << c.input;
    EXPECT_EQ(*choice, c.choice) << c.input;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // nothing may come before the title.
    EXPECT_EQ(out.text().rfind("Available Agent Tools:\n" + std::string(80, '-') +
                                   "\n1. Codex (2 sessions)\n2. Pi (1 sessions)\n\nSelect Agent "
                                   "Tool number:\n> ",
                               0),
              0u)
        << out.text();
    if (!c.message.empty()) {
      EXPECT_THAT(out.text(), HasSubstr(c.message)) << c.input;
    }
  }
}

// The scripted input holds a usable line, so a failure can come only from the sink.
TEST(ReadLine, FailsWhenTheOutputFails) {
  class Broken final : public io::Sink {
   public:
    Status put(std::string_view) override { return fail("gone", "OSError"); }
  } out;
  ScriptedInput input("1\n");
  EXPECT_FALSE(read_line(out, input, Lang::en));
}

}  // namespace
}  // namespace quarlo::terminal::selector
