// A TOML text kept byte for byte as written, together with its parse. Edits
// splice new bytes into the text and parse it again, so everything that was
// not edited (comments, spacing, key order, quoting) stays as it was.
#pragma once

#include <toml++/toml.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

namespace quarlo::config {

class TomlDocument {
 public:
  // An empty document (no text, empty root table).
  TomlDocument();
  // Parses `text`; none when it is not valid TOML.
  static std::optional<TomlDocument> parse(std::string text);

  const std::string& text() const { return text_; }
  const toml::table& root() const { return *root_; }

  // Replaces the bytes [begin, end) with `replacement` and parses the result.
  // Fails, leaving the document unchanged, when the result is not TOML.
  Status splice(std::size_t begin, std::size_t end, std::string_view replacement);

  // Byte offset of a 1-based line and column (columns count code points).
  std::size_t offset(std::uint32_t line, std::uint32_t column) const;
  // Offset just past the line feed that ends the line holding `pos` (or the end).
  std::size_t line_end(std::size_t pos) const;
  // Offset of the first byte of the line holding `pos` (past the byte order
  // mark that may open the text: it belongs to no line).
  std::size_t line_start(std::size_t pos) const;

 private:
  std::string text_;
  std::shared_ptr<toml::table> root_;
};

// Writes `text` as a TOML basic string literal, quotes included.
std::string toml_string_literal(std::string_view text);

// Edits one table of the document: removes each of `known_keys` that is not
// among the items, then sets each item (key, text) as a string value: an
// existing value is replaced in place (its spacing and comment stay), a missing
// key is appended to the table. A missing table, or a member of that name that
// is no table, is replaced by a new standard table at the end of the document
// when there are items; a table left empty is removed. Fails only when an edit
// would not give valid TOML (the document then holds the edits made so far).
Status set_document_key(TomlDocument& document, std::string_view table,
                        std::span<const std::string_view> known_keys,
                        std::span<const std::pair<std::string, std::string>> items);

}  // namespace quarlo::config
