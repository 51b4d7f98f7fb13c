// The index route of the session filter. This build keeps no full-text
// index, so keyword queries are answered by reading the sessions.
#include "core/output/i18n.hpp"
#include "core/query/filter_route.hpp"
#include "core/sqlite/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::query::filter {

std::string index_unusable_warning(std::span<const ScannedAgent> agents, const Error& error,
                                   bool zh) {
  std::string type = "OSError";
  if (dynamic_cast<const sqlite::Error*>(&error) != nullptr) {
    type = "DatabaseError";
  } else if (const auto* file = dynamic_cast<const storage::source_io::Error*>(&error)) {
    type = std::string(file->kind_name);
  }
  return output::i18n::terminal("WARN_INDEX_UNUSABLE", zh,
                                {{"agent", agents.front().registration->display_name},
                                 {"error_type", type},
                                 {"error", error.text()}});
}

Result<std::optional<Routed>> index_route(std::span<const ScannedAgent>, const Query&,
                                          const TextQuery&, bool, json::Sink&) {
  return std::optional<Routed>();
}

}  // namespace quarlo::query::filter
