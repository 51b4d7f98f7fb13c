/*
 * Runs scan_agents over a four-row table of fake providers and checks the agents returned, the
 * names marked incomplete and the exact text written to the error sink. Each test puts factories
 * into a shared array, scan() calls scan_agents with the table, and the table's function pointers
 * lead back into that array. A factory logs its name in a second shared list and hands out a fresh
 * fake with prepared sessions, warnings and failures. Both globals carry over between scans, so
 * the fixture resets them before every test.
 */
#include "core/query/scanner.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>

#include "core/error/thrown.hpp"
#include "core/output/diagnostic.hpp"
#include "core/sql/error.hpp"
#include "tests/support/closed_sink.hpp"
#include "tests/support/fake_provider.hpp"

namespace quarlo::query::scanner {
namespace {

using quarlo::testing::FakeProvider;
using quarlo::testing::listed;

// One provider factory per table row, set by each test.
std::array<std::function<Result<std::unique_ptr<Provider>>()>, 4> factories;
// Names in the order the factories ran, logged at opening and not at listing. It needs no lock
// because providers are opened on the calling thread; a push from a listing task would be a data
// race.
std::vector<std::string> opened;

// A table row holds a plain function pointer, which cannot capture a test's state. The slot number
// is therefore a template argument, and the factory is looked up at the call, so a test may
// replace it after the table was built.
template <int N>
Result<std::unique_ptr<Provider>> open_slot() {
  return factories[N]();
}

// Row order is the registry order the tests expect, and row N must use open_slot<N>: tests set
// factories[1] to change codex, and a mismatch would give one agent another's provider.
const std::array<Registration, 4> kTable = {{
    {"opencode", "OpenCode", "opencode", "<session_id>", {}, &open_slot<0>},
    {"codex", "Codex", "codex", "<session_id>", {}, &open_slot<1>},
    {"claudecode", "Claude Code", "claude", "<session_id>", {}, &open_slot<2>},
    {"pi", "Pi", "pi", "<session_id>", {}, &open_slot<3>},
}};

// A provider listing `count` sessions; no source when count is negative.
std::function<Result<std::unique_ptr<Provider>>()> lists(
    std::string name, int count, std::function<void(FakeProvider&)> more = {}) {
  // Captures by copy, since the factory outlives the arguments of lists() and may run again in a
  // later scan. Each run builds a new provider, so nothing is left over from the scan before.
  return [=]() -> Result<std::unique_ptr<Provider>> {
    opened.push_back(name);
    auto p = std::make_unique<FakeProvider>();
    // Zero and negative differ: 0 gives a source that exists and is empty, which stays among the
    // agents, while -1 gives no source at all.
    p->discovery.found = count >= 0;
    for (int i = 0; i < count; ++i) {
      p->discovery.sessions.push_back(
          listed(name + std::to_string(i), "t", "2025-01-01T00:00:00Z"));
    }
    // Runs last so that a test can add to or override what was prepared above, for example set a
    // discovery error on a provider that also has sessions.
    if (more) more(*p);
    return std::unique_ptr<Provider>(std::move(p));
  };
}

class ScannerTest : public ::testing::Test {
 protected:
  // All four slots start without a source, so a test sets up just the agents it is about and the
  // others add neither lines nor agents.
  void SetUp() override {
    opened.clear();
    factories = {lists("opencode", -1), lists("codex", -1), lists("claudecode", -1),
                 lists("pi", -1)};
  }
  // Clears the text first, so after a second scan in the same test `err` holds the lines of that
  // scan alone. The name log is not cleared here and keeps growing.
  Result<AgentScan> scan(const Query* query = nullptr, Lang lang = Lang::en) {
    err.clear();
    io::StringSink sink(err);
    return scan_agents(kTable, query, 7, lang, sink);
  }
  std::string err;
};

// A missing source is no failure: all four providers are opened, yet there is no line and no
// incomplete name.
TEST_F(ScannerTest, NothingFoundAnywhere) {
  auto result = scan();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->agents.empty());
  EXPECT_TRUE(result->incomplete.empty());
  EXPECT_EQ(err, "");
  EXPECT_EQ(opened.size(), 4u);
}

// Providers outside the selection are not even opened, which the name log shows.
TEST_F(ScannerTest, SelectedProvidersInRegistryOrder) {
  factories[1] = lists("codex", 2);
  factories[2] = lists("claudecode", 0);
  Query query;
  query.providers = std::set<std::string>{"codex", "claudecode"};
  auto result = scan(&query);
  ASSERT_TRUE(result);
  EXPECT_EQ(opened, (std::vector<std::string>{"codex", "claudecode"}));
  ASSERT_EQ(result->agents.size(), 2u);
  EXPECT_EQ(result->agents[0].registration->name, "codex");
  EXPECT_EQ(result->agents[0].sessions.size(), 2u);
  EXPECT_EQ(result->agents[1].registration->name, "claudecode");
  EXPECT_TRUE(result->agents[1].sessions.empty());  // a source without sessions is kept
}

// One failure comes from opening and one from listing; both cost the agent its place and mark it
// incomplete, while pi is still listed. In the Codex text the newline and the escape byte each
// become a space, so the message stays on one line and cannot colour the terminal. An error made
// with a type name shows it in front, as in "OSError: ".
TEST_F(ScannerTest, FailedProviderCostsOneLine) {
  factories[0] = [] { return Result<std::unique_ptr<Provider>>(fail("cannot open")); };
  factories[1] = lists("codex", 1, [](FakeProvider& p) {
    p.discover_error = make_error("disk\non fire\x1b[31m", "OSError");
  });
  factories[3] = lists("pi", 1);
  auto result = scan();
  ASSERT_TRUE(result);
  EXPECT_EQ(err,
            "⚠️  OpenCode provider operation failed: cannot open\n"
            "⚠️  Codex provider operation failed: OSError: disk on fire [31m\n");
  ASSERT_EQ(result->agents.size(), 1u);
  EXPECT_EQ(result->agents[0].registration->name, "pi");
  EXPECT_EQ(result->incomplete, (std::vector<std::string>{"opencode", "codex"}));

  result = scan(nullptr, Lang::zh);
  EXPECT_EQ(err.substr(0, err.find('\n')), "警告: OpenCode provider 操作失败: cannot open");
}

// Unreadable sessions cost a line each but not the agent: its 5 sessions stay, and two failures
// still put its name into the incomplete list just once.
TEST_F(ScannerTest, SessionFailuresKeepTheOtherSessions) {
  auto failure = [](FakeProvider& p) {
    p.discovery.failures.push_back({"/s/a.jsonl", make_error("bad", "ValueError")});
    p.discovery.failures.push_back({"/s/b.jsonl", make_error("worse", "ValueError")});
  };
  factories[2] = lists("claudecode", 5, failure);
  auto result = scan();
  ASSERT_TRUE(result);
  // A second fake given the same failures supplies the arguments for the expected lines, so the
  // test does not repeat the wording of the warning.
  FakeProvider probe;
  failure(probe);
  EXPECT_EQ(
      err,
      output::diagnostics::session_warning(kTable[2], probe.discovery.failures[0], Lang::en) +
          "\n" +
          output::diagnostics::session_warning(kTable[2], probe.discovery.failures[1], Lang::en) +
          "\n");
  ASSERT_EQ(result->agents.size(), 1u);
  EXPECT_EQ(result->agents[0].sessions.size(), 5u);
  EXPECT_EQ(result->incomplete, (std::vector<std::string>{"claudecode"}));
}

TEST_F(ScannerTest, MemoryThatRanOutEndsTheScanInsteadOfAWarning) {
  // An SQLite source short of memory fails as the program's own allocations
  // do, wherever it happens: never a warning and fewer sessions.
  const ErrorPtr sqlite_short = sql::Error::reported(SQLITE_NOMEM, std::nullopt);
  // The three places where memory can run out: opening the provider, listing its sessions, and
  // reading a single session, where the error sits among ordinary session failures.
  const std::function<Result<std::unique_ptr<Provider>>()> cases[] = {
      [&] { return Result<std::unique_ptr<Provider>>(fail(sqlite_short)); },
      lists("claudecode", 2, [&](FakeProvider& p) { p.discover_error = sqlite_short; }),
      lists("claudecode", 2,
            [&](FakeProvider& p) {
              p.discovery.failures.push_back({"ses_1", out_of_memory()});
            }),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The loop runs inside one test, so the fixture is reset by hand for each case.
    SetUp();
    factories[0] = [] { return Result<std::unique_ptr<Provider>>(fail("cannot open")); };
    factories[1] = lists("codex", 1);
    factories[2] = cases[i];
    auto result = scan();
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_out_of_memory(result.error().get()));
    // The lines of the providers before it were written; its own is not.
    EXPECT_EQ(err, "⚠️  OpenCode provider operation failed: cannot open\n");
  }
}

// With no source found the agent is left out of the result, but its failure still marks it
// incomplete. Checking only whether a source exists would lose that.
TEST_F(ScannerTest, FailuresWithoutSourceStillCount) {
  factories[3] = lists("pi", -1, [](FakeProvider& p) {
    p.discovery.failures.push_back({"/s/x", make_error("bad")});
  });
  auto result = scan();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->agents.empty());
  EXPECT_EQ(result->incomplete, (std::vector<std::string>{"pi"}));
}

// A warning raised while listing is written out but leaves the agent complete, unlike a session
// failure.
TEST_F(ScannerTest, ListingWarningsAreLinesNotFailures) {
  factories[1] = lists("codex", 1, [](FakeProvider& p) {
    p.warnings.push_back(Warning::TitleCacheFailed{"index unreadable"});
  });
  auto result = scan();
  ASSERT_TRUE(result);
  EXPECT_EQ(err, output::diagnostics::record_warning(Warning::TitleCacheFailed{"index unreadable"},
                                                     Lang::en) +
                     "\n");
  EXPECT_TRUE(result->incomplete.empty());
  EXPECT_EQ(result->agents.size(), 1u);
}

TEST_F(ScannerTest, ListingsRunTogetherButReportInRegistryOrder) {
  // OpenCode's listing cannot end before Pi's has run, so the listings end out
  // of order; the lines still come in registry order, each provider's own
  // lines in the order raised. (The bounded wait only keeps a one-thread run
  // from hanging.)
  std::promise<void> pi_listed;
  // A shared future because the hook is stored as a copyable callable, and a plain future can only
  // be moved.
  std::shared_future<void> pi_done = pi_listed.get_future().share();
  auto warn = [](std::string text) { return Warning::TitleCacheFailed{std::move(text)}; };
  factories[0] = lists("opencode", 1, [=](FakeProvider& p) {
    p.before_discover = [pi_done] { pi_done.wait_for(std::chrono::seconds(10)); };
    p.warnings = {warn("o1"), warn("o2")};
  });
  factories[1] = lists("codex", -1, [](FakeProvider& p) { p.discover_error = make_error("gone"); });
  factories[2] = lists("claudecode", 2, [&](FakeProvider& p) {
    p.warnings = {warn("c1")};
    p.discovery.failures.push_back({"/x/a.jsonl", make_error("bad a")});
    p.discovery.failures.push_back({"/x/b.jsonl", make_error("bad b")});
  });
  factories[3] = lists("pi", 1, [&](FakeProvider& p) {
    // The promise cannot be copied, so it is captured by reference and must outlive the scan. It
    // can be set once only, so this test may not scan a second time.
    p.before_discover = [&pi_listed] { pi_listed.set_value(); };
    p.warnings = {warn("p1")};
  });
  auto result = scan();
  ASSERT_TRUE(result);
  auto line = [](const Warning& w) {
    return output::diagnostics::record_warning(w, Lang::en) + "\n";
  };
  // Expected order within one provider is warnings first, then session failures: c1, a, b. Codex
  // has no source here, yet its listing error still gives a line and an incomplete name.
  std::string expected = line(warn("o1")) + line(warn("o2")) +
                         "⚠️  Codex provider operation failed: gone\n" + line(warn("c1"));
  for (const char* failure : {"a", "b"}) {
    expected += output::diagnostics::session_warning(kTable[2],
                                                     {std::string("/x/") + failure + ".jsonl",
                                                      make_error(std::string("bad ") + failure)},
                                                     Lang::en) +
                "\n";
  }
  expected += line(warn("p1"));
  EXPECT_EQ(err, expected);
  EXPECT_EQ(opened, (std::vector<std::string>{"opencode", "codex", "claudecode", "pi"}));
  ASSERT_EQ(result->agents.size(), 3u);
  EXPECT_EQ(result->agents[0].registration->name, "opencode");
  EXPECT_EQ(result->agents[1].registration->name, "claudecode");
  EXPECT_EQ(result->agents[2].registration->name, "pi");
  EXPECT_EQ(result->incomplete, (std::vector<std::string>{"codex", "claudecode"}));
}

// The line for the failed OpenCode provider cannot be written, and that write error becomes the
// result of the scan. OpenCode's factory here does not log its name, so an empty log proves that
// the scan stopped before opening codex.
TEST_F(ScannerTest, ClosedErrorStreamEndsTheScan) {
  factories[0] = [] { return Result<std::unique_ptr<Provider>>(fail("cannot open")); };
  factories[1] = lists("codex", 1);
  testing::ClosedSink closed;
  auto result = scan_agents(kTable, nullptr, 7, Lang::en, closed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()->text(), "[Errno 32] Broken pipe");
  EXPECT_EQ(opened, std::vector<std::string>{});  // codex was never opened

  // A warning the sink cannot write fails the provider, whose line fails too.
  factories[0] = lists(
      "opencode", 1, [](FakeProvider& p) { p.warnings.push_back(Warning::TitleCacheFailed{"x"}); });
  EXPECT_FALSE(scan_agents(kTable, nullptr, 7, Lang::en, closed));
}

}  // namespace
}  // namespace quarlo::query::scanner
