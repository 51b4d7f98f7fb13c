// The index route of the session filter: refresh the full-text index for
// every scanned agent, search it, and map its rows back to the sessions.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/concurrency/threads.hpp"
#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/query/filter_route.hpp"
#include "core/query/index/rebuild.hpp"
#include "core/query/index/refresh.hpp"
#include "core/query/index/search.hpp"
#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/lang.hpp"

namespace quarlo::query::filter {
namespace {

using CandidateMap = std::unordered_map<index::CandidateKey, Position, index::CandidateHash>;
using KeySet = index::CandidateSet;

using Rows = Result<std::vector<index::IndexHit>>;

// One version of a session's rows: a rewrite sets `indexed_at` to the
// writer's start time, and a row made anew (after a clear, a prune or a
// rebuild) gets another `fts_rowid` or another `indexed_at`.
struct RowVersion {
  std::int64_t fts_rowid = 0;
  double indexed_at = 0.0;
  bool operator==(const RowVersion&) const = default;
};

using Versions = std::unordered_map<index::CandidateKey, RowVersion, index::CandidateHash>;

// The row versions of the candidates that have a row. Fails with the SQLite
// error.
Result<Versions> row_versions(index::SearchIndex& index, std::span<const ScannedAgent> agents,
                              const CandidateMap& candidates) {
  Versions versions;
  std::unordered_set<std::string_view> done;
  for (const ScannedAgent& agent : agents) {
    const std::string_view name = agent.registration->name;
    if (!done.insert(name).second) continue;
    auto state = index::read_state(index, name);
    if (!state) return fail(state.error());
    for (const auto& [id, row] : *state) {
      auto it = candidates.find({name, id});
      if (it != candidates.end())
        versions.emplace(it->first, RowVersion{row.fts_rowid, row.indexed_at});
    }
  }
  return versions;
}

// The rows of a search and the candidates it may have missed.
struct Searched {
  std::vector<index::IndexHit> rows;
  KeySet unsettled;
};

// The search in one read transaction, so that all its statements see the
// same rows.
Rows search_snapshot(index::SearchIndex& index, const TextQuery& text, const KeySet& keys,
                     std::optional<std::size_t> keep) {
  auto tx = index::Transaction::begin(index.db(), false);
  if (!tx) return fail(tx.error());
  auto rows = index::search(index, text, keys, keep);
  if (!rows) return rows;
  if (auto done = tx->commit(); !done) return fail(done.error());
  return rows;
}

// Searches on `index` in one read transaction, after reading the candidates'
// row versions in it, and names the candidates whose rows the search may not
// have seen as they are: those in `stale` (rows a refresh could not bring up
// to date), those without a row before it began and, when
// another connection committed while it ran (a rebuild clears and refills
// rows batch by batch), those whose row is gone or another version after it.
// The others kept one version from before the search to after it, so the
// search saw that version. Fails with the SQLite error.
Result<Searched> search_settled(index::SearchIndex& index, std::span<const ScannedAgent> agents,
                                const CandidateMap& candidates, const KeySet& stale,
                                const TextQuery& text, const KeySet& keys,
                                std::optional<std::size_t> keep) {
  auto before = index.db().data_version();
  if (!before) return fail(before.error());
  auto tx = index::Transaction::begin(index.db(), false);
  if (!tx) return fail(tx.error());
  auto known = row_versions(index, agents, candidates);
  if (!known) return fail(known.error());
  auto rows = index::search(index, text, keys, keep);
  if (!rows) return fail(rows.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  auto after = index.db().data_version();
  if (!after) return fail(after.error());
  std::optional<Versions> later;
  if (*after != *before) {
    auto read = row_versions(index, agents, candidates);
    if (!read) return fail(read.error());
    later = std::move(*read);
  }

  Searched searched{std::move(*rows), {}};
  for (const auto& [key, position] : candidates) {
    auto was = known->find(key);
    bool settled = was != known->end() && !stale.contains(key);
    if (settled && later) {
      auto is = later->find(key);
      settled = is != later->end() && is->second == was->second;
    }
    if (!settled) searched.unsettled.insert(key);
  }
  // With `keep` the search returned only the best hits; one of them left to
  // be read from its source makes room for a hit it left out: search again
  // for all of them.
  if (keep && std::ranges::any_of(searched.rows, [&](const index::IndexHit& row) {
        return searched.unsettled.contains({row.agent, row.session_id});
      })) {
    return search_settled(index, agents, candidates, stale, text, keys, std::nullopt);
  }
  return searched;
}

// What the index gave, and the candidates to read from their sources.
struct Answer {
  Routed routed;
  std::vector<Position> unread;
};

// Refreshes every agent and searches; any failure is an index failure.
//
// A second connection runs the search while the agents are refreshed. Its
// rows are taken when no refresh found a session to read and no other
// connection committed from before that search began until it ended: every
// candidate then had a current row, and the index held, for every column the
// search reads, what the search after the refreshes would see. Otherwise the
// search runs again here, and the candidates whose rows another process
// cleared or rewrote meanwhile, or whose rows a refresh could not write
// while another process held the index's write lock, are read from their
// sources instead.
Result<Answer> search_index(std::span<const ScannedAgent> agents, const Query& query,
                            const TextQuery& text, Lang lang, io::Sink& err) {
  index::Built built;  // the first build's refresh of each agent it wrote
  auto opened = index::open_for_search(agents, lang, err, built);
  if (!opened) return fail(opened.error());

  Routed routed;
  CandidateMap candidates;
  KeySet keys;
  // Later sessions with the id of an earlier one of their agent (one id in
  // two project folders): the index holds only the first, so these are read.
  std::vector<Position> twins;
  for (std::size_t a = 0; a < agents.size(); ++a) {
    const ScannedAgent& agent = agents[a];
    const std::string_view name = agent.registration->name;
    // The first listed session of an id owns the index row, so it alone
    // stands for that id.
    std::unordered_set<std::string_view> ids;
    for (std::size_t s = 0; s < agent.sessions.size(); ++s) {
      const Session& session = agent.sessions[s];
      const bool first = ids.insert(session.id).second;
      if (!is_candidate(query, session)) continue;
      if (!first) {
        twins.push_back({a, s});
        continue;
      }
      candidates.emplace(index::CandidateKey{name, session.id}, Position{a, s});
      keys.insert({name, session.id});
    }
  }

  // Full-text hits are shown by rank, so a limit needs only the best ones.
  std::optional<std::size_t> keep;
  if (query.full_text && query.limit) keep = static_cast<std::size_t>(*query.limit);
  auto before = opened->db().data_version();
  auto reader = opened->reader();
  std::future<Rows> ahead;
  if (before && reader) {
    ahead = concurrency::beside([&] { return search_snapshot(*reader, text, keys, keep); });
  }
  bool unchanged = true;
  // Candidates whose rows another connection's write kept this search from
  // refreshing: read from their sources.
  KeySet stale;
  for (const ScannedAgent& agent : agents) {
    const std::string_view name = agent.registration->name;
    auto first = built.find(&agent);
    auto update = first != built.end()
                      ? Result<index::IndexUpdate>(std::move(first->second))
                      : index::update_agent(*opened, *agent.registration, *agent.provider,
                                            agent.sessions, lang, err);
    if (unchanged && (!update || update->changed > 0)) {
      unchanged = false;
      if (reader) reader->db().interrupt();  // its rows will not be used
    }
    if (!update) return fail(update.error());
    for (const auto& id : update->skipped) {
      if (candidates.contains({name, id})) routed.failed.emplace(std::string(name), id);
    }
    for (const auto& id : update->unrefreshed) {
      if (auto it = candidates.find({name, id}); it != candidates.end()) stale.insert(it->first);
    }
  }

  std::optional<Searched> searched;
  if (unchanged && ahead.valid()) {
    auto early = ahead.get();
    if (!early && index::is_damaged(*early.error())) return fail(early.error());
    auto after = opened->db().data_version();
    if (early && after && *after == *before) searched = Searched{std::move(*early), {}};
  }
  if (!searched) {
    auto again = search_settled(*opened, agents, candidates, stale, text, keys, keep);
    if (!again) return fail(again.error());
    searched = std::move(*again);
  }
  if (!unchanged) {
    // The refreshes wrote: with the early search ended (one left deferred
    // never began), nothing here reads an older state, so the log can be
    // folded and cut back.
    if (ahead.valid() && ahead.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
      ahead.wait();
    }
    opened->fold_log();
  } else {
    // Only seen marks were written (the early search has ended): the log is
    // folded once they add up.
    opened->trim_log();
  }
  for (auto& row : searched->rows) {
    auto it = candidates.find({row.agent, row.session_id});
    if (it == candidates.end() || searched->unsettled.contains(it->first)) continue;
    routed.hits.push_back({std::move(row.snippet), it->second.agent, it->second.session, row.rank});
  }
  // Read in scan order, as the reading route would; those that the refresh
  // could not read are failures already.
  Answer answer{std::move(routed), std::move(twins)};
  for (const auto& key : searched->unsettled) {
    if (answer.routed.failed.contains({std::string(key.first), std::string(key.second)})) continue;
    answer.unread.push_back(candidates.at(key));
  }
  std::ranges::sort(answer.unread, [](const Position& a, const Position& b) {
    return std::pair(a.agent, a.session) < std::pair(b.agent, b.session);
  });
  return answer;
}

// What stands where the index or one of its files belongs, by the condition
// a search fails with: a rebuild would refuse it too, so the warning names
// it and says to move it instead.
struct TakenPlace {
  int code;
  Msg warning;
};
constexpr TakenPlace kTakenPlaces[] = {
    {EISDIR, Msg::WARN_INDEX_PLACE_TAKEN},
    {EINVAL, Msg::WARN_INDEX_PLACE_SPECIAL},
};

// The warning that names what stands at one of the index's names, when
// `error` is that condition and the names hold such an entry (the index's
// check finds it again); none otherwise.
std::optional<std::string> place_taken_warning(std::span<const ScannedAgent> agents,
                                               const Error& error, Lang lang) {
  const auto* failed = find_error<storage::source_io::Error>(&error);
  if (failed == nullptr) return std::nullopt;
  const auto place = std::ranges::find(kTakenPlaces, failed->code, &TakenPlace::code);
  if (place == std::end(kTakenPlaces)) return std::nullopt;
  auto taken = index::place_taken(agents);
  if (!taken || !*taken) return std::nullopt;
  const auto* found = find_error<storage::source_io::Error>((**taken).get());
  if (found == nullptr || found->code != failed->code) return std::nullopt;
  return output::i18n::terminal(place->warning, lang,
                                {{"agent", agents.front().registration->display_name},
                                 {"path", storage::source_io::path_text(found->path)}});
}

}  // namespace

std::string index_unusable_warning(std::span<const ScannedAgent> agents, const Error& error,
                                   Lang lang) {
  const std::string_view agent = agents.front().registration->display_name;
  std::string type = "OSError";
  if (dynamic_cast<const sql::Error*>(&error) != nullptr) {
    type = "DatabaseError";
  } else if (const auto* file = dynamic_cast<const storage::source_io::Error*>(&error)) {
    type = std::string(file->kind_name);
  }
  // What stands at the index's names is left as it is: named, with the
  // advice to move it.
  if (auto taken = place_taken_warning(agents, error, lang)) return std::move(*taken);
  return output::i18n::terminal(Msg::WARN_INDEX_UNUSABLE, lang,
                                {{"agent", agent}, {"error_type", type}, {"error", error.text()}});
}

Result<std::optional<Routed>> index_route(std::span<const ScannedAgent> agents, const Query& query,
                                          const TextQuery& text, Lang lang, io::Sink& err) {
  // A rebuild put its new file in place while the search ran: again on the
  // file now in place, as long as rebuilds keep finishing in between, up to
  // a bound.
  constexpr int kSearches = 16;
  auto answer = search_index(agents, query, text, lang, err);
  for (int searched = 1; !answer && index::was_replaced(*answer.error()) && searched < kSearches;
       ++searched) {
    answer = search_index(agents, query, text, lang, err);
  }
  if (answer) {
    Routed& routed = answer->routed;
    if (!answer->unread.empty()) {
      auto read = read_sessions(agents, answer->unread, query, text, lang, err);
      if (!read) return fail(read.error());
      routed.hits.insert(routed.hits.end(), std::make_move_iterator(read->hits.begin()),
                         std::make_move_iterator(read->hits.end()));
      routed.failed.merge(read->failed);
    }
    return std::optional<Routed>(std::move(routed));
  }
  // Memory that ran out fails the search: another route would answer it
  // with other ranks, order and snippets.
  if (is_out_of_memory(answer.error().get())) return fail(answer.error());
  std::string line = index_unusable_warning(agents, *answer.error(), lang);
  line.push_back('\n');
  if (auto written = err.write(line); !written) return fail(written.error());
  return std::optional<Routed>();
}

}  // namespace quarlo::query::filter
