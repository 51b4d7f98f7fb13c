/*
 * Posts a JSON body to a model API and returns the parsed reply, or a RequestError that tells the
 * caller whether a retry may help. post_json follows redirects itself: each turn of its loop
 * builds one request, hands it to the agent with a callback that sets the body limit from the
 * response head, and then either moves to the next URL or settles the outcome. The credentials and
 * the body are state carried between turns, and once dropped they do not come back. Url, Origin
 * and the small predicates supply the decisions on each hop.
 */
#include "app/collect/llm/transport.hpp"

#include <curl/curl.h>
#include <utf8proc.h>

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "core/json/writer.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::collect::llm {
namespace {

// Ten redirects are followed; the eleventh ends the call with its HTTP status as the error.
constexpr int MAX_REDIRECTS = 10;

// Scheme, lower-case host and port (the scheme's default when none is written).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// A parsed absolute URL (libcurl's URL API).
class Url {
 public:
  // Parses `text`; the parser's error text on failure. `any_scheme` accepts
  // schemes libcurl does not speak, so the caller can refuse them itself.
  static std::expected<Url, std::string> parse(const std::string& text, bool any_scheme = false) {
    Url url(curl_url());
    return url.set(text, any_scheme);
  }
  // `reference` (absolute or relative) resolved against this URL.
  std::expected<Url, std::string> resolve(const std::string& reference) const {
    // Works on a duplicate, so this URL stays usable. Setting a relative reference on a handle
    // that already holds a URL makes libcurl resolve it against that URL.
    Url url(curl_url_dup(handle_.get()));
    return url.set(reference, true);
  }

  // Gives an empty string both for an absent part and for an error. libcurl allocates the value,
  // so it is copied and then released with curl_free.
  std::string part(CURLUPart which, unsigned int flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(handle_.get(), which, &value, flags) != CURLUE_OK || value == nullptr) {
      return {};
    }
    std::string text(value);
    curl_free(value);
    return text;
  }
  std::string text() const { return part(CURLUPART_URL); }
  std::string scheme() const { return text::lower_ascii(part(CURLUPART_SCHEME)); }
  std::string host() const { return text::lower_ascii(part(CURLUPART_HOST)); }
  Origin origin() const { return {scheme(), host(), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)}; }

 private:
  struct Free {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  explicit Url(CURLU* handle) : handle_(handle) {}

  // Moves this object into the result on success, so call it only on a local Url that is not used
  // afterwards. The null check covers a failed curl_url or curl_url_dup in the callers.
  std::expected<Url, std::string> set(const std::string& text, bool any_scheme) {
    if (!handle_) return std::unexpected(std::string("out of memory"));
    CURLUcode code = curl_url_set(handle_.get(), CURLUPART_URL, text.c_str(),
                                  any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0U);
    if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
    return std::move(*this);
  }

  std::unique_ptr<CURLU, Free> handle_;
};

// The loopback hosts: requests to them never leave the machine, so they
// never go through a proxy either.
bool is_loopback(std::string_view host) {
  // An IPv6 host in a URL is written in brackets; `[::1]` is compared as `::1`.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost" || host == "localhost." || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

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

bool retryable_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

// 307 and 308 ask for the same method and body again, so they are followed only when the request
// is already a GET without a body. A POST answered with 307 therefore ends as an HTTP error.
bool redirect_status(long status, bool bodyless) {
  return status == 301 || status == 302 || status == 303 ||
         ((status == 307 || status == 308) && bodyless);
}

// Full Unicode lower-casing (U+0130 becomes "i" and a combining dot above).
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = text::utf8::next(s, pos);
    // utf8proc_tolower maps one code point to one code point and cannot produce this two-character
    // result.
    if (c == 0x130) {
      out += "i\u0307";
      continue;
    }
    text::utf8::append(out,
                       static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

}  // namespace

std::string RequestError::debug() const {
  std::string quoted;
  json::append_string(quoted, message);
  return "RequestError { message: " + quoted + ", retryable: " + (retryable ? "true" : "false") +
         ", rejected_thinking: " + (rejected_thinking ? "true" : "false") + " }";
}

RequestError error_from_display(const Error& error) {
  return RequestError(error.text(), false, false);
}

// Accepts digits with one optional leading plus: `+12` gives 12, while an empty value, a lone `+`,
// `12, 12` and a number beyond 64 bits give nothing. With no result, the size is checked only once
// the body has arrived.
std::optional<std::uint64_t> announced_length(std::string_view value) {
  if (!visible(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

// Needs a 4xx status and an object under `error`. A matching `param` is enough; otherwise the
// message must both name the parameter and hold a known refusal phrase. "Unknown parameter:
// enable_thinking" counts, "enable_thinking must be a boolean" does not.
bool rejects_thinking(long status, std::string_view body) {
  if (status < 400 || status > 499) return false;
  auto value = source_json::from_slice(body);
  if (!value) return false;
  const JsonValue* error = value->get("error");
  if (error == nullptr || !error->is_object()) return false;
  if (error->get_string("param") == "enable_thinking") return true;
  std::optional<std::string_view> message = error->get_string("message");
  std::string text = message ? lower(*message) : std::string();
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
  auto failure = [&](std::string tail, bool retryable = false, bool rejected_thinking = false) {
    return std::unexpected(RequestError(label + tail, retryable, rejected_thinking));
  };

  std::string_view base = ai.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto first = Url::parse(std::string(base) + (openai ? "/chat/completions" : "/messages"));
  if (!first) return failure(" API request failed: " + first.error());
  // The key would make an invalid header; it is not quoted in the message.
  if (has_control(ai.api_key)) {
    return failure(" API request failed: the API key holds a control character");
  }

  // Taken before `first` is moved from, and kept fixed: later hops are compared with the
  // configured endpoint, not with the previous hop.
  const Origin origin = first->origin();
  Url current = std::move(*first);
  const std::string payload = json::to_pretty(JsonValue(body));
  bool credentials = true;
  bool bodyless = false;
  int redirects = 0;

  for (;;) {
    HttpRequest request;
    request.method = bodyless ? "GET" : "POST";
    request.url = current.text();
    // Decided anew for each hop, since a redirect can lead to or away from a loopback host.
    request.direct = is_loopback(current.host());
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
      request.headers.push_back({"anthropic-version", "2023-06-01"});
    }

    // Used by the limit callback and again after the exchange, so both judge a response alike. A
    // redirect without a usable Location header is handled as an HTTP error.
    auto follows = [&](const ResponseHead& head) {
      const std::string* location = head.header("location");
      return redirect_status(head.status, bodyless) && location != nullptr && visible(*location);
    };
    // The callback returns nothing in two cases, a redirect to follow and an announced length
    // above the cap. This flag tells them apart after the exchange.
    bool announced_over = false;
    auto limit = [&](const ResponseHead& head) -> std::optional<std::size_t> {
      if (follows(head)) return std::nullopt;
      const std::size_t cap = head.status < 300 ? SUCCESS_BODY_CAP : ERROR_BODY_CAP;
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
    // No response head arrived, so there is no status to judge by, and the failure counts as
    // retryable.
    if (!response) return failure(" API request failed: " + response.error().text, true);
    const long status = response->head.status;
    const std::string code = std::to_string(status);

    if (follows(response->head)) {
      if (redirects == MAX_REDIRECTS) return failure(" API HTTP " + code);
      auto next = current.resolve(*response->head.header("location"));
      if (!next) return failure(" API request failed: " + next.error());
      const std::string scheme = next->scheme();
      if (scheme != "http" && scheme != "https") return failure(" API HTTP " + code);
      // The key must not reach another origin. The flag is not set again, so a chain that returns
      // to the first origin continues without the key.
      if (next->origin() != origin) credentials = false;
      current = std::move(*next);
      ++redirects;
      // From here on requests are GETs without payload, which also lets later 307 and 308
      // responses be followed.
      bodyless = true;
      continue;
    }

    const std::size_t cap = status < 300 ? SUCCESS_BODY_CAP : ERROR_BODY_CAP;
    const std::string over =
        status < 300
            ? " API response exceeded " + std::to_string(cap) + " bytes"
            : " API HTTP " + code + ": response body exceeded " + std::to_string(cap) + " bytes";
    // Checked before the body's own state, so an oversized announcement is reported as such and is
    // not retried.
    if (announced_over) return failure(over);
    // With an error status, the status alone decides on a retry. A success whose body broke off is
    // retryable.
    if (response->body_failure) {
      if (status >= 300) {
        return failure(" API HTTP " + code + ": response body unavailable",
                       retryable_status(status));
      }
      return failure(" API request failed: " + response->body_failure->text, true);
    }
    // Catches a body that grew past the cap without a Content-Length that announced it.
    if (response->body.size() > cap) return failure(over);
    if (status >= 300) {
      return failure(" API HTTP " + code, retryable_status(status),
                     rejects_thinking(status, response->body));
    }
    auto value = source_json::from_slice(response->body);
    // A success reply that is not valid JSON is reported as not retryable.
    if (!value) return std::unexpected(error_from_display(*value.error()));
    return std::move(*value);
  }
}

}  // namespace quarlo::collect::llm
