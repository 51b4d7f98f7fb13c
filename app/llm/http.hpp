// The HTTP exchange the LLM client is built on: one request, its response
// head, and a body read no further than a limit chosen once the head is in.
// The client's redirect, credential and size rules sit above this interface
// (transport.hpp); the libcurl agent below is the one the program uses, and
// tests may hand the client an agent of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::llm {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "POST" or "GET"
  std::string url;     // absolute http or https URL
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent as is, with its length; none sends no body
  bool direct = false;              // true: never through a proxy
  // When not empty, the addresses every connection of the request goes to,
  // tried in this order on `pinned_port`, whatever the URL's host and port
  // are, so the host name is never looked up. IPv6 addresses without brackets.
  std::vector<std::string> pinned_addresses;
  std::uint16_t pinned_port = 0;
};

struct ResponseHead {
  long status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, values without surrounding blanks

  // The value of the first header named `name` (ASCII case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

// A failure of the exchange itself: the client's one-line text, and whether
// the agent's time-out struck.
struct HttpFailure {
  std::string text;
  bool timed_out = false;
};

struct HttpResponse {
  ResponseHead head;
  std::string body;                         // at most the chosen limit + 1 bytes
  std::optional<HttpFailure> body_failure;  // the body could not be read to its end
};

// Decides, once the final head of a response is in, how many body bytes to
// read: none (the body is left unread) or a limit. Reading stops as soon as
// more than `limit` bytes have arrived, so at most limit + 1 are kept.
using BodyLimit = std::function<std::optional<std::size_t>(const ResponseHead&)>;

class HttpAgent {
 public:
  virtual ~HttpAgent() = default;
  // Sends `request` and reads its response: the head, then the body as far as
  // `limit` allows (decoded when the answer is compressed). Fails only when no
  // response head arrived (connection, TLS, time-out, a malformed answer).
  // Redirects are never followed and every status is a response.
  virtual std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request,
                                                            const BodyLimit& limit) = 0;
};

// A libcurl agent whose time-out bounds all its exchanges together: it
// starts with the first exchange, each one ends when it runs out (from
// connecting to the end of the body), and an exchange begun after it ran out
// fails at once as timed out. TLS is verified against the system's certificates;
// proxies come from the usual environment variables unless a request is
// direct. libcurl is loaded on the first agent made (curl_library.hpp); when
// it cannot be, every exchange fails with that text. Not shared between
// threads; any thread may make one.
std::unique_ptr<HttpAgent> curl_agent(std::uint64_t timeout_seconds);

}  // namespace quarlo::llm
