// The index route of the session filter: refresh the full-text index for
// every scanned agent, search it, and map its rows back to the sessions.
#include <future>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/output/i18n.hpp"
#include "core/query/filter_route.hpp"
#include "core/query/index/refresh.hpp"
#include "core/query/index/search.hpp"
#include "core/sqlite/error.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/lang.hpp"

namespace quarlo::query::filter {
namespace {

struct Position {
  std::size_t agent = 0;
  std::size_t session = 0;
};

using CandidateMap = std::unordered_map<index::CandidateKey, Position, index::CandidateHash>;

using Rows = Result<std::vector<index::IndexHit>>;

// Refreshes every agent and searches; any failure is an index failure.
//
// A second connection runs the search while the agents are refreshed. Its
// rows are taken when no refresh found a session to read and no other
// connection committed from before that search began until every state was
// read: the index then held, for every column the search reads, what the
// search after the refreshes would see. Otherwise the search runs again here.
Result<Routed> search_index(std::span<const ScannedAgent> agents, const Query& query,
                            const TextQuery& text, Lang lang, io::Sink& err) {
  auto opened = index::open_default(agents);
  if (!opened) return fail(opened.error());

  Routed routed;
  CandidateMap candidates;
  index::CandidateSet keys;
  for (std::size_t a = 0; a < agents.size(); ++a) {
    const ScannedAgent& agent = agents[a];
    const std::string_view name = agent.registration->name;
    // The first listed session of an id owns the index row, so it alone
    // stands for that id.
    std::unordered_set<std::string_view> ids;
    for (std::size_t s = 0; s < agent.sessions.size(); ++s) {
      const Session& session = agent.sessions[s];
      if (!ids.insert(session.id).second) continue;
      if (!is_candidate(query, session)) continue;
      candidates.emplace(index::CandidateKey{name, session.id}, Position{a, s});
      keys.insert({name, session.id});
    }
  }

  auto before = opened->db().data_version();
  auto reader = opened->reader();
  std::future<Rows> ahead;
  if (before && reader) {
    ahead = std::async(std::launch::async | std::launch::deferred,
                       [&] { return index::search(*reader, text, keys); });
  }
  bool unchanged = true;
  for (const ScannedAgent& agent : agents) {
    const std::string_view name = agent.registration->name;
    auto update = index::update_agent(*opened, *agent.registration, *agent.provider, agent.sessions,
                                      lang, err);
    if (unchanged && (!update || update->changed > 0)) {
      unchanged = false;
      if (reader) reader->db().interrupt();  // its rows will not be used
    }
    if (!update) return fail(update.error());
    for (const auto& id : update->skipped) {
      if (candidates.contains({name, id})) routed.failed.emplace(std::string(name), id);
    }
  }

  std::optional<Rows> rows;
  if (unchanged && ahead.valid()) {
    auto after = opened->db().data_version();
    auto early = ahead.get();
    if (early && after && *after == *before) rows = std::move(early);
  }
  if (!rows) rows = index::search(*opened, text, keys);
  if (!*rows) return fail(rows->error());
  for (auto& row : **rows) {
    auto it = candidates.find({row.agent, row.session_id});
    if (it == candidates.end()) continue;
    routed.hits.push_back({std::move(row.snippet), it->second.agent, it->second.session, row.rank});
  }
  return routed;
}

}  // namespace

std::string index_unusable_warning(std::span<const ScannedAgent> agents, const Error& error,
                                   Lang lang) {
  std::string type = "OSError";
  if (dynamic_cast<const sqlite::Error*>(&error) != nullptr) {
    type = "DatabaseError";
  } else if (const auto* file = dynamic_cast<const storage::source_io::Error*>(&error)) {
    type = std::string(file->kind_name);
  }
  return output::i18n::terminal(Msg::WARN_INDEX_UNUSABLE, lang,
                                {{"agent", agents.front().registration->display_name},
                                 {"error_type", type},
                                 {"error", error.text()}});
}

Result<std::optional<Routed>> index_route(std::span<const ScannedAgent> agents, const Query& query,
                                          const TextQuery& text, Lang lang, io::Sink& err) {
  auto routed = search_index(agents, query, text, lang, err);
  if (routed) return std::optional<Routed>(std::move(*routed));
  std::string line = index_unusable_warning(agents, *routed.error(), lang);
  line.push_back('\n');
  if (auto written = err.write(line); !written) return fail(written.error());
  return std::optional<Routed>();
}

}  // namespace quarlo::query::filter
