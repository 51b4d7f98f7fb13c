// The session-URI mode: show one session's head or transcript, or export it
// as json, markdown or a raw copy, optionally with an AI summary in the JSON.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "app/cli/options.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::uri {

// Runs the mode. True when at least one requested output was produced; false
// after a diagnostic that ends it. Errors: a configuration that cannot be
// loaded, a failed write to either stream.
Result<bool> run(const cli::UriOptions& options, Lang lang, io::Sink& out, io::Sink& err);

// The summary step for --summary: warnings on `out` for every reason not to
// summarise; the reply text when the service answered. `read` is the outcome
// of the session read, none when no read took place. Fails only on a write.
Result<std::optional<std::string>> summarize(std::string_view uri,
                                             std::span<const OutputFormat> formats,
                                             const Result<std::shared_ptr<const SessionData>>* read,
                                             Lang lang, io::Sink& out, io::Sink& err);

}  // namespace quarlo::workflows::uri
