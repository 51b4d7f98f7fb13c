// The session filter: keeps the scanned sessions inside the query's project
// folder that match its roles and keyword, ranks them, puts them in a fixed
// order and cuts them to the query's limit.
#pragma once

#include <compare>
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/query/query.hpp"
#include "core/query/scanner.hpp"
#include "core/text/lang.hpp"

namespace quarlo {

// One matching session.
struct SessionHit {
  // What list and search show beside the hit.
  std::string snippet;
  // Position of the agent in the scanned agent list.
  std::size_t agent = 0;
  // Position of the session in that agent's sessions.
  std::size_t session = 0;
  // Larger is better.
  double rank = 0.0;
};

// (registry name, session id) of one session.
using SessionKey = std::pair<std::string, std::string>;

struct FilterResult {
  // In hit order, cut to the limit.
  std::vector<SessionHit> hits;
  // Candidate sessions skipped because reading them failed.
  std::set<SessionKey> failed;
};

}  // namespace quarlo

namespace quarlo::query::filter {

// Applies `query` (its roles, limit, keyword, full-text flag and path; the
// providers were applied by the scan) to the sessions of `agents`. Sessions
// are read through a session cache of its own, on up to 32 threads at once
// (one provider may be read from all of them); a session that cannot be read
// costs one warning line on `err` and a member of `failed`. Warnings are in
// the language of `lang` and come in session order, as a one-at-a-time read
// would write them. The only error is a failed write to `err`.
Result<FilterResult> scan(std::span<const ScannedAgent> agents, const Query& query, Lang lang,
                          io::Sink& err);

// The hit order: with the full-text flag, higher rank first (IEEE total
// order), then newer_first; else with a limit, newer_first; else, when the
// hits did not come from the index, source order (agent, then session);
// else agent, then higher rank, then newer_first. True when `a` goes first.
bool result_order(const SessionHit& a, const SessionHit& b, std::span<const ScannedAgent> agents,
                  const Query& query, bool index_used);

// Later Session::updated first, then later Session::created, then registry
// name and then session id in ascending byte order. Less means `a` first.
std::weak_ordering newer_first(const SessionHit& a, const SessionHit& b,
                               std::span<const ScannedAgent> agents);

}  // namespace quarlo::query::filter
