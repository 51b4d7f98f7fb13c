// The English and Chinese message catalogs and their lookup. Both catalogs
// are compiled into the program and loaded once, on first use, per language.
#pragma once

#include <concepts>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/lang.hpp"
#include "core/text/message_key.hpp"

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

// The text of `key` in the language `lang`, with every
// placeholder "{name}" replaced by the value of the first argument of that
// name (unknown placeholders and an unclosed "{" stay as written; inserted
// values are not scanned again). Every key is in both catalogs: the build
// makes the keys from them.
std::string t(Msg key, Lang lang, std::initializer_list<Arg> args = {});
std::string t(Msg key, Lang lang, std::span<const Arg> args);

// As t, after passing every argument value through output::render::safe_line.
std::string terminal(Msg key, Lang lang, std::initializer_list<Arg> args = {});
std::string terminal(Msg key, Lang lang, std::span<const Arg> args);

// Fills the placeholders of `text` from `args` by the rules of t.
std::string fill(std::string_view text, std::span<const Arg> args);

// The key named `name`, or none when the catalogs hold no such key.
std::optional<Msg> key_named(std::string_view name);

// Parses the catalog `json` (named `name` in messages) into its keys and
// texts in file order. The catalogs are part of the program, so a text that
// does not parse, a value that is not a string, or a missing key stops the
// program, the last with "no entry found for key". Memory that runs out
// throws std::bad_alloc, as any allocation does: the catalog is then not
// taken for broken.
std::vector<std::pair<std::string, std::string>> parse_catalog(std::string_view json,
                                                               std::string_view name);

}  // namespace quarlo::output::i18n
