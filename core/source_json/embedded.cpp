/*
 * Reads JSON out of text values and checks arrays of objects, reporting a misfit as an empty
 * optional, an unchanged copy or an error, depending on the function.
 */
#include "core/source_json/embedded.hpp"

#include <utility>

#include "core/source_json/reader.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::source_json {

std::optional<JsonValue> parsed_string(const JsonValue& value) {
  const std::string* s = value.as_string();
  if (s == nullptr) return std::nullopt;
  auto parsed = from_slice(quarlo::text::trim(*s));
  // JSON null is folded into "none", so callers can't tell it from a failed read; parse_json does
  // return it as a null value.
  if (!parsed || parsed->is_null()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<JsonObject> json_object(const JsonValue& value) {
  const std::string* s = value.as_string();
  if (s == nullptr) return std::nullopt;
  // Read without trimming, so surrounding characters that JSON doesn't count as white space make
  // the read fail.
  auto parsed = from_slice(*s);
  if (!parsed) return std::nullopt;
  JsonObject* obj = parsed->as_object();
  if (obj == nullptr) return std::nullopt;
  return std::move(*obj);
}

JsonValue parse_json(const JsonValue& value) {
  if (const std::string* s = value.as_string()) {
    if (auto parsed = from_slice(*s)) return std::move(*parsed);
  }
  return value;
}

Result<std::vector<const JsonObject*>> objects(const JsonValue& value) {
  const JsonArray* items = value.as_array();
  if (items == nullptr) return fail("Expected an array of objects");
  std::vector<const JsonObject*> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    const JsonObject* obj = item.as_object();
    // One wrong element rejects the whole array; an empty array passes and gives an empty vector.
    if (obj == nullptr) return fail("Expected an array of objects");
    out.push_back(obj);
  }
  return out;
}

}  // namespace quarlo::source_json
