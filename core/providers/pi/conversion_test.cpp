/*
 * Checks the Pi conversion at two levels: single records given as JSON text to convert_entry,
 * entry_time and add_usage, and whole files read through read_messages by the PiRead fixture.
 * Messages are compared as complete compact JSON, so a test also fails when a key changes between
 * null and absent or when a new field appears. The file tests cover what single records cannot
 * show: fallbacks to the listed session, record numbering, and how the sink's answer steers the
 * read.
 */
#include "core/providers/pi/conversion.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/source_json/reader.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/source_record.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::pi::conversion {
namespace {

namespace fs = std::filesystem;

using quarlo::testing::record;

// The converted message as compact JSON, "none" for no message, or the error.
std::string converted(std::string_view line, std::uint64_t index = 1) {
  // The default index of 1 is why expected messages without an id of their own read "pi-1".
  auto message = convert_entry(record(line), index);
  if (!message) return "error: " + message.error()->text();
  if (!*message) return "none";
  return testing::compact((*message)->to_value());
}

TEST(PiConversion, IdsAndEntryFields) {
  // No "id" with index 3 gives "pi-3" and no entry_id key. The absent parentId appears as a null
  // parent_id.
  EXPECT_EQ(
      converted(R"({"type":"custom_message","content":"hi"})", 3),
      R"({"id":"pi-3","role":"custom","agent":null,"mode":null,"model":null,"provider":null,"time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"text","text":"hi","time_created":0}],"entry_type":"custom_message","parent_id":null})");
  // The id is trimmed and repeated as entry_id. A parentId of 7 is neither text nor null, so the
  // parent_id key is missing altogether.
  EXPECT_EQ(
      converted(R"({"type":"custom_message","id":"  abc ","parentId":7,"content":"hi"})"),
      R"({"id":"abc","role":"custom","agent":null,"mode":null,"model":null,"provider":null,"time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"text","text":"hi","time_created":0}],"entry_id":"abc","entry_type":"custom_message"})");
}

TEST(PiConversion, MessageRoles) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // The rows cover the special roles, the generic path and top-level records. A tool result
  // without name or call id falls back to "tool" and to the message id. A summary inside a
  // "message" record keeps entry_type "message", while the top-level one has "branch_summary",
  // although both get the same role. The "narrator" row shows an unlisted role stored as "unknown"
  // with its model and provider kept.
  const std::vector<Case>
      cases =
          {
              // Only a tool call: agent pi, mode tool; a missing "arguments" is {}.
              {R"({"type":"message","message":{"role":"assistant","content":[{"type":"toolCall","id":"c","name":"read"}]}})",
               R"({"id":"pi-1","role":"assistant","agent":"pi","mode":"tool","model":null,"provider":null,"time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"tool","tool":"read","callID":"c","title":"read","state":{"arguments":{},"output":null},"time_created":0}],"entry_type":"message","parent_id":null})"},
              // A tool call without an id gives no part, and no parts no message.
              {R"({"type":"message","message":{"role":"assistant","content":[{"type":"toolCall","id":"","name":"read"}]}})",
               "none"},
              {R"({"type":"message","message":{"role":"toolResult","content":"ok","isError":true}})",
               R"({"id":"pi-1","role":"tool","agent":null,"mode":"tool","model":null,"provider":null,"time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"tool","tool":"tool","callID":"pi-1","title":"tool","state":{"arguments":{},"output":[{"type":"text","text":"ok","time_created":0}],"is_error":true},"time_created":0}],"entry_type":"message","parent_id":null})"},
              {R"({"type":"message","id":"b","message":{"role":"bashExecution","command":" ls ","output":"  \n"}})",
               R"({"id":"b","role":"tool","agent":null,"mode":"tool","model":null,"provider":null,"time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"tool","tool":"bash","callID":"b","title":"bash","state":{"arguments":{"command":"ls"},"output":[]},"time_created":0}],"entry_id":"b","entry_type":"message","parent_id":null})"},
              {R"({"type":"message","message":{"role":"bashExecution","command":"","output":" "}})",
               "none"},
              {R"({"type":"message","message":{"role":" branchSummary ","summary":" went left "}})",
               R"({"id":"pi-1","role":"branch_summary","agent":null,"mode":null,"model":null,"provider":null,"time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"text","text":"went left","time_created":0}],"entry_type":"message","parent_id":null})"},
              {R"({"type":"message","message":{"role":"compactionSummary","summary":""}})", "none"},
              {R"({"type":"message","message":{"role":"narrator","content":"once","model":"m","provider":"p"}})",
               R"({"id":"pi-1","role":"unknown","agent":null,"mode":null,"model":"m","provider":"p","time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"text","text":"once","time_created":0}],"entry_type":"message","parent_id":null})"},
              {R"({"type":"message","message":{"role":"system","content":[{"type":"image","mimeType":"  ","data":"QQ=="},{"type":"thinking","thinking":" t "}]}})", R"({"id":"pi-1","role":"system","agent":null,"mode":null,"model":null,"provider":null,"time_created":0,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"image","mime_type":null,"data":"QQ==","time_created":0},{"type":"reasoning","text":"t","time_created":0}],"entry_type":"message","parent_id":null})"},
              {R"({"type":"message","message":"text"})", "none"},
              {R"({"type":"compaction","summary":""})", "none"},
              {R"({"type":"branch_summary","summary":"b","timestamp":5})",
               R"({"id":"pi-1","role":"branch_summary","agent":null,"mode":null,"model":null,"provider":null,"time_created":5,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"text","text":"b","time_created":5}],"entry_type":"branch_summary","parent_id":null})"},
              {R"({"type":"session_info","name":"x"})", "none"},
          };
  // The input line is printed on a mismatch, which tells the rows of the table apart.
  for (const Case& c : cases) EXPECT_EQ(converted(c.line), c.expected) << c.line;

  // Text and a tool call: agent pi, no mode.
  auto mixed = convert_entry(
      record(
          R"({"type":"message","message":{"role":"assistant","content":["hi",{"type":"toolCall","id":"c","name":"n"}]}})"),
      1);
  // Both layers are checked before the double dereference below: the Result for an error, then the
  // optional for no message.
  ASSERT_TRUE(mixed && *mixed);
  EXPECT_EQ((*mixed)->agent, "pi");
  // The text "hi" is a part that is not a tool, so the mode stays unset although a tool call is
  // present.
  EXPECT_FALSE((*mixed)->mode);
}

TEST(PiConversion, Times) {
  struct Case {
    // JSON source, so a quoted value is tested as a text and a bare one as a number.
    std::string value;
    std::string expected;  // milliseconds, "none" or the error
  };
  // 2025-01-01T00:00:00Z is 1735689600000, and 08:00 at +08:00 is the same instant. Midnight of
  // year 1 at +01:00 falls an hour before the calendar starts, and 23:30 on its last day at -01:00
  // falls in year 10000, so both are errors. At -01:00 the year 1 text moves inward by 3600000 ms,
  // from -62135596800000 to -62135593200000. Year 0 gives no time instead of an error, and digits
  // inside a text are not read as milliseconds.
  const std::vector<Case> cases = {
      {R"("2025-01-01T00:00:01.5Z")", "1735689601500"},
      {R"(" 2025-01-01T08:00:00+08:00 ")", "1735689600000"},
      {"1735689600000", "1735689600000"},
      {"1735689600000.9", "1735689600000"},
      {R"("0000-06-01T00:00:00Z")", "none"},
      {R"("0001-01-01T00:00:00+01:00")", "error: date value out of range"},
      {R"("9999-12-31T23:30:00-01:00")", "error: date value out of range"},
      {R"("0001-01-01T00:00:00-01:00")", "-62135593200000"},
      {R"("yesterday")", "none"},
      {R"("1735689600000")", "none"},
      {"true", "none"},
      {"null", "none"},
  };
  for (const Case& c : cases) {
    auto time = entry_time(*source_json::from_slice(c.value));
    const std::string got = !time   ? "error: " + time.error()->text()
                            : *time ? std::to_string(**time)
                                    : "none";
    EXPECT_EQ(got, c.expected) << c.value;
    // The range error must be a plain one, without a kind, whichever branch of entry_time produced
    // it.
    if (!time) {
      EXPECT_FALSE(time.error()->kind());
    }
  }
  // The message time wins unless it is 0 or missing.
  EXPECT_NE(
      converted(
          R"({"type":"message","timestamp":7,"message":{"role":"user","content":"x","timestamp":0}})")
          .find(R"("time_created":7,)"),
      std::string::npos);
  // The same record with a message time other than 0: now 9 replaces the record's 7.
  EXPECT_NE(
      converted(
          R"({"type":"message","timestamp":7,"message":{"role":"user","content":"x","timestamp":9}})")
          .find(R"("time_created":9,)"),
      std::string::npos);
  // The message has no time of its own, so this error comes from the record's timestamp and must
  // pass through convert_entry as an error, not as "none".
  EXPECT_EQ(
      converted(
          R"({"type":"message","timestamp":"0001-01-01T00:00:00+01:00","message":{"role":"user","content":"x"}})"),
      "error: date value out of range");
}

TEST(PiConversion, UsageTotals) {
  // One Stats runs through all the calls, so each later expectation depends on the records added
  // before it.
  Stats stats;
  stats.total_tokens = JsonNumber();
  // The output count is given as the text "5" and still adds 5.
  add_usage(
      stats,
      record(
          R"({"type":"message","message":{"usage":{"input":10,"output":"5","totalTokens":15}}})"));
  EXPECT_EQ(stats.total_cost.text(), "0");  // no cost object: stays an integer
  // Brings the input total to 10 + 1 = 11 and gives the cost as a text. There is no totalTokens,
  // so that total stays at 15.
  add_usage(
      stats,
      record(R"({"type":"message","message":{"usage":{"input":1,"cost":{"total":"0.25"}}}})"));
  EXPECT_EQ(stats.total_cost.text(), "0.25");
  // A cost that is no number, and an infinite one on the next line, must leave the total at 0.25.
  add_usage(stats, record(R"({"type":"message","message":{"usage":{"cost":{"total":"junk"}}}})"));
  add_usage(stats, record(R"({"type":"message","message":{"usage":{"cost":{"total":Infinity}}}})"));
  // Ignored because of its type; otherwise the input total below would be 111. The record after it
  // is ignored because its usage is an array.
  add_usage(stats, record(R"({"type":"custom","message":{"usage":{"input":100}}})"));
  add_usage(stats, record(R"({"type":"message","message":{"usage":[1]}})"));
  EXPECT_EQ(stats.total_cost.text(), "0.25");
  EXPECT_EQ(stats.total_input_tokens.text(), "11");
  EXPECT_EQ(stats.total_output_tokens.text(), "5");
  EXPECT_EQ(stats.total_tokens->text(), "15");

  // Starts without total_tokens, unlike the case above, and shows that a cost of zero still
  // changes the form of the total from "0" to "0.0".
  Stats zero;
  add_usage(zero, record(R"({"type":"message","message":{"usage":{"cost":{"total":0}}}})"));
  EXPECT_EQ(zero.total_cost.text(), "0.0");
}

// Writes the given lines to a session file and reads them back with a listed session whose
// metadata and version the test chooses. The title is fixed to "Listed", so a test can see whether
// a record renamed the session.
class PiRead : public ::testing::Test {
 protected:
  Result<SessionData> read(const quarlo::testing::JsonLines& lines, JsonValue metadata,
                           JsonValue version) {
    lines.write(file_);
    Session session;
    session.id = "s";
    session.title = "Listed";
    session.path = file_;
    session.metadata = std::move(metadata);
    session.version = std::move(version);
    // Stores the warning as English text and reports success, so the read goes on after each
    // warning and the tests can compare exact messages.
    return read_messages(session, [this](Warning warning) -> Status {
      warnings_.push_back(output::diagnostics::record_warning(warning, Lang::en));
      return {};
    });
  }

  // Declared before `file_`, whose initializer uses it: members are initialized in the order of
  // their declaration.
  quarlo::testing::TempDir tmp_;
  fs::path file_ = tmp_ / "session.jsonl";
  std::vector<std::string> warnings_;
};

TEST_F(PiRead, DirectoryAndVersionFallBackToTheFirstRecord) {
  // The listed cwd "" counts as missing, and the first record has none, so the directory ends as
  // "". The null version is replaced by the record's 2.
  auto data =
      read(quarlo::testing::JsonLines().add(JsonObject{{"type", "session"}, {"version", 2}}),
           JsonValue(JsonObject{{"cwd", JsonValue("")}}), JsonValue());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->directory, JsonValue(""));
  EXPECT_EQ(data->version, JsonValue(2));
  EXPECT_EQ(data->title, "Listed");
  // No record has usage, yet the total is 0 and not unset, because read_messages starts it at
  // zero.
  EXPECT_EQ(data->stats.total_tokens->text(), "0");

  // Both listed values are truthy here, so the first record's "/other" and 2 must not replace
  // them.
  auto kept = read(quarlo::testing::JsonLines().add(
                       JsonObject{{"type", "session"}, {"cwd", "/other"}, {"version", 2}}),
                   JsonValue(JsonObject{{"cwd", JsonValue("/listed")}}), JsonValue(1));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->directory, JsonValue("/listed"));
  EXPECT_EQ(kept->version, JsonValue(1));
}

TEST_F(PiRead, BadRecordsWarnAndTheReadGoesOn) {
  // The second record fails on its time, and the raw third line is not JSON. Parsed records are
  // numbered session 1, failed message 2, session_info 3 and kept message 4.
  auto data =
      read(quarlo::testing::JsonLines()
               .add(JsonObject{{"type", "session"}})
               .add(JsonObject{{"type", "message"},
                               {"timestamp", "0001-01-01T00:00:00+01:00"},
                               {"message", JsonObject{{"role", "user"},
                                                      {"content", "lost"},
                                                      {"usage", JsonObject{{"input", 5}}}}}})
               .raw("{broken\n")
               .add(JsonObject{{"type", "session_info"}, {"name", "Renamed"}})
               .add(JsonObject{{"type", "message"},
                               {"message", JsonObject{{"role", "user"}, {"content", "kept"}}}}),
           JsonValue(), JsonValue());
  ASSERT_TRUE(data);
  ASSERT_EQ(data->messages.size(), 1u);
  EXPECT_EQ(data->messages[0].id, "pi-4");  // malformed lines are not counted
  // The failed record carried an input of 5, which must not be counted because its message was
  // skipped.
  EXPECT_EQ(data->stats.total_input_tokens.text(), "0");
  EXPECT_EQ(data->stats.message_count, 1u);
  EXPECT_EQ(data->title, "Renamed");
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{
                "⚠️  Failed to convert Pi record: date value out of range",
                "⚠️  " + file_.string() + ": skipped 1 malformed records (lines 3)"}));

  // Reads the file written above once more with a sink that refuses the first warning. That error
  // must end the read and come back unchanged.
  auto stopped = read_messages(Session{.id = "s", .path = file_},
                               [](Warning) -> Status { return fail("closed"); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error()->text(), "closed");
}

}  // namespace
}  // namespace quarlo::providers::pi::conversion
