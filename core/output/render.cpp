#include "core/output/render.hpp"

namespace quarlo::output::render {

std::string truncate(std::string_view text, std::size_t) { return std::string(text); }
std::string head(std::string_view, const Session&, std::string_view, bool) { return {}; }
std::string list(std::span<const SessionGroup>, std::optional<std::string_view>, std::int64_t,
                 bool, bool) {
  return {};
}
std::string list_banner() { return {}; }
std::string formatted_title(const Session&) { return {}; }
std::string metadata_summary(const Session&, std::string_view, bool) { return {}; }

}  // namespace quarlo::output::render
