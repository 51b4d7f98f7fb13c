// The Markdown transcript of a session: what `quarlo <uri>` prints and the
// ".md" export writes. "# Session Dump", the URI, then one numbered section per
// shown message (text, reasoning and plan inputs) and per sub-agent prompt;
// developer messages, tool calls and results, images and step markers are not
// shown. The text ends with a single line feed after its last section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/session/model.hpp"

namespace quarlo::output::render {

// The whole transcript as one text (for the terminal and for tests).
std::string transcript(std::string_view uri, const SessionData& data);

// Streams the same bytes into `sink` through one buffer of about `chunk`
// bytes, so a large session never becomes one string. Returns the first sink
// failure (later output is dropped once one occurred).
Status write_transcript(io::Sink& sink, std::string_view uri, const SessionData& data,
                        std::size_t chunk = 8192);

}  // namespace quarlo::output::render
