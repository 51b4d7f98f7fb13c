// The one walk that writes a JSON tree as text. The JSON writers and the
// display forms of values differ only in their separators, their
// indentation and how they write scalars and keys; the walk over arrays and
// objects is this one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarlo::json {

// How the items of arrays and objects are laid out.
struct Layout {
  std::string_view item_separator;  // between two items of one container
  std::string_view key_separator;   // between a key and its value
  // Each item on a line of its own, indented two spaces a level, and the
  // closing bracket on a line of its own at the container's level.
  bool indent = false;
};

// The texts of null and the two booleans.
struct Words {
  std::string_view null = "null";
  std::string_view yes = "true";
  std::string_view no = "false";
};

// A scalar writer for append_tree: null and the booleans as `words`, a
// number by `number(out, number)`, a string by `string(out, text, level)`.
template <class Number, class String>
auto scalars(Words words, Number number, String string) {
  return [=](std::string& out, const JsonValue& value, std::size_t level) {
    if (value.is_null()) {
      out += words.null;
    } else if (const bool* b = value.as_bool()) {
      out += *b ? words.yes : words.no;
    } else if (const JsonNumber* n = value.as_number()) {
      number(out, *n);
    } else if (const std::string* text = value.as_string()) {
      string(out, *text, level);
    }
  };
}

// Appends `value`, standing at nesting `level`, to `out`: containers laid
// out by `layout` ("[]" and "{}" when empty, in every layout), each scalar
// (null, boolean, number, string) by `scalar(out, value, level)`, each key by
// `key(out, text)`, and `after(out)` called after every value and container
// is complete (the streaming writer hands its buffer on there; it may empty
// `out`).
template <class Scalar, class Key, class After>
void append_tree(std::string& out, const JsonValue& value, const Layout& layout, std::size_t level,
                 const Scalar& scalar, const Key& key, const After& after) {
  const JsonArray* array = value.as_array();
  const JsonObject* object = value.as_object();
  if (array == nullptr && object == nullptr) {
    scalar(out, value, level);
    after(out);
    return;
  }
  const bool empty = array != nullptr ? array->empty() : object->empty();
  if (empty) {
    out += array != nullptr ? "[]" : "{}";
    after(out);
    return;
  }
  out += array != nullptr ? '[' : '{';
  bool first = true;
  auto item_start = [&] {
    if (!first) out += layout.item_separator;
    first = false;
    if (layout.indent) {
      out += '\n';
      out.append(2 * (level + 1), ' ');
    }
  };
  if (array != nullptr) {
    for (const JsonValue& item : *array) {
      item_start();
      append_tree(out, item, layout, level + 1, scalar, key, after);
    }
  } else {
    for (const auto& [name, item] : *object) {
      item_start();
      key(out, name);
      out += layout.key_separator;
      append_tree(out, item, layout, level + 1, scalar, key, after);
    }
  }
  if (layout.indent) {
    out += '\n';
    out.append(2 * level, ' ');
  }
  out += array != nullptr ? ']' : '}';
  after(out);
}

// As above with nothing to do after each value.
template <class Scalar, class Key>
void append_tree(std::string& out, const JsonValue& value, const Layout& layout, std::size_t level,
                 const Scalar& scalar, const Key& key) {
  append_tree(out, value, layout, level, scalar, key, [](std::string&) {});
}

}  // namespace quarlo::json
