// Writing JSON text: compact and pretty (two spaces a level) forms, into a
// std::string or streamed in chunks into a sink such as a file. Keys follow the
// objects' insertion order; numbers are written as their text, the non-finite
// texts "1e+999", "-1e+999" and "1e+9999" as the words Infinity, -Infinity and
// NaN; strings escape '"', '\\' and U+0000..U+001F only (DEL and non-ASCII are
// written as they are).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/json/value.hpp"

namespace quarlo::json {

// Appends `text` as a JSON string literal (quotes included).
void append_string(std::string& out, std::string_view text);
// The same made pure ASCII: every non-ASCII character as \uXXXX UTF-16 units
// (invalid UTF-8 as U+FFFD).
void append_ascii_string(std::string& out, std::string_view text);
// Appends a number: its text, or the word for a non-finite text.
void append_number(std::string& out, const JsonNumber& number);
// The pretty JSON text of `value`: two spaces a level, ": " after keys, "[]"
// and "{}" for empty containers, no trailing line feed.
std::string to_pretty(const JsonValue& value);

// Streaming writer. Values are written as they come: open containers with
// begin_object/begin_array, write members with key() followed by one value
// call, close with end_object/end_array; separators and (in pretty mode)
// indentation are added by the writer. Output collects in a buffer that is
// handed to the sink whenever it passes the chunk size, and at flush().
// The first sink failure is kept: later calls do nothing and flush() returns
// it. Misuse (a value where a key is due, unbalanced ends) is a programming
// error and is not diagnosed.
class Writer {
 public:
  enum class Style { compact, pretty };

  explicit Writer(io::Sink& sink, Style style = Style::compact, std::size_t chunk = 1 << 16);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Does not flush: call flush() and check its result.
  ~Writer() = default;

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }
  // The key of the next object member.
  Writer& key(std::string_view name);
  // A whole value (containers are written recursively in the writer's style).
  Writer& value(const JsonValue& v);
  Writer& string(std::string_view text);
  Writer& number(const JsonNumber& n);
  Writer& integer(std::int64_t n);
  Writer& null();
  // A member: key(name) then value(v).
  Writer& member(std::string_view name, const JsonValue& v) { return key(name).value(v); }
  // Writes `text` as-is where a value is due (it must be valid JSON).
  Writer& raw_value(std::string_view text);
  // Number hook: writes a number text (the non-finite texts as words) where a
  // value is due.
  Writer& number_text(std::string_view text);

  // Hands everything buffered to the sink; the first failure so far, if any.
  Status flush();
  // The first failure so far, if any.
  const ErrorPtr& error() const { return error_; }

 private:
  // A container's opening and closing bracket with the separators due.
  Writer& open(char bracket);
  Writer& close(char bracket);
  void before_value();
  void newline_indent(std::size_t level);
  void maybe_spill();
  void write_tree(const JsonValue& v, std::size_t level);

  io::Sink& sink_;
  Style style_;
  std::size_t chunk_;
  std::string buf_;
  ErrorPtr error_;
  // One entry per open container: whether it has an item yet.
  std::vector<bool> open_;
  bool after_key_ = false;
};

}  // namespace quarlo::json
