#include "core/compat/value.hpp"

namespace quarlo::compat::value {

std::string_view type_name(const JsonValue&) { return "NoneType"; }
std::string string(const JsonValue&) { return {}; }
std::string repr(const JsonValue&) { return {}; }
std::string repr_str(std::string_view) { return {}; }
std::string pretty_json(const JsonValue&) { return {}; }
bool truthy(const JsonValue&) { return false; }
std::int64_t integer_or(const JsonValue&, std::int64_t fallback) { return fallback; }
JsonNumber integer_number(const JsonValue&) { return {}; }
void add_integer(JsonNumber&, const JsonValue&) {}
std::optional<JsonValue> parsed_string(const JsonValue&) { return std::nullopt; }
std::optional<JsonObject> json_object(const JsonValue&) { return std::nullopt; }
JsonValue parse_json(const JsonValue& value) { return value; }
Result<std::vector<const JsonObject*>> objects(const JsonValue&) {
  return fail("Expected an array of objects");
}
std::string field(const JsonValue&, std::string_view) { return {}; }
char32_t decimal_digit(char32_t c) { return c; }
bool is_decimal_digit(char32_t) { return false; }
std::string digits_ascii(std::string_view text) { return std::string(text); }
std::string float_text(const JsonNumber& number) { return number.text(); }

}  // namespace quarlo::compat::value
