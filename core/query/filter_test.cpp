/*
 * Exercises the session filter through its whole search, its reading route alone, its ordering
 * rule and its index-failure warning. A fixture holds the scanned agents, each with a fake
 * provider that serves messages from memory and counts its reads, and the text written to the
 * error stream. Tests fill the agents first, then search, then compare ids, snippets, ranks, error
 * text and read counts. Keyword searches without roles go through a real index file below a
 * temporary cache folder, so a second search in one test meets the index that the first one left.
 */
#include "core/query/filter.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <new>

#include "core/error/thrown.hpp"
#include "core/output/diagnostic.hpp"
#include "core/providers/registry.hpp"
#include "core/query/filter_route.hpp"
#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"
#include "tests/support/closed_sink.hpp"
#include "tests/support/fake_provider.hpp"
#include "tests/support/index_peer.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::query::filter {
namespace {

using quarlo::testing::at;
using quarlo::testing::FakeProvider;
using quarlo::testing::listed;
using quarlo::testing::said;

// The name must be a registered one, because the lookup's result is dereferenced without a check.
const Registration& reg(std::string_view name) { return **providers::registry::for_name(name); }

// Turns a zero-based day into a January timestamp, so a larger `i` is a newer session: 0 gives
// 2025-01-01, 8 gives 2025-01-09 and 9 gives 2025-01-10. The padding covers one digit and the
// month is fixed, so keep `i` within 0 to 30.
std::string fmt_day(int i) {
  return "2025-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T00:00:00Z";
}

// Agents must be added before their sessions: `add` takes the agent's index, which is the order of
// the `agent` calls. That order is also the scan order that the tests for source order rely on.
class FilterTest : public ::testing::Test {
 protected:
  // Adds an agent of the registry name with a fresh provider.
  FakeProvider& agent(std::string_view name) {
    auto provider = std::make_unique<FakeProvider>();
    // Taken before the provider is moved into the list. The object stays where it is on the heap,
    // so the returned reference outlives later growth of `agents` and ends when the agent is
    // removed.
    FakeProvider& ref = *provider;
    agents.push_back({{}, &reg(name), std::move(provider)});
    return ref;
  }
  // Adds a session with one message per (role, text) pair.
  void add(std::size_t a, Session session,
           std::vector<std::pair<std::string, std::string>> messages = {}) {
    SessionData data;
    for (auto& [role, text] : messages) data.messages.push_back(said(role, text));
    auto& provider = static_cast<FakeProvider&>(*agents[a].provider);
    // Messages are stored under the session id, so this has to come before `session` is moved from
    // below. Two sessions added with one id share a single entry, and the later call replaces the
    // messages of the earlier one.
    provider.data[session.id] = std::move(data);
    agents[a].sessions.push_back(std::move(session));
  }
  // Runs the complete search and leaves in `err` just what this run wrote. A search that ends in
  // an error fails the test and gives an empty result, so callers can go on without a check; tests
  // that expect an error call the filter directly.
  FilterResult run(const Query& query) {
    err.clear();
    io::StringSink sink(err);
    auto result = scan(agents, query, Lang::en, sink);
    EXPECT_TRUE(result);
    return result ? std::move(*result) : FilterResult{};
  }
  // The reading route alone (as when the index is unusable, without its
  // warning), ordered and limited as scan does.
  FilterResult read_only(const Query& query) {
    err.clear();
    io::StringSink sink(err);
    TextQuery text(query.keyword.value_or(""), query.full_text);
    // Called directly so that the index is neither refreshed nor asked, which gives tests the
    // reading route's own ranks and one read-skipped line for each unreadable session.
    auto routed = reading_route(agents, query, text, Lang::en, sink);
    EXPECT_TRUE(routed);
    if (!routed) return {};
    FilterResult result{std::move(routed->hits), std::move(routed->failed)};
    // Hits arrive in source order, and the stable sort keeps that order for hits that the rule
    // treats as equal. The last argument says that the hits did not come from the index.
    std::ranges::stable_sort(result.hits, [&](const SessionHit& a, const SessionHit& b) {
      return result_order(a, b, agents, query, false);
    });
    // The size check matters because `resize` would otherwise grow a short list with empty hits: a
    // limit of 50 over 10 hits must leave 10.
    if (query.limit && result.hits.size() >= *query.limit) result.hits.resize(*query.limit);
    return result;
  }
  // Hits carry indices rather than ids, so they must be resolved against the same `agents` they
  // were found in, before any session is removed or moved.
  std::vector<std::string> ids(const FilterResult& result) {
    std::vector<std::string> out;
    for (const auto& hit : result.hits) out.push_back(agents[hit.agent].sessions[hit.session].id);
    return out;
  }
  // Adds up the reads of all agents since they were created. `run` does not reset the counters, so
  // a test with several searches compares against a count taken earlier.
  int reads() {
    int n = 0;
    for (const auto& a : agents) n += static_cast<FakeProvider&>(*a.provider).reads;
    return n;
  }

  std::vector<ScannedAgent> agents;
  std::string err;
  // Keyword queries refresh a search index: keep it out of the real cache.
  quarlo::testing::TempDir cache;
  // Must stay below `cache`, whose path it takes: members are built in the order of declaration,
  // and this one is therefore also destroyed before the folder.
  quarlo::testing::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.path().string()};
};

using Ids = std::vector<std::string>;

// With no agent there is no display name for an index warning to use, so the search has to end
// quietly with an empty result.
TEST_F(FilterTest, NoAgents) {
  Query query;
  query.keyword = "x";
  auto result = run(query);
  EXPECT_TRUE(result.hits.empty());
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(err, "");
}

// Folders are compared by whole path parts, not as text: /w/project starts with the letters of
// /w/proj and is still left out. A session in the parent folder /w is kept as well as one below
// the folder, while a session without a folder is dropped. The dates are out of order on purpose,
// since a query with neither limit nor full text must not sort by them.
TEST_F(FilterTest, PathOnlyKeepsSourceOrderAndReadsNothing) {
  agent("codex");
  agent("claudecode");
  add(0, listed("a", "Title A", "2025-01-02T00:00:00Z", "/w/proj/sub"));
  add(0, listed("b", "Title B", "2025-01-03T00:00:00Z", "/w/project"));
  add(1, listed("c", "Title C", "2025-01-01T00:00:00Z", "/w"));
  add(1, listed("d", "Title D", "2025-01-04T00:00:00Z", ""));
  add(1, listed("e", "Title E", "2025-01-05T00:00:00Z", "/w/proj"));
  Query query;
  query.path = "/w/proj";
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"a", "c", "e"}));
  EXPECT_EQ(result.hits[0].snippet, "Title A");
  EXPECT_EQ(result.hits[0].rank, 0.0);
  EXPECT_EQ(reads(), 0);
}

// Search text made of blanks has no terms, so there is nothing to look up in messages: every
// candidate is a hit, shown by its title, and no session is read.
TEST_F(FilterTest, BlankSearchTextMatchesEveryCandidateByTitle) {
  agent("codex");
  add(0, listed("a", "Alpha", "2025-01-01T00:00:00Z"));
  add(0, listed("b", "Beta", "2025-01-02T00:00:00Z"));
  Query query;
  query.keyword = " \t ";
  query.full_text = true;
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"b", "a"}));  // full text: equal ranks, newer first
  EXPECT_EQ(result.hits[0].snippet, "Beta");
  EXPECT_EQ(reads(), 0);
}

TEST_F(FilterTest, RoleWithoutKeywordShowsTheFirstMessageOfThatRole) {
  agent("codex");
  std::string s96(96, 'x');
  // Covers three rules at once: roles match without regard to case, the first message of the role
  // wins over later ones, and runs of blanks, tabs and line breaks shrink to one space with the
  // ends trimmed.
  add(0, listed("a", "t", "2025-01-01T00:00:00Z"),
      {{"assistant", "not me"}, {"User", "  first\n\tuser  "}, {"user", "second"}});
  // At 97 characters this is one over the limit of a snippet, so it is cut to 96 and gets the
  // dots; the next session has exactly 96 and must come through whole.
  add(0, listed("b", "t", "2025-01-01T00:00:00Z"), {{"user", s96 + "y"}});
  add(0, listed("c", "t", "2025-01-01T00:00:00Z"), {{"user", s96}});
  add(0, listed("d", "t", "2025-01-01T00:00:00Z"), {{"assistant", "only"}});
  Query query;
  query.roles = std::set<std::string>{"user"};
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"a", "b", "c"}));
  EXPECT_EQ(result.hits[0].snippet, "first user");
  EXPECT_EQ(result.hits[1].snippet, s96 + "...");
  EXPECT_EQ(result.hits[2].snippet, s96);
}

// With a role set, neither the title nor other roles' messages can make a hit: session a has the
// word in both and is left out. The rank stays 0.0 even with full text on, and the snippet keeps
// the letter case of the message.
TEST_F(FilterTest, RoleWithKeywordLooksOnlyAtThatRole) {
  agent("codex");
  add(0, listed("a", "login title", "2025-01-01T00:00:00Z"),
      {{"assistant", "login here"}, {"user", "nothing"}});
  add(0, listed("b", "t", "2025-01-01T00:00:00Z"),
      {{"user", "nothing"}, {"user", "please fix the LOGIN page"}});
  Query query;
  query.roles = std::set<std::string>{"user"};
  query.keyword = "login";
  query.full_text = true;
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"b"}));
  EXPECT_EQ(result.hits[0].snippet, "please fix the **LOGIN** page");
  EXPECT_EQ(result.hits[0].rank, 0.0);
}

// Uses the reading route because its ranks are fixed values, 1.0 when the title alone holds all
// terms and 0.0 otherwise. The terms may be spread over title and messages, as in "split", but
// each must occur somewhere, so "none" fails for want of beta. The title hit is the oldest
// session, which shows that rank goes before date.
TEST_F(FilterTest, FullTextRanksTitleHitsFirst) {
  agent("codex");
  add(0, listed("split", "alpha only", "2025-01-03T00:00:00Z"), {{"user", "and beta"}});
  add(0, listed("title", "alpha beta", "2025-01-01T00:00:00Z"), {{"user", "x"}});
  add(0, listed("none", "alpha", "2025-01-02T00:00:00Z"), {{"user", "x"}});
  Query query;
  query.keyword = "alpha beta";
  query.full_text = true;
  auto result = read_only(query);
  EXPECT_EQ(ids(result), (Ids{"title", "split"}));
  EXPECT_EQ(result.hits[0].rank, 1.0);
  EXPECT_EQ(result.hits[0].snippet, "**alpha** beta");
  EXPECT_EQ(result.hits[1].rank, 0.0);
  EXPECT_EQ(result.hits[1].snippet, "**alpha** only");
}

// Without full text the keyword is one phrase, with its blanks evened out and case ignored: two
// spaces still match "fix the bug" and "Fix The bug". Session b has both words in the wrong order
// and is no hit.
TEST_F(FilterTest, KeywordWithoutFullTextIsOnePhraseInSourceOrder) {
  agent("codex");
  agent("pi");
  add(0, listed("a", "t", "2025-01-01T00:00:00Z"), {{"user", "fix the bug"}});
  add(0, listed("b", "t", "2025-01-05T00:00:00Z"), {{"user", "the fix"}});
  add(1, listed("c", "Fix The bug", "2025-01-09T00:00:00Z"));
  Query query;
  query.keyword = "fix  the";
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"a", "c"}));
}

// The agents take turns by day, so the three newest sessions come from both of them; cutting each
// agent's list by itself would give another answer. A limit above the number of hits must neither
// pad nor drop anything.
TEST_F(FilterTest, LimitKeepsTheNewestWhateverTheAgent) {
  agent("codex");
  agent("claudecode");
  for (int i = 0; i < 10; ++i) {
    add(i % 2, listed("s" + std::to_string(i), "t", fmt_day(i)));
  }
  Query query;
  query.limit = 3;
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"s9", "s8", "s7"}));
  query.limit = 50;
  EXPECT_EQ(run(query).hits.size(), 10u);
}

// The agent's name decides, not its place in the scan: claudecode comes before codex although it
// was added second. Within an agent the id decides, so b precedes z against the listed order.
TEST_F(FilterTest, EqualTimesOrderByAgentNameThenId) {
  agent("codex");
  agent("claudecode");
  add(0, listed("a", "t", "2025-01-01T00:00:00Z"));
  add(1, listed("z", "t", "2025-01-01T00:00:00Z"));
  add(1, listed("b", "t", "2025-01-01T00:00:00Z"));
  Query query;
  query.limit = 5;
  EXPECT_EQ(ids(run(query)), (Ids{"b", "z", "a"}));
}

// The update time is compared first, so "new" leads although it was created before the others.
// "old" and "tie" were updated at the same moment, and there the later creation, January 6 against
// January 5, puts "tie" ahead.
TEST_F(FilterTest, UpdatedThenCreatedDecide) {
  agent("codex");
  Session older = listed("old", "t", "2025-01-05T00:00:00Z");
  older.updated = at("2025-02-01T00:00:00Z");
  Session newer = listed("new", "t", "2025-01-01T00:00:00Z");
  newer.updated = at("2025-03-01T00:00:00Z");
  Session tie = listed("tie", "t", "2025-01-06T00:00:00Z");
  tie.updated = at("2025-02-01T00:00:00Z");
  add(0, older);
  add(0, newer);
  add(0, tie);
  Query query;
  query.limit = 9;
  EXPECT_EQ(ids(run(query)), (Ids{"new", "tie", "old"}));
}

TEST_F(FilterTest, UnreadableSessionIsSkippedWithAWarning) {
  agent("claudecode");
  add(0, listed("ok", "t", "2025-01-01T00:00:00Z"), {{"user", "hello"}});
  agents[0].sessions.push_back(listed("gone", "t", "2025-01-02T00:00:00Z"));  // no data: read fails
  Query query;
  query.keyword = "hello";
  auto result = read_only(query);
  EXPECT_EQ(ids(result), (Ids{"ok"}));
  EXPECT_EQ(err, "⚠️  Session read failed, skipped claude://gone: No such file: gone\n");
  // The key holds the agent's registry name, claudecode, whereas the warning line shows the
  // session under the scheme claude.
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"claudecode", "gone"}}));
}

TEST_F(FilterTest, AReadOutOfMemoryFailsTheSearchAfterNamingTheSession) {
  // An unreadable file is passed over; a read without the memory it needed
  // leaves the search short of data, so the search fails with that error.
  auto& provider = agent("claudecode");
  add(0, listed("ok", "t", "2025-01-01T00:00:00Z"), {{"user", "hello"}});
  add(0, listed("big", "t", "2025-01-02T00:00:00Z"), {{"user", "hello"}});
  // The exception is thrown inside the read, yet the route must hand it back as an error result
  // rather than let it escape.
  provider.before_read = [](const Session& s) {
    if (s.id == "big") throw std::bad_alloc();
  };
  Query query;
  query.keyword = "hello";
  io::StringSink sink(err);
  // Called without the `read_only` helper, which expects the route to succeed.
  auto routed = reading_route(agents, query, TextQuery("hello", false), Lang::en, sink);
  ASSERT_FALSE(routed);
  EXPECT_TRUE(is_out_of_memory(routed.error().get()));
  EXPECT_EQ(err, "⚠️  Session read failed, skipped claude://big: out of memory\n");
}

TEST_F(FilterTest, ConcurrentReadsReportInSourceOrder) {
  // Sessions are read on several threads; the first read cannot end before the
  // last one has started, yet warnings, skips and hits come out in source
  // order. (The bounded wait only keeps a one-thread run from hanging.)
  std::promise<void> last_read;
  // A shared future can be copied, so the closure given to the first provider may hold its own
  // copy.
  std::shared_future<void> last_started = last_read.get_future().share();
  auto warn = [](std::string text) { return Warning::MessageConvertFailed{std::move(text)}; };
  auto line = [](const Warning& w) {
    return output::diagnostics::record_warning(w, Lang::en) + "\n";
  };
  std::string expected;
  Ids hits;
  for (std::size_t a = 0; a < 2; ++a) {
    FakeProvider& provider = agent(a == 0 ? "codex" : "claudecode");
    const std::string scheme = a == 0 ? "codex" : "claude";
    // The remainders set the part each session plays: 0, 3 and 6 carry two warnings, 1 and 5 fail
    // to read, and 0, 2, 4 and 6 hold the needle. Within 0 to 7 no session both warns and fails,
    // so the expected text needs no rule for the order of those two.
    for (int i = 0; i < 8; ++i) {
      std::string id = scheme + std::to_string(i);
      Session session = listed(id, "t", fmt_day(i));
      if (i % 3 == 0) provider.read_warnings[id] = {warn(id + " w1"), warn(id + " w2")};
      if (i % 3 == 0) expected += line(warn(id + " w1")) + line(warn(id + " w2"));
      if (i % 4 == 1) {
        agents[a].sessions.push_back(session);  // no data: the read fails
        expected += "⚠️  Session read failed, skipped " + scheme + "://" + id +
                    ": No such file: " + id + "\n";
        continue;
      }
      add(a, session, {{"user", i % 2 == 0 ? "has the needle" : "nothing here"}});
      if (i % 2 == 0) hits.push_back(id);
    }
    if (a == 0) {
      provider.before_read = [last_started](const Session& s) {
        // The first session in source order waits here until the last one, claude7, has begun.
        // Output written as reads finish would thus put other sessions' lines ahead of those of
        // codex0.
        if (s.id == "codex0") last_started.wait_for(std::chrono::seconds(10));
      };
    } else {
      provider.before_read = [&last_read](const Session& s) {
        // A promise can be fulfilled just once and a second call throws, so claude7 must be read a
        // single time in this test.
        if (s.id == "claude7") last_read.set_value();
      };
    }
  }
  Query query;
  query.keyword = "needle";
  auto result = read_only(query);
  EXPECT_EQ(err, expected);
  EXPECT_EQ(ids(result), hits);
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"codex", "codex1"},
                                                 {"codex", "codex5"},
                                                 {"claudecode", "claude1"},
                                                 {"claudecode", "claude5"}}));
}

TEST_F(FilterTest, TwinSessionsAreEachReadWithTheirWarnings) {
  // The same session listed twice is read twice, one read after the other,
  // each with its own warning line.
  FakeProvider& provider = agent("codex");
  for (int i = 0; i < 6; ++i) add(0, listed("s" + std::to_string(i), "t", fmt_day(i)));
  add(0, listed("s2", "t", fmt_day(2)));
  provider.read_warnings["s2"] = {Warning::MessageConvertFailed{"odd"}};
  Query query;
  query.keyword = "x";
  read_only(query);
  std::string line =
      output::diagnostics::record_warning(Warning::MessageConvertFailed{"odd"}, Lang::en) + "\n";
  EXPECT_EQ(err, line + line);
  // Six different sessions and the repeated s2 make seven reads; merging the twins would give six.
  EXPECT_EQ(reads(), 7);
}

// The unreadable session gives the filter something to report in both rounds, so a write to the
// closed stream is certain. The search must then return the error of that write instead of a
// partial result.
TEST_F(FilterTest, ClosedErrorStreamEndsTheFilter) {
  for (bool warns : {false, true}) {
    // Each round starts with an empty list, so that index 0 means the agent just added.
    agents.clear();
    FakeProvider& provider = agent("codex");
    for (int i = 0; i < 6; ++i) add(0, listed("s" + std::to_string(i), "t", fmt_day(i)));
    agents[0].sessions.push_back(listed("gone", "t", fmt_day(7)));  // no data: the read fails
    if (warns) provider.read_warnings["s3"] = {Warning::MessageConvertFailed{"odd"}};
    Query query;
    query.keyword = "x";
    testing::ClosedSink closed;
    auto result = scan(agents, query, Lang::en, closed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error()->text(), "[Errno 32] Broken pipe");
  }
}

TEST_F(FilterTest, HitOrderRules) {
  agent("codex");
  agent("claudecode");
  add(0, listed("a", "t", "2025-01-01T00:00:00Z"));
  add(1, listed("b", "t", "2025-01-02T00:00:00Z"));
  // The fields are snippet, agent, session and rank. Hit b has the higher rank and the newer
  // session but the later agent, so each rule below gives an answer that tells it apart from the
  // others.
  SessionHit a{"", 0, 0, 1.0}, b{"", 1, 0, 2.0};
  Query plain;
  EXPECT_TRUE(result_order(a, b, agents, plain, false));  // source order
  EXPECT_TRUE(result_order(a, b, agents, plain, true));   // index: agent first
  Query ranked;
  ranked.full_text = true;
  EXPECT_FALSE(result_order(a, b, agents, ranked, false));  // higher rank first
  SessionHit c{"", 0, 0, 2.0};
  EXPECT_FALSE(result_order(c, b, agents, ranked, false));  // equal rank: newer first
  EXPECT_TRUE(result_order(b, c, agents, ranked, false));
  Query limited;
  limited.limit = 1;
  // A limit without full text orders by time alone: b is a day newer and goes first, although its
  // agent comes later in the scan.
  EXPECT_TRUE(result_order(b, a, agents, limited, false));
}

// A folder, named pipe, socket or device at one of the index's names is
// named, and the advice is to move it, not to rebuild (a rebuild refuses it
// too); the same condition without such an entry there is an ordinary
// failure.
TEST_F(FilterTest, IndexWarningNamesWhatStandsAtTheIndexNames) {
  agent("codex");
  const std::filesystem::path folder = cache.path() / "quarlo";
  std::filesystem::create_directories(folder);
  const std::filesystem::path log = folder / "search-index.db-wal";
  // Nothing exists at this path yet, so the same error code that is later blamed on a special file
  // must here give the ordinary advice to rebuild.
  const auto invalid = storage::source_io::Error::from_errno(log, EINVAL);
  EXPECT_EQ(index_unusable_warning(agents, invalid, Lang::en),
            "⚠️  The Codex search index is unusable (OSError: " + invalid.text() +
                "); falling back to a file scan. Run `quarlo --reindex` to rebuild it.");

  struct Case {
    mode_t type;
    Lang lang;
    std::string expected;
  };
  const Case cases[] = {
      {S_IFIFO, Lang::en,
       "⚠️  The Codex search index cannot be used: " + log.string() +
           " is a named pipe, socket or device, not a file of quarlo's, where the index or one "
           "of its files belongs; falling back to a file scan. It is left as it is: remove it or "
           "move it away, and the next search uses the index again."},
      {S_IFDIR, Lang::en,
       "⚠️  The Codex search index cannot be used: " + log.string() +
           " is a folder, where the index or one of its files belongs; falling back to a file "
           "scan. Move it away, and the next search uses the index again."},
      {S_IFSOCK, Lang::zh,
       "警告: Codex 的搜索索引无法使用：" + log.string() +
           " 是一个命名管道、套接字或设备文件，不是 quarlo 的文件，而这里应是索引或它的附属文件；"
           "本次改用文件扫描。它将保持原样：请将其删除或移走，下次搜索即可再次使用索引。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quarlo::testing::SpecialFile::name(c.type));
    // Frees the name from the previous round's entry, since the next one has to be created at the
    // same path.
    std::filesystem::remove(log);
    quarlo::testing::SpecialFile special(log, c.type);
    ASSERT_TRUE(special.made());
    // The code differs for a folder, but the expected text follows from what stands at the path: a
    // pipe and a socket share one wording and a folder has its own.
    const int code = c.type == S_IFDIR ? EISDIR : EINVAL;
    EXPECT_EQ(
        index_unusable_warning(agents, storage::source_io::Error::from_errno(log, code), c.lang),
        c.expected);
    // The search itself says so and reads the sessions.
    if (c.type == S_IFIFO) {
      add(0, listed("c1", "codex one", "2025-01-01T00:00:00Z"), {{"user", "needle"}});
      Query query;
      query.keyword = "needle";
      EXPECT_EQ(ids(run(query)), Ids{"c1"});
      EXPECT_EQ(err, c.expected + "\n");
      // The search must leave the pipe as it found it, as the warning promises.
      EXPECT_TRUE(special.untouched());
    }
  }
}

// With two agents the line names the first one scanned. The type in brackets depends on the error:
// a permission failure on a file gives PermissionError, an SQLite error gives DatabaseError, and
// an error with no kind of its own falls back to OSError.
TEST_F(FilterTest, IndexUnusableWarningNamesTheErrorType) {
  agent("claudecode");
  agent("codex");
  auto file = storage::source_io::Error::from_errno("/c/quarlo", EACCES);
  EXPECT_EQ(index_unusable_warning(agents, file, Lang::en),
            "⚠️  The Claude Code search index is unusable (PermissionError: " + file.text() +
                "); falling back to a file scan. Run `quarlo --reindex` to rebuild it.");
  auto db = sql::Error::reported(11, std::string("database disk image is malformed"));
  EXPECT_NE(index_unusable_warning(agents, *db, Lang::en).find("(DatabaseError: database disk"),
            std::string::npos);
  // The warning is translated but the error's own text is not, so the Chinese line carries an
  // English message.
  auto plain = make_error("Search index must be outside the Provider source directory");
  EXPECT_EQ(
      index_unusable_warning(agents, *plain, Lang::zh),
      "警告: Claude Code 的搜索索引不可用（OSError: Search index must be outside the Provider "
      "source directory），本次改用文件扫描；可运行 `quarlo --reindex` 重建索引。");
}

// The index route, over an index in the fixture's cache folder.

TEST_F(FilterTest, HitsComeFromTheIndexGroupedByAgent) {
  agent("codex");
  agent("claudecode");
  add(0, listed("c1", "codex one", "2025-01-01T00:00:00Z", "/w/a"), {{"user", "needle here"}});
  add(0, listed("c2", "codex two", "2025-01-02T00:00:00Z", "/w/b"),
      {{"user", "needle needle needle"}});
  add(0, listed("c3", "codex three", "2025-01-03T00:00:00Z", "/w/a"), {{"user", "nothing"}});
  add(1, listed("k1", "claude one", "2025-01-01T00:00:00Z", "/w/a"), {{"user", "a needle"}});
  agents[1].sessions.push_back(
      listed("gone", "claude gone", "2025-01-02T00:00:00Z", "/w/a"));  // no data: the read fails
  Query query;
  query.keyword = "needle";
  auto result = run(query);
  // Agent by agent in scan order, best rank first.
  ASSERT_EQ(result.hits.size(), 3u);
  // Just the place of k1 is fixed, because the order of c1 and c2 depends on the ranks the index
  // computes; those are checked for falling order instead of exact values.
  EXPECT_EQ(ids(result)[2], "k1");
  EXPECT_GE(result.hits[0].rank, result.hits[1].rank);
  EXPECT_GT(result.hits[1].rank, 0.0);
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"claudecode", "gone"}}));
  // Here the refresh of the index reports the failure, with one line for the agent and an example
  // id, not the read-skipped line of the reading route.
  EXPECT_EQ(err,
            "⚠️  Claude Code: 1 sessions could not be read and were not indexed; the next run "
            "retries them (e.g. gone)\n");

  // Warm: nothing is read again but the failed session; the path still
  // narrows the candidates, which keep the skipped one in `failed`.
  int before = reads();
  // The narrower folder drops c2, which lies in /w/b, and keeps c1, k1 and the failed session. The
  // single extra read is the retry of that session, which has no row in the index.
  query.path = "/w/a";
  result = run(query);
  EXPECT_EQ(ids(result), (Ids{"c1", "k1"}));
  EXPECT_EQ(reads(), before + 1);
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"claudecode", "gone"}}));
}

TEST_F(FilterTest, RowsClearedElsewhereMeanwhileAreReadInstead) {
  FakeProvider& codex = agent("codex");
  for (const char* id : {"a", "b", "c"}) {
    add(0, listed(id, id, "2025-01-01T00:00:00Z"), {{"user", "the needle"}});
  }
  Query query;
  query.keyword = "needle";
  // Fills the index with the three sessions, so that the second search would have to read just the
  // new one.
  ASSERT_EQ(ids(run(query)), (Ids{"a", "b", "c"}));

  // While the refresh reads a new session, another process clears the rows
  // of the agent, as a rebuild does before it writes them again.
  add(0, listed("d", "d", "2025-01-02T00:00:00Z"), {{"user", "one more needle"}});
  std::atomic<bool> cleared = false;
  codex.before_read = [&](const Session&) {
    // Lets the first read alone clear the rows; later reads find the flag set and pass. The
    // exchange is atomic, so this holds even if reads run on several threads at once.
    if (cleared.exchange(true)) return;
    index::testing::Peer(cache.path() / "quarlo/search-index.db")
        .exec(
            "DELETE FROM index_state; DELETE FROM sessions_fts; DELETE FROM sessions_fts_trigram");
  };
  const int before = reads();
  Ids found = ids(run(query));
  std::ranges::sort(found);  // those read rank as on the reading route
  EXPECT_EQ(found, (Ids{"a", "b", "c", "d"}));
  EXPECT_EQ(err, "");
  // One read for d, which was new, and one each for a, b and c, whose rows vanished during the
  // refresh. Without the fallback those three would be missing from the hits with no warning.
  EXPECT_EQ(reads(), before + 4);
}

TEST_F(FilterTest, EverySessionOfAnIdIsMatchedAsReadingDoes) {
  // Two files of one id: the newer, listed first, owns the index row; the
  // older one is read from its source and matched as the reading route
  // matches it, also when only its own title matches.
  agent("codex");
  add(0, listed("dup", "newer fresh", "2025-01-02T00:00:00Z"), {{"user", "words"}});
  add(0, listed("dup", "older stale", "2025-01-01T00:00:00Z"), {{"user", "words"}});
  Query query;
  // Each keyword comes with the list positions it should hit: "words" is in the messages of both
  // sessions, "stale" in the older title and "fresh" in the newer one.
  const std::pair<const char*, std::vector<std::size_t>> cases[] = {
      {"words", {0, 1}}, {"stale", {1}}, {"fresh", {0}}};
  std::vector<FilterResult> indexed;
  // All index searches finish before the first reading search below, because the read count
  // checked in between must contain reads of the index route alone.
  for (const auto& [keyword, sessions] : cases) {
    query.keyword = keyword;
    indexed.push_back(run(query));
    EXPECT_EQ(err, "");
  }
  // The row's owner once for the index, the other once per search.
  EXPECT_EQ(reads(), 1 + 3);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    query.keyword = cases[i].first;
    const FilterResult read = read_only(query);
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k < indexed[i].hits.size(); ++k) {
      // Positions are compared because both sessions have the id "dup", which could not show which
      // of them was hit.
      positions.push_back(indexed[i].hits[k].session);
      ASSERT_LT(k, read.hits.size());
      EXPECT_EQ(indexed[i].hits[k].snippet, read.hits[k].snippet);
    }
    EXPECT_EQ(positions, cases[i].second);
    EXPECT_EQ(indexed[i].hits.size(), read.hits.size());
  }
}

TEST_F(FilterTest, AnUnusableIndexFallsBackToReading) {
  agent("codex");
  add(0, listed("a", "first", "2025-01-01T00:00:00Z"), {{"user", "the needle"}});
  agents[0].sessions.push_back(
      listed("b", "second", "2025-01-02T00:00:00Z"));  // no data: the read fails
  // Puts plain bytes where the index file belongs, so SQLite refuses it as no database. The search
  // must then warn once, read the sessions instead and still report the unreadable one after that
  // warning.
  quarlo::testing::write_file(cache.path() / "quarlo/search-index.db", std::string(4096, 'x'));
  Query query;
  query.keyword = "needle";
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"a"}));
  EXPECT_EQ(err,
            "⚠️  The Codex search index is unusable (DatabaseError: file is not a database); "
            "falling back to a file scan. Run `quarlo --reindex` to rebuild it.\n"
            "⚠️  Session read failed, skipped codex://b: No such file: b\n");
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"codex", "b"}}));
}

TEST_F(FilterTest, RolesNeverTouchTheIndex) {
  agent("codex");
  add(0, listed("a", "first", "2025-01-01T00:00:00Z"), {{"user", "the needle"}});
  Query query;
  query.keyword = "needle";
  query.roles = std::set<std::string>{"user"};
  EXPECT_EQ(ids(run(query)), (Ids{"a"}));
  // The index folder is missing altogether after the search, which proves more than a correct hit
  // would: a query with roles did not even create an index.
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "quarlo"));
}

}  // namespace
}  // namespace quarlo::query::filter
