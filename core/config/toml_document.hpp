// A TOML text kept byte for byte as written, together with its parse. Edits
// splice new bytes into the text and parse it again, so everything that was
// not edited (comments, spacing, key order, quoting) stays as it was.
#pragma once

#include <toml++/toml.h>

#include <functional>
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

 private:
  std::string text_;
  std::shared_ptr<toml::table> root_;
};

// Writes `text` as a TOML basic string literal, quotes included.
std::string toml_string_literal(std::string_view text);

// An edit that this editor could not make without changing more than it was
// asked to (a key it was not asked to set, or an answer not saved as given):
// the document is left as it was.
class CannotEdit final : public Error {
 public:
  std::string text() const override;
};

// Edits one table of the document: removes each of `known_keys` that is not
// among the items, then sets each item (key, text) as a string value. Keys are
// compared by their decoded names, however they are quoted or escaped. An
// existing value is replaced in place (its spacing and comment stay); a key
// written as a dotted table takes the value in the place of its first dotted
// line in the table's own section, and its other lines and sub-tables go; a
// missing key is appended after the table's last entry. A missing table, or a
// member of that name that is no table, is replaced by a new standard table at
// the end of the document when there are items; a table left empty is
// removed. Every other line stays as it was, where it was. Fails with
// CannotEdit, leaving the document as it was, when the result would not be
// that (the edit is made through edit_checked).
Status set_document_key(TomlDocument& document, std::string_view table,
                        std::span<const std::string_view> known_keys,
                        std::span<const std::pair<std::string, std::string>> items);

// An edit made step by step on the document it is given.
using DocumentEdit = std::function<Status(TomlDocument&)>;

// Makes `edit` on a copy of the document and keeps the result only when, by
// the parse, it holds just what was asked: the members `known_keys` of the
// root table `table` are exactly `items`, as strings, and every other value
// is as it was (a NaN as a NaN; a member `table` that is no table may give
// way to a table when there are items; the table may come or go when it
// holds nothing else). Fails with CannotEdit, leaving the document byte for
// byte as it was, when the edit fails or holds anything else.
Status edit_checked(TomlDocument& document, const DocumentEdit& edit, std::string_view table,
                    std::span<const std::string_view> known_keys,
                    std::span<const std::pair<std::string, std::string>> items);

}  // namespace quarlo::config
