// A scripted stand-in for an LLM service, for tests of the LLM client and of
// everything that calls it.
//
// FakeLlmService is a small HTTP/1.1 server on 127.0.0.1 (or another address
// of the loopback range, or ::1) with an ephemeral port. Each connection carries one
// request and one scripted reply, then closes. The script chooses the reply
// from the request and its number (0, 1, 2, ... in arrival order): status,
// headers, a body of exactly the bytes given, an optional delay before
// answering, or closing the connection without any answer. Every request is
// recorded (method, path, headers, body) before it is answered, and a client
// that closes the connection while the answer is held back (a delay) ends
// the wait and is counted (abandoned()), so a test can tell that a client
// gave up without timing it.
//
// Safe to use from several client threads at once: each connection is served
// on its own thread. Bounded: at most kMaxConnections connections are served,
// a request head may hold 64 KiB and a body 16 MiB, a silent client is dropped
// after 10 seconds, and the destructor cuts short any delay and joins every
// thread.
//
//   FakeLlmService service(FakeLlmService::in_order(
//       {FakeReply::status_only(503), FakeReply::openai("done")}));
//   ... base_url = service.url() ...
//   EXPECT_EQ(service.requests().size(), 2u);
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quarlo::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (ASCII case-insensitive), or null.
inline const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &value;
  }
  return nullptr;
}

// `text` as a JSON string literal.
inline std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (b < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A loopback port that nothing listens on: bound, read and released again.
inline std::uint16_t unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The socket address of `host` (IPv4, or IPv6 when it holds a ":") and
// `port` in `out`; its size, or 0 when `host` is not an address.
inline socklen_t socket_address(const std::string& host, std::uint16_t port,
                                sockaddr_storage& out) {
  out = {};
  if (host.find(':') != std::string::npos) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(out);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    return ::inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr) == 1 ? sizeof a6 : 0;
  }
  auto& a4 = reinterpret_cast<sockaddr_in&>(out);
  a4.sin_family = AF_INET;
  a4.sin_port = htons(port);
  return ::inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1 ? sizeof a4 : 0;
}

// A TCP socket bound to `host` and `port` (0: an ephemeral one), not
// listening; -1 when it cannot be.
inline int bound_socket(const std::string& host, std::uint16_t port) {
  sockaddr_storage address;
  const socklen_t size = socket_address(host, port, address);
  if (size == 0) return -1;
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Whether this machine has the IPv6 loopback address: a socket can be bound
// to ::1.
inline bool ipv6_loopback_available() {
  const int fd = bound_socket("::1", 0);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// A TCP port of a loopback address held closed while this lives: bound,
// never listening, so a connection to it is refused and no other server can
// take it. held() tells whether the port was free.
class ClosedPort {
 public:
  ClosedPort(const std::string& host, std::uint16_t port) : fd_(bound_socket(host, port)) {}
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct RecordedRequest {
  std::string method;
  std::string path;  // the request target as sent
  Headers headers;   // in arrival order
  std::string body;

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

struct FakeReply {
  int status = 200;
  Headers headers;  // sent as given, in order
  std::string body;
  bool content_length = true;         // add "Content-Length: <body size>"
  std::chrono::milliseconds delay{};  // wait this long before answering
  bool hang_up = false;               // close the connection without answering

  // A JSON body with its content type.
  static FakeReply json(std::string body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, std::move(body)};
  }
  // An OpenAI-style answer whose first choice says `reply`.
  static FakeReply openai(std::string_view reply) {
    return json(R"({"choices": [{"message": {"role": "assistant", "content": )" +
                json_quote(reply) + "}}]}");
  }
  // An Anthropic-style answer whose first content block says `reply`.
  static FakeReply anthropic(std::string_view reply) {
    return json(R"({"content": [{"type": "text", "text": )" + json_quote(reply) + "}]}");
  }
  // An OpenAI-style answer of exactly `bytes` bytes (at least 48).
  static FakeReply openai_of_size(std::size_t bytes) {
    const std::string head = R"({"choices": [{"message": {"content": ")";
    const std::string tail = "\"}}]}";
    return json(head + std::string(bytes - head.size() - tail.size(), 'x') + tail);
  }
  static FakeReply redirect(int status, std::string location) {
    return {status, {{"Location", std::move(location)}}, ""};
  }
  static FakeReply status_only(int status, std::string body = "") {
    return {status, {}, std::move(body)};
  }
  static FakeReply silence(std::chrono::milliseconds delay) {
    FakeReply reply = status_only(200);
    reply.delay = delay;
    return reply;
  }
  static FakeReply closed() {
    FakeReply reply;
    reply.hang_up = true;
    return reply;
  }
};

class FakeLlmService {
 public:
  static constexpr std::size_t kMaxConnections = 256;
  // Chooses the reply to a request; `number` counts requests from 0.
  using Script = std::function<FakeReply(const RecordedRequest& request, std::size_t number)>;

  // Replies in turn; requests past the end get the last reply again.
  static Script in_order(std::vector<FakeReply> replies) {
    return [replies = std::move(replies)](const RecordedRequest&, std::size_t n) {
      return replies.at(n < replies.size() ? n : replies.size() - 1);
    };
  }
  // The reply of the first rule whose needle is in the body, else `otherwise`.
  static Script by_body(std::vector<std::pair<std::string, FakeReply>> rules, FakeReply otherwise) {
    return [rules = std::move(rules), otherwise = std::move(otherwise)](const RecordedRequest& r,
                                                                        std::size_t) {
      for (const auto& [needle, reply] : rules) {
        if (r.body.find(needle) != std::string::npos) return reply;
      }
      return otherwise;
    };
  }

  // Listens on `host`: an IPv4 address of the loopback range 127.0.0.0/8, or
  // "::1" (only IPv6 connections; see ipv6_loopback_available).
  explicit FakeLlmService(Script script, std::string host = "127.0.0.1")
      : script_(std::move(script)), host_(std::move(host)) {
    listener_ = bound_socket(host_, 0);
    sockaddr_storage address;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error("cannot listen on " + host_);
    }
    port_ = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeLlmService() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listener_);
  }
  FakeLlmService(const FakeLlmService&) = delete;
  FakeLlmService& operator=(const FakeLlmService&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<host>:<port>" followed by `path` (an IPv6 host in brackets).
  std::string url(std::string_view path = "") const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) +
           std::string(path);
  }
  // A copy of the requests recorded so far, in arrival order.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The number of connections accepted so far (with or without a request).
  std::size_t connections() const { return accepted_.load(); }
  // The number of requests whose client closed the connection while their
  // answer was held back (FakeReply::delay), before any of it was sent.
  std::size_t abandoned() const { return abandoned_.load(); }
  // Waits, for at most `most`, until no connection accepted so far is being
  // served, so what the service saw of them is complete; false when one is.
  bool idle_within(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, most, [this] { return open_.empty(); });
  }

 private:
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      if (stopping_ || workers_.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      ++accepted_;
      open_.insert(fd);
      workers_.emplace_back([this, fd] {
        serve(fd);
        {
          std::lock_guard done(mutex_);
          open_.erase(fd);
          ::close(fd);
        }
        wake_.notify_all();
      });
    }
  }

  // Reads one request; false when the client went away or sent too much.
  static bool read_request(int fd, RecordedRequest& request) {
    constexpr std::size_t max_head = 64 * 1024;
    constexpr std::size_t max_body = 16 * 1024 * 1024;
    timeval idle{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    std::string data;
    char buffer[65536];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > max_head) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    std::size_t space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    std::string_view rest = first.substr(space + 1);
    request.path = std::string(rest.substr(0, rest.find(' ')));
    while (line_end != std::string_view::npos && line_end < head.size()) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line = head.substr(start, line_end - start);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    std::size_t length = 0;
    if (const std::string* announced = request.header("Content-Length")) {
      auto [end, error] =
          std::from_chars(announced->data(), announced->data() + announced->size(), length);
      if (error != std::errc() || end != announced->data() + announced->size()) return false;
    }
    if (length > max_body) return false;
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body.resize(length);
    return true;
  }

  static std::string reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 301:
        return "Moved Permanently";
      case 302:
        return "Found";
      case 303:
        return "See Other";
      case 307:
        return "Temporary Redirect";
      case 308:
        return "Permanent Redirect";
      case 400:
        return "Bad Request";
      case 401:
        return "Unauthorized";
      case 422:
        return "Unprocessable Entity";
      case 429:
        return "Too Many Requests";
      case 500:
        return "Internal Server Error";
      case 503:
        return "Service Unavailable";
      default:
        return "Status";
    }
  }

  void serve(int fd) {
    RecordedRequest request;
    if (!read_request(fd, request)) return;
    std::size_t number;
    {
      std::lock_guard lock(mutex_);
      number = requests_.size();
      requests_.push_back(request);
    }
    FakeReply reply = script_(request, number);
    if (reply.delay.count() > 0 && !hold(fd, reply.delay)) return;
    if (reply.hang_up) return;
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (reply.content_length)
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    for (std::size_t sent = 0; sent < out.size();) {
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client stopped reading
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    char drain[4096];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
  }

  // Holds the answer on `fd` back for `delay`. False when the service stops
  // meanwhile, or when the client closes the connection first (counted).
  bool hold(int fd, std::chrono::milliseconds delay) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + delay;
    bool watching = true;  // the client has sent nothing since its request
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return true;
      const auto slice = std::min(left, std::chrono::milliseconds(20));
      if (!watching) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, slice, [this] { return stopping_; })) return false;
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      const bool ready = ::poll(&p, 1, static_cast<int>(slice.count())) > 0;
      char byte;
      const ssize_t n = ready ? ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
      const int error = errno;
      std::lock_guard lock(mutex_);
      // (The destructor shuts every connection down after setting stopping_.)
      if (stopping_) return false;
      if (!ready) continue;
      if (n == 0 || (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
        ++abandoned_;
        return false;
      }
      watching = n < 0;  // more bytes: the wait goes on without watching
    }
  }

  Script script_;
  std::string host_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::set<int> open_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> abandoned_{0};
};

}  // namespace quarlo::testing
