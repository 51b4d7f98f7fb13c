// The export folder that the configuration names, as the session exports
// (by URI and interactive) read it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/output/formats.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows {

// export.output of the configuration, read only when no --output was given
// and json or raw is among `formats`; the empty text otherwise. None after
// the line that the configuration is not valid TOML, or the lines that it
// cannot be read and what helps (config::load_failure), were written to
// `out`. Fails with a load error of memory that ran out or a failed write.
Result<std::optional<std::string>> configured_output(std::span<const OutputFormat> formats,
                                                     bool output_given, Lang lang, io::Sink& out);

}  // namespace quarlo::workflows
