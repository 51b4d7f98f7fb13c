#include "core/query/index/trigram_fold.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error/thrown.hpp"
#include "core/sql/callback.hpp"
#include "core/sql/connection_ptr.hpp"
#include "core/sql/error.hpp"
#include "core/sql/fts5_api.hpp"
#include "core/text/fold.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::query::index {
namespace {

using text::fold::kFoldedBelow;

// Throws std::bad_alloc for SQLite's SQLITE_NOMEM, which must not read as a
// tokenizer that cannot be had.
void throw_if_out_of_memory(int rc) {
  if (rc == SQLITE_NOMEM) throw std::bad_alloc();
}

// The trigram tokenizer's folding of each of `chars` (none of them NUL), in
// order; nothing for a character it gave no trigram for. Nothing at all when
// the SQLite in use has no trigram tokenizer; memory that runs out throws
// std::bad_alloc. Each character is followed by the others and two letters,
// so every one starts a trigram whose first character is its folding.
std::optional<std::vector<std::optional<char32_t>>> ask_tokenizer(
    const std::vector<char32_t>& chars) {
  sqlite3* raw = nullptr;
  int rc = ::sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  const sql::ConnectionPtr db(raw);
  throw_if_out_of_memory(rc);
  if (rc != SQLITE_OK) return std::nullopt;
  auto api = sql::fts5_api_of(db.get());
  if (!api && is_out_of_memory(api.error().get())) throw std::bad_alloc();
  if (!api) return std::nullopt;
  void* context = nullptr;
  fts5_tokenizer methods{};
  rc = (*api)->xFindTokenizer(*api, "trigram", &context, &methods);
  throw_if_out_of_memory(rc);
  if (rc != SQLITE_OK) return std::nullopt;
  Fts5Tokenizer* made = nullptr;
  rc = methods.xCreate(context, nullptr, 0, &made);
  throw_if_out_of_memory(rc);
  if (rc != SQLITE_OK) return std::nullopt;
  // Deleted however this ends, a failed allocation below included.
  auto remove = [&methods](Fts5Tokenizer* tokenizer) { methods.xDelete(tokenizer); };
  const std::unique_ptr<Fts5Tokenizer, decltype(remove)> tokenizer(made, remove);

  struct Reading {
    std::vector<std::size_t> starts;
    std::vector<std::optional<char32_t>> folds;
  } reading;
  std::string text;
  for (char32_t c : chars) {
    reading.starts.push_back(text.size());
    text::utf8::append(text, c);
  }
  text += "aa";
  reading.folds.resize(chars.size());
  auto token = [](void* context, int, const char* token, int size, int start, int) {
    return sql::guarded_code([&] {
      auto& r = *static_cast<Reading*>(context);
      auto at = std::ranges::lower_bound(r.starts, static_cast<std::size_t>(start));
      if (at != r.starts.end() && *at == static_cast<std::size_t>(start) && size > 0) {
        std::string_view bytes(token, static_cast<std::size_t>(size));
        r.folds[static_cast<std::size_t>(at - r.starts.begin())] =
            text::utf8::decode(bytes, 0).value;
      }
      return SQLITE_OK;
    });
  };
  rc = methods.xTokenize(tokenizer.get(), &reading, FTS5_TOKENIZE_DOCUMENT, text.data(),
                         static_cast<int>(text.size()), token);
  throw_if_out_of_memory(rc);
  if (rc != SQLITE_OK) return std::nullopt;
  return std::move(reading.folds);
}

// Per folded character, the spellings of its class (see trigram_spellings),
// or nothing when the tokenizer gives a member no trigram; filled as terms
// ask.
std::mutex known_mutex;
std::unordered_map<char32_t, std::optional<std::vector<char32_t>>> known;

// Asks the tokenizer about the classes of the folded characters `folds` that
// are not known yet and keeps the answers. False when it cannot be asked
// (nothing is kept then: a later term asks again). The caller holds
// known_mutex.
bool learn(const std::vector<char32_t>& folds) {
  std::vector<char32_t> unknown;
  for (char32_t f : folds) {
    if (!known.contains(f)) unknown.push_back(f);
  }
  if (unknown.empty()) return true;
  std::vector<std::vector<char32_t>> classes;
  std::vector<char32_t> members;
  for (char32_t f : unknown) {
    classes.push_back(text::fold::folding_class(f));
    members.insert(members.end(), classes.back().begin(), classes.back().end());
  }
  auto asked = ask_tokenizer(members);
  if (!asked) return false;
  std::size_t next = 0;
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    std::optional<std::vector<char32_t>> spellings(std::in_place);
    std::vector<char32_t> ways;
    for (char32_t member : classes[k]) {
      const std::optional<char32_t> way = (*asked)[next++];
      if (!way) spellings.reset();
      if (!spellings || std::ranges::find(ways, *way) != ways.end()) continue;
      ways.push_back(*way);
      spellings->push_back(member);
    }
    known.emplace(unknown[k], std::move(spellings));
  }
  return true;
}

// The characters whose token places the tokenizer reports wrong: per
// character below kFoldedBelow, whether it folds it to one of another length
// in UTF-8 or gives it no trigram, and per byte, whether it starts such a
// character in UTF-8.
struct Inexact {
  std::vector<bool> chars;
  std::array<bool, 256> leads{};
};

// Nothing when the tokenizer cannot be asked. Only the members of the
// matcher's folding classes are asked: the tokenizer's case folding is an
// older edition of the same Unicode table, in which every character it
// folds has kept its folding. Above kFoldedBelow nothing is folded.
const std::optional<Inexact>& inexact_offsets() {
  static const std::optional<Inexact> table = []() -> std::optional<Inexact> {
    std::vector<char32_t> chars;
    for (const auto& [folded, c] : text::fold::folded_pairs()) {
      if (folded >= 0x80) chars.push_back(folded);
      if (c >= 0x80) chars.push_back(c);
    }
    std::ranges::sort(chars);
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    auto asked = ask_tokenizer(chars);
    if (!asked) return std::nullopt;
    Inexact out{std::vector<bool>(kFoldedBelow, false), {}};
    std::string bytes;
    for (std::size_t k = 0; k < chars.size(); ++k) {
      const std::optional<char32_t> way = (*asked)[k];
      if (way && *way == chars[k]) continue;
      bytes.clear();
      if (way) text::utf8::append(bytes, *way);
      const std::size_t folded = bytes.size();
      bytes.clear();
      text::utf8::append(bytes, chars[k]);
      if (way && folded == bytes.size()) continue;
      out.chars[chars[k]] = true;
      out.leads[static_cast<unsigned char>(bytes.front())] = true;
    }
    return out;
  }();
  return table;
}

}  // namespace

std::optional<std::vector<std::vector<char32_t>>> trigram_spellings(std::string_view term) {
  std::vector<char32_t> folds;
  for (std::size_t pos = 0; pos < term.size();) {
    const char32_t c = text::utf8::next(term, pos);
    if (c == 0) return std::nullopt;
    folds.push_back(text::fold::simple(c));
  }
  std::vector<char32_t> distinct = folds;
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

  std::lock_guard lock(known_mutex);
  if (!learn(distinct)) return std::nullopt;
  std::vector<std::vector<char32_t>> out;
  out.reserve(folds.size());
  for (char32_t f : folds) {
    const auto& spellings = known.at(f);
    if (!spellings) return std::nullopt;
    out.push_back(*spellings);
  }
  return out;
}

bool trigram_folds_as_matcher(std::string_view term) {
  auto spellings = trigram_spellings(term);
  return spellings && std::ranges::all_of(*spellings, [](const std::vector<char32_t>& ways) {
           return ways.size() == 1;
         });
}

bool trigram_offsets_exact(std::string_view text) {
  const std::optional<Inexact>* inexact = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    if (inexact == nullptr) inexact = &inexact_offsets();
    if (!*inexact) return false;
    // A sequence of two or three bytes whose first byte starts no such
    // character needs only its form checked: SQLite reads bytes that are
    // not UTF-8 as a character of another length, except a surrogate (read
    // as U+FFFD, of three bytes too).
    if (lead >= 0xC2 && lead < 0xF0 && !(*inexact)->leads[lead]) {
      const std::size_t length = lead < 0xE0 ? 2 : 3;
      if (pos + length > text.size()) return false;
      if (lead == 0xE0 && static_cast<unsigned char>(text[pos + 1]) < 0xA0) return false;
      for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) return false;
      }
      pos += length;
      continue;
    }
    const auto [c, length, valid] = text::utf8::decode(text, pos);
    if (!valid || (c < kFoldedBelow && (*inexact)->chars[c])) return false;
    pos += length;
  }
  return true;
}

}  // namespace quarlo::query::index
