// The --config command: "view" shows the configuration file, "edit" changes
// its AI settings and default export folder through a short wizard (full-
// screen prompts on a terminal, numbered and bracketed line prompts
// otherwise). The API key is never shown in clear.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/terminal/line_input.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::config {

// Runs the action. True when the configuration was shown or saved; false
// after the command's own message (an unknown action, a refused or
// cancelled edit, a configuration file that cannot be read:
// config::load_failure). Errors: memory that ran out while loading the
// configuration, end of input ("EOFError"
// "EOF when reading a line"), I/O failures, a terminal prompt's error, the
// write of the file.
Result<bool> run(std::string_view action, Lang lang, io::Sink& out, terminal::LineInput& input);

// After the wizard's write of the configuration file at `path` failed with
// `error`: for a failure the wizard explains itself, writes its message to
// `out` and gives false. Those are an edit it cannot make without changing
// other settings (config::CannotEdit), a change it cannot combine with
// another writer's (config::ChangedMeanwhile), and another writer's save kept
// under another name (config::KeptAside; the message is flushed while the
// error still holds back a signal that came during the save). Any other
// error is given back.
Result<bool> write_failure(const ErrorPtr& error, const std::filesystem::path& path, Lang lang,
                           io::Sink& out);

// Writes `prompt` (no line feed), flushes `out` and reads one answer: the
// line trimmed. End of input is the "EOFError" error.
Result<std::string> prompt_line(std::string_view prompt, io::Sink& out, terminal::LineInput& input);

// A key as it may be shown: over 6 characters the first and last 3 with one
// "*" per character between; otherwise one "*" per character.
std::string mask_api_key(std::string_view key);

// The five summary lines (provider, base URL, model, masked key, export
// output); absent settings show empty values. The output's first failure, if
// any.
Status print_ai_summary(const std::optional<AiSettings>& ai, std::string_view output, Lang lang,
                        io::Sink& out);

}  // namespace quarlo::workflows::config
