// The LLM transport against a scripted service on a loopback port, and its
// origin rules through a scripted agent where loopback cannot show them.
#include "app/llm/transport.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_llm_service.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::llm {
namespace {

using namespace std::chrono_literals;
using testing::FakeLlmService;
using testing::FakeReply;
using testing::ScopedEnv;

// expect_error searches every message it checks for this text, so no expected message may contain
// it.
constexpr std::string_view kKey = "sk-test-SECRET-0123456789";

// Tests talk only to loopback: proxy variables are cleared for each test.
class TransportTest : public ::testing::Test {
 protected:
  // The values are matched to the AiSettings fields by position: provider, base URL, model and
  // key. A reordering of that struct would mix them up here.
  AiSettings settings(std::string provider, std::string base_url) const {
    return {std::move(provider), std::move(base_url), "m", std::string(kKey)};
  }
  // Two members in a fixed order, because the first test compares the sent body byte for byte.
  JsonObject body_ = JsonObject{{"model", JsonValue("m")}, {"n", JsonValue(1)}};

 private:
  // Members, not locals, so they are in place before a test body starts and last until it ends;
  // the proxy test sets its own values on top.
  ScopedEnv e1_{"http_proxy", std::nullopt}, e2_{"https_proxy", std::nullopt},
      e3_{"HTTPS_PROXY", std::nullopt}, e4_{"ALL_PROXY", std::nullopt},
      e5_{"all_proxy", std::nullopt}, e6_{"no_proxy", std::nullopt}, e7_{"NO_PROXY", std::nullopt};
};

// ASSERT_FALSE leaves only this helper, not the calling test. The value is printed only when the
// assertion fails, which is when there is one to dereference.
void expect_error(const std::expected<JsonValue, RequestError>& result, std::string_view message,
                  bool retryable, bool rejected_thinking = false) {
  ASSERT_FALSE(result) << testing::compact(*result);
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().retryable, retryable) << message;
  EXPECT_EQ(result.error().rejected_thinking, rejected_thinking) << message;
  // Still useful after the comparison above: it also catches an expected text that was itself
  // written with the key in it.
  EXPECT_EQ(result.error().message.find(kKey), std::string::npos);
}

TEST_F(TransportTest, PostsThePrettyBodyWithEachStylesHeaders) {
  // A single reply is scripted for two posts, so the test relies on the service answering the
  // second one as well.
  FakeLlmService service(FakeLlmService::in_order({FakeReply::json(R"({"ok": true})")}));
  // The three trailing slashes have to vanish before the endpoint is appended, giving
  // "/api/chat/completions" below.
  auto openai = post_json(settings("openai", service.url("/api///")), body_, 5);
  ASSERT_TRUE(openai) << openai.error().message;
  EXPECT_EQ(testing::compact(*openai), R"({"ok":true})");
  auto anthropic = post_json(settings("anthropic", service.url()), body_, 5);
  ASSERT_TRUE(anthropic);

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/chat/completions");
  EXPECT_EQ(requests[0].body, "{\n  \"model\": \"m\",\n  \"n\": 1\n}");
  EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(*requests[0].header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(requests[0].header("x-api-key"), nullptr);
  // libcurl can add an Expect header to a POST by itself and then wait for the server's go-ahead;
  // none may reach the service.
  EXPECT_EQ(requests[0].header("Expect"), nullptr);

  EXPECT_EQ(requests[1].path, "/messages");
  EXPECT_EQ(*requests[1].header("x-api-key"), kKey);
  EXPECT_EQ(*requests[1].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[1].header("Authorization"), nullptr);
}

// The chain for each provider is POST to the first service, 302 to its /moved, 307 to the other
// service's /b, 308 back to /back, then the answer. The 307 and 308 are followed only because the
// 302 has already turned the request into a GET.
TEST_F(TransportTest, CrossOriginRedirectsDropTheKeyForGoodAndNeverResendTheBody) {
  for (std::string provider : {"openai", "anthropic"}) {
    std::string back;  // the first service's address, known once it runs
    // Each service needs the other's address. This one captures back by reference, and back is
    // filled in once the first service runs, before any request is made; it is declared first so
    // that it outlives both.
    FakeLlmService other([&](const testing::RecordedRequest&, std::size_t) {
      return FakeReply::redirect(308, back);
    });
    FakeLlmService first(FakeLlmService::in_order({FakeReply::redirect(302, "/moved"),
                                                   FakeReply::redirect(307, other.url("/b")),
                                                   FakeReply::json(R"({"done": 1})")}));
    back = first.url("/back");

    auto result = post_json(settings(provider, first.url("/v1")), body_, 5);
    ASSERT_TRUE(result) << result.error().message;
    auto a = first.requests();
    auto b = other.requests();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 1u);
    const char* key_header = provider == "openai" ? "Authorization" : "x-api-key";
    EXPECT_EQ(a[0].method, "POST");
    EXPECT_NE(a[0].header(key_header), nullptr);
    // Same origin: the key stays, the body and its type do not.
    EXPECT_EQ(a[1].method, "GET");
    EXPECT_EQ(a[1].path, "/moved");
    EXPECT_NE(a[1].header(key_header), nullptr);
    EXPECT_EQ(a[1].header("Content-Type"), nullptr);
    EXPECT_EQ(a[1].body, "");
    // Another origin, and back again: no key any more.
    EXPECT_EQ(b[0].method, "GET");
    EXPECT_EQ(b[0].path, "/b");
    EXPECT_EQ(a[2].path, "/back");
    // The last hop is on the first origin again, yet must look like the foreign one: no key, no
    // body, only the version header for anthropic.
    for (const auto& r : {b[0], a[2]}) {
      EXPECT_EQ(r.header(key_header), nullptr) << provider;
      EXPECT_EQ(r.header("Content-Type"), nullptr);
      EXPECT_EQ(r.body, "");
      const std::string* version = r.header("anthropic-version");
      EXPECT_EQ(version != nullptr, provider == "anthropic");
    }
  }
}

// Origins compared by scheme, lower-case host and port, the default port
// counted when none is written; hosts outside loopback need a scripted agent.
class ScriptedAgent final : public HttpAgent {
 public:
  explicit ScriptedAgent(std::vector<HttpResponse> replies) : replies_(std::move(replies)) {}
  // The request is recorded first, so the number sent so far, less one, picks the reply. at()
  // throws when post_json sends more requests than the test scripted.
  std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request,
                                                    const BodyLimit& limit) override {
    sent.push_back(request);
    HttpResponse reply = replies_.at(sent.size() - 1);
    // Treats the limit as a reading agent would: no limit means no body, and otherwise one byte
    // beyond the cap is kept, enough for post_json to see the excess.
    auto allowed = limit(reply.head);
    if (!allowed) reply.body.clear();
    if (allowed && reply.body.size() > *allowed + 1) reply.body.resize(*allowed + 1);
    return reply;
  }
  std::vector<HttpRequest> sent;

 private:
  std::vector<HttpResponse> replies_;
};

// A 302 is followed even from the first POST. The header is spelled "Location" while post_json
// asks for "location", so these tests rely on a lookup that ignores case.
HttpResponse moved(std::string location) {
  return {ResponseHead{302, {{"Location", std::move(location)}}}, "", std::nullopt};
}
HttpResponse answer(std::string body, std::vector<HttpHeader> headers = {}) {
  return {ResponseHead{200, std::move(headers)}, std::move(body), std::nullopt};
}

TEST_F(TransportTest, OriginsCountTheDefaultPortAndIgnoreHostCase) {
  struct Case {
    std::string location;
    bool keeps_key;
  };
  // Port 443 is the https default and "API" differs only in case, so the first two keep the key;
  // the second also takes its scheme from the current URL. The others change the port, the scheme
  // or the host, and each of these alone is enough to lose it.
  const Case cases[] = {
      {"https://API.example.com:443/x", true},   {"//api.example.com/x", true},
      {"https://api.example.com:8443/x", false}, {"http://api.example.com/x", false},
      {"https://other.example.com/x", false},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent({moved(c.location), answer("{}")});
    auto result = post_json(settings("openai", "https://api.example.com/v1"), body_, agent);
    ASSERT_TRUE(result) << c.location << result.error().message;
    ASSERT_EQ(agent.sent.size(), 2u);
    EXPECT_EQ(agent.sent[0].url, "https://api.example.com/v1/chat/completions");
    EXPECT_FALSE(agent.sent[0].direct);
    bool keeps = false;
    for (const auto& h : agent.sent[1].headers) keeps |= h.name == "Authorization";
    EXPECT_EQ(keeps, c.keeps_key) << c.location;
    // The body must be absent, not merely empty, on the redirected request.
    EXPECT_FALSE(agent.sent[1].body);
  }
}

TEST_F(TransportTest, RedirectTargetsResolveAgainstTheCurrentUrl) {
  struct Case {
    std::vector<std::string> locations;
    std::string last;  // the URL of the last request
  };
  const std::string here = "https://api.example.com/v1/chat/completions";
  // An empty location or a bare fragment gives the current URL, query included, as the two-step
  // cases show. "?q=1" replaces only the query. "." drops the last segment, "completions", and
  // ".." goes one level higher; "x/../y" cancels itself down to "y" beside it.
  const Case cases[] = {
      {{""}, here},
      {{"#f"}, here},
      {{"/a?k=1", ""}, "https://api.example.com/a?k=1"},
      {{"/a?k=1", "#f"}, "https://api.example.com/a?k=1"},
      {{"?q=1"}, here + "?q=1"},
      {{"."}, "https://api.example.com/v1/chat/"},
      {{".."}, "https://api.example.com/v1/"},
      {{"x/../y"}, "https://api.example.com/v1/chat/y"},
      {{"//other.example:8443/x"}, "https://other.example:8443/x"},
  };
  for (const Case& c : cases) {
    std::vector<HttpResponse> replies;
    for (const std::string& location : c.locations) replies.push_back(moved(location));
    replies.push_back(answer("{}"));
    ScriptedAgent agent(std::move(replies));
    auto result = post_json(settings("openai", "https://api.example.com/v1"), body_, agent);
    ASSERT_TRUE(result) << c.last << result.error().message;
    // One request for the first POST and one for each location.
    ASSERT_EQ(agent.sent.size(), c.locations.size() + 1);
    EXPECT_EQ(agent.sent.back().url, c.last) << c.locations.back();
    EXPECT_EQ(agent.sent.back().method, "GET");
  }
}

TEST_F(TransportTest, AnnouncedLengthsFollowTheDecimalRule) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> length;
  };
  // The last two numbers sit on either side of the 64-bit limit. A lone "+" leaves nothing after
  // the sign is dropped, and the byte 0x80 is refused as not visible ASCII.
  const Case cases[] = {
      {"300000", 300000},
      {"+300000", 300000},
      {"0", 0},
      {"abc", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1\x80", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(announced_length(c.value), c.length) << c.value;

  // A length that is no number is read as absent: the body is read as it comes.
  ScriptedAgent agent({answer("{\"a\": 1}", {{"content-length", "abc"}})});
  EXPECT_TRUE(post_json(settings("openai", "https://h.example"), body_, agent));
}

TEST_F(TransportTest, RedirectLimitsAndRefusedTargets) {
  // Ten redirects are followed; the eleventh is the error.
  for (std::size_t hops : {10u, 11u}) {
    std::vector<FakeReply> replies(hops, FakeReply::redirect(302, "/again"));
    replies.push_back(FakeReply::json("{}"));
    FakeLlmService service(FakeLlmService::in_order(replies));
    auto result = post_json(settings("openai", service.url()), body_, 5);
    if (hops == 10) {
      EXPECT_TRUE(result);
    } else {
      expect_error(result, "OpenAI API HTTP 302", false);
    }
    // Eleven in both cases: the limit stops the longer chain before a twelfth request.
    EXPECT_EQ(service.requests().size(), std::min<std::size_t>(hops + 1, 11));
  }

  struct Case {
    FakeReply reply;
    std::string message;
  };
  // Each reply ends the call with its own status as a final one: three targets that are neither
  // http nor https, a redirect without a location, a location with non-ASCII bytes, and a 307 and
  // 308 that would need the body sent again.
  const Case cases[] = {
      {FakeReply::redirect(302, "file:///etc/passwd"), "OpenAI API HTTP 302"},
      {FakeReply::redirect(301, "ftp://127.0.0.1/x"), "OpenAI API HTTP 301"},
      {FakeReply::redirect(303, "gopher://127.0.0.1/x"), "OpenAI API HTTP 303"},
      {FakeReply::status_only(301), "OpenAI API HTTP 301"},
      {FakeReply::redirect(301, "/caf\xC3\xA9"), "OpenAI API HTTP 301"},
      {FakeReply::redirect(307, "/again"), "OpenAI API HTTP 307"},
      {FakeReply::redirect(308, "/again"), "OpenAI API HTTP 308"},
  };
  for (const Case& c : cases) {
    FakeLlmService service(FakeLlmService::in_order({c.reply, FakeReply::json("{}")}));
    expect_error(post_json(settings("openai", service.url()), body_, 5), c.message, false);
    // The scripted "{}" would make the call succeed, so a single request shows that the target was
    // not tried.
    EXPECT_EQ(service.requests().size(), 1u) << c.message;
  }
}

// 300,000 spaces, gzip-compressed into 326 bytes.
std::string gzip_bomb() {
  // The lengths are spelled out because both pieces hold zero bytes, where a plain C string would
  // end: 26 + 290 + 10 makes the 326 bytes.
  const std::string head(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x01\x0d\x00\x00\x00\xc2\xa0\x2a"
      "\xef\x9f\xd2\x1e\x0e\x28",
      26);
  const std::string tail("\xf8\x31\xdf\x2a\x1f\x54\xe0\x93\x04\x00", 10);
  return head + std::string(290, '\0') + tail;
}

TEST_F(TransportTest, BodyCapsAreCheckedOnTheAnnouncedAndTheDecodedLength) {
  // Switching off content_length lets the test write its own header. The body is two bytes long,
  // so only the announced "+300000" can trip the cap.
  FakeReply announced = FakeReply::json("{}");
  announced.content_length = false;
  announced.headers.push_back({"Content-Length", "+300000"});
  // 326 bytes on the wire are far below the cap of 262144; only the decoded 300,000 exceed it.
  FakeReply gzip = FakeReply::json(gzip_bomb());
  gzip.headers.push_back({"Content-Encoding", "gzip"});
  FakeReply chunky_error = FakeReply::status_only(503, std::string(4097, 'e'));
  chunky_error.content_length = false;  // read to the close: only the read length counts

  struct Case {
    std::string provider;
    FakeReply reply;
    std::string message;  // empty: accepted
    bool retryable = false;
  };
  // Sizes exactly at a cap pass and one byte more fails, for both caps. An answer over the cap is
  // not retryable even with a 503, while the 503 with 4096 bytes is reported by its status and is.
  const Case cases[] = {
      {"openai", FakeReply::openai_of_size(262144), ""},
      {"openai", FakeReply::openai_of_size(262145), "OpenAI API response exceeded 262144 bytes"},
      {"openai", announced, "OpenAI API response exceeded 262144 bytes"},
      {"openai", gzip, "OpenAI API response exceeded 262144 bytes"},
      {"anthropic", chunky_error, "Anthropic API HTTP 503: response body exceeded 4096 bytes"},
      {"anthropic", FakeReply::status_only(503, std::string(4096, 'e')), "Anthropic API HTTP 503",
       true},
      {"anthropic", FakeReply::status_only(529, "busy"), "Anthropic API HTTP 529", true},
      {"openai", FakeReply::status_only(429), "OpenAI API HTTP 429", true},
      {"openai", FakeReply::status_only(401, "nope"), "OpenAI API HTTP 401", false},
  };
  for (const Case& c : cases) {
    FakeLlmService service(FakeLlmService::in_order({c.reply}));
    // A short time-out: the announced case must not wait for 300,000 bytes.
    auto result = post_json(settings(c.provider, service.url()), body_, 2);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      expect_error(result, c.message, c.retryable);
    }
  }
}

TEST_F(TransportTest, BrokenAndUnreadableAnswers) {
  // The body is 10 bytes long and 100 are announced, hence the "90 bytes remaining" expected
  // below.
  auto truncated = [](int status) {
    FakeReply reply = FakeReply::status_only(status, "{\"choices\"");
    reply.content_length = false;
    reply.headers.push_back({"Content-Length", "100"});
    return reply;
  };
  auto invalid_length = [](std::string value) {
    FakeReply reply = FakeReply::json("{}");
    reply.content_length = false;
    reply.headers.push_back({"Content-Length", std::move(value)});
    return reply;
  };
  struct Case {
    FakeReply reply;
    std::string message;  // a prefix for the client's own texts
    bool retryable;
  };
  // The same cut-off body is reported in two ways: below 300 with the transport's own words and
  // always retryable, at 300 or above with a fixed text and retryable by status. Parser errors
  // carry no service label. The deeply nested array has an empty prefix, which matches any
  // message: it only has to fail cleanly.
  const Case cases[] = {
      {truncated(200), "OpenAI API request failed: transfer closed with 90 bytes remaining to read",
       true},
      {truncated(503), "OpenAI API HTTP 503: response body unavailable", true},
      {truncated(400), "OpenAI API HTTP 400: response body unavailable", false},
      // libcurl refuses a length that is no number as a malformed answer.
      {invalid_length("abc"), "OpenAI API request failed: Invalid Content-Length", true},
      {invalid_length("-5"), "OpenAI API request failed: Invalid Content-Length", true},
      {FakeReply::closed(), "OpenAI API request failed: ", true},
      {FakeReply::silence(5s), "OpenAI API request failed: timed out", true},
      {FakeReply::json(""), "Expecting value: line 1 column 1 (char 0)", false},
      {FakeReply::json("not json"), "Expecting value: line 1 column 1 (char 0)", false},
      {FakeReply::json(std::string(10000, '[') + std::string(10000, ']')), "", false},
  };
  for (const Case& c : cases) {
    FakeLlmService service(FakeLlmService::in_order({c.reply}));
    auto start = std::chrono::steady_clock::now();
    auto result = post_json(settings("openai", service.url()), body_, 1);
    // The time-out is one second and the silent service waits five, so staying under four shows
    // that the client gave up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    ASSERT_FALSE(result) << c.message;
    // rfind with position 0 looks only at the start, so this is a prefix test.
    EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
    EXPECT_EQ(result.error().retryable, c.retryable) << result.error().message;
    EXPECT_EQ(result.error().message.find(kKey), std::string::npos);
    EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
  }
}

TEST_F(TransportTest, RejectedThinkingFollowsTheErrorObject) {
  struct Case {
    long status;
    std::string body;
    bool rejected;
  };
  // The param must match exactly, case included, while the message is compared in lower case and
  // needs both the name and a refusal phrase. An error that is a plain string, a status outside
  // 400 to 499 or text after the JSON gives false; whitespace around it does not matter.
  const Case cases[] = {
      {400, R"({"error": {"param": "enable_thinking"}})", true},
      {422, R"({"error": {"message": "Extra inputs are not permitted: enable_thinking"}})", true},
      {400, R"({"error": {"message": "Unrecognized request argument supplied: ENABLE_THINKING"}})",
       true},
      {429, R"({"error": {"message": "unknown parameter enable_thinking"}})", true},
      {400, R"({"error": {"message": "enable_thinking is on"}})", false},
      {400, R"({"error": {"message": "unsupported parameter"}})", false},
      {400, R"({"error": {"param": "Enable_thinking"}})", false},
      {400, R"({"error": "enable_thinking unknown parameter"})", false},
      {500, R"({"error": {"param": "enable_thinking"}})", false},
      {400, R"({"error": {"param": "enable_thinking"}} trailing)", false},
      {400, "\t{\"error\": {\"param\": \"enable_thinking\"}}\n", true},
      // U+0130 lower-cases to "i" and a combining dot: no longer the switch's name.
      {400, R"({"error": {"message": "unknown parameter: enable_th\u0130nking"}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rejects_thinking(c.status, c.body), c.rejected) << c.body;

  // The two flags are independent: a 429 that refuses the switch is both retryable and marked as
  // rejected.
  FakeLlmService service(FakeLlmService::in_order(
      {FakeReply::json(R"({"error": {"param": "enable_thinking"}})", 429)}));
  expect_error(post_json(settings("openai", service.url()), body_, 5), "OpenAI API HTTP 429", true,
               true);
}

TEST_F(TransportTest, LoopbackRequestsNeverUseAProxy) {
  // Nothing listens on this port, so a request sent through the proxy would fail and the test
  // would notice.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  ScopedEnv http("http_proxy", proxy), all("ALL_PROXY", proxy), https("HTTPS_PROXY", proxy);
  FakeLlmService service(FakeLlmService::in_order({FakeReply::json("{}")}));
  auto direct = post_json(settings("openai", service.url()), body_, 5);
  EXPECT_TRUE(direct) << direct.error().message;
  // By name as well as by address: "localhost" takes the path with pinned addresses and must also
  // stay clear of the proxy.
  auto named =
      post_json(settings("openai", "http://localhost:" + std::to_string(service.port())), body_, 5);
  EXPECT_TRUE(named) << named.error().message;
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(TransportTest, AKeyWithAControlByteIsRefusedBeforeSending) {
  FakeLlmService service(FakeLlmService::in_order({FakeReply::json("{}")}));
  // The explicit length of 10 keeps the zero byte after the nine visible characters; without it
  // the string would end before it and be a valid key.
  for (std::string key : {std::string("sk-SECRET\r\nX-Injected: 1"), std::string("sk-SECRET\0", 10),
                          std::string("sk-SECRET\x7f")}) {
    AiSettings ai = settings("anthropic", service.url());
    ai.api_key = key;
    auto result = post_json(ai, body_, 5);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "Anthropic API request failed: the API key holds a control character");
    EXPECT_FALSE(result.error().retryable);
  }
  // Counts connections, not requests, so even connecting without sending anything would fail the
  // test.
  EXPECT_EQ(service.connections(), 0u);
}

TEST_F(TransportTest, FailuresBeforeAnyAnswer) {
  // An unused port makes the agent itself fail, which counts as retryable since the service may be
  // back later.
  auto refused = post_json(
      settings("openai", "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port())),
      body_, 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("OpenAI API request failed: ", 0), 0u);
  EXPECT_TRUE(refused.error().retryable);

  // The space in the host already fails in the URL parser, before the agent is used; trying again
  // cannot help, so this one is not retryable.
  auto malformed = post_json(settings("anthropic", "http://exa mple.com"), body_, 5);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message.rfind("Anthropic API request failed: ", 0), 0u);
  EXPECT_FALSE(malformed.error().retryable);
}

}  // namespace
}  // namespace quarlo::llm
