#include "core/query/query.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace quarlo {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Runs each test inside a fresh canonical temporary folder.
class QueryTest : public ::testing::Test {
 protected:
  // Members are built in this order: cwd_ and root_ both read dir_.path(), so dir_ must come
  // first. Destruction runs in reverse, so cwd_ is gone before the folder object.
  quarlo::testing::TempDir dir_;
  quarlo::testing::ScopedCwd cwd_{dir_.path()};
  fs::path root_ = dir_.path();
};

std::string error_of(std::string_view text, Lang lang = Lang::en) {
  auto parsed = Query::parse(text, lang);
  // A text that parses yields this marker instead of an error, so a case that wrongly succeeds
  // shows up as a plain string mismatch.
  if (parsed) return "<parsed>";
  return parsed.error()->text();
}

std::string uri_error(std::string_view text, Lang lang = Lang::en) {
  auto parsed = Query::from_uri(text, lang);
  if (parsed) return "<parsed>";
  return parsed.error()->text();
}

TEST_F(QueryTest, StructuredTerms) {
  auto q = Query::parse("fix provider:codex role:user path:. limit:20", Lang::en);
  ASSERT_TRUE(q) << q.error()->text();
  EXPECT_EQ(q->providers, Names{"codex"});
  EXPECT_EQ(q->roles, Names{"user"});
  EXPECT_EQ(q->path, root_);
  EXPECT_EQ(q->limit, 20u);
  EXPECT_EQ(q->keyword, "fix");
  EXPECT_FALSE(q->full_text);

  // A repeated provider field replaces the earlier one instead of adding to it, unlike limit and
  // path, where repetition is an error. The alias claude is stored as claudecode.
  EXPECT_EQ(Query::parse("provider:codex provider:claude", Lang::en)->providers,
            Names{"claudecode"});
  EXPECT_EQ(Query::parse("role:user,USER", Lang::en)->roles, Names{"user"});
  EXPECT_EQ(Query::parse("ROLE:User", Lang::en)->roles, Names{"user"});
  // Quotes are removed before fields are recognised, so a quoted term still acts as a field, even
  // with a space before its colon.
  EXPECT_EQ(Query::parse("\"role:user\" fix", Lang::en)->roles, Names{"user"});
  EXPECT_EQ(Query::parse("\"role :user\" fix", Lang::en)->roles, Names{"user"});
  EXPECT_EQ(Query::parse("path:'my dir'", Lang::en)->path, root_ / "my dir");
  EXPECT_EQ(Query::parse("cwd:sub", Lang::en)->path, root_ / "sub");
  // The empty quoted word survives and is joined with a space on each side, hence the two spaces
  // between a and b.
  EXPECT_EQ(Query::parse("a '' b role:x", Lang::en)->keyword, "a  b");
  EXPECT_FALSE(Query::parse("role:x", Lang::en)->keyword);
}

TEST_F(QueryTest, LegacyForm) {
  auto q = Query::parse("codex:fix the test", Lang::en);
  EXPECT_EQ(q->providers, Names{"codex"});
  EXPECT_EQ(q->keyword, "fix the test");
  // The part before the colon may be a comma list with loose spacing, and each name goes through
  // the same alias rule.
  EXPECT_EQ(Query::parse("claude, codex : x", Lang::en)->providers, (Names{"claudecode", "codex"}));
  // The legacy keyword is taken literally, so a lone apostrophe is fine here, whereas beside a
  // structured field it is a quoting error.
  EXPECT_EQ(Query::parse("codex:it's", Lang::en)->keyword, "it's");

  // A colon alone does not make the legacy form: the prefix must name an agent. Otherwise the
  // whole text, colon included, is the keyword, and an unbalanced quote does no harm.
  for (const char* bare : {"foo:bar", ":x", ",:x", "fix this: now", "  a  b  ", "it's"}) {
    auto parsed = Query::parse(bare, Lang::en);
    ASSERT_TRUE(parsed) << bare;
    EXPECT_FALSE(parsed->providers) << bare;
    std::string expected = bare;
    // Only the outer spaces are trimmed; the inner pair is part of the keyword.
    if (expected == "  a  b  ") expected = "a  b";
    EXPECT_EQ(parsed->keyword, expected);
  }
}

TEST_F(QueryTest, ParseErrors) {
  struct Case {
    const char* text;
    const char* en;
    const char* zh;
  };
  // Several rows fix the order of checks. "limit:0 limit:5" fails on the first value, but "limit:5
  // limit:0" fails as a repeat before the zero is judged. A space after the colon ends the term,
  // so "limit: 20" has an empty value. An unknown field keeps its typed case, while unknown agents
  // are lower-cased, merged and sorted. "foo,bar:baz" is an error although "foo:bar" is a plain
  // keyword.
  const Case cases[] = {
      {"   ", "query expression cannot be empty", "查询条件不能为空"},
      {"\x1f\x1f", "query expression cannot be empty", "查询条件不能为空"},
      {"role:user it's wrong", "structured query has invalid quoting or escaping",
       "结构化查询的引号或转义无效"},
      {"fix role:user note:x", "unknown query field: note", "未知查询字段: note"},
      {"fix role:user Note:x", "unknown query field: Note", "未知查询字段: Note"},
      {"path:a cwd:b", "path/cwd may only be given once", "path/cwd 只能指定一次"},
      {"path:", "query path cannot be empty", "查询路径不能为空"},
      {"limit: 20", "limit cannot be empty", "limit 不能为空"},
      {"provider: codex", "providers cannot be empty", "providers 不能为空"},
      {"role:,", "roles cannot be empty", "roles 不能为空"},
      {"limit:0 limit:5", "limit must be a positive integer", "limit 必须是正整数"},
      {"limit:5 limit:0", "limit may only be given once", "limit 只能指定一次"},
      {"limit:9223372036854775808", "limit is too large", "limit 数值过大"},
      {"codex:", "query keyword cannot be empty", "查询关键词不能为空"},
      {"foo,bar:baz", "unknown agent name: bar,foo", "未知 agent 名称: bar,foo"},
      {"provider:codex,Zed,zed,abc", "unknown agent name: abc,zed", "未知 agent 名称: abc,zed"},
      {"provider:'Claude Code'", "unknown agent name: claude code", "未知 agent 名称: claude code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.en) << c.text;
    EXPECT_EQ(error_of(c.text, Lang::zh), c.zh) << c.text;
  }
}

TEST_F(QueryTest, Limits) {
  // Covers a sign with grouping, leading zeros, full-width digits and the exact maximum. The long
  // run of zeros shows that overflow depends on the value, not on the number of digits.
  const std::pair<const char*, std::uint64_t> good[] = {
      {"limit:+1_000", 1000},
      {"limit:007", 7},
      {"limit:\uff11\uff12", 12},
      {"limit:9223372036854775807", 9223372036854775807ULL},
      {"limit:00000000000000000000000000001", 1},
  };
  for (const auto& [text, value] : good)
    EXPECT_EQ(Query::parse(text, Lang::en)->limit, value) << text;
  for (const char* bad : {"limit:1__0", "limit:_1", "limit:1_", "limit:-5", "limit:0", "limit:0_0",
                          "limit:+", "limit:5.0", "limit:++1", "limit:1e3"}) {
    EXPECT_EQ(error_of(bad), "limit must be a positive integer") << bad;
  }
  EXPECT_EQ(error_of("limit:"), "limit cannot be empty");
  // Well-formed digits beyond the maximum get their own message, not the one for malformed
  // numbers.
  EXPECT_EQ(error_of("limit:99999999999999999999999"), "limit is too large");
}

TEST(ShellWords, QuotingRules) {
  using Words = std::vector<std::string>;
  // Outside quotes a backslash makes the next space part of the word; inside single quotes, as in
  // the next case, it is an ordinary character.
  EXPECT_EQ(query::shell_words("a\\ b"), Words{"a b"});
  EXPECT_EQ(query::shell_words("'a\\b'"), Words{"a\\b"});
  // Within double quotes a backslash escapes a quote or another backslash, but before n both
  // characters stay.
  EXPECT_EQ(query::shell_words("\"a\\\"b\""), Words{"a\"b"});
  EXPECT_EQ(query::shell_words("\"a\\nb\""), Words{"a\\nb"});
  EXPECT_EQ(query::shell_words("\"a\\\\b\""), Words{"a\\b"});
  // Empty quotes still produce a word, unlike empty text, which gives no words at all.
  EXPECT_EQ(query::shell_words("''"), Words{""});
  EXPECT_EQ(query::shell_words("a'b c'd"), Words{"ab cd"});
  EXPECT_EQ(query::shell_words(" a\t\n b\r"), (Words{"a", "b"}));
  // Vertical tab and no-break space do not separate words, although both are Unicode whitespace.
  EXPECT_EQ(query::shell_words("a\vb\u00a0c"), Words{"a\vb\u00a0c"});
  EXPECT_EQ(query::shell_words(""), Words{});
  // A trailing backslash or an unclosed quote gives no result, which differs from the successful
  // empty list above.
  EXPECT_FALSE(query::shell_words("a\\"));
  EXPECT_FALSE(query::shell_words("\"a\\"));
  EXPECT_FALSE(query::shell_words("\"a"));
  EXPECT_FALSE(query::shell_words("'a"));
}

TEST_F(QueryTest, FromUri) {
  auto q = Query::from_uri("agents:///tmp/p?q=fix+it&providers=codex", Lang::en);
  ASSERT_TRUE(q) << q.error()->text();
  EXPECT_EQ(q->path, fs::path("/tmp/p"));
  EXPECT_EQ(q->keyword, "fix it");
  EXPECT_EQ(q->providers, Names{"codex"});
  EXPECT_FALSE(q->roles);
  EXPECT_FALSE(q->limit);

  // The fragment is cut off first, so a question mark after "#" does not start the query part.
  EXPECT_FALSE(Query::from_uri("agents:///tmp/p#frag?q=x", Lang::en)->keyword);
  // The path is literal: neither "%20" nor "+" is decoded there, while both are decoded in keys
  // and values.
  EXPECT_EQ(Query::from_uri("agents:///tmp/my%20dir", Lang::en)->path, fs::path("/tmp/my%20dir"));
  EXPECT_EQ(Query::from_uri("agents://a+b", Lang::en)->path, root_ / "a+b");
  EXPECT_EQ(Query::from_uri("agents://.?q=x", Lang::en)->path, root_);
  // An empty q simply means no keyword; an empty roles value is an error, as the table below
  // shows.
  auto limited = Query::from_uri("agents:///p?q=&limit=3", Lang::en);
  EXPECT_FALSE(limited->keyword);
  EXPECT_EQ(limited->limit, 3u);
  EXPECT_FALSE(Query::from_uri("agents:///p?q", Lang::en)->keyword);
  EXPECT_EQ(Query::from_uri("agents:///p?&&q=x&", Lang::en)->keyword, "x");
  EXPECT_EQ(Query::from_uri("agents:///p?q=%zz", Lang::en)->keyword, "%zz");
  // The byte FF is not valid UTF-8, so it comes out as the replacement character. A malformed
  // escape such as "%zz" stays as typed.
  EXPECT_EQ(Query::from_uri("agents:///p?q=%FF", Lang::en)->keyword, "\ufffd");
  EXPECT_EQ(Query::from_uri("agents:///p?q=a%2Bb", Lang::en)->keyword, "a+b");
  EXPECT_EQ(Query::from_uri("agents:///p?q=a%2", Lang::en)->keyword, "a%2");
  EXPECT_FALSE(Query::from_uri("agents:///p?q=%20%20", Lang::en)->keyword);
  EXPECT_EQ(Query::from_uri("agents:///p?providers=claude,CODEX", Lang::en)->providers,
            (Names{"claudecode", "codex"}));
  // Keys are decoded before they are matched, and %71 is the letter q.
  EXPECT_EQ(Query::from_uri("agents:///p?%71=x", Lang::en)->keyword, "x");
}

TEST_F(QueryTest, FromUriErrors) {
  struct Case {
    const char* uri;
    const char* en;
    const char* zh;
  };
  // The rows also fix precedence. A blank path is reported before an unknown key, and q given
  // twice before limit=0, because known keys are examined in a set order. Unknown keys are sorted
  // and listed once each, so the repeated zeta appears once. The scheme and the keys are
  // case-sensitive. The invalid URI text is the same in both languages.
  const Case cases[] = {
      {"Agents:///p", "Invalid query URI", "Invalid query URI"},
      {"agents:/p", "Invalid query URI", "Invalid query URI"},
      {"agents://?q=x", "query path cannot be empty", "查询路径不能为空"},
      {"agents://  ?zeta=1", "query path cannot be empty", "查询路径不能为空"},
      {"agents:///p?zeta=1&alpha=2&zeta=3", "unknown query field: alpha, zeta",
       "未知查询字段: alpha, zeta"},
      {"agents:///p?Q=x", "unknown query field: Q", "未知查询字段: Q"},
      {"agents:///p?limit=1&limit=2", "query field may only be given once: limit",
       "查询字段只能指定一次: limit"},
      {"agents:///p?limit=0&q=a&q=b", "query field may only be given once: q",
       "查询字段只能指定一次: q"},
      {"agents:///p?roles=", "roles cannot be empty", "roles 不能为空"},
      {"agents:///p?limit=0", "limit must be a positive integer", "limit 必须是正整数"},
      {"agents:///p?providers=x", "unknown agent name: x", "未知 agent 名称: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uri_error(c.uri), c.en) << c.uri;
    EXPECT_EQ(uri_error(c.uri, Lang::zh), c.zh) << c.uri;
  }
}

TEST(QueryPaths, IncludesPath) {
  Query q;
  // Without a path filter even an empty path is included; once a filter is set, a blank path is
  // not.
  EXPECT_TRUE(q.includes_path(""));
  q.path = "/w/proj";
  // Matching works both ways: folders below the filter and its ancestors up to "/" are included. A
  // trailing slash and outer spaces make no difference.
  for (const char* inside : {"/w/proj", "/w/proj/sub", "/w", "/", "/w/proj/", " /w/proj "}) {
    EXPECT_TRUE(q.includes_path(inside)) << inside;
  }
  // Whole path components are compared, so "/w/project" does not match "/w/proj" merely by sharing
  // its first characters.
  for (const char* outside : {"/w/project", "/other", "", "  ", "/w/pro"}) {
    EXPECT_FALSE(q.includes_path(outside)) << outside;
  }
}

TEST(QuerySummary, Lines) {
  Query keyword_only;
  // The escape character is shown as a space, so the summary cannot send a control sequence to a
  // terminal. A keyword on its own is printed without a label.
  keyword_only.keyword = "fix\x1b[31m";
  EXPECT_EQ(keyword_only.summary(Lang::en), "fix [31m");

  Query with_limit;
  with_limit.keyword = "fix";
  with_limit.limit = 5;
  EXPECT_EQ(with_limit.summary(Lang::en), "keyword=fix; limit=5");
  EXPECT_EQ(with_limit.summary(Lang::zh), "关键词=fix；limit=5");

  Query all;
  EXPECT_EQ(all.summary(Lang::en), "all sessions");
  EXPECT_EQ(all.summary(Lang::zh), "全部会话");

  Query full;
  full.path = "/w/p\xff";
  full.keyword = "k";
  full.providers = Names{"codex", "claudecode"};
  full.roles = Names{"user", "assistant"};
  full.limit = 3;
  // This flag leaves no trace in the expected lines. The names come out sorted because they are
  // held in sets, and the bad path byte becomes U+FFFD.
  full.full_text = true;
  EXPECT_EQ(
      full.summary(Lang::en),
      "path=/w/p\ufffd; keyword=k; providers=claudecode,codex; roles=assistant,user; limit=3");
  EXPECT_EQ(full.summary(Lang::zh),
            "路径=/w/p\ufffd；关键词=k；providers=claudecode,codex；roles=assistant,user；limit=3");
}

}  // namespace
}  // namespace quarlo
