/*
 * Splits a URL into its parts, rewrites them in one normal spelling and puts them together again.
 * Parsing refuses blanks first, then cuts off the scheme, the authority and the tail in that
 * order, and hands each to a helper; failures travel back as message strings. Resolving a
 * reference either parses it as a URL of its own or lays its parts over a copy of the base.
 * Origins and the loopback check compare plain strings, so they rely on the spelling that parsing
 * gives hosts and ports.
 */
#include "core/text/url.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/text/lower.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::text::url {
namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A space, a control character or DEL: never part of a URL we send.
bool has_blank_or_control(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return true;
  }
  return false;
}

// The length of the scheme when `text` starts with one followed by ":"
// (RFC 3986: a letter, then letters, digits, "+", "-" or "."), else 0.
std::size_t scheme_length(std::string_view text) {
  // 0 can stand for "no scheme" because a scheme has at least one letter. "/a:b" gives 0 at its
  // first character, and "http" with no colon gives 0 at the end of the loop.
  if (text.empty() || !alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Compares exactly, so the scheme must already be in lower case, as parse() stores it.
bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Whole segments move from the front of `in` to `out`, and ".." takes the last one back.
  // "/a/b/../c" builds "/a/b", is cut to "/a" with "/c" left, and ends as "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Removes two of the three characters, so the second slash stays to begin the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const std::size_t slash = out.rfind('/');
      // With nothing left to take back, `out` just stays empty, so surplus ".." segments cannot
      // climb above the root.
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a leading slash goes along with its segment; at least one
      // character is consumed each time, which ends the loop.
      const std::size_t next = in.find('/', 1);
      const std::size_t end = next == std::string_view::npos ? in.size() : next;
      out += in.substr(0, end);
      in.remove_prefix(end);
    }
  }
  return out;
}

// One part of an IPv4 address in decimal, octal ("0" first) or hexadecimal
// ("0x" first); none when it is not a number or exceeds 32 bits.
std::optional<std::uint64_t> ipv4_part(std::string_view part) {
  // "0x7f", "0177" and "127" all give 127. A lone "0" stays decimal, and "08" is no number since 8
  // is not an octal digit.
  int base = 10;
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // Checking `end` refuses trailing characters: from_chars would otherwise accept "12ab" as 12.
  if (ec != std::errc() || end != part.data() + part.size() || value > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return value;
}

// A host of one to four numeric parts as four decimal numbers ("127.1" is
// "127.0.0.1": the last part fills the remaining bytes); none when it is a
// name.
std::optional<std::string> normalized_ipv4(std::string_view host) {
  std::vector<std::uint64_t> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    auto value = ipv4_part(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    // A fifth part is refused here, which also keeps the shifts below from going negative.
    if (!value || parts.size() == 4) return std::nullopt;
    parts.push_back(*value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    // Leading parts fill one byte each from the top: in "127.1" the 127 is shifted by 24 bits.
    address |= parts[i] << (8 * (3 - i));
  }
  const std::uint64_t last = parts.back();
  // With n parts the last one has 5 - n bytes to fill: below 2^24 for "127.1", below 2^32 for a
  // single number, below 256 for the usual four.
  if (last >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
  address |= last;
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "[address%zone]" with the address in its shortest lower-case form.
std::expected<std::string, std::string> normalized_ipv6(std::string_view inside) {
  const std::size_t percent = inside.find('%');
  // inet_pton takes no zone, so the zone is cut off here and put back, with its "%", after the
  // address is rewritten.
  const std::string address(inside.substr(0, percent));
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1 ||
      ::inet_ntop(AF_INET6, bytes.data(), text.data(), text.size()) == nullptr) {
    return std::unexpected(std::string("the URL has a bad IPv6 address"));
  }
  std::string zone(percent == std::string_view::npos ? std::string_view() : inside.substr(percent));
  return "[" + std::string(text.data()) + zone + "]";
}

// Host and port of an authority without its user part.
std::expected<void, std::string> parse_host_port(std::string_view hostport, Url& url) {
  std::string_view port;
  if (hostport.starts_with('[')) {
    const std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(std::string("the URL has a bad IPv6 address"));
    }
    auto host = normalized_ipv6(hostport.substr(1, close - 1));
    if (!host) return std::unexpected(host.error());
    url.host = text::lower_ascii(*host);
    // Only a port may follow the bracket.
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return std::unexpected(std::string("the URL has a bad IPv6 address"));
    }
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // The first colon ends the name, so "a:1:2" leaves "1:2" as the port, which the number check
    // refuses.
    const std::size_t colon = hostport.find(':');
    std::string_view name = hostport.substr(0, colon);
    if (colon != std::string_view::npos) port = hostport.substr(colon + 1);
    static constexpr std::string_view refused = "/:#?!@{}[]\\$'\"^`*<>=;,+&()%|";
    if (name.find_first_of(refused) != std::string_view::npos) {
      return std::unexpected(std::string("the URL has a bad host name"));
    }
    url.host = text::lower_ascii(name);
    if (auto ipv4 = normalized_ipv4(url.host)) url.host = std::move(*ipv4);
  }
  // "host:" with nothing after the colon counts as no port given.
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (!digit(port[0]) || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected(std::string("the URL's port is not a number from 0 to 65535"));
    }
    // Written back from the number, so "0080" and "80" become the same text.
    url.port = std::to_string(value);
  }
  return {};
}

// Splits "path?query#fragment" into the URL's last three parts.
void split_tail(std::string_view rest, std::string& path, std::optional<std::string>& query,
                std::optional<std::string>& fragment) {
  // The fragment goes first because a "?" after "#" belongs to it: "p#a?b" has the fragment "a?b"
  // and no query. A bare "p?" gives an empty query, which is distinct from none.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }
  path = std::string(rest);
}

}  // namespace

std::string Url::text() const {
  std::string out = scheme + ":";
  // A path that begins with "//" needs the empty authority written before it, or its first segment
  // would read as a host when parsed again. The fragment is left out of the result.
  if (!host.empty() || web_scheme(scheme) || path.starts_with("//")) out += "//";
  if (userinfo) out += *userinfo + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::effective_port() const {
  if (!port.empty()) return port;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

Origin origin(const Url& url) { return {url.scheme, url.host, url.effective_port()}; }

std::expected<Url, std::string> parse(std::string_view input) {
  // Checked over the whole input before any splitting, so no later step meets a NUL byte, which
  // would cut short the C string given to inet_pton.
  if (has_blank_or_control(input)) {
    return std::unexpected(std::string("the URL holds a space or a control character"));
  }
  const std::size_t length = scheme_length(input);
  if (length == 0) return std::unexpected(std::string("the URL has no scheme"));
  Url url;
  url.scheme = text::lower_ascii(input.substr(0, length));
  std::string_view rest = input.substr(length + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the user part: "a@b@h" gives the user part "a@b" and the host h.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    if (auto parsed = parse_host_port(authority, url); !parsed) {
      return std::unexpected(parsed.error());
    }
  }
  if (web_scheme(url.scheme) && url.host.empty()) {
    return std::unexpected(std::string("the URL has no host"));
  }
  split_tail(rest, url.path, url.query, url.fragment);
  // Done after the split, so dots inside a query or fragment are left alone.
  url.path = remove_dot_segments(url.path);
  if (!url.host.empty() && url.path.empty()) url.path = "/";
  return url;
}

std::expected<Url, std::string> resolve(const Url& base, std::string_view reference) {
  // A reference with its own scheme ignores the base; one that begins with "//" takes only the
  // scheme from it. Both go through every check in parse().
  if (scheme_length(reference) != 0) return parse(reference);
  if (reference.starts_with("//")) return parse(base.scheme + ":" + std::string(reference));
  if (has_blank_or_control(reference)) {
    return std::unexpected(std::string("the URL holds a space or a control character"));
  }
  Url target = base;
  std::string path;
  std::optional<std::string> query;
  // split_tail() sets the fragment only when there is a "#", so without this the base's fragment
  // would be inherited.
  target.fragment.reset();
  split_tail(reference, path, query, target.fragment);
  if (path.empty()) {
    // "?x" keeps the base's path and replaces its query; "#f" or an empty reference keeps both.
    if (query) target.query = std::move(query);
    return target;
  }
  // Once the reference has a path, the base's query is dropped even when the reference brings
  // none.
  target.query = std::move(query);
  if (path.starts_with('/')) {
    target.path = remove_dot_segments(path);
  } else {
    // The reference replaces what follows the base path's last slash: "c" against "/a/b" gives
    // "/a/c", and "../c" gives "/c".
    const std::size_t slash = base.path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string("/") : base.path.substr(0, slash + 1);
    target.path = remove_dot_segments(directory + path);
  }
  if (!target.host.empty() && target.path.empty()) target.path = "/";
  return target;
}

bool is_loopback_name(std::string_view host) { return host == "localhost" || host == "localhost."; }

bool is_loopback_host(std::string_view host) {
  if (is_loopback_name(host)) return true;
  // parse() keeps IPv6 hosts in brackets, so both "[::1]" and "::1" are accepted.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "::1") return true;
  // Only an address literal: four decimal numbers of 0 to 255, as parse()
  // writes every IPv4 form the HTTP library reads as an address. Anything
  // else ("127.0.0.999", "127.0.0.0400") is a name that would be looked up.
  auto address = normalized_ipv4(host);
  return address && *address == host && host.starts_with("127.");
}

}  // namespace quarlo::text::url
