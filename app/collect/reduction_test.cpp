/*
 * Drives reduce() with a scripted summarizer in place of a language model and checks the groups,
 * the requests sent, the progress text, the run log and the failure rules. A test sets up the
 * Service, hands sessions to run(), and reads the recorded requests once reduce() has returned.
 * The tag that each answer carries is the label of its request, so a test can tell from a
 * summary's texts which request or local union produced it. Service, error text and log live for a
 * whole test, so a second run in the same test adds to the records of the first unless they are
 * cleared.
 */
#include "app/collect/reduction.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/collect/templates.hpp"
#include "core/error/thrown.hpp"
#include "core/providers/registry.hpp"
#include "tests/support/fake_provider.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::collect::reduction {
namespace {

using cli::CollectMode;

// Sessions built here share one creation time and date, so in pm mode the directory alone decides
// which of them merge.
CollectSession session(const std::string& id, const std::string& directory,
                       std::size_t chunks = 1) {
  CollectSession s;
  s.session = quarlo::testing::listed(id, "title " + id, "2026-03-04T10:00:00Z", directory);
  s.registration = *providers::registry::for_name("codex");
  s.date = CivilDate{2026, 3, 4};
  // The chunks of a session hold the same text; only the request label ("chunk 1/2", "chunk 2/2")
  // tells them apart. reduce() needs at least one chunk per session.
  for (std::size_t i = 0; i < chunks; ++i) s.chunks.push_back({{"user", "text " + id}});
  return s;
}

// Builds a summary with `items` distinct texts in each field of the mode: summary_of("x", 2) gives
// the field "requests" the texts "x requests 1" and "x requests 2". Different tags never produce
// equal texts, so the size of a union is the plain sum of its parts.
JsonObject summary_of(const std::string& tag, int items, CollectMode mode = CollectMode::pm) {
  JsonObject summary;
  for (std::string_view field : prompts::summary_fields(mode)) {
    JsonArray list;
    for (int i = 1; i <= items; ++i)
      list.emplace_back(tag + " " + std::string(field) + " " + std::to_string(i));
    summary.insert(std::string(field), JsonValue(std::move(list)));
  }
  return summary;
}

// A scripted service: chunk requests answer with `items` texts per field
// tagged by the chunk's label (or fail for the sessions in `failing`); merge
// requests answer with 12 texts tagged by their label. Records every request.
struct Service {
  // Texts per field in a chunk answer. It steers whether a merge is a request or local: two
  // summaries of 2 texts (4 together) are joined locally, two of 7 (14) cost a request.
  int items = 5;
  // Holds session URIs, whereas failing_merges and short_of_memory hold request labels.
  std::set<std::string> failing;
  std::set<std::string> failing_merges;
  // The label of a request that runs out of memory: it throws std::bad_alloc
  // when `memory_throws`, else fails with the memory error.
  std::string short_of_memory;
  bool memory_throws = false;
  // Guards requests, prompts and threads, which several workers write. The settings above are
  // changed only between runs and are read without it.
  std::mutex mutex;
  std::vector<summary::SummaryRequest> requests;
  std::vector<std::string> prompts;
  std::set<std::thread::id> threads;

  // The returned function keeps a pointer to this Service, which must outlive it. Memory failures
  // are decided first, then failing sessions, then the phase, so a label short of memory wins over
  // the other settings.
  Summarize summarize() {
    return [this](std::string_view prompt,
                  const summary::SummaryRequest& request) -> Result<JsonObject> {
      {
        // Recording comes before any failure is chosen, so refused and throwing requests are
        // counted too. The lock ends with this block and the answers are built outside it.
        std::lock_guard lock(mutex);
        requests.push_back(request);
        prompts.emplace_back(prompt);
        threads.insert(std::this_thread::get_id());
      }
      if (request.label == short_of_memory) {
        // The exception leaves through the worker's call stack, while the return below travels as
        // an ordinary Result; reduce() must treat both as the same memory error.
        if (memory_throws) throw std::bad_alloc();
        return fail(out_of_memory());
      }
      const std::string uri = request.session_uri.value_or("");
      if (failing.contains(uri)) {
        // This one URI fails by exception instead of by Result, to show that a worker survives it
        // and reports it as an internal error of that session.
        if (uri == "codex://throws") throw std::runtime_error("worker blew up");
        return fail("failed " + uri);
      }
      if (request.phase == "chunk_summary") return summary_of(request.label, items);
      // Whatever is not a chunk summary counts as a merge here, for one session or for a group.
      if (failing_merges.contains(request.label)) return fail("merge refused");
      // Always 12 texts, whatever `items` is, so an accepted merge differs in size from the union
      // of 14 that two chunks of 7 would leave.
      return summary_of(request.label, 12);
    };
  }
  // Labels in order of arrival. With several workers that order can vary between sessions, so
  // exact lists are compared only for a single session or for group merges. It takes no lock: call
  // it after the run has ended.
  std::vector<std::string> labels(std::string_view phase) {
    std::vector<std::string> found;
    for (const auto& r : requests) {
      if (r.phase == phase) found.push_back(r.label);
    }
    return found;
  }
};

class CollectReduction : public ::testing::Test {
 protected:
  // Runs reduce() on the test thread, with its progress lines and warnings going to err_.
  Result<Reduction> run(const std::vector<CollectSession>& sessions, CollectMode mode,
                        std::uint64_t concurrency = 4) {
    CollectSettings settings;
    settings.summary_concurrency = concurrency;
    io::StringSink sink(err_);
    return reduce(sessions, settings, mode, log_, Lang::en, sink, service_.summarize());
  }
  std::string log_text() { return quarlo::testing::read_file(dir_.path() / "collect.log"); }

  // Declared before log_, whose path is built from it; the folder is also destroyed after the log
  // for that reason.
  quarlo::testing::TempDir dir_;
  RunLog log_{{.path = dir_.path() / "collect.log", .enabled = true}, Lang::en};
  Service service_;
  std::string err_;
};

TEST_F(CollectReduction, NinePmSessionsOfOneDayAndFolderMergeInTwoLevels) {
  std::vector<CollectSession> sessions;
  std::vector<std::string> uris;
  for (int i = 1; i <= 9; ++i) {
    sessions.push_back(session("s" + std::to_string(i), "/work/app"));
    uris.push_back("codex://s" + std::to_string(i));
  }
  // Level 1 splits nine sessions into a run of 8 and a run of 1, giving 2 groups; level 2 joins
  // these into one, hence a depth of 2.
  auto reduced = run(sessions, CollectMode::pm);
  ASSERT_TRUE(reduced.has_value()) << reduced.error()->text();
  EXPECT_EQ(reduced->depth, 2u);
  EXPECT_EQ(reduced->included, 9u);
  ASSERT_EQ(reduced->groups.size(), 1u);
  // The URIs keep the order of the input, although four workers may finish the sessions in another
  // order.
  EXPECT_EQ(reduced->groups[0].session_uris, uris);
  EXPECT_EQ(reduced->groups[0].date, "2026-03-04");
  EXPECT_EQ(reduced->groups[0].project_directory, "/work/app");
  // The tag shows that the final summary is the answer to the level-2 request, not a local union
  // of the two groups.
  EXPECT_EQ(reduced->groups[0].summary, summary_of("collect://group-level-2/group-1", 12));
  // The run of 8 and the level-2 pair cost a request each; the run of one
  // does not.
  EXPECT_EQ(service_.labels("group_merge"),
            (std::vector<std::string>{"collect://group-level-1/group-1",
                                      "collect://group-level-2/group-1"}));
  EXPECT_EQ(service_.labels("session_merge").size(), 0u);
  // The labels above come from the request; this looks for the level in the prompt text itself,
  // where just one prompt may name level 2.
  std::size_t level_two = 0;
  for (const auto& prompt : service_.prompts) {
    if (prompt.find("- merge_label: group-level-2") != std::string::npos) ++level_two;
  }
  EXPECT_EQ(level_two, 1u);
  // Groups are counted by what a round produces: 2 in round 1 and 1 in round 2. Each line is
  // searched on its own, so their order is not checked.
  for (const char* line :
       {"Summarizing content: 0/9 units done, concurrency 4\n",
        "Summarizing content: 9/9 units done, concurrency 4\n", "Merging session results: 9/9\n",
        "Generating final summary: 0/2\n", "Merging global result: round 1, 0/2 groups\n",
        "Merging global result: round 1, 2/2 groups\n",
        "Merging global result: round 2, 1/1 groups\n", "Generating final summary: 1/2\n"}) {
    EXPECT_NE(err_.find(line), std::string::npos) << line << err_;
  }
}

TEST_F(CollectReduction, SessionsStayAloneInInsightModeOrWithoutAFolder) {
  std::vector<CollectSession> sessions = {session("a", "/w"), session("b", "/w"), session("c", "")};
  auto insight = run(sessions, CollectMode::insight);
  ASSERT_TRUE(insight.has_value());
  // Sessions a and b share day and folder and would merge in pm mode; insight mode runs no level
  // at all.
  EXPECT_EQ(insight->depth, 0u);
  ASSERT_EQ(insight->groups.size(), 3u);
  EXPECT_EQ(insight->groups[1].session_uris, std::vector<std::string>{"codex://b"});

  service_.items = 2;  // small unions merge locally
  // c and d now share both the day and the empty directory, and must still end up as two groups.
  sessions.push_back(session("d", ""));
  auto pm = run(sessions, CollectMode::pm);
  ASSERT_TRUE(pm.has_value());
  // The level counts towards the depth even though its merge was done locally, without a request.
  EXPECT_EQ(pm->depth, 1u);
  ASSERT_EQ(pm->groups.size(), 3u);
  EXPECT_EQ(pm->groups[0].session_uris, (std::vector<std::string>{"codex://a", "codex://b"}));
  EXPECT_EQ(pm->groups[1].session_uris, std::vector<std::string>{"codex://c"});
  EXPECT_EQ(pm->groups[2].session_uris, std::vector<std::string>{"codex://d"});
  EXPECT_EQ(*pm->groups[0].summary.find("requests")->as_array(),
            (JsonArray{"codex://a chunk 1/1 requests 1", "codex://a chunk 1/1 requests 2",
                       "codex://b chunk 1/1 requests 1", "codex://b chunk 1/1 requests 2"}));
  EXPECT_EQ(service_.labels("group_merge").size(), 0u);
}

TEST_F(CollectReduction, ChunkSummariesMergePerSessionOnlyWhenLarge) {
  service_.items = 2;
  auto small = run({session("two", "/w", 2)}, CollectMode::pm);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(service_.labels("session_merge").size(), 0u);
  // One session means one worker, so its chunk requests arrive in chunk order.
  EXPECT_EQ(service_.labels("chunk_summary"),
            (std::vector<std::string>{"codex://two chunk 1/2", "codex://two chunk 2/2"}));

  // Two chunks of 7 texts make a union of 14 per field, enough for a merge request, which is then
  // refused.
  service_.items = 7;
  service_.failing_merges = {"codex://big session merge"};
  auto big = run({session("big", "/w", 2)}, CollectMode::pm);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(service_.labels("session_merge"),
            std::vector<std::string>{"codex://big session merge"});
  // The refused merge falls back to the union of the chunk summaries.
  EXPECT_EQ(big->groups[0].summary.find("outcomes")->as_array()->size(), 14u);
  // The log entry is matched in two pieces because the run id between them differs from run to
  // run.
  EXPECT_NE(log_text().find(R"("event": "llm_merge_fallback", "run_id": ")"), std::string::npos);
  EXPECT_NE(log_text().find(R"("phase": "session_merge", "session_uri": "codex://big", )"
                            R"("chunk_total": 2, "error": "merge refused"})"),
            std::string::npos)
      << log_text();
}

TEST_F(CollectReduction, AFailedSessionIsLeftOutAndTheRunGoesOn) {
  // One session fails by an error Result and the other by an exception; both must be skipped in
  // the same way.
  service_.failing = {"codex://b", "codex://throws"};
  auto reduced =
      run({session("a", "/w"), session("b", "/w"), session("throws", "/x"), session("c", "/w")},
          CollectMode::insight);
  ASSERT_TRUE(reduced.has_value());
  EXPECT_EQ(reduced->included, 2u);
  ASSERT_EQ(reduced->groups.size(), 2u);
  // The groups left over keep the input order: a, then c, with no gap for the skipped sessions.
  EXPECT_EQ(reduced->groups[1].session_uris, std::vector<std::string>{"codex://c"});
  EXPECT_NE(err_.find("⚠️  Session summary failed, skipped codex://b: failed codex://b\n"),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find("⚠️  Session summary failed, skipped codex://throws: internal error: "
                      "worker blew up\n"),
            std::string::npos)
      << err_;
  EXPECT_NE(
      err_.find("⚠️  2 session summaries failed; the final report omits those sessions.\n"),
      std::string::npos);
  EXPECT_NE(log_text().find(R"("event": "session_summary_failed")"), std::string::npos);
}

TEST_F(CollectReduction, EverySessionFailedGivesTheLastError) {
  service_.failing = {"codex://a", "codex://b", "codex://c"};
  // A single worker takes the sessions in order, which makes c certain to be the last to fail.
  auto reduced =
      run({session("a", "/w"), session("b", "/w"), session("c", "/w")}, CollectMode::pm, 1);
  ASSERT_FALSE(reduced.has_value());
  EXPECT_EQ(reduced.error()->text(), "failed codex://c");
}

TEST_F(CollectReduction, ASummaryShortOfMemoryFailsTheRunInsteadOfBeingSkipped) {
  // Three sessions of one day and folder, the middle one in two chunks; seven
  // texts per field make every merge a request.
  const struct {
    const char* label;
    bool throws;
  } cases[] = {
      {"codex://b chunk 2/2", true},
      {"codex://b chunk 1/2", false},
      {"codex://b session merge", true},
      {"codex://b session merge", false},
      {"collect://group-level-1/group-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.label << (c.throws ? " (thrown)" : ""));
    // With 7 texts each, b's two chunks reach 14 and cost a session merge; the group merge then
    // sees 7 + 12 + 7 = 26.
    service_.items = 7;
    service_.short_of_memory = c.label;
    service_.memory_throws = c.throws;
    // Emptied for each case, so that the searches for "skipped" and "omits" see the output of this
    // run only.
    err_.clear();
    auto reduced =
        run({session("a", "/w"), session("b", "/w", 2), session("c", "/w")}, CollectMode::pm);
    ASSERT_FALSE(reduced.has_value());
    EXPECT_TRUE(is_out_of_memory(reduced.error().get())) << reduced.error()->text();
    EXPECT_EQ(err_.find("skipped"), std::string::npos) << err_;
    EXPECT_EQ(err_.find("omits"), std::string::npos) << err_;
  }
  // Checked once for the five cases together: a merge short of memory must not take the fallback
  // that a refused merge takes.
  EXPECT_EQ(log_text().find("llm_merge_fallback"), std::string::npos);
}

TEST_F(CollectReduction, NeverMoreWorkersThanSessions) {
  auto reduced = run({session("a", "/w"), session("b", "/w")}, CollectMode::insight, 8);
  ASSERT_TRUE(reduced.has_value());
  // An upper bound, not an exact count: one worker may finish both sessions before the other gets
  // any.
  EXPECT_LE(service_.threads.size(), 2u);
  // Insight mode has no group merges, the one kind of request made on the calling thread.
  EXPECT_FALSE(service_.threads.contains(std::this_thread::get_id()));

  // Without this the thread ids of the first run would count towards the second.
  service_.threads.clear();
  ASSERT_TRUE(
      run({session("a", "/w"), session("b", "/w"), session("c", "/w")}, CollectMode::insight, 1)
          .has_value());
  EXPECT_EQ(service_.threads.size(), 1u);
}

}  // namespace
}  // namespace quarlo::collect::reduction
