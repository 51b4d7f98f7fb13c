// Posting one JSON body to the configured LLM service: the endpoint, the
// credential headers, redirects followed by hand (credentials only while the
// origin stays the same, the body never re-sent), the answer size caps and
// the text of every failure.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/llm/http.hpp"
#include "app/llm/key_mask.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"

namespace quarlo::llm {

// The failure of one request. Its text is exactly `message`, which never
// holds the API key (mask_key).
class RequestError final : public Error {
 public:
  RequestError(std::string message, bool retryable, bool rejected_thinking)
      : message(std::move(message)), retryable(retryable), rejected_thinking(rejected_thinking) {}
  std::string text() const override { return message; }

  std::string message;
  bool retryable = false;          // another attempt may succeed
  bool rejected_thinking = false;  // the server refused the enable_thinking switch
};

// The largest answer body read for a final status below 300, and at 300 or above.
inline constexpr std::size_t kSuccessBodyCap = 262144;
inline constexpr std::size_t kErrorBodyCap = 4096;

// Sends `body` (pretty JSON) by POST to base_url + "/chat/completions" when
// ai.provider is exactly "openai", else to base_url + "/messages", and returns
// the parsed JSON answer of a status below 300. One time-out of
// `timeout_seconds` bounds the whole call, every redirect it follows
// included. Requests to this machine (text::url::is_loopback_host) never use
// a proxy, and a loopback name is connected to 127.0.0.1, else ::1, without
// a lookup. An api_key holding a control
// character is refused before anything is sent (not retryable). Every
// failure text has the key masked (mask_key).
std::expected<JsonValue, RequestError> post_json(const AiSettings& ai, const JsonObject& body,
                                                 std::uint64_t timeout_seconds);
// The same through a given agent (tests hand in their own).
std::expected<JsonValue, RequestError> post_json(const AiSettings& ai, const JsonObject& body,
                                                 HttpAgent& agent);

// Whether the text of a 4xx answer says the server refused enable_thinking.
bool rejects_thinking(long status, std::string_view body);

// The value of a content-length header as a decimal count ("+" allowed), or
// none when it is not one (blank, signs other than a leading "+", other
// characters, beyond 64 bits).
std::optional<std::uint64_t> announced_length(std::string_view value);

}  // namespace quarlo::llm
