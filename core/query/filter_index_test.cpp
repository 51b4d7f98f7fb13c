// The index route of the session filter, over scripted providers and an
// index in a temporary cache folder.
#include <gtest/gtest.h>

#include "core/providers/registry.hpp"
#include "core/query/fake_provider_test_support.hpp"
#include "core/query/filter.hpp"
#include "core/query/filter_route.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::query::filter {
namespace {

using quarlo::testing::FakeProvider;
using quarlo::testing::listed;
using quarlo::testing::said;
using Ids = std::vector<std::string>;

class FilterIndexTest : public ::testing::Test {
 protected:
  FakeProvider& agent(std::string_view name) {
    auto provider = std::make_unique<FakeProvider>();
    FakeProvider& ref = *provider;
    agents.push_back({{}, &**providers::registry::for_name(name), std::move(provider)});
    return ref;
  }
  // Adds a session of one user message; without `text` it fails to read.
  void add(std::size_t a, Session session, std::optional<std::string> text) {
    auto& provider = static_cast<FakeProvider&>(*agents[a].provider);
    if (text) provider.data[session.id].messages = {said("user", *text)};
    agents[a].sessions.push_back(std::move(session));
  }
  FilterResult run(const Query& query) {
    err.clear();
    json::StringSink sink(err);
    auto result = scan(agents, query, false, sink);
    EXPECT_TRUE(result);
    return result ? std::move(*result) : FilterResult{};
  }
  Ids ids(const FilterResult& result) {
    Ids out;
    for (const auto& hit : result.hits) {
      out.push_back(agents[hit.agent].sessions[hit.session].title);
    }
    return out;
  }
  int reads() {
    int n = 0;
    for (const auto& a : agents) n += static_cast<FakeProvider&>(*a.provider).reads;
    return n;
  }

  std::vector<ScannedAgent> agents;
  std::string err;
  quarlo::testing::TempDir cache;
  quarlo::testing::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.path().string()};
};

TEST_F(FilterIndexTest, HitsComeFromTheIndexGroupedByAgent) {
  agent("codex");
  agent("claudecode");
  add(0, listed("c1", "codex one", "2025-01-01T00:00:00Z", "/w/a"), "needle here");
  add(0, listed("c2", "codex two", "2025-01-02T00:00:00Z", "/w/b"), "needle needle needle");
  add(0, listed("c3", "codex three", "2025-01-03T00:00:00Z", "/w/a"), "nothing");
  add(1, listed("k1", "claude one", "2025-01-01T00:00:00Z", "/w/a"), "a needle");
  add(1, listed("gone", "claude gone", "2025-01-02T00:00:00Z", "/w/a"), std::nullopt);
  Query query;
  query.keyword = "needle";
  auto result = run(query);
  // Agent by agent in scan order, best rank first.
  ASSERT_EQ(result.hits.size(), 3u);
  EXPECT_EQ(ids(result)[2], "claude one");
  EXPECT_GE(result.hits[0].rank, result.hits[1].rank);
  EXPECT_GT(result.hits[1].rank, 0.0);
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"claudecode", "gone"}}));
  EXPECT_EQ(err,
            "⚠️  Claude Code: 1 sessions could not be read and were not indexed; the next run "
            "retries them (e.g. gone)\n");

  // Warm: nothing is read again but the failed session; the path still
  // narrows the candidates, which keep the skipped one in `failed`.
  int before = reads();
  query.path = "/w/a";
  result = run(query);
  EXPECT_EQ(ids(result), (Ids{"codex one", "claude one"}));
  EXPECT_EQ(reads(), before + 1);
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"claudecode", "gone"}}));
}

TEST_F(FilterIndexTest, FirstListedSessionOfAnIdStandsForIt) {
  // Two files of one id: the newer, listed first, owns the row; the older
  // one is never a hit, even when only its own title matches.
  agent("codex");
  add(0, listed("dup", "newer fresh", "2025-01-02T00:00:00Z"), "words");
  add(0, listed("dup", "older stale", "2025-01-01T00:00:00Z"), "words");
  Query query;
  query.keyword = "words";
  EXPECT_EQ(ids(run(query)), (Ids{"newer fresh"}));
  query.keyword = "stale";
  EXPECT_EQ(ids(run(query)), (Ids{}));
  query.keyword = "fresh";
  EXPECT_EQ(ids(run(query)), (Ids{"newer fresh"}));
  EXPECT_EQ(reads(), 1);
}

TEST_F(FilterIndexTest, AnUnusableIndexFallsBackToReading) {
  agent("codex");
  add(0, listed("a", "first", "2025-01-01T00:00:00Z"), "the needle");
  add(0, listed("b", "second", "2025-01-02T00:00:00Z"), std::nullopt);
  quarlo::testing::write_file(cache.path() / "quarlo/search-index.db", std::string(4096, 'x'));
  Query query;
  query.keyword = "needle";
  auto result = run(query);
  EXPECT_EQ(ids(result), (Ids{"first"}));
  EXPECT_EQ(err,
            "⚠️  The Codex search index is unusable (DatabaseError: file is not a database); "
            "falling back to a file scan. Run `quarlo --reindex` to rebuild it.\n"
            "⚠️  Session read failed, skipped codex://b: No such file: b\n");
  EXPECT_EQ(result.failed, (std::set<SessionKey>{{"codex", "b"}}));
}

TEST_F(FilterIndexTest, RolesNeverTouchTheIndex) {
  agent("codex");
  add(0, listed("a", "first", "2025-01-01T00:00:00Z"), "the needle");
  Query query;
  query.keyword = "needle";
  query.roles = std::set<std::string>{"user"};
  EXPECT_EQ(ids(run(query)), (Ids{"first"}));
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "quarlo"));
}

}  // namespace
}  // namespace quarlo::query::filter
