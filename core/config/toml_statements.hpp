// The statements of a TOML text read from its bytes: each table header and
// each `key = value` line, with its key decoded and the bytes it spans. The
// parse tells where a table starts, not where each of its dotted keys is
// written; the editor finds a key's lines through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::config::toml_text {

// One segment of a key: its name with quotes and escapes decoded, and the
// bytes it is written in (quotes included).
struct KeySegment {
  std::string name;
  std::size_t begin = 0, end = 0;
};

// A `key = value` pair: the key's segments and the bytes of the value.
struct Entry {
  std::vector<KeySegment> key;
  std::size_t value_begin = 0, value_end = 0;
};

struct Statement {
  enum class Kind { table, array_table, entry };
  Kind kind = Kind::entry;
  // A header's own path; for an entry, the path of the header above it
  // (empty at the root).
  std::vector<std::string> section;
  Entry entry;  // an entry's key and value; a header's key segments
  // Whole lines: from the start of the statement's line (past a byte order
  // mark) through the line feed that ends its last line (or the end).
  std::size_t begin = 0, end = 0;
};

// The statements of `text`, in order. `text` must be TOML the parse accepted
// (with or without a byte order mark); other text gives an unspecified list.
std::vector<Statement> statements(std::string_view text);

// The entries of the inline table whose opening brace is at `open`, in order.
std::vector<Entry> inline_entries(std::string_view text, std::size_t open);

// The offset just past the string that opens at `i` (a quote): basic or
// literal, on one line or (tripled) on many. An unclosed string ends at its
// line's end (one line) or at the end of the text.
std::size_t string_end(std::string_view text, std::size_t i);

// The offset just past the value that starts at `i`: a string, an array or
// inline table (through its closing bracket), or a bare value (number, date,
// boolean; trailing blanks excluded).
std::size_t value_end(std::string_view text, std::size_t i);

// The names of a key's segments.
std::vector<std::string> names(const std::vector<KeySegment>& key);

}  // namespace quarlo::config::toml_text
