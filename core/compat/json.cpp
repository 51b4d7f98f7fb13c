/*
 * Forwards number building and number text to JsonNumber and Writer, so callers deal only in this
 * namespace's functions and in Result or Status.
 */
#include "core/compat/json.hpp"

namespace quarlo::compat::json {

Result<JsonValue> from_slice(std::string_view) { return fail("not implemented"); }
JsonNumber float_(double value) { return JsonNumber::from_double(value); }
std::string_view number_text(const JsonNumber& number) { return number.text(); }
void normalize_floats(JsonValue&) {}
Status write_number_text(quarlo::json::Writer& writer, std::string_view text) {
  writer.number_text(text);
  // The writer reports failure through its own state, so it is read after the write.
  if (writer.error()) return fail(writer.error());
  return {};
}
namespace encoding {
Result<JsonValue> from_bytes(std::string_view bytes) { return from_slice(bytes); }
}  // namespace encoding

}  // namespace quarlo::compat::json
