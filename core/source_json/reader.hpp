// The one reader of JSON from sources and services, and the number texts.
// Input must be UTF-8; the bare words NaN, Infinity and -Infinity are read as
// the reserved number texts "1e+9999", "1e+999" and "-1e+999"; numbers keep
// their literal text; a repeated key keeps its first position and last value.
// Failures are source_json::diagnostic::Error values ("JSONDecodeError" with
// line, column and character position, or "UnicodeDecodeError"). A failed
// allocation, the reader's own included, throws std::bad_alloc as any
// allocation does: it is never taken for bad input.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/source_json/read_error.hpp"

namespace quarlo::source_json {

// Makes the platform reader's one-time set-up now. Memory that runs out
// during that set-up ends the program (the platform library cannot let the
// exception pass), so the program makes it first thing, while little memory
// is in use, with a new-handler that says so and exits; no later read makes
// it. Safe to call again and from any thread.
void prepare_reader() noexcept;

// Reads one JSON value from `bytes` (white space allowed around it). Nesting
// deeper than diagnostic::kMaxDepth is refused as a JSONDecodeError. Safe to
// call from any thread.
Result<JsonValue> from_slice(std::string_view bytes);

// The members of objects a read keeps: each named key with what to keep of
// its value (everything when null); in an array, of each element. The members
// it drops are read and checked all the same, so a text reads or fails as it
// would whole. Tables are small; lookups are linear.
struct Selection {
  struct Member {
    std::string_view key;
    const Selection* keep = nullptr;
  };
  std::span<const Member> members;

  // The member named `key`, or null.
  const Member* find(std::string_view key) const;
};

// from_slice keeping only what `keep` names of the objects read (everything
// when null); fails exactly when from_slice fails.
Result<JsonValue> from_slice(std::string_view bytes, const Selection* keep);

// The number for a double: its shortest round-trip text for a finite value
// (always with "." or an exponent), else "1e+999", "-1e+999" or "1e+9999".
JsonNumber float_(double value);

// "Infinity", "-Infinity" or "NaN" for the reserved texts, else the number's
// own text.
std::string_view number_text(const JsonNumber& number);

namespace encoding {

// Decodes UTF-8, UTF-16 or UTF-32 (chosen by byte-order mark or zero-byte
// pattern; a UTF-8 BOM is skipped) and reads the text with from_slice.
Result<JsonValue> from_bytes(std::string_view bytes);

// The "UnicodeDecodeError" "'<codec>' codec can't decode byte 0xNN in position
// P: <reason>" (or "bytes in position P-Q") for bytes `first`..`last`
// (inclusive offsets from the start of `bytes`).
ErrorPtr decode_error(std::string_view bytes, std::string_view codec, std::size_t first,
                      std::size_t last, std::string_view reason);

}  // namespace encoding

}  // namespace quarlo::source_json
