// The libcurl agent against a scripted service on a loopback port.
#include "app/llm/http.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "tests/support/fake_llm_service.hpp"

namespace quarlo::llm {
namespace {

using testing::FakeLlmService;
using testing::FakeReply;

// What a callback of libcurl's throws ends the exchange with a failure of its
// own and never unwinds through the library.
TEST(CurlAgent, WhatAResponseCallbackThrowsFailsTheExchange) {
  struct Case {
    const char* name;
    BodyLimit limit;
    const char* failure;
  };
  const Case cases[] = {
      {"no memory",
       [](const ResponseHead&) -> std::optional<std::size_t> { throw std::bad_alloc(); },
       "out of memory"},
      {"another exception",
       [](const ResponseHead&) -> std::optional<std::size_t> { throw std::runtime_error("x"); },
       "the response could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLlmService service(FakeLlmService::in_order({FakeReply::openai("done")}));
    const HttpRequest request{.method = "GET", .url = service.url() + "/v1/models", .direct = true};
    const auto response = curl_agent(10)->exchange(request, c.limit);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->head.status, 200);
    ASSERT_TRUE(response->body_failure.has_value());
    EXPECT_EQ(response->body_failure->text, c.failure);
    EXPECT_FALSE(response->body_failure->timed_out);
  }
  // The same agent's next exchange is whole.
  FakeLlmService service(FakeLlmService::in_order({FakeReply::openai("done")}));
  auto agent = curl_agent(10);
  const HttpRequest request{.method = "GET", .url = service.url(), .direct = true};
  (void)agent->exchange(
      request, [](const ResponseHead&) -> std::optional<std::size_t> { throw std::bad_alloc(); });
  FakeLlmService again(FakeLlmService::in_order({FakeReply::openai("done")}));
  const auto whole = agent->exchange({.method = "GET", .url = again.url(), .direct = true},
                                     [](const ResponseHead&) { return std::size_t{1 << 20}; });
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_FALSE(whole->body_failure.has_value());
  EXPECT_NE(whole->body.find("done"), std::string::npos);
}

}  // namespace
}  // namespace quarlo::llm
