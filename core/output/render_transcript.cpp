#include "core/output/render_transcript.hpp"

namespace quarlo::output::render {

std::string transcript(std::string_view, const SessionData&) { return {}; }
Status write_transcript(json::Sink&, std::string_view, const SessionData&, std::size_t) {
  return {};
}
void write_section(std::string&, std::size_t&, std::string_view, std::span<const std::string>) {}

}  // namespace quarlo::output::render
