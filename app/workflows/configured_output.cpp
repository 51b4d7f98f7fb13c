/*
 * Decides what export folder the configuration supplies. An empty text lets the export go on
 * without one, while an empty optional tells the caller to stop because the reason has already
 * been written to out.
 */
#include "app/workflows/configured_output.hpp"

#include <algorithm>

#include "core/config/config.hpp"
#include "core/config/load_failure.hpp"

namespace quarlo::workflows {

Result<std::optional<std::string>> configured_output(std::span<const OutputFormat> formats,
                                                     bool output_given, Lang lang, io::Sink& out) {
  using Folder = std::optional<std::string>;
  auto is_file_copy = [](OutputFormat f) {
    return f == OutputFormat::json || f == OutputFormat::raw;
  };
  // An empty format list also ends here, because none_of holds for an empty range.
  if (output_given || std::none_of(formats.begin(), formats.end(), is_file_copy)) {
    return Folder(std::string());
  }
  auto config = Config::load();
  if (!config) {
    // Said with what helps, as a file that is not TOML is; memory that ran
    // out is the failure.
    auto said = quarlo::config::load_failure(*config.error(), lang);
    if (!said) return fail(config.error());
    if (auto written = out.line(*said); !written) return fail(written.error());
    return Folder();
  }
  // Checked before output() is read, so a folder is never taken from an invalid file.
  if (auto valid = config->require_valid(lang); !valid) {
    out.line(valid.error()->text());
    return Folder();
  }
  return Folder(config->output());
}

}  // namespace quarlo::workflows
