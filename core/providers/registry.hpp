// The fixed, ordered table of the ten session sources and the lookups that
// everything else uses to reach one. The table's order is the order of every
// per-provider listing, scan, table and diagnostic.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/providers/contract.hpp"

namespace quarlo::providers::registry {

// opencode, zcode, codex, kimi, claudecode, cursor, pi, deepchat, cherry,
// minimax: constant, read-only.
extern const std::array<Registration, 10> kRegistrations;

// The registration whose name equals `name` exactly (no trimming, no case
// folding), or a plain text error naming it.
Result<const Registration*> for_name(std::string_view name);

// A session URI: the text before the first "://" must be a registered scheme
// (exactly), the rest the id; one final line feed is dropped, any other line
// feed refuses the URI; the first matching id prefix is stripped; an empty id
// refuses it. The id is a slice of `uri`.
std::optional<std::pair<const Registration*, std::string_view>> for_uri(std::string_view uri);

// One line "<display name>: <label>: <path>" per searched root of every
// provider, in table order; the first error met ends the call.
Result<std::vector<std::string>> search_roots();

// The example URIs: "- <scheme>://<placeholder>" per provider, plus one line
// per id prefix ("- codex://threads/<session_id>"); eleven lines.
std::vector<std::string> uri_examples();

}  // namespace quarlo::providers::registry

namespace quarlo::providers {
using registry::kRegistrations;
}  // namespace quarlo::providers
