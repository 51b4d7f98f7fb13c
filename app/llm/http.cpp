#include "app/llm/http.hpp"

#include <chrono>
#include <climits>
#include <string>

#include "app/cli/args.hpp"
#include "app/llm/curl_library.hpp"
#include "core/error/thrown.hpp"
#include "core/output/safe_text.hpp"
#include "core/text/lower.hpp"

namespace quarlo::llm {
namespace {

// Header names match without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::lower_ascii(a) == text::lower_ascii(b);
}

std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  const CurlLibrary* curl_library = nullptr;
  CURL* curl = nullptr;
  const BodyLimit* limit = nullptr;
  ResponseHead head;
  bool head_done = false;
  std::optional<std::size_t> body_limit;
  bool stopped = false;  // we ended the transfer on purpose
  // Why a callback ended the transfer by failing: it threw, and nothing
  // thrown may unwind through libcurl.
  std::optional<std::string> broken;
  std::string body;
};

// Runs a callback's `body` for libcurl: what it throws ends the transfer (a
// count libcurl did not pass) and is kept in the transfer.
template <typename Body>
std::size_t guarded(Transfer& t, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    t.broken =
        thrown() == Thrown::out_of_memory ? "out of memory" : "the response could not be read";
  }
  return CURL_WRITEFUNC_ERROR;
}

std::size_t read_header(Transfer& t, char* data, std::size_t size, std::size_t count) {
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (t.head_done) return n;  // trailers after the body
  if (line.starts_with("HTTP/")) {
    t.head = ResponseHead();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    t.curl_library->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
    t.head.status = status;
    t.head_done = true;
    t.body_limit = (*t.limit)(t.head);
    if (!t.body_limit) {
      t.stopped = true;
      return 0;
    }
    return n;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
    std::string& value = t.head.headers.back().value;  // a folded continuation line
    value += ' ';
    value += strip_blanks(line);
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t.head.headers.push_back({std::string(strip_blanks(line.substr(0, colon))),
                            std::string(strip_blanks(line.substr(colon + 1)))});
  return n;
}

std::size_t read_body(Transfer& t, char* data, std::size_t size, std::size_t count) {
  const std::size_t n = size * count;
  if (!t.body_limit) return n;
  const std::size_t room = *t.body_limit + 1 - t.body.size();
  t.body.append(data, n < room ? n : room);
  if (t.body.size() > *t.body_limit) {
    t.stopped = true;
    return 0;
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return guarded(t, [&] { return read_header(t, data, size, count); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return guarded(t, [&] { return read_body(t, data, size, count); });
}

// Refuses every host name lookup: a pinned request connects only to the
// addresses it was given.
int refuse_lookup(void*, void*, void*) { return 1; }

// The options that send every connection of a request to its pinned
// addresses: any host and port connect to one name on the pinned port, and
// that name and port are put into the handle's address cache, so the name is
// never looked up (a lookup would be refused). The lists live until the
// transfer is done.
class Pin {
 public:
  Pin() = default;
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  ~Pin() {
    if (curl_ != nullptr) {
      curl_->slist_free_all(connect_to_);
      curl_->slist_free_all(resolve_);
    }
  }

  // False when the library refuses one of the options.
  bool set(const CurlLibrary& curl, CURL* handle, const HttpRequest& request) {
    curl_ = &curl;
    const std::string port = std::to_string(request.pinned_port);
    std::string addresses;
    for (const std::string& address : request.pinned_addresses) {
      if (!addresses.empty()) addresses += ',';
      addresses += address.find(':') != std::string::npos ? "[" + address + "]" : address;
    }
    connect_to_ = curl.slist_append(nullptr, ("::" + std::string(kName) + ":" + port).c_str());
    resolve_ =
        curl.slist_append(nullptr, (std::string(kName) + ":" + port + ":" + addresses).c_str());
    return connect_to_ != nullptr && resolve_ != nullptr &&
           curl.easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to_) == CURLE_OK &&
           curl.easy_setopt(handle, CURLOPT_RESOLVE, resolve_) == CURLE_OK &&
           curl.easy_setopt(handle, CURLOPT_RESOLVER_START_FUNCTION, refuse_lookup) == CURLE_OK;
  }

 private:
  // The name the library reports a failed connection with.
  static constexpr std::string_view kName = "localhost";
  const CurlLibrary* curl_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  curl_slist* resolve_ = nullptr;
};

class CurlAgent final : public HttpAgent {
 public:
  explicit CurlAgent(std::uint64_t timeout_seconds)
      : library_(curl_library()), timeout_ms_(timeout_ms(timeout_seconds)) {
    if (library_) curl_ = (*library_)->easy_init();
  }
  ~CurlAgent() override {
    if (curl_ != nullptr) (*library_)->easy_cleanup(curl_);
  }
  CurlAgent(const CurlAgent&) = delete;
  CurlAgent& operator=(const CurlAgent&) = delete;

  std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request,
                                                    const BodyLimit& limit) override {
    if (!library_) return std::unexpected(HttpFailure{library_.error()});
    if (curl_ == nullptr) return std::unexpected(HttpFailure{"could not start the HTTP client"});
    const auto budget = remaining();
    if (!budget) return std::unexpected(HttpFailure{"timed out", true});
    const CurlLibrary& curl = **library_;
    curl.easy_reset(curl_);
    Transfer t;
    t.curl_library = &curl;
    t.curl = curl_;
    t.limit = &limit;
    char message[CURL_ERROR_SIZE] = {};

    curl_slist* headers = nullptr;
    for (const HttpHeader& h : request.headers) {
      headers = curl.slist_append(headers, (h.name + ": " + h.value).c_str());
    }
    // No "Expect: 100-continue" pause before a large body.
    headers = curl.slist_append(headers, "Expect:");

    curl.easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(curl_, CURLOPT_TIMEOUT_MS, *budget);
    curl.easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    curl.easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easy_setopt(curl_, CURLOPT_USERAGENT, user_agent().c_str());
    curl.easy_setopt(curl_, CURLOPT_ERRORBUFFER, message);
    // An empty proxy turns off the proxy environment variables.
    if (request.direct) curl.easy_setopt(curl_, CURLOPT_PROXY, "");
    Pin pin;
    if (!request.pinned_addresses.empty() && !pin.set(curl, curl_, request)) {
      curl.slist_free_all(headers);
      return std::unexpected(
          HttpFailure{"the HTTP library cannot keep the connection on the given addresses"});
    }
    curl.easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    if (request.body) {
      curl.easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body->data());
      curl.easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      if (request.method != "POST") {
        curl.easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
    } else if (request.method == "GET") {
      curl.easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    } else {
      curl.easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl.easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(curl_, CURLOPT_HEADERDATA, &t);
    curl.easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(curl_, CURLOPT_WRITEDATA, &t);

    const CURLcode code = curl.easy_perform(curl_);
    curl.slist_free_all(headers);

    std::optional<HttpFailure> failure;
    if (t.broken) {
      failure = HttpFailure{*t.broken};
    } else if (code != CURLE_OK && !(t.stopped && code == CURLE_WRITE_ERROR)) {
      failure = HttpFailure{
          code == CURLE_OPERATION_TIMEDOUT
              ? std::string("timed out")
              : output::render::safe_line(message[0] != '\0' ? message : curl.easy_strerror(code)),
          code == CURLE_OPERATION_TIMEDOUT};
    }
    if (!t.head_done) {
      return std::unexpected(failure ? std::move(*failure) : HttpFailure{"no response"});
    }
    return HttpResponse{std::move(t.head), std::move(t.body), std::move(failure)};
  }

 private:
  static long timeout_ms(std::uint64_t seconds) {
    constexpr std::uint64_t most = static_cast<std::uint64_t>(LONG_MAX) / 1000;
    return static_cast<long>((seconds < most ? seconds : most) * 1000);
  }

  // The milliseconds left of the time-out (at least 1, rounded up), starting
  // it on the first call; none once it has run out.
  std::optional<long> remaining() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (!deadline_) {
      const auto room =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
      deadline_ = timeout_ms_ < room.count() ? now + std::chrono::milliseconds(timeout_ms_)
                                             : Clock::time_point::max();
    }
    if (now >= *deadline_) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now).count();
    return static_cast<long>(left < timeout_ms_ ? left : timeout_ms_);
  }
  static const std::string& user_agent() {
    static const std::string text = "quarlo/" + std::string(cli::kVersion);
    return text;
  }

  std::expected<const CurlLibrary*, std::string> library_;
  CURL* curl_ = nullptr;
  long timeout_ms_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace

const std::string* ResponseHead::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (same_name(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::unique_ptr<HttpAgent> curl_agent(std::uint64_t timeout_seconds) {
  return std::make_unique<CurlAgent>(timeout_seconds);
}

}  // namespace quarlo::llm
