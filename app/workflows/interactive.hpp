// The interactive export: scan the session stores, let the user pick one
// agent and any number of its sessions, and export each pick in every
// requested format, refusing exports whose files would coincide.
#pragma once

#include <span>

#include "app/cli/options.hpp"
#include "app/terminal/line_input.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/providers/contract.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::interactive {

// Runs the mode over the registry. True when at least one file was written;
// false when it stopped after its own message or wrote nothing. Errors: a
// configuration that cannot be loaded, a failed write to `out` or `err`, a
// failed read of `input`, a target path that cannot be resolved, a prompt
// error. Answers come from `input`; provider warnings go to `err`.
Result<bool> run(const cli::InteractiveOptions& options, Lang lang, io::Sink& out, io::Sink& err,
                 terminal::LineInput& input);

// As above over the providers of `table` (tests use their own).
Result<bool> run(std::span<const Registration> table, const cli::InteractiveOptions& options,
                 Lang lang, io::Sink& out, io::Sink& err, terminal::LineInput& input);

}  // namespace quarlo::workflows::interactive
