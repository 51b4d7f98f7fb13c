// The index route of the session filter. This build keeps no full-text
// index, so keyword queries are answered by reading the sessions.
#include "core/query/filter_route.hpp"

namespace quarlo::query::filter {

Result<std::optional<Routed>> index_route(std::span<const ScannedAgent>, const Query&,
                                          const TextQuery&, bool, json::Sink&) {
  return std::optional<Routed>();
}

}  // namespace quarlo::query::filter
