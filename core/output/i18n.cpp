/*
 * Looks up a message by key and language and fills its named placeholders. The first request for a
 * language parses its embedded JSON into a catalog that stays for the rest of the run, with a
 * table from key to text beside the parsed entries. Parsing insists that each known key is
 * present, and the lookup relies on that when it follows the table without a check. The terminal
 * variants clean the argument values first and then take the same path.
 */
#include "core/output/i18n.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/output/safe_text.hpp"

extern const std::string_view quarlo_embedded_core_output_data_en_json;
extern const std::string_view quarlo_embedded_core_output_data_zh_json;

namespace quarlo::output::i18n {

namespace {

// Views need not end in a NUL, so both lengths are passed explicitly. Aborting skips destructors
// and cannot be caught, unlike the std::bad_alloc thrown for lack of memory.
[[noreturn]] void stop(std::string_view message, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Catalog {
  std::vector<std::pair<std::string, std::string>> entries;
  // Points at the strings inside entries, so entries must not grow, shrink or be reordered once
  // this is filled.
  std::array<const std::string*, kMsgCount> texts{};  // by key
};

Catalog load(std::string_view json, std::string_view name) {
  Catalog catalog;
  catalog.entries = parse_catalog(json, name);
  for (const auto& [key, text] : catalog.entries) {
    // A key without an enumerator stays in entries but gets no slot; if a key is repeated, the
    // later text wins.
    if (const auto msg = key_named(key)) catalog.texts[static_cast<std::size_t>(*msg)] = &text;
  }
  // The pointers survive the return because moving a vector hands over its storage and leaves the
  // elements where they are. Copying a Catalog would leave the copy pointing into the source.
  return catalog;
}

const Catalog& catalog(Lang lang) {
  if (lang == Lang::zh) {
    // Initialisation of a local static is thread-safe, so concurrent first calls load once. If
    // loading throws, the static stays uninitialised and the next call tries again.
    static const Catalog chinese = load(quarlo_embedded_core_output_data_zh_json, "zh");
    return chinese;
  }
  static const Catalog english = load(quarlo_embedded_core_output_data_en_json, "en");
  return english;
}

const std::string& text_of(Msg key, Lang lang) {
  return *catalog(lang).texts[static_cast<std::size_t>(key)];
}

std::vector<Arg> cleaned(std::span<const Arg> args) {
  std::vector<Arg> out;
  out.reserve(args.size());
  for (const Arg& arg : args) out.emplace_back(arg.name, render::safe_line(arg.value));
  return out;
}

}  // namespace

std::optional<Msg> key_named(std::string_view name) {
  // The binary search needs kMsgNames in ascending order, and the cast needs the enumerators
  // numbered in that same order.
  const auto hit = std::ranges::lower_bound(kMsgNames, name);
  if (hit == kMsgNames.end() || *hit != name) return std::nullopt;
  return static_cast<Msg>(hit - kMsgNames.begin());
}

// One JSON object whose values are all strings; the texts are part of the
// program, so every failure is a programming error.
std::vector<std::pair<std::string, std::string>> parse_catalog(std::string_view json,
                                                               std::string_view name) {
  std::vector<std::pair<std::string, std::string>> entries;
  simdjson::dom::parser parser;
  // simdjson may read a little beyond the end of its input, hence the padded copy.
  const simdjson::padded_string padded(json);
  // The reader tells a failed allocation by a null buffer or a code of its own.
  if (padded.data() == nullptr) throw std::bad_alloc();
  simdjson::dom::object object;
  if (const auto parsed = parser.parse(padded).get(object); parsed != simdjson::SUCCESS) {
    if (parsed == simdjson::MEMALLOC) throw std::bad_alloc();
    stop("embedded message catalog does not parse", name);
  }
  std::array<bool, kMsgCount> seen{};
  for (const auto field : object) {
    std::string_view text;
    if (field.value.get(text) != simdjson::SUCCESS) {
      stop("embedded message catalog holds a text that is not a string", field.key);
    }
    if (const auto msg = key_named(field.key)) seen[static_cast<std::size_t>(*msg)] = true;
    // Key and text are views into memory owned by the parser, which dies with this call, so both
    // are copied.
    entries.emplace_back(std::string(field.key), std::string(text));
  }
  for (std::size_t i = 0; i < kMsgCount; ++i) {
    if (!seen[i]) stop("no entry found for key", kMsgNames[i]);
  }
  return entries;
}

std::string fill(std::string_view text, std::span<const Arg> args) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    // The name ends at the first closing brace, whatever lies between: "{a{b}" asks for "a{b". In
    // "x {a} y" open is 2 and close is 4, so the name has length 1 and scanning resumes at 5.
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      return out;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const Arg* match = nullptr;
    for (const Arg& arg : args) {
      if (arg.name == name) {
        match = &arg;
        break;
      }
    }
    if (match != nullptr) {
      out.append(match->value);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
}

std::string t(Msg key, Lang lang, std::span<const Arg> args) {
  return fill(text_of(key, lang), args);
}

std::string t(Msg key, Lang lang, std::initializer_list<Arg> args) {
  // The array behind the list lives until the caller's full expression ends, so the span stays
  // valid here. Passing a span also selects the other overload instead of recursing.
  return t(key, lang, std::span<const Arg>(args.begin(), args.size()));
}

std::string terminal(Msg key, Lang lang, std::span<const Arg> args) {
  // Only the values are cleaned; the line feeds and leading blanks of the message text itself must
  // survive.
  const std::vector<Arg> safe = cleaned(args);
  return t(key, lang, std::span<const Arg>(safe));
}

std::string terminal(Msg key, Lang lang, std::initializer_list<Arg> args) {
  return terminal(key, lang, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace quarlo::output::i18n
