// The collect mode: the sessions of a period of local dates, previewed
// (--dry-run), handed to an external agent as one prompt (--emit-prompt), or
// summarised by the configured LLM service into a Markdown work report.
#pragma once

#include <string_view>

#include "app/command/options.hpp"
#include "app/command/writer.hpp"
#include "core/error/error.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::collect {

// Runs the mode. Standard output carries the results (with --emit-prompt
// nothing but the prompt); progress and warnings go to `err`. True when the
// preview was shown, the prompt printed or the report saved; false after the
// run's own message. Errors: a failed scan, deny path, filter, report path
// or prompt, and a failed write to either stream.
Result<bool> run(command::CollectOptions options, Lang lang, command::Writer& out,
                 command::Writer& err);

// Writes `text` and one line feed to `err` when `to_stderr`, else to `out`.
Status write_line(std::string_view text, bool to_stderr, command::Writer& out,
                  command::Writer& err);

}  // namespace quarlo::workflows::collect
