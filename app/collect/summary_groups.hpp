// Summary objects and the groups they are merged into: the local union of
// several summaries, the rule that decides when a union is small enough to
// need no merge request, and the group of one summarised session. (`Group`
// itself is declared with the prompts that consume it.)
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "app/cli/args.hpp"
#include "app/collect/prompt_builders.hpp"
#include "app/collect/sessions.hpp"
#include "core/json/value.hpp"

namespace quarlo::collect::summary_groups {

// A union is small when no field holds more than this many texts...
inline constexpr std::size_t kSmallFieldLimit = 12;
// ...and the three fields together hold at most this many.
inline constexpr std::size_t kSmallTotalLimit = 48;

// The mode's three fields in order, each summary::union_field of that field
// over `summaries` (all texts in order, normalised, case-folded repeats and
// blanks dropped, no cap).
JsonObject local_union(std::span<const JsonObject> summaries, cli::CollectMode mode);

// Whether `summary` needs no merge request (see the limits above).
bool is_small(const JsonObject& summary);

// The group of one session: its local date, its working directory, its URI
// and `summary`.
Group session_group(const CollectSession& session, JsonObject summary);

}  // namespace quarlo::collect::summary_groups
