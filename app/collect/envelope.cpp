/*
 * Wraps a piece of text in a one-line JSON object by repairing its bytes, counting its characters
 * and serialising the fields in a fixed order.
 */
#include "app/collect/envelope.hpp"

#include <cstdint>

#include "core/json/value.hpp"
#include "core/query/transcript.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::collect::prompts {

std::string untrusted_envelope(std::string_view kind, std::string_view source,
                               std::string_view content) {
  std::string text = quarlo::text::utf8::lossy(content);
  // Counted after the repair and before the move below, so the length matches the text written:
  // "a" plus a stray 0xff gives 2.
  const auto length = static_cast<std::int64_t>(quarlo::text::utf8::char_count(text));
  JsonObject envelope;
  envelope.insert("untrusted_data", JsonValue(kind));
  envelope.insert("source", JsonValue(quarlo::text::utf8::lossy(source)));
  envelope.insert("length", JsonValue(length));
  envelope.insert("content", JsonValue(std::move(text)));
  return query::transcript::search_value(JsonValue(std::move(envelope)));
}

}  // namespace quarlo::collect::prompts
