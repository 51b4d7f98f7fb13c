/*
 * Sends one JSON body as a POST, then loops: each pass makes one request through the agent and
 * either returns a value or a failure, or turns a redirect into the next GET. The current URL, the
 * credentials flag, the bodyless flag and the redirect count carry the state between passes.
 * Credentials go only from true to false and bodyless only from false to true, so a later hop back
 * to the first origin restores neither. One test, follows, decides both whether a body is wanted
 * and whether the redirect is taken, so the two decisions agree.
 */
#include "app/llm/transport.hpp"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "core/json/writer.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/lower.hpp"
#include "core/text/url.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::llm {
namespace {

constexpr int kMaxRedirects = 10;

// Visible ASCII and tabs only.
bool visible(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

// A control character other than tab, or DEL: the value cannot be a header.
bool has_control(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 32 && b != '\t') || b == 127) return true;
  }
  return false;
}

// A port as parse() accepts it: decimal digits up to 65535.
std::uint16_t port_number(std::string_view digits) {
  // Stays 0 when there are no digits to read; the cast below keeps the number intact only because
  // parse() has already bounded it.
  unsigned value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return static_cast<std::uint16_t>(value);
}

bool retryable_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

// 307 and 308 ask for the same method and body again, so they are followed only once the body is
// gone: a 307 to the first POST is final, a 307 after a 302 is followed with GET.
bool redirect_status(long status, bool bodyless) {
  return status == 301 || status == 302 || status == 303 ||
         ((status == 307 || status == 308) && bodyless);
}

}  // namespace

std::optional<std::uint64_t> announced_length(std::string_view value) {
  if (!visible(value)) return std::nullopt;
  // from_chars takes no plus sign, so one is dropped here; a second, as in "++5", fails the digit
  // check below.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Twenty digits can still overflow: 18446744073709551616 is all digits but one past the 64-bit
  // maximum, and ends here.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

bool rejects_thinking(long status, std::string_view body) {
  if (status < 400 || status > 499) return false;
  auto value = source_json::from_slice(body);
  if (!value) return false;
  const JsonValue* error = value->get("error");
  if (error == nullptr || !error->is_object()) return false;
  // An exact, case-sensitive match that settles the question without a message; otherwise the
  // message must hold both the switch's name and one of the refusals, compared in lower case.
  if (error->get_string("param") == "enable_thinking") return true;
  std::optional<std::string_view> message = error->get_string("message");
  std::string text = message ? text::lower_unicode(*message) : std::string();
  if (text.find("enable_thinking") == std::string::npos) return false;
  static constexpr std::array<std::string_view, 5> refusals = {
      "unrecognized request argument", "unknown parameter", "unsupported parameter",
      "unexpected keyword argument", "extra inputs are not permitted"};
  for (std::string_view refusal : refusals) {
    if (text.find(refusal) != std::string::npos) return true;
  }
  return false;
}

std::expected<JsonValue, RequestError> post_json(const AiSettings& ai, const JsonObject& body,
                                                 std::uint64_t timeout_seconds) {
  auto agent = curl_agent(timeout_seconds);
  return post_json(ai, body, *agent);
}

std::expected<JsonValue, RequestError> post_json(const AiSettings& ai, const JsonObject& body,
                                                 HttpAgent& agent) {
  const bool openai = ai.provider == "openai";
  const std::string label = openai ? "OpenAI" : "Anthropic";
  // Every text of a failure may quote what the service or the network sent
  // (a host name from a redirect, a parse error of the answer): the key is
  // masked in all of them.
  auto failure = [&](std::string tail, bool retryable = false, bool rejected_thinking = false) {
    return std::unexpected(
        RequestError(mask_key(label + tail, ai.api_key), retryable, rejected_thinking));
  };

  std::string_view base = ai.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto first = text::url::parse(std::string(base) + (openai ? "/chat/completions" : "/messages"));
  if (!first) return failure(" API request failed: " + first.error());
  // The key would make an invalid header; it is not quoted in the message.
  if (has_control(ai.api_key)) {
    return failure(" API request failed: the API key holds a control character");
  }

  // Must be taken before the move below empties first. Each redirect target is compared with this
  // origin, not with that of the previous hop.
  const text::url::Origin origin = text::url::origin(*first);
  text::url::Url current = std::move(*first);
  const std::string payload = json::to_pretty(JsonValue(body));
  bool credentials = true;
  bool bodyless = false;
  int redirects = 0;

  for (;;) {
    HttpRequest request;
    request.method = bodyless ? "GET" : "POST";
    request.url = current.text();
    // This machine: never through a proxy, and a loopback name is never
    // looked up, so a resolver cannot send it elsewhere; it reaches a service
    // on either loopback address.
    request.direct = text::url::is_loopback_host(current.host);
    if (text::url::is_loopback_name(current.host)) {
      request.pinned_addresses = {"127.0.0.1", "::1"};
      request.pinned_port = port_number(current.effective_port());
    }
    if (!bodyless) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = payload;
    }
    if (credentials && openai) {
      request.headers.push_back({"Authorization", "Bearer " + ai.api_key});
    } else if (credentials) {
      request.headers.push_back({"x-api-key", ai.api_key});
      request.headers.push_back({"anthropic-version", "2023-06-01"});
    } else if (ai.provider == "anthropic") {
      // The version header is no credential, so it outlives them, but here only for the exact name
      // "anthropic", while the branch above serves any provider other than "openai".
      request.headers.push_back({"anthropic-version", "2023-06-01"});
    }

    auto follows = [&](const ResponseHead& head) {
      const std::string* location = head.header("location");
      return redirect_status(head.status, bodyless) && location != nullptr && visible(*location);
    };
    bool announced_over = false;
    // No limit is returned for two reasons, a redirect whose body is not needed and an announced
    // length over the cap; announced_over tells them apart after the exchange.
    auto limit = [&](const ResponseHead& head) -> std::optional<std::size_t> {
      if (follows(head)) return std::nullopt;
      const std::size_t cap = head.status < 300 ? kSuccessBodyCap : kErrorBodyCap;
      if (const std::string* length = head.header("content-length")) {
        auto n = announced_length(*length);
        if (n && *n > cap) {
          announced_over = true;
          return std::nullopt;
        }
      }
      return cap;
    };

    auto response = agent.exchange(request, limit);
    if (!response) return failure(" API request failed: " + response.error().text, true);
    const long status = response->head.status;
    const std::string code = std::to_string(status);

    if (follows(response->head)) {
      // Counts redirects already taken, so at 10 eleven requests have gone out and the next
      // redirect is reported as a plain status.
      if (redirects == kMaxRedirects) return failure(" API HTTP " + code);
      auto next = text::url::resolve(current, *response->head.header("location"));
      if (!next) return failure(" API request failed: " + next.error());
      if (next->scheme != "http" && next->scheme != "https") return failure(" API HTTP " + code);
      if (text::url::origin(*next) != origin) credentials = false;
      current = std::move(*next);
      ++redirects;
      bodyless = true;
      continue;
    }

    const std::size_t cap = status < 300 ? kSuccessBodyCap : kErrorBodyCap;
    const std::string over =
        status < 300
            ? " API response exceeded " + std::to_string(cap) + " bytes"
            : " API HTTP " + code + ": response body exceeded " + std::to_string(cap) + " bytes";
    // Comes before the body_failure check, so an answer announced as too large is reported as that
    // even if reading it failed as well.
    if (announced_over) return failure(over);
    if (response->body_failure) {
      if (status >= 300) {
        return failure(" API HTTP " + code + ": response body unavailable",
                       retryable_status(status));
      }
      return failure(" API request failed: " + response->body_failure->text, true);
    }
    // The announced length may be missing, or count compressed bytes, so the size of the body
    // received is checked too.
    if (response->body.size() > cap) return failure(over);
    if (status >= 300) {
      return failure(" API HTTP " + code, retryable_status(status),
                     rejects_thinking(status, response->body));
    }
    auto value = source_json::from_slice(response->body);
    if (!value) {
      // Bypasses failure() because the parser's text goes out without the service label; it still
      // has to be masked here.
      return std::unexpected(
          RequestError(mask_key(value.error()->text(), ai.api_key), false, false));
    }
    return std::move(*value);
  }
}

}  // namespace quarlo::llm
