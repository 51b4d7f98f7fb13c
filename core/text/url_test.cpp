/*
 * Runs parse() and resolve() over tables of inputs and expected request texts, then tries the
 * loopback checks on plain hosts and on hosts that parse() has normalised. Accepted URLs are
 * compared through text(), so one row can cover host, port and dot segments together. Loops over
 * accepted inputs assert success before they dereference the result, because a failed one holds no
 * Url. The tests share no state and can run in any order.
 */
#include "core/text/url.hpp"

#include <gtest/gtest.h>

namespace quarlo::text::url {
namespace {

TEST(Url, ParsesAndNormalisesHostsPortsAndPaths) {
  struct Case {
    std::string_view input;
    std::string_view text;  // as a request names it
    std::string_view host;
    std::string_view effective_port;
  };
  const Case cases[] = {
      {"https://API.Example.com/v1", "https://api.example.com/v1", "api.example.com", "443"},
      {"HTTP://h", "http://h/", "h", "80"},
      {"http://127.1/v1", "http://127.0.0.1/v1", "127.0.0.1", "80"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/", "127.0.0.1", "80"},
      {"http://017700000001/", "http://127.0.0.1/", "127.0.0.1", "80"},
      {"http://256.1.1.1/", "http://256.1.1.1/", "256.1.1.1", "80"},  // no address: a name
      {"http://[0:0:0:0:0:0:0:1]:9/x", "http://[::1]:9/x", "[::1]", "9"},
      {"https://h:0443/a/./b/../c?x=1#frag", "https://h:443/a/c?x=1", "h", "443"},
      {"http://u:p@h:8080/", "http://u:p@h:8080/", "h", "8080"},
      {"http://h:/", "http://h/", "h", "80"},
  };
  for (const Case& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->text(), c.text) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->effective_port(), c.effective_port) << c.input;
  }
  EXPECT_EQ(parse("https://h/#f")->fragment, "f");
}

TEST(Url, RefusesWhatCannotBeSent) {
  for (std::string_view bad :
       {"http://exa mple.com", "http://h/\tx", "example.com", "/relative", "http:///x", "http://",
        "http://h:65536/", "http://h:8x/", "http://h:-1/", "http://[::g]/", "http://[::1/",
        "http://[::1]x/", "http://a{b}/", "http://a%2e/"}) {
    auto url = parse(bad);
    EXPECT_FALSE(url) << bad;
    if (!url) {
      // Only the whole input is searched for. An empty string added to the list would fail here,
      // since find() locates it at position 0 of every text.
      EXPECT_EQ(url.error().find(bad), std::string::npos) << bad;
    }
  }
  // Other schemes parse, so the caller can name its own refusal.
  EXPECT_EQ(parse("file:///etc/passwd")->scheme, "file");
  // No "//" follows this scheme, and it still parses without a host.
  EXPECT_EQ(parse("mailto:x@example.com")->scheme, "mailto");
}

TEST(Url, ReferencesResolveAsRfc3986Says) {
  const auto base = parse("http://h:1/v1/chat/completions?k=1#top");
  ASSERT_TRUE(base);
  struct Case {
    std::string_view reference;
    std::string_view text;
  };
  // Relative paths replace the last segment, so they start from /v1/chat/: "./x/../y?z" merges to
  // /v1/chat/./x/../y and shrinks to /v1/chat/y. Steps above the root are dropped, as in
  // "../../../../x". The first two rows show no "#" because text() leaves the fragment out.
  const Case cases[] = {
      {"", "http://h:1/v1/chat/completions?k=1"},
      {"#f", "http://h:1/v1/chat/completions?k=1"},
      {"?q=1", "http://h:1/v1/chat/completions?q=1"},
      {".", "http://h:1/v1/chat/"},
      {"..", "http://h:1/v1/"},
      {"x", "http://h:1/v1/chat/x"},
      {"./x/../y?z", "http://h:1/v1/chat/y?z"},
      {"../../../../x", "http://h:1/x"},
      {"/a/../b", "http://h:1/b"},
      {"//Other:2/x", "http://other:2/x"},
      {"https://o/p", "https://o/p"},
  };
  for (const Case& c : cases) {
    auto url = resolve(*base, c.reference);
    ASSERT_TRUE(url) << c.reference << ": " << url.error();
    EXPECT_EQ(url->text(), c.text) << c.reference;
  }
  // The fragment is read directly here, as the texts in the table cannot show it.
  EXPECT_EQ(resolve(*base, "#f")->fragment, "f");
  EXPECT_EQ(resolve(*base, "ftp://h/x")->scheme, "ftp");
  EXPECT_FALSE(resolve(*base, "/a b"));
  EXPECT_FALSE(resolve(*base, "//h:99999/"));
}

TEST(Url, LoopbackHosts) {
  for (std::string_view host :
       {"localhost", "localhost.", "::1", "[::1]", "127.0.0.1", "127.0.0.2", "127.255.255.255"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (std::string_view host :
       {"", "127.0.0.1.", "127.1", "128.0.0.1", "localhost.example", "127.0.0.1.example", "[::2]",
        "0.0.0.0", "x127.0.0.1", "127.0.0.999", "127.0.0.256", "127.00.0.1", "localhost.."}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
  // As parse() gives them: the short and octal forms are addresses, the
  // forms the HTTP library does not read as one stay names.
  for (auto [text, loopback] : {std::pair{"http://127.1/", true},
                                {"http://0177.0.0.1/", true},
                                {"http://127.0.0.999/", false},
                                {"http://127.0.0.0400/", false},
                                {"http://LocalHost./", true}}) {
    auto url = parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(is_loopback_host(url->host), loopback) << text;
  }
  EXPECT_TRUE(is_loopback_name("localhost."));
  EXPECT_FALSE(is_loopback_name("127.0.0.1"));
}

}  // namespace
}  // namespace quarlo::text::url
