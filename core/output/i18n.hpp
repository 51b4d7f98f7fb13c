// The English and Chinese message catalogs and their lookup. Both catalogs
// are compiled into the program and loaded once, on first use, per language.
#pragma once

#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo::output::i18n {

// One named argument: the placeholder name (a fixed text) and its value. The
// value is copied, so temporaries and views are safe to pass.
struct Arg {
  std::string_view name;
  std::string value;

  Arg(std::string_view arg_name, std::string_view arg_value) : name(arg_name), value(arg_value) {}
  Arg(std::string_view arg_name, const char* arg_value) : name(arg_name), value(arg_value) {}
  Arg(std::string_view arg_name, std::string arg_value)
      : name(arg_name), value(std::move(arg_value)) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
      Arg(std::string_view arg_name, I number)
      : name(arg_name), value(std::to_string(number)) {}
};

// The text of `key` in English, or Chinese when `zh` is set, with every
// placeholder "{name}" replaced by the value of the first argument of that
// name (unknown placeholders and an unclosed "{" stay as written; inserted
// values are not scanned again). A key missing from the catalog is a
// programming error: the program stops with "no entry found for key".
std::string t(std::string_view key, bool zh, std::initializer_list<Arg> args = {});
std::string t(std::string_view key, bool zh, std::span<const Arg> args);

// As t, after passing every argument value through output::render::safe_line.
std::string terminal(std::string_view key, bool zh, std::initializer_list<Arg> args = {});
std::string terminal(std::string_view key, bool zh, std::span<const Arg> args);

// Fills the placeholders of `text` from `args` by the rules of t.
std::string fill(std::string_view text, std::span<const Arg> args);

// The catalog of one language: its keys and texts in file order. Loaded on
// first use; the reference stays valid for the life of the program.
const std::vector<std::pair<std::string, std::string>>& entries(bool zh);

// Whether the catalog holds `key` (the same answer in both languages).
bool has_key(std::string_view key);

}  // namespace quarlo::output::i18n
