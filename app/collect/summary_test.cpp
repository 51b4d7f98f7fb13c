/*
 * Tests the path from a model's raw reply to a summary: finding and judging the JSON object,
 * normalising its texts, and the request loop with its transport retry and its parse correction.
 * The request tests put a script in place of the model; it hands out queued replies and records
 * each prompt. They then read the run log back from a temporary directory and compare its events.
 * A script needs a reply for each call the request makes, because a call beyond the last one
 * throws.
 */
#include "app/collect/summary.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/collect/prompt_builders.hpp"
#include "core/query/session_text.hpp"
#include "core/source_json/reader.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::collect::summary {
namespace {

using cli::CollectMode;

// Comparing summaries as text makes the order of the fields part of the check, not only their
// contents.
std::string search_text(const JsonObject& object) {
  return query::session_text::search_value(JsonValue(object));
}

// Uses EXPECT_TRUE because ASSERT_TRUE cannot stand in a function that returns a value. After a
// refusal the empty string is returned, so the caller's comparison fails too and the error is
// printed with the reply.
std::string expect_summary(std::string_view reply, CollectMode mode = CollectMode::pm) {
  auto read = read_reply(reply, mode);
  EXPECT_TRUE(read.has_value()) << reply << "\n" << (read ? "" : read.error());
  return read ? search_text(*read) : "";
}

TEST(CollectSummaryReading, FindsTheObjectWhereverTheReplyPutsIt) {
  const std::string object = R"({"requests": ["a"], "decisions": [], "outcomes": ["done"]})";
  const std::string expected = R"({"requests": ["a"], "decisions": [], "outcomes": ["done"]})";
  // The second reply has braces in its trailing prose, so cutting from the first "{" to the last
  // "}" would not find the object.
  const std::string replies[] = {
      "Here you go:\n```JSON\n" + object + "\n```\nAnything else?",  // fenced in prose
      object + "\nI hope this helps {really}.",                      // object, then prose
      "Sure! The summary is " + object,                              // prose, then object
      "  \n" + object + "\n\n",
  };
  for (const std::string& reply : replies) EXPECT_EQ(expect_summary(reply), expected) << reply;
  // A missing field comes back empty; the order is the mode's.
  EXPECT_EQ(expect_summary(R"({"turning": ["t"], "scene": ["s"]})", CollectMode::insight),
            R"({"scene": ["s"], "stuck": [], "turning": ["t"]})");
}

TEST(CollectSummaryReading, NamesWhyAReplyIsUnusable) {
  struct Case {
    std::string reply;
    std::string error;
  };
  // Positions count characters from 0 and columns from 1, so char 512 is column 513; the last
  // number is the length, 19 for "Sorry, no JSON here". In the case with two bad fields the error
  // names decisions, which comes first in the reply although the mode lists requests first. An
  // array parses as JSON but is no object, so its error carries no position.
  const Case cases[] = {
      {"Sorry, no JSON here",
       "response is not valid JSON object: Expecting value at line 1 column 1 char 0 of 19"},
      {"{}", "summary must contain only recognized fields and cannot be an empty object"},
      {R"({"requests": [], "extra": []})",
       "summary must contain only recognized fields and cannot be an empty object"},
      {R"({"decisions": "one", "requests": ["a", 2]})",
       "summary field decisions must be an array of strings"},
      {R"({"requests": ["a", 2]})", "summary field requests must be an array of strings"},
      {"[1, 2]", "response is not valid JSON object"},
      {std::string(10000, '[') + std::string(10000, ']'),
       "response is not valid JSON object: Maximum nesting depth exceeded at line 1 column 513 "
       "char 512 of 20000"},
      {"{" + std::string(10000, '[') + "}",
       "response is not valid JSON object: Expecting property name enclosed in double quotes at "
       "line 1 column 2 char 1 of 10002"},
  };
  for (const Case& c : cases) {
    auto read = read_reply(c.reply, CollectMode::pm);
    // The assertion must stop the test here, since error() may only be read from a failed result.
    // Cutting the reply to 80 characters keeps the 20000 brackets out of the failure message.
    ASSERT_FALSE(read.has_value()) << c.reply.substr(0, 80);
    EXPECT_EQ(read.error(), c.error) << c.reply.substr(0, 80);
  }
  // Only the first object is judged: a valid one later in the reply is not
  // tried after a refusal.
  auto read = read_reply(R"({"x": 1} and then {"requests": ["a"]})", CollectMode::pm);
  ASSERT_FALSE(read.has_value());
}

TEST(CollectSummaryReading, UnclosedFencesCostLittle) {
  // Every "}" is followed by "x", never by a closing fence.
  std::string reply;
  while (reply.size() < 262000) reply += "```json {}x";
  // The reply holds about 23,800 opening fences of 11 characters each. No time limit is asserted,
  // so a search that rescans the rest of the reply from every fence would show only as a slow
  // test.
  auto read = read_reply(reply, CollectMode::pm);
  EXPECT_FALSE(read.has_value());
}

TEST(CollectSummaryReading, NestingIsCappedAt128) {
  // The outer object is the first level, so depth - 1 arrays are added: nested(128) is one object
  // around 127 arrays.
  auto nested = [](std::size_t depth) {
    return R"({"requests": ["a"], "decisions": [], "x": )" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(first_value(nested(128)).has_value());
  EXPECT_FALSE(first_value(nested(129)).has_value());
  // Here the value is an array and words follow it, so first_value itself neither requires an
  // object nor reads to the end of the text.
  EXPECT_EQ(first_value("  [1] trailing words")->as_array()->size(), 1u);
}

TEST(CollectSummaryNormalising, CollapsesRepeatsAndCaps) {
  // Inner whitespace shrinks to one space, the blank text and the number 7 are dropped, and the
  // first spelling of a repeat is kept. "Straße" and "STRASSE" are equal only under full case
  // folding, which turns ß into ss; plain lower-casing would keep both.
  JsonArray items = {"Fix  the\tlogin", "fix the LOGIN", "   ", 7, "Straße", "STRASSE", "ok"};
  EXPECT_EQ(normalize_items(items, std::nullopt),
            (std::vector<std::string>{"Fix the login", "Straße", "ok"}));
  JsonArray many;
  for (int i = 1; i <= 13; ++i) many.emplace_back("item " + std::to_string(i));
  auto capped = normalize_items(many, kItemCap);
  // Must be an assertion that stops the test, because back() on an empty vector is undefined.
  ASSERT_EQ(capped.size(), 12u);
  EXPECT_EQ(capped.back(), "item 12");
  // Thirteen items in a reply keep the first twelve.
  std::string reply = R"({"requests": [)";
  for (int i = 1; i <= 13; ++i) reply += (i > 1 ? ", " : "") + ("\"r" + std::to_string(i) + "\"");
  reply += "]}";
  auto read = read_reply(reply, CollectMode::pm);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->find("requests")->as_array()->size(), 12u);
}

// A scripted service: replies (or errors) in turn, recording the prompts.
struct Script {
  std::vector<std::expected<std::string, llm::RequestError>> replies;
  std::vector<std::string> prompts;

  Complete complete() {
    // The prompt is recorded before the reply is chosen, so the first call sees size 1 and takes
    // replies[0]. The callable holds a pointer to this Script, which therefore has to outlive the
    // request.
    return [this](const AiSettings&, std::string_view prompt, std::uint64_t, CollectMode) {
      prompts.emplace_back(prompt);
      return replies.at(prompts.size() - 1);
    };
  }
};

class CollectSummaryRequest : public ::testing::Test {
 protected:
  // Reads the log file anew on each call, while log_ is still open, so it sees the records of all
  // requests made so far in the test. Each line must be a JSON object, as the result is
  // dereferenced unchecked.
  std::vector<JsonObject> events() {
    std::vector<JsonObject> records;
    std::istringstream in(quarlo::testing::read_file(path_));
    for (std::string line; std::getline(in, line);) {
      records.push_back(*source_json::from_slice(line)->as_object());
    }
    return records;
  }
  // A missing field, a null and a value of another type all give the empty string, so tests that
  // need a null also look the field up directly.
  static std::string text(const JsonObject& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    return v && v->as_string() ? *v->as_string() : "";
  }
  // Returns the number as it is written in the log, which lets tests compare it without a
  // conversion.
  static std::string number(const JsonObject& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    return v && v->as_number() ? v->as_number()->text() : "";
  }

  // The order of these members matters: path_ is built from dir_ and log_ from path_. Destruction
  // runs in reverse, so the log goes before the directory that holds its file.
  quarlo::testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "collect.log";
  RunLog log_{{.path = path_, .enabled = true}, Lang::en};
  AiSettings ai_{"openai", "http://127.0.0.1:1", "m1", "sk-secret"};
  SummaryRequest request_{.chunk_index = 1,
                          .chunk_total = 2,
                          .label = "codex://s chunk 1/2",
                          .phase = "chunk_summary",
                          .session_uri = "codex://s"};
  const std::string good_ = R"({"requests": ["r"], "decisions": [], "outcomes": []})";
};

TEST_F(CollectSummaryRequest, RetriesATransportFailureOnce) {
  // With the first flag set, the failure leads to a second call; the 401 case in the next test
  // clears it and gets one call only.
  Script script{
      .replies = {std::unexpected(llm::RequestError("OpenAI API HTTP 503", true, false)), good_}};
  auto summary =
      request_summary(ai_, "prompt", 5, CollectMode::pm, request_, log_, script.complete());
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(script.prompts, (std::vector<std::string>{"prompt", "prompt"}));
  auto records = events();
  ASSERT_EQ(records.size(), 4u);
  const std::string names[] = {"llm_request", "llm_request_error", "llm_request", "llm_response"};
  const std::string attempts[] = {"1", "1", "2", "2"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(text(records[i], "event"), names[i]);
    EXPECT_EQ(number(records[i], "transport_attempt"), attempts[i]);
  }
  // An error event carries the id of the request it belongs to, while the retry is a new request
  // with its own id.
  EXPECT_EQ(text(records[0], "request_id"), text(records[1], "request_id"));
  EXPECT_NE(text(records[1], "request_id"), text(records[2], "request_id"));
  // The comparison starts at request_id and leaves out the fields before it. From there on the
  // whole text is compared, so a new, renamed or moved field in the record breaks this test.
  EXPECT_EQ(search_text(records[1]).substr(search_text(records[1]).find(", \"request_id\"")),
            ", \"request_id\": \"" + text(records[1], "request_id") +
                R"(", "provider": "openai", "model": "m1", "phase": "chunk_summary", )"
                R"("context": "codex://s chunk 1/2", "session_uri": "codex://s", )"
                R"("chunk_index": 1, "chunk_total": 2, "parse_attempt": 1, )"
                R"("parse_attempt_limit": 2, "transport_attempt": 1, )"
                R"("transport_attempt_limit": 2, "error": "OpenAI API HTTP 503", )"
                R"("retryable": true, "will_retry": true, "retry_kind": "transport"})");
  // "prompt" has 6 characters.
  EXPECT_EQ(number(records[0], "prompt_chars"), "6");
  EXPECT_EQ(number(records[3], "response_chars"), std::to_string(good_.size()));
  // The API key in ai_ must not reach the log through any event.
  EXPECT_EQ(quarlo::testing::read_file(path_).find("sk-secret"), std::string::npos);
}

TEST_F(CollectSummaryRequest, TransportFailuresEndTheRequest) {
  Script twice{.replies = {std::unexpected(llm::RequestError("timed out", true, false)),
                           std::unexpected(llm::RequestError("timed out", true, false))}};
  auto summary = request_summary(ai_, "p", 5, CollectMode::pm, request_, log_, twice.complete());
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error()->text(),
            "codex://s chunk 1/2: structured summary request failed: timed out");
  EXPECT_EQ(twice.prompts.size(), 2u);
  EXPECT_EQ(text(events().back(), "retry_kind"), "");
  // The second failure has used up the retry, so the event says with a null that no further
  // attempt follows.
  EXPECT_TRUE(events().back().find("retry_kind")->is_null());

  Script refused{
      .replies = {std::unexpected(llm::RequestError("OpenAI API HTTP 401", false, false))}};
  summary = request_summary(ai_, "p", 5, CollectMode::pm, request_, log_, refused.complete());
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(refused.prompts.size(), 1u);
}

TEST_F(CollectSummaryRequest, AnUnusableReplyGetsOneCorrection) {
  // Both replies are unusable, and the final error describes the second. It reports a length of
  // 13, that of "still nothing" without its outer blanks.
  Script script{.replies = {"Sorry, no JSON here", "  still nothing  "}};
  auto summary =
      request_summary(ai_, "the prompt", 5, CollectMode::pm, request_, log_, script.complete());
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error()->text(),
            "codex://s chunk 1/2: invalid structured summary response: response is not valid JSON "
            "object: Expecting value at line 1 column 1 char 0 of 13");
  auto records = events();
  std::vector<JsonObject> parse_errors;
  for (const auto& r : records) {
    if (text(r, "event") == "llm_parse_error") parse_errors.push_back(r);
  }
  ASSERT_EQ(parse_errors.size(), 2u);
  EXPECT_EQ(
      search_text(parse_errors[0]).substr(search_text(parse_errors[0]).find("\"response_chars\"")),
      R"("response_chars": 19, "error": "response is not valid JSON object: Expecting )"
      R"(value at line 1 column 1 char 0 of 19", "will_retry": true, "retry_kind": )"
      R"("parse_correction", "response_preview": "Sorry, no JSON here", )"
      R"("response_tail_preview": "Sorry, no JSON here"})");
  EXPECT_EQ(text(parse_errors[1], "will_retry"), "");
  EXPECT_TRUE(parse_errors[1].find("retry_kind")->is_null());
  EXPECT_EQ(number(parse_errors[1], "parse_attempt"), "2");
  ASSERT_EQ(script.prompts.size(), 2u);
  // The correction prompt quotes the first reply and refers to it by the id of the request that
  // produced it.
  EXPECT_EQ(
      script.prompts[1],
      prompts::retry_prompt("the prompt", "Sorry, no JSON here", CollectMode::pm,
                            "chunk_summary://request/" + text(parse_errors[0], "request_id")));

  Script fixed{.replies = {"nope", "```json\n" + good_ + "\n```"}};
  EXPECT_TRUE(
      request_summary(ai_, "p", 5, CollectMode::pm, request_, log_, fixed.complete()).has_value());
}

TEST_F(CollectSummaryRequest, LongRepliesArePreviewedAtBothEnds) {
  const std::string reply = "  head " + std::string(500, 'm') + " tail  ";
  // The same reply is queued twice because the correction makes a second call.
  Script script{.replies = {reply, reply}};
  (void)request_summary(ai_, "p", 5, CollectMode::pm, request_, log_, script.complete());
  // The first attempt logs request, response and parse error, hence index 2. The record is copied,
  // since events() returns a temporary vector that is gone after this statement.
  const JsonObject parse_error = events()[2];
  // Without its outer blanks the reply has 510 characters. A preview is limited to 400: "head "
  // takes 5, the dots 3, which leaves 392 of the middle; the tail preview adds up the same way.
  EXPECT_EQ(text(parse_error, "response_preview"), "head " + std::string(392, 'm') + "...");
  EXPECT_EQ(text(parse_error, "response_tail_preview"), "..." + std::string(392, 'm') + " tail");
}

}  // namespace
}  // namespace quarlo::collect::summary
