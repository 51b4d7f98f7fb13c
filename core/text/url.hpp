// Absolute URLs as the LLM client sends them and the configuration checks
// them: parsing with normalised hosts, resolving a reference against a base
// (RFC 3986, section 5), origins, and the one rule for loopback hosts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo::text::url {

// A parsed absolute URL. The host is lower-case; an IPv4 address written in
// a short, octal or hexadecimal form is turned into four decimal numbers and
// an IPv6 address into its shortest form, kept in brackets ("[::1]").
struct Url {
  std::string scheme;  // lower-case, never empty
  std::optional<std::string> userinfo;
  std::string host;  // empty only for schemes other than http and https
  std::string port;  // the digits as written, empty when none
  std::string path;  // dot segments removed; "/" at least when there is a host
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // scheme "://" [userinfo "@"] host [":" port] path ["?" query]: the URL as
  // a request names it, without its fragment.
  std::string text() const;
  // The written port, else the scheme's default ("80", "443"), else empty.
  std::string effective_port() const;
};

// Scheme, host and port (the scheme's default when none is written).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};
Origin origin(const Url& url);

// Parses an absolute URL: a scheme, "://", an authority and the rest. Spaces,
// control characters and DEL are refused anywhere; http and https need a
// host; a port must be a decimal number up to 65535. Fails with a one-line
// text that never quotes the input.
std::expected<Url, std::string> parse(std::string_view text);

// `reference` (absolute, network-path, absolute-path, relative-path, query
// or fragment only, or empty) resolved against `base`. An empty or
// fragment-only reference keeps the base's path and query. Any scheme is
// accepted, so the caller can refuse one itself. Fails as parse().
std::expected<Url, std::string> resolve(const Url& base, std::string_view reference);

// Whether `host` (as parse() gives it) is "localhost" or "localhost.": a
// name that means this machine only when the connection is pinned to the
// loopback addresses, so that it is never looked up.
bool is_loopback_name(std::string_view host);

// Whether `host` (as parse() gives it; brackets allowed) names this machine:
// a loopback name (is_loopback_name), "::1", or an address literal of
// 127.0.0.0/8 in four decimal parts of 0 to 255. Any other host is a name
// that a lookup could send elsewhere ("127.0.0.999" included).
bool is_loopback_host(std::string_view host);

}  // namespace quarlo::text::url
