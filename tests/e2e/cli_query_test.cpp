// Query diagnostics of the built program, line for line in both languages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

class CliQuery : public ::testing::Test {
 protected:
  Outcome quarlo(std::vector<std::string> args) {
    return run(
        {.args = std::move(args), .env = {{"HOME", home_.path().string()}}, .cwd = home_.path()});
  }
  TempDir home_;
};

// Only `detail` varies between cases; the heading, the evidence label and the two hints are fixed
// for each language.
std::string expression_diagnostic(const std::string& detail, bool zh) {
  if (zh) {
    return "诊断信息\n结论: 查询条件无效。\n证据:\n  - " + detail +
           "\n下一步:\n  - 使用 `关键词` 或 `agent1,agent2:关键词` 格式。\n"
           "  - 如需路径作用域查询，改用 `agents://<path>?q=<keyword>&providers=<names>`。\n";
  }
  return "Diagnostic\nSummary: Invalid query expression.\nDetails:\n  - " + detail +
         "\nNext steps:\n  - Use the `keyword` or `agent1,agent2:keyword` form.\n"
         "  - For a path-scoped query use `agents://<path>?q=<keyword>&providers=<names>`.\n";
}

// Differs from the expression form by the line with the parsed URI, which repeats the argument
// unchanged, query part included.
std::string uri_diagnostic(const std::string& uri, const std::string& detail, bool zh) {
  if (zh) {
    return "诊断信息\n结论: agents:// 查询无效。\n解析后的 URI: " + uri + "\n证据:\n  - " + detail +
           "\n下一步:\n  - 检查 `agents://<path>?q=<keyword>&providers=<names>` 结构是否完整。\n"
           "  - 不要把 `agents://...` 与 `-q/--query` 同时使用。\n";
  }
  return "Diagnostic\nSummary: Invalid agents:// query.\nParsed URI: " + uri + "\nDetails:\n  - " +
         detail +
         "\nNext steps:\n  - Check that the `agents://<path>?q=<keyword>&providers=<names>` "
         "structure is complete.\n  - Do not combine `agents://...` with `-q/--query`.\n";
}

TEST_F(CliQuery, QueryTextDiagnostics) {
  struct Case {
    std::string query;
    std::string en;
    std::string zh;
  };
  // The limit 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it must
  // be reported as too large and not as a non-number. "Note" is echoed with its capital, and the
  // lone apostrophe in "it's" counts as an unclosed quote.
  const Case cases[] = {
      {"", "query expression cannot be empty", "查询条件不能为空"},
      {"limit:0", "limit must be a positive integer", "limit 必须是正整数"},
      {"limit:9223372036854775808", "limit is too large", "limit 数值过大"},
      {"fix role:user Note:x", "unknown query field: Note", "未知查询字段: Note"},
      {"provider:zed", "unknown agent name: zed", "未知 agent 名称: zed"},
      {"role:user it's", "structured query has invalid quoting or escaping",
       "结构化查询的引号或转义无效"},
      {"path:a path:b", "path/cwd may only be given once", "path/cwd 只能指定一次"},
  };
  for (const auto& c : cases) {
    for (bool zh : {false, true}) {
      std::vector<std::string> args{"--list", "-q", c.query};
      // The language is added after the query, so each case runs twice with the same query text.
      if (zh) args.insert(args.end(), {"--lang", "zh"});
      Outcome r = quarlo(args);
      EXPECT_EQ(r.status, 1) << c.query;
      EXPECT_EQ(r.err, "") << c.query;
      EXPECT_EQ(r.out, expression_diagnostic(zh ? c.zh : c.en, zh)) << c.query;
    }
  }
}

// A run without arguments prints help; an empty -q is still an argument and must give the
// diagnostic with status 1.
TEST_F(CliQuery, EmptyQueryAloneIsNoHelp) {
  Outcome r = quarlo({"-q", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expression_diagnostic("query expression cannot be empty", false));
}

TEST_F(CliQuery, AgentsUriDiagnostics) {
  struct Case {
    std::string uri;
    std::string en;
    std::string zh;
  };
  // In the first case "zeta" occurs twice and before "alpha", but the message reads "alpha, zeta":
  // names are sorted and listed once, and unknown fields are reported ahead of the repetition.
  const Case cases[] = {
      {"agents:///p?zeta=1&alpha=2&zeta=3", "unknown query field: alpha, zeta",
       "未知查询字段: alpha, zeta"},
      {"agents:///p?limit=1&limit=2", "query field may only be given once: limit",
       "查询字段只能指定一次: limit"},
      {"agents://?q=x", "query path cannot be empty", "查询路径不能为空"},
  };
  for (const auto& c : cases) {
    for (bool zh : {false, true}) {
      std::vector<std::string> args{c.uri};
      if (zh) args.insert(args.end(), {"--lang", "zh"});
      Outcome r = quarlo(args);
      EXPECT_EQ(r.status, 1) << c.uri;
      EXPECT_EQ(r.out, uri_diagnostic(c.uri, zh ? c.zh : c.en, zh)) << c.uri;
    }
  }
}

TEST_F(CliQuery, AgentsUriWithQueryOption) {
  // Even an empty -q counts as given: the combination is reported, not the empty query.
  Outcome en = quarlo({"agents:///w/p?q=x", "-q", ""});
  EXPECT_EQ(en.status, 1);
  EXPECT_EQ(
      en.out,
      "Diagnostic\nSummary: Invalid query argument combination.\nParsed URI: agents:///w/p?q=x\n"
      "Details:\n  - an agents:// query cannot be combined with -q/--query\nNext steps:\n"
      "  - Remove `-q/--query`, or switch to plain list/interactive mode.\n");
  Outcome zh = quarlo({"agents:///w/p?q=x", "-i", "--query", "fix", "--lang", "zh"});
  EXPECT_EQ(zh.status, 1);
  EXPECT_EQ(zh.out,
            "⚠️  已忽略较低优先级的模式参数：agents:// query URI\n"
            "诊断信息\n结论: 查询参数组合无效。\n解析后的 URI: agents:///w/p?q=x\n"
            "证据:\n  - agents:// 查询不能与 -q/--query 同时使用\n下一步:\n"
            "  - 删除 `-q/--query`，或改用普通列表/交互模式。\n");
}

}  // namespace
}  // namespace quarlo::e2e
