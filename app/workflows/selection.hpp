// The sessions a command's query selects among the scanned agents.
#pragma once

#include <optional>
#include <span>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/query/filter.hpp"
#include "core/query/query.hpp"
#include "core/query/scanner.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows {

// query::filter::scan of `agents` under `query` (read warnings to `err`);
// none without a query, every session then counting. Fails with the filter's
// error (a failed write to `err`).
Result<std::optional<FilterResult>> select_sessions(std::span<const ScannedAgent> agents,
                                                    const std::optional<Query>& query, Lang lang,
                                                    io::Sink& err);

}  // namespace quarlo::workflows
