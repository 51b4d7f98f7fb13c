// Chat requests against a scripted service: the bodies of both styles, the
// re-post without the thinking switch, reply extraction and the retry.
#include "app/llm/complete.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/json/writer.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/utf8.hpp"
#include "tests/support/fake_llm_service.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::llm {
namespace {

using testing::FakeLlmService;
using testing::FakeReply;

// Aims the settings at a fake service and holds the proxy variables unset for the length of each
// test, so that a proxy in the environment does not come between the two.
class CompleteTest : public ::testing::Test {
 protected:
  AiSettings settings(std::string provider, const FakeLlmService& service) const {
    return {std::move(provider), service.url(), "model-x", "sk-key"};
  }

 private:
  testing::ScopedEnv e1_{"http_proxy", std::nullopt}, e2_{"ALL_PROXY", std::nullopt},
      e3_{"all_proxy", std::nullopt};
};

// Keys in stored order, which the tests compare as well; a value that is no object gives an empty
// list.
std::vector<std::string> keys(const JsonValue& value) {
  std::vector<std::string> out;
  if (const JsonObject* object = value.as_object()) {
    for (const auto& [key, member] : *object) out.push_back(key);
  }
  return out;
}

// A body that does not parse fails the test here, and the default value lets the caller go on to
// its own checks.
JsonValue parsed(const testing::RecordedRequest& request) {
  auto value = source_json::from_slice(request.body);
  EXPECT_TRUE(value) << request.body;
  return value ? *value : JsonValue();
}

// Compares the compact text of whole bodies, so a change of key order or number format fails as
// much as a change of value.
TEST(RequestBody, KeysAndValuesOfEachStyle) {
  AiSettings openai{"openai", "https://h", "m", "k"};
  AiSettings anthropic{"anthropic", "https://h", "m", "k"};
  std::string system;
  // The prompt contains line feeds, so the expected body needs it quoted and escaped by the JSON
  // writer.
  json::append_string(system, SUMMARY_SYSTEM_PROMPT);
  EXPECT_EQ(testing::compact(JsonValue(request_body(openai, "P", std::nullopt))),
            R"({"model":"m","messages":[{"role":"system","content":)" + system +
                R"(},{"role":"user","content":"P"}],"temperature":0.2,"enable_thinking":false})");

  JsonValue insight(request_body(openai, "P", cli::CollectMode::insight));
  // The two keys that a mode adds stand last, after enable_thinking; the order of a re-posted body
  // follows from that.
  EXPECT_EQ(keys(insight),
            (std::vector<std::string>{"model", "messages", "temperature", "enable_thinking",
                                      "max_tokens", "response_format"}));
  EXPECT_EQ(
      testing::compact(*insight.get("response_format")),
      R"({"type":"json_schema","json_schema":{"name":"collect_summary","schema":{"type":"object","properties":{)"
      R"("scene":{"type":"array","items":{"type":"string"},"maxItems":12},)"
      R"("stuck":{"type":"array","items":{"type":"string"},"maxItems":12},)"
      R"("turning":{"type":"array","items":{"type":"string"},"maxItems":12}},)"
      R"("required":["scene","stuck","turning"],"additionalProperties":false},"strict":true}})");
  JsonValue pm(request_body(openai, "P", cli::CollectMode::pm));
  EXPECT_EQ(testing::compact(*pm.path({"response_format", "json_schema", "schema", "required"})),
            R"(["requests","decisions","outcomes"])");

  // The Anthropic style never carries a schema; a mode changes nothing.
  for (auto mode : {std::optional<cli::CollectMode>(), std::optional(cli::CollectMode::pm)}) {
    JsonValue body(request_body(anthropic, "P", mode));
    EXPECT_EQ(keys(body),
              (std::vector<std::string>{"model", "max_tokens", "system", "messages", "thinking"}));
    EXPECT_EQ(testing::compact(*body.get("max_tokens")), "4096");
    EXPECT_EQ(*body.get_string("system"), SUMMARY_SYSTEM_PROMPT);
    EXPECT_EQ(testing::compact(*body.get("messages")), R"([{"role":"user","content":"P"}])");
    EXPECT_EQ(testing::compact(*body.get("thinking")), R"({"type":"disabled"})");
  }
  // Only "openai" exactly selects the OpenAI style.
  EXPECT_EQ(keys(JsonValue(request_body({"OpenAI", "", "m", "k"}, "P", std::nullopt)))[1],
            "max_tokens");
  EXPECT_EQ(text::utf8::char_count(SUMMARY_SYSTEM_PROMPT), 212u);
  // 149 characters take three bytes in UTF-8 and 63 take one: 447 + 63 = 510.
  EXPECT_EQ(SUMMARY_SYSTEM_PROMPT.size(), 510u);
}

// The answer to which complete() reacts by dropping the switch: status 400 with enable_thinking
// named as the parameter.
const FakeReply refused = FakeReply::json(R"({"error": {"param": "enable_thinking"}})", 400);

// The four replies serve two calls of two posts each. The first call gets the 500 on its re-post
// and returns it, although it is retryable, since repeating is left to complete_with_retry().
TEST_F(CompleteTest, ARefusedThinkingSwitchIsDroppedOnceAndOnlyForOpenAi) {
  FakeLlmService service(FakeLlmService::in_order(
      {refused, FakeReply::status_only(500), refused, FakeReply::openai("  done  ")}));
  auto ai = settings("openai", service);
  auto first = complete(ai, "P", 5, cli::CollectMode::pm);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "OpenAI API HTTP 500");
  EXPECT_TRUE(first.error().retryable);
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // enable_thinking was fourth of six keys; response_format, the last, took its place and left
  // max_tokens at the end.
  EXPECT_EQ(keys(parsed(requests[1])), (std::vector<std::string>{"model", "messages", "temperature",
                                                                 "response_format", "max_tokens"}));

  auto second = complete(ai, "P", 5, std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, "  done  ");
  requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The earlier refusal is not remembered: a new call sends the switch again.
  EXPECT_EQ(keys(parsed(requests[2])).back(), "enable_thinking");
  // Here the switch was the last key, so the others keep their order.
  EXPECT_EQ(keys(parsed(requests[3])),
            (std::vector<std::string>{"model", "messages", "temperature"}));

  // The second reply stays unused, since an Anthropic body has no enable_thinking to drop.
  FakeLlmService anthropic(FakeLlmService::in_order({refused, FakeReply::anthropic("x")}));
  auto refused_once = complete(settings("anthropic", anthropic), "P", 5, std::nullopt);
  ASSERT_FALSE(refused_once);
  EXPECT_EQ(refused_once.error().message, "Anthropic API HTTP 400");
  EXPECT_EQ(anthropic.requests().size(), 1u);
}

TEST_F(CompleteTest, RepliesAreTakenFromTheFirstChoiceOrBlock) {
  struct Case {
    std::string provider;
    std::string body;
    std::string result;  // the reply, or the error message
    bool ok;
  };
  // Missing means that the path to the text is not there, as with a message that is a plain
  // string. Empty means that something is there but is not a string with visible text: null, 7,
  // line feeds or the ideographic space U+3000. The Anthropic answer that starts with a thinking
  // block counts as missing because only the first block is read.
  const Case cases[] = {
      {"openai", R"({"choices": [{"message": {"content": "  done  "}}]})", "  done  ", true},
      {"openai", R"({"choices": []})", "OpenAI API response missing content", false},
      {"openai", R"({"choices": [{"message": {"content": null}}]})",
       "OpenAI API returned empty content", false},
      {"openai", R"({"choices": [{"message": {"content": "\n\n\n"}}]})",
       "OpenAI API returned empty content", false},
      {"openai", R"({"choices": [{"message": {"content": 7}}]})",
       "OpenAI API returned empty content", false},
      {"openai", R"({"choices": [{"message": "hi"}]})", "OpenAI API response missing content",
       false},
      {"openai", R"([1])", "OpenAI API response missing content", false},
      {"anthropic", R"({"content": [{"type": "text", "text": "hi"}]})", "hi", true},
      {"anthropic", R"({"content": [{"type": "thinking"}, {"type": "text", "text": "hi"}]})",
       "Anthropic API response missing content", false},
      {"anthropic", R"({"content": [{"text": "\u3000"}]})", "Anthropic API returned empty content",
       false},
  };
  for (const Case& c : cases) {
    FakeLlmService service(FakeLlmService::in_order({FakeReply::json(c.body)}));
    auto reply = complete(settings(c.provider, service), "P", 5, std::nullopt);
    ASSERT_EQ(reply.has_value(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *reply : reply.error().message, c.result);
    if (!c.ok) {
      EXPECT_FALSE(reply.error().retryable);
    }
  }
}

TEST_F(CompleteTest, WithRetryRepeatsOnlyARetryableFailureOnce) {
  struct Case {
    std::vector<FakeReply> replies;
    // Counts requests, not calls of complete(): the last case has two calls of two posts each.
    std::size_t posts;
    std::string message;  // empty: "ok"
  };
  // A spare reply at the end of the first and third case would show up as a success if one post
  // too many were made.
  const Case cases[] = {
      {{FakeReply::status_only(503), FakeReply::status_only(503), FakeReply::openai("late")},
       2,
       "OpenAI API HTTP 503"},
      {{FakeReply::status_only(429), FakeReply::openai("ok")}, 2, ""},
      {{FakeReply::status_only(401), FakeReply::openai("never")}, 1, "OpenAI API HTTP 401"},
      {{refused, FakeReply::status_only(500), refused, FakeReply::status_only(500)},
       4,
       "OpenAI API HTTP 500"},
  };
  for (const Case& c : cases) {
    FakeLlmService service(FakeLlmService::in_order(c.replies));
    auto reply = complete_with_retry(settings("openai", service), "P", 5);
    EXPECT_EQ(service.requests().size(), c.posts);
    if (c.message.empty()) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, "ok");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error()->text(), c.message);
      // The shared base error still leads to the RequestError, so callers can read its flags.
      EXPECT_NE(find_error<RequestError>(reply.error().get()), nullptr);
    }
  }
}

TEST_F(CompleteTest, CallsFromSeveralThreadsKeepTheirOwnReplies) {
  constexpr int threads = 8;
  std::vector<std::pair<std::string, FakeReply>> rules;
  for (int i = 0; i < threads; ++i) {
    // The closing quote of the JSON string belongs to the search text, so prompt-1 would not match
    // prompt-10 if there were more threads.
    rules.emplace_back("prompt-" + std::to_string(i) + "\"",
                       FakeReply::openai("reply-" + std::to_string(i)));
  }
  // A body that matches no rule gets 404, which would appear among the replies as an error
  // message.
  FakeLlmService service(FakeLlmService::by_body(rules, FakeReply::status_only(404)));
  const AiSettings ai = settings("openai", service);
  // Sized in advance, so each worker writes its own element and needs no lock.
  std::vector<std::string> replies(threads);
  {
    // The end of this scope joins the workers, which makes replies complete before it is read.
    std::vector<std::jthread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        auto reply = complete(ai, "prompt-" + std::to_string(i), 5, cli::CollectMode::pm);
        replies[i] = reply ? *reply : reply.error().message;
      });
    }
  }
  for (int i = 0; i < threads; ++i) EXPECT_EQ(replies[i], "reply-" + std::to_string(i));
  EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(threads));
}

// Every field of `error` in order, the message as a JSON string.
std::string debug(const RequestError& error) {
  // append_string() adds the surrounding quotes and escapes the inner ones.
  std::string quoted;
  json::append_string(quoted, error.message);
  return "RequestError { message: " + quoted +
         ", retryable: " + (error.retryable ? "true" : "false") +
         ", rejected_thinking: " + (error.rejected_thinking ? "true" : "false") + " }";
}

TEST(RequestErrorText, DebugNamesTheFieldsInOrder) {
  EXPECT_EQ(debug(RequestError("a \"b\"", true, false)),
            R"(RequestError { message: "a \"b\"", retryable: true, rejected_thinking: false })");
}

}  // namespace
}  // namespace quarlo::llm
