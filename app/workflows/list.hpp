// The list and search commands: scan the sources for the look-back window,
// filter by the query, and print the grouped session list or the numbered,
// ranked search results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/cli/options.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::list {

// Runs list (or search, when the query has its full-text flag) over
// options.days days. format_given and output_given add a note that the option
// is ignored. Results go to `out`; warnings of the scan and the filter to
// `err`. True when the command did its job (also when a query that names
// providers found none of them with data); false after the no-data or
// unexpected-error diagnostic. Errors: a failed write to either stream.
Result<bool> run(const cli::ListOptions& options, Lang lang, io::Sink& out, io::Sink& err);

// A search score as shown: six significant digits, fixed notation for
// exponents -4 to 5 (of the unrounded score) and scientific otherwise,
// trailing zeros dropped; 0 for zero, "NaN", "inf" and "-inf" for the
// non-finite values.
std::string format_score(double score);

}  // namespace quarlo::workflows::list
