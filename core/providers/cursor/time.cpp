#include "core/providers/cursor/time.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "core/text/whitespace.hpp"

namespace quarlo::providers::cursor {

std::optional<double> parse_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  // from_chars also takes "nan(...)", which is no decimal literal.
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero, as a float literal would.
    std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

std::optional<Timestamp> json_time(const JsonValue& value) {
  std::optional<double> number;
  if (const std::string* text = value.as_string()) {
    if (text->find('T') != std::string::npos) {
      if (auto parsed = session::parse_timestamp(*text)) return parsed;
    }
    number = parse_float(text::trim(*text));
  } else if (const JsonNumber* n = value.as_number()) {
    number = n->as_double();
  }
  if (!number) return std::nullopt;
  double seconds = *number > 1e12 ? *number / 1000 : *number;
  return session::epoch_seconds(seconds);
}

}  // namespace quarlo::providers::cursor
