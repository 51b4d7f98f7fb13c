// The collect mode: the sessions of a period of local dates, previewed
// (--dry-run), handed to an external agent as one prompt (--emit-prompt), or
// summarised by the configured LLM service into a Markdown work report.
#pragma once

#include <string_view>

#include "app/cli/options.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::collect {

// Runs the mode. Standard output carries the results (with --emit-prompt
// nothing but the prompt); progress and warnings go to `err`. True when the
// preview was shown, the prompt printed or the report saved; false after the
// run's own message. Errors: a failed scan, deny path, filter, report path
// or prompt, and a failed write to either stream.
Result<bool> run(cli::CollectOptions options, Lang lang, io::Sink& out, io::Sink& err);

}  // namespace quarlo::workflows::collect
