// The fixed prompt texts of the collect pipeline. They are Chinese whatever
// the UI language; lines are joined by single line feeds and no template ends
// with one.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/cli/args.hpp"

namespace quarlo::collect::prompts {

enum class TemplateName {
  chunk,    // summary of one chunk of a session
  merge,    // merge of several summaries; placeholder {label}
  retry,    // correction after a reply that was no valid summary
  report,   // the final Markdown report; placeholders {since} and {until}
  handoff,  // instructions for an external agent (holds the report template)
};

// The template of `mode` and `name`. The reference stays valid for the life
// of the program.
std::string_view template_text(cli::CollectMode mode, TemplateName name);

// `text` with every occurrence of `placeholder` replaced by `value` (the
// inserted value is not scanned again).
std::string fill(std::string_view text, std::string_view placeholder, std::string_view value);

// The summary fields of `mode`, in order: pm "requests", "decisions",
// "outcomes"; insight "scene", "stuck", "turning".
const std::array<std::string_view, 3>& summary_fields(cli::CollectMode mode);

}  // namespace quarlo::collect::prompts
