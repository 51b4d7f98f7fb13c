// --summary against scripted LLM services on loopback ports: what reaches
// the service, what the JSON export and the terminal show, and that the API
// key shows up nowhere.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "app/collect/prompts.hpp"
#include "core/source_json/reader.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/support/fake_llm_service.hpp"
#include "tests/support/hidden_key.hpp"
#include "tests/support/untrusted_tls_server.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using testing::FakeLlmService;
using testing::FakeReply;

// The id of a session in the copied example home. The export is named after it, so the paths in
// kApplied, kSaved and exported() change with it.
constexpr std::string_view kUri = "kimi://6f1c2d3e-kimi-demo";
// The key has letters of both cases, which the transport error test needs for its lower-cased
// check. Two tests below spell it out again inside longer literals, so a change here must be made
// there too.
constexpr std::string_view kKey = "sk-e2e-SECRET-5ba1c0ffee";
const std::string kApplied = "✅ Applied summary to JSON: out/kimi/6f1c2d3e-kimi-demo.json\n";
const std::string kSaved = "✅ Exported session [json] to: out/kimi/6f1c2d3e-kimi-demo.json\n";
const std::string kLoading = "⏳ Calling AI to generate URI summary, please wait...\n";
// The start of the line printed when a summary is given up; the reason follows it. The session is
// still exported, so kSaved comes after it and the status stays 0.
const std::string kFailed = "⚠️  --summary skipped: AI summary request failed: ";

// Member names in the order the object yields them, so comparing with a list also checks the order
// in which the request body was written. A value that is not an object gives an empty list.
std::vector<std::string> keys(const JsonValue& value) {
  std::vector<std::string> out;
  if (const JsonObject* object = value.as_object()) {
    for (const auto& [key, member] : *object) out.push_back(key);
  }
  return out;
}

// Text that does not parse is reported with its first 200 bytes and becomes a default JsonValue.
// EXPECT is used because gtest's ASSERT macros return without a value, which a function returning
// one cannot do.
JsonValue parsed(std::string_view text) {
  auto value = source_json::from_slice(text);
  EXPECT_TRUE(value) << text.substr(0, 200);
  return value ? *value : JsonValue();
}

// A test starts its scripted service, calls configure() with the service's address, then
// summarize(), and at last compares the output, the exported file and the requests the service
// recorded. All files live under one temporary directory: the home in "home", the export in "out".
class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The examples are copied because configure() writes into this home; the source tree stays as
    // it was.
    fs::copy(fs::path(QUARLO_SOURCE_DIR) / "examples/home", home(), fs::copy_options::recursive);
  }
  fs::path home() const { return tmp_.path() / "home"; }

  void configure(std::string_view provider, std::string_view base_url,
                 std::string_view key = kKey) {
    // Values go between the TOML quotes without escaping, so a backslash sequence in `key` is
    // decoded by the program's TOML reader. Each call replaces the whole file, which lets a loop
    // configure one case after another.
    write_file(home() / ".config/quarlo/config.toml",
               "[ai]\nprovider = \"" + std::string(provider) + "\"\nbase_url = \"" +
                   std::string(base_url) + "\"\nmodel = \"m-1\"\napi_key = \"" + std::string(key) +
                   "\"\n");
  }

  // Exports the session as JSON with --summary. Every proxy variable points
  // at a closed port: requests to loopback must not go through it.
  Outcome summarize() {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    Outcome r =
        run({.args = {std::string(kUri), "--summary", "--format", "json", "--output", "out"},
             .env = {{"HOME", home().string()},
                     {"http_proxy", proxy},
                     {"https_proxy", proxy},
                     {"HTTPS_PROXY", proxy},
                     {"ALL_PROXY", proxy}},
             .cwd = tmp_.path()});
    // These checks run for every caller, so a test that uses summarize() need not look for the
    // plain key in the two streams itself.
    EXPECT_EQ(r.out.find(kKey), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
    return r;
  }
  // Reads what the last run left, so tests that loop remove "out" before each run; otherwise a
  // failed export could pass on the file of the run before.
  JsonValue exported() const {
    return parsed(read_file(tmp_.path() / "out/kimi/6f1c2d3e-kimi-demo.json"));
  }
  // The transcript the print format shows, which the prompt carries.
  std::string transcript() const {
    Outcome r = run({.args = {std::string(kUri)}, .env = {{"HOME", home().string()}}});
    // Drops the last byte of the output, the line end after the transcript, which the prompt does
    // not hold.
    return r.out.substr(0, r.out.size() - 1);
  }

  TempDir tmp_;
};

TEST_F(SummaryTest, ACrossOriginRedirectKeepsTheKeyAtTheFirstService) {
  // The blanks and line ends around the text must come through to the export unchanged.
  const std::string reply = "  ## Summary\n\nThe toggle landed.  \n";
  FakeLlmService second(FakeLlmService::in_order({FakeReply::openai(reply)}));
  // The second service is built first because the redirect needs its address.
  FakeLlmService first(FakeLlmService::in_order({FakeReply::redirect(302, second.url("/done"))}));
  configure("openai", first.url("/v1/"));
  Outcome r = summarize();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kApplied + kSaved);
  EXPECT_NE(r.err.find(kLoading), std::string::npos) << r.err;
  EXPECT_EQ(*exported().get_string("summary"), reply);

  auto a = first.requests();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].method, "POST");
  // The base URL ends in a slash, yet the path has no doubled one.
  EXPECT_EQ(a[0].path, "/v1/chat/completions");
  EXPECT_EQ(*a[0].header("Authorization"), "Bearer " + std::string(kKey));
  JsonValue body = parsed(a[0].body);
  EXPECT_EQ(keys(body),
            (std::vector<std::string>{"model", "messages", "temperature", "enable_thinking"}));
  EXPECT_EQ(*body.get_string("model"), "m-1");
  const JsonArray& messages = *body.get("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  // The second message must equal the prompt built here from the same URI and from the transcript
  // that a separate run without --summary prints.
  EXPECT_EQ(*messages[1].get_string("content"),
            collect::prompts::session_summary_prompt(kUri, transcript()));

  // Following a 302 turns the POST into a GET without a body. The other port makes it another
  // origin, so Authorization must be gone, and Content-Type goes with the body.
  auto b = second.requests();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].method, "GET");
  EXPECT_EQ(b[0].path, "/done");
  EXPECT_EQ(b[0].header("Authorization"), nullptr);
  EXPECT_EQ(b[0].header("Content-Type"), nullptr);
  EXPECT_EQ(b[0].body, "");
}

TEST_F(SummaryTest, ARefusedThinkingSwitchIsRetriedWithoutItThenTheWholeRequestOnce) {
  const FakeReply refused =
      FakeReply::json(R"({"error": {"message": "Unknown parameter: 'enable_thinking'."}})", 400);
  // The replies are used up in order. The first request carries the switch and gets 400, the same
  // request without it gets 503, and that restarts the whole exchange: with the switch, 400 again,
  // then without it, "OK". That makes four posts.
  FakeLlmService service(FakeLlmService::in_order(
      {refused, FakeReply::status_only(503), refused, FakeReply::openai("OK")}));
  configure("openai", service.url());
  Outcome r = summarize();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kApplied + kSaved);
  EXPECT_EQ(*exported().get_string("summary"), "OK");
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  const bool with_switch[] = {true, false, true, false};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    // True for requests 0 and 2, false for 1 and 3: the retry after the 503 starts with the switch
    // again and does not remember the refusal.
    EXPECT_EQ(parsed(requests[i].body).get("enable_thinking") != nullptr, with_switch[i]) << i;
  }
}

TEST_F(SummaryTest, AnAnthropicAnswerOf307ToThePostIsFinal) {
  // A 307 would have the client repeat the POST, key included, at the new place. The second reply
  // is there to be left unused: one recorded request shows that the redirect was not followed.
  FakeLlmService service(FakeLlmService::in_order(
      {FakeReply::redirect(307, "/elsewhere"), FakeReply::anthropic("never")}));
  configure("anthropic", service.url());
  Outcome r = summarize();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kFailed + "Anthropic API HTTP 307\n" + kSaved);
  EXPECT_FALSE(exported().get("summary"));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The service's plain URL has no path of its own, so the endpoint is appended directly to the
  // root.
  EXPECT_EQ(requests[0].path, "/messages");
  EXPECT_EQ(*requests[0].header("x-api-key"), kKey);
  EXPECT_EQ(*requests[0].header("anthropic-version"), "2023-06-01");
  // The key travels in x-api-key for this provider, and in that header alone.
  EXPECT_EQ(requests[0].header("Authorization"), nullptr);
  EXPECT_EQ(keys(parsed(requests[0].body)),
            (std::vector<std::string>{"model", "max_tokens", "system", "messages", "thinking"}));
}

TEST_F(SummaryTest, AnswerCapsAndRetriesDecideTheSummary) {
  struct Case {
    std::vector<FakeReply> replies;
    std::size_t posts;
    std::string failure;  // empty: the summary is applied
  };
  // The cap counts the whole response body and includes its limit: 262144 bytes pass and 262145
  // fail. A 503 or a closed connection is tried once more, so two posts are seen and "late" is
  // never asked for. An oversized body, a 401 and JSON nested 10000 deep are final after one post.
  // The 401 body repeats the key, which summarize() then looks for in both streams.
  const Case cases[] = {
      {{FakeReply::openai_of_size(262145)}, 1, "OpenAI API response exceeded 262144 bytes"},
      {{FakeReply::openai_of_size(262144)}, 1, ""},
      {{FakeReply::status_only(503), FakeReply::status_only(503), FakeReply::openai("late")},
       2,
       "OpenAI API HTTP 503"},
      {{FakeReply::status_only(401, R"({"error": "bad key sk-e2e-SECRET-5ba1c0ffee"})")},
       1,
       "OpenAI API HTTP 401"},
      {{FakeReply::json(std::string(10000, '[') + std::string(10000, ']'))},
       1,
       "Maximum nesting depth exceeded"},
      {{FakeReply::closed(), FakeReply::closed()}, 2, "OpenAI API request failed: "},
  };
  for (const Case& c : cases) {
    FakeLlmService service(FakeLlmService::in_order(c.replies));
    configure("openai", service.url());
    fs::remove_all(tmp_.path() / "out");
    Outcome r = summarize();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(service.requests().size(), c.posts) << r.out;
    if (c.failure.empty()) {
      EXPECT_EQ(r.out, kApplied + kSaved);
      // Of the 262144 bytes of the body, 43 are the JSON around the text, so the summary has
      // 262101.
      EXPECT_EQ(exported().get_string("summary")->size(), 262144u - 43u);
    } else {
      // rfind with position 0 tests for a prefix: the failure must be the first thing printed. The
      // reason is looked for separately because some cases name just its beginning and leave the
      // transport's own words open.
      EXPECT_EQ(r.out.rfind(kFailed, 0), 0u) << r.out;
      EXPECT_TRUE(r.out.ends_with("\n" + kSaved)) << r.out;
      EXPECT_NE(r.out.find(kFailed + c.failure), std::string::npos) << r.out;
      EXPECT_FALSE(exported().get("summary"));
    }
  }
}

TEST_F(SummaryTest, AnUntrustedCertificateFailsTheRequest) {
  testing::UntrustedTlsServer server;
  configure("openai", server.url());
  Outcome r = summarize();
  EXPECT_EQ(r.status, 0);
  // The rest of the line is the TLS library's wording, so the test asks just for the word
  // "certificate" in it.
  EXPECT_EQ(r.out.rfind(kFailed + "OpenAI API request failed: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("certificate"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n" + kSaved));
  EXPECT_FALSE(exported().get("summary"));
  // Two attempts reached the server; neither finished the handshake.
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.handshakes(), 0);
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(SummaryTest, AKeyWithAControlByteIsNeverSent) {
  FakeLlmService service(FakeLlmService::in_order({FakeReply::anthropic("never")}));
  configure("anthropic", service.url(), "sk-e2e-SECRET-5ba1c0ffee\\u0007");
  Outcome r = summarize();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      kFailed + "Anthropic API request failed: the API key holds a control character\n" + kSaved);
  EXPECT_EQ(service.connections(), 0u);
}

TEST_F(SummaryTest, AKeyEchoedByTheServiceIsMaskedInTheSummary) {
  for (std::string provider : {"openai", "anthropic"}) {
    // The reply is built from the request itself, so what comes back is the key exactly as the
    // program sent it. Without the header the echo would be "none", and the comparison below would
    // fail.
    FakeLlmService service([&](const testing::RecordedRequest& request, std::size_t) {
      const std::string* key = request.header(provider == "openai" ? "Authorization" : "x-api-key");
      const std::string echo = "Received: " + (key != nullptr ? *key : std::string("none"));
      return provider == "openai" ? FakeReply::openai(echo) : FakeReply::anthropic(echo);
    });
    configure(provider, service.url());
    fs::remove_all(tmp_.path() / "out");
    Outcome r = summarize();  // checks that neither stream shows the key
    EXPECT_EQ(r.out, kApplied + kSaved) << provider;
    // Masking replaces the key and not the text around it, so the scheme word "Bearer " is kept.
    EXPECT_EQ(*exported().get_string("summary"),
              provider == "openai" ? "Received: Bearer [REDACTED]" : "Received: [REDACTED]");
    EXPECT_EQ(read_file(tmp_.path() / "out/kimi/6f1c2d3e-kimi-demo.json").find(kKey),
              std::string::npos);
  }
}

// The key split or wrapped by characters a reader does not see, in any
// letter case, is masked as the plain key is, so the saved summary never
// reads as the key.
TEST_F(SummaryTest, AKeyHiddenByUnseenCharactersIsMaskedInTheSummary) {
  const std::vector<std::string> hidden = testing::hidden_keys(kKey);
  std::string reply = "Received:";
  // Each variant stands on its own line between dashes, so that two of them cannot merge into one
  // mask and the masks can be counted.
  for (const std::string& key : hidden) reply += "\n- " + key + " -";
  FakeLlmService service(FakeLlmService::in_order({FakeReply::openai(reply)}));
  configure("openai", service.url());
  Outcome r = summarize();
  EXPECT_EQ(r.out, kApplied + kSaved);
  const JsonValue json = exported();
  const std::string summary(*json.get_string("summary"));
  std::size_t masks = 0;
  for (std::size_t at = summary.find("[REDACTED]"); at != std::string::npos;
       at = summary.find("[REDACTED]", at + 1)) {
    ++masks;
  }
  // One mask for each variant: fewer would mean that a form got through or that two were swallowed
  // together.
  EXPECT_EQ(masks, hidden.size()) << summary;
  // The raw file is checked besides the parsed summary, since the key must not be readable in its
  // escaped form either.
  for (const std::string& text :
       {summary, read_file(tmp_.path() / "out/kimi/6f1c2d3e-kimi-demo.json"), r.out, r.err}) {
    EXPECT_FALSE(testing::shows_key(text, kKey)) << text;
  }
}

TEST_F(SummaryTest, AnEmptyOrFragmentOnlyRedirectKeepsThePath) {
  for (std::string location : {"", "#top"}) {
    // Both locations resolve to the URL just requested. The 302 still turns the POST into a GET,
    // but the origin is unchanged, so the path and the Authorization header stay.
    FakeLlmService service(FakeLlmService::in_order(
        {FakeReply::redirect(302, location), FakeReply::openai("Moved in place")}));
    configure("openai", service.url("/v1"));
    fs::remove_all(tmp_.path() / "out");
    Outcome r = summarize();
    EXPECT_EQ(r.out, kApplied + kSaved) << location;
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/v1/chat/completions") << location;
    EXPECT_NE(requests[1].header("Authorization"), nullptr);
  }
}

// 127.0.0.2 is loopback for the plaintext-key check and for the proxy bypass
// alike: the key may go over http, and the request reaches the service
// although every proxy variable points at a closed port.
TEST_F(SummaryTest, AnyAddressOf127SlashEightIsLocal) {
  FakeLlmService service(FakeLlmService::in_order({FakeReply::openai("Local")}), "127.0.0.2");
  configure("openai", service.url("/v1"));
  Outcome r = summarize();
  EXPECT_EQ(r.out, kApplied + kSaved);
  EXPECT_EQ(*exported().get_string("summary"), "Local");
  EXPECT_EQ(service.requests().size(), 1u);
}

// This machine is an address literal of 127.0.0.0/8 as the HTTP library
// reads it, or a loopback name connected to 127.0.0.1 without a lookup. A
// host that would be looked up gets no key over http, so nothing is sent.
TEST_F(SummaryTest, AHostThatWouldBeLookedUpIsNotThisMachine) {
  // Two replies for the two accepted names below; the refused hosts must not use one up.
  FakeLlmService service(
      FakeLlmService::in_order({FakeReply::openai("Local"), FakeReply::openai("Local")}));
  const std::string port = std::to_string(service.port());
  const std::string refused =
      "❌ ai.base_url uses http, which would send api_key in cleartext. Use https, or point "
      "base_url at localhost.\n";
  // 999 is beyond an octet, and 0400 read as octal is 256, also one too many, so neither is an
  // address literal. The last two only begin like localhost: one has a further label, the other a
  // second trailing dot.
  for (std::string host : {"127.0.0.999", "127.0.0.0400", "localhost.example", "localhost.."}) {
    configure("openai", "http://" + host + ":" + port + "/v1");
    fs::remove_all(tmp_.path() / "out");
    Outcome r = summarize();
    // The refusal comes before a request is tried, so it has its own message instead of kFailed,
    // and the export goes on without a summary.
    EXPECT_EQ(r.out, refused + kSaved) << host;
  }
  EXPECT_EQ(service.connections(), 0u);
  // Every proxy variable points at a closed port: these go straight to the
  // service.
  for (std::string host : {"localhost", "LocalHost."}) {
    configure("openai", "http://" + host + ":" + port + "/v1");
    fs::remove_all(tmp_.path() / "out");
    Outcome r = summarize();
    EXPECT_EQ(r.out, kApplied + kSaved) << host << r.err;
  }
  EXPECT_EQ(service.requests().size(), 2u);
}

// localhost is both loopback addresses, without a lookup: a service that
// listens on ::1 only is reached (127.0.0.1 is tried first, and refused
// here). A lookup would be refused by the program, and every proxy
// variable points at a closed port.
TEST_F(SummaryTest, LocalhostReachesAServiceOnTheIpv6LoopbackAddress) {
  if (!testing::ipv6_loopback_available()) GTEST_SKIP() << "this machine has no ::1";
  for (std::string host : {"localhost", "LOCALHOST."}) {
    std::unique_ptr<FakeLlmService> service;
    std::unique_ptr<testing::ClosedPort> v4;
    for (int tries = 0; tries < 10 && !(v4 && v4->held()); ++tries) {
      service = std::make_unique<FakeLlmService>(
          FakeLlmService::in_order({FakeReply::openai("Over ::1")}), "::1");
      v4 = std::make_unique<testing::ClosedPort>("127.0.0.1", service->port());
    }
    ASSERT_TRUE(v4->held());
    configure("openai", "http://" + host + ":" + std::to_string(service->port()) + "/v1");
    fs::remove_all(tmp_.path() / "out");
    Outcome r = summarize();
    EXPECT_EQ(r.out, kApplied + kSaved) << host << r.err;
    EXPECT_EQ(*exported().get_string("summary"), "Over ::1");
    EXPECT_EQ(service->requests().size(), 1u);
  }
}

// A service that redirects to a host made of the key: the library's error
// names that host, lower-cased, and it is masked whatever its case.
TEST_F(SummaryTest, AKeyInAnErrorOfTheTransportIsMasked) {
  // Nothing listens on this port, so the redirect's target cannot be reached and the error has a
  // host name to report.
  const std::string closed = std::to_string(testing::unused_loopback_port());
  const std::string target = "http://" + std::string(kKey) + ".localhost:" + closed + "/x";
  // The failed exchange is made twice, and each attempt starts again at the service, so the
  // redirect is scripted twice.
  FakeLlmService service(FakeLlmService::in_order(
      {FakeReply::redirect(302, target), FakeReply::redirect(302, target)}));
  configure("openai", service.url("/v1"));
  // This run sets no proxy variables, so it does not go through summarize(), and the key is looked
  // for in both streams below.
  Outcome r = run({.args = {std::string(kUri), "--summary", "--format", "json", "--output", "out"},
                   .env = {{"HOME", home().string()}},
                   .cwd = tmp_.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(kFailed + "OpenAI API request failed: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[REDACTED].localhost"), std::string::npos) << r.out;
  std::string lower(kKey);
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& text : {r.out, r.err}) {
    EXPECT_EQ(text.find(lower), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  }
  EXPECT_EQ(service.requests().size(), 2u);  // the retry of a failed exchange
}

// libcurl costs start-up time: only a run that sends a request loads it.
TEST_F(SummaryTest, OnlyARunThatSendsARequestLoadsTheHttpLibrary) {
  auto loads_libcurl = [&](std::vector<std::string> args) {
    // LD_DEBUG=files makes the glibc loader report on standard error each shared object it opens,
    // so the library's name appears there when it is loaded at start-up or later.
    Outcome r = run({.args = std::move(args),
                     .env = {{"HOME", home().string()}, {"LD_DEBUG", "files"}},
                     .cwd = tmp_.path()});
    return r.err.find("libcurl") != std::string::npos;
  };
  EXPECT_FALSE(loads_libcurl({"--version"}));
  EXPECT_FALSE(loads_libcurl({"--list"}));
  EXPECT_FALSE(loads_libcurl({std::string(kUri), "--format", "json", "--output", "out"}));
  FakeLlmService service(FakeLlmService::in_order({FakeReply::openai("Sent")}));
  configure("openai", service.url());
  // The positive case gives the three above their meaning: if the loader printed nothing, they
  // would pass without proving anything.
  EXPECT_TRUE(
      loads_libcurl({std::string(kUri), "--summary", "--format", "json", "--output", "out"}));
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace quarlo::e2e
