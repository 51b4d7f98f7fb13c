#include "core/query/index/trigram_snippet.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/index/trigram_fold.hpp"
#include "core/sql/callback.hpp"
#include "core/sql/error.hpp"
#include "core/sql/fts5_api.hpp"

namespace quarlo::query::index {
namespace {

constexpr const char* kNeedsTokenizer = "snippet needs the tokenizer";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Character places of a text of valid UTF-8: the byte where the k-th
// character starts, and the character that starts at a byte. Every 4096th
// character's byte is kept, so a lookup decodes at most that many.
class Places {
 public:
  explicit Places(std::string_view text) : text_(text) {
    ascii_ = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii_) {
      chars_ = text.size();
      return;
    }
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (is_continuation(text[pos])) continue;
      if (chars_ % kStride == 0) marks_.push_back(pos);
      ++chars_;
    }
  }

  std::size_t chars() const { return chars_; }
  bool ascii() const { return ascii_; }

  // The byte where character `k` starts; the text's size for k = chars().
  std::size_t byte_of(std::size_t k) const {
    if (ascii_) return k;
    if (k >= chars_) return text_.size();
    std::size_t pos = marks_[k / kStride];
    for (std::size_t left = k % kStride; left > 0; --left) {
      ++pos;
      while (pos < text_.size() && is_continuation(text_[pos])) ++pos;
    }
    return pos;
  }

  // The character that starts at byte `pos` (a character's first byte).
  std::size_t char_at(std::size_t pos) const {
    if (ascii_) return pos;
    const auto mark = std::ranges::upper_bound(marks_, pos) - marks_.begin() - 1;
    std::size_t k = static_cast<std::size_t>(mark) * kStride;
    for (std::size_t at = marks_[static_cast<std::size_t>(mark)]; at < pos; ++at) {
      if (!is_continuation(text_[at])) ++k;
    }
    return k;
  }

 private:
  static constexpr std::size_t kStride = 4096;
  std::string_view text_;
  bool ascii_ = false;
  std::size_t chars_ = 0;
  std::vector<std::size_t> marks_;
};

struct Instance {
  int phrase = 0;
  int column = 0;
  int offset = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For each of `tokens` (ascending token places), the last place at or before
// it where snippet() sees a sentence start: place 0, or a token right after
// whitespace that follows a '.' or ':'.
std::vector<std::size_t> sentence_starts(std::string_view text, const Places& places,
                                         const std::vector<std::size_t>& tokens) {
  std::vector<std::size_t> out;
  out.reserve(tokens.size());
  std::size_t last = 0;  // byte of the last sentence start
  char last_seen = 0;    // the last byte that is not whitespace, 0 before any
  std::size_t pos = 0;
  for (std::size_t token : tokens) {
    const std::size_t byte = places.byte_of(token);
    for (; pos < byte; ++pos) {
      // The token starting at pos + 1 starts a sentence when the byte before
      // it is whitespace and the last other byte ends one.
      if (is_space(text[pos])) {
        if (last_seen == '.' || last_seen == ':') last = pos + 1;
      } else {
        last_seen = text[pos];
      }
    }
    out.push_back(places.char_at(last));
  }
  return out;
}

// snippet()'s score of the window of `tokens` tokens from `start` in column
// `column`, and the start it would move the window to.
struct Score {
  int score = 0;
  std::int64_t start = 0;
};

Score score_window(const std::vector<Instance>& instances, const std::vector<int>& phrase_sizes,
                   int column, std::int64_t start, int tokens, int size) {
  std::vector<bool> seen(phrase_sizes.size(), false);
  const std::int64_t end = start + tokens;
  int score = 0;
  std::int64_t first = -1;
  std::int64_t last = 0;
  for (const Instance& in : instances) {
    if (in.column != column || in.offset < start || in.offset >= end) continue;
    score += seen[static_cast<std::size_t>(in.phrase)] ? 1 : 1000;
    seen[static_cast<std::size_t>(in.phrase)] = true;
    if (first < 0) first = in.offset;
    last = in.offset + phrase_sizes[static_cast<std::size_t>(in.phrase)];
  }
  std::int64_t adjusted = first - (tokens - (last - first)) / 2;
  if (adjusted + tokens > size) adjusted = size - tokens;
  if (adjusted < 0) adjusted = 0;
  return {score, adjusted};
}

// The instances of `column` coalesced where they overlap, in order: first
// and last token of each.
struct Span {
  std::int64_t first = -1;
  std::int64_t last = -1;
};

std::vector<Span> coalesced(const std::vector<Instance>& instances,
                            const std::vector<int>& phrase_sizes, int column) {
  std::vector<Span> spans;
  Span open;
  for (const Instance& in : instances) {
    if (in.column != column) continue;
    const std::int64_t last = in.offset - 1 + phrase_sizes[static_cast<std::size_t>(in.phrase)];
    if (open.first < 0) {
      open = {in.offset, last};
    } else if (in.offset <= open.last) {
      open.last = std::max(open.last, last);
    } else {
      spans.push_back(open);
      open = {in.offset, last};
    }
  }
  if (open.first >= 0) spans.push_back(open);
  return spans;
}

std::string_view text_arg(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(::sqlite3_value_text(value));
  if (text == nullptr) return {};
  return std::string_view(text);  // as snippet() reads its marks: up to a NUL
}

// The body of the auxiliary function (see register_trigram_snippet); it may
// throw.
void make_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                  int count, sqlite3_value** args) {
  if (count != 5 && count != 6) {
    ::sqlite3_result_error(context, "wrong number of arguments to function snippet()", -1);
    return;
  }
  const int column = ::sqlite3_value_int(args[0]);
  const std::string_view open = text_arg(args[1]);
  const std::string_view close = text_arg(args[2]);
  const std::string_view ellipsis = text_arg(args[3]);
  const int tokens = ::sqlite3_value_int(args[4]);
  const bool null_for_tokenizer = count == 6 && ::sqlite3_value_int(args[5]) != 0;
  auto failed = [&](int rc) { ::sqlite3_result_error_code(context, rc); };
  auto needs_tokenizer = [&] {
    if (null_for_tokenizer) {
      ::sqlite3_result_null(context);
    } else {
      ::sqlite3_result_error(context, kNeedsTokenizer, -1);
    }
  };
  if (column < 0 || column >= api->xColumnCount(fts) || tokens < 2) return needs_tokenizer();

  const char* raw = nullptr;
  int raw_size = 0;
  if (int rc = api->xColumnText(fts, column, &raw, &raw_size); rc != SQLITE_OK) return failed(rc);
  const std::string_view text(raw != nullptr ? raw : "", raw != nullptr ? raw_size : 0);
  // An ASCII text is placed exactly (the tokenizer folds its letters to
  // letters of one byte), so only another one is checked character by
  // character.
  const Places places(text);
  if (text.find('\0') != std::string_view::npos ||
      (!places.ascii() && !trigram_offsets_exact(text))) {
    return needs_tokenizer();
  }
  // The tokenizer gives a token for every character that two more follow.
  const std::size_t token_count = places.chars() >= 3 ? places.chars() - 2 : 0;
  int size = 0;
  if (int rc = api->xColumnSize(fts, column, &size); rc != SQLITE_OK) return failed(rc);
  if (static_cast<std::size_t>(size) != token_count) return needs_tokenizer();

  std::vector<int> phrase_sizes(static_cast<std::size_t>(api->xPhraseCount(fts)));
  for (std::size_t p = 0; p < phrase_sizes.size(); ++p) {
    phrase_sizes[p] = api->xPhraseSize(fts, static_cast<int>(p));
  }
  int instance_count = 0;
  if (int rc = api->xInstCount(fts, &instance_count); rc != SQLITE_OK) return failed(rc);
  std::vector<Instance> instances(static_cast<std::size_t>(instance_count));
  for (int i = 0; i < instance_count; ++i) {
    Instance& in = instances[static_cast<std::size_t>(i)];
    if (int rc = api->xInst(fts, i, &in.phrase, &in.column, &in.offset); rc != SQLITE_OK) {
      return failed(rc);
    }
    if (in.column == column && (in.offset > size || in.offset < 0)) return failed(SQLITE_CORRUPT);
  }

  // The best window: from each instance, and from the start of its sentence.
  std::vector<std::size_t> places_of;
  for (const Instance& in : instances) {
    if (in.column == column) places_of.push_back(static_cast<std::size_t>(in.offset));
  }
  std::vector<std::size_t> sorted = places_of;
  std::ranges::sort(sorted);
  const std::vector<std::size_t> starts = sentence_starts(text, places, sorted);
  int best_score = 0;
  std::int64_t best_start = 0;
  for (const Instance& in : instances) {
    if (in.column != column) continue;
    const Score own = score_window(instances, phrase_sizes, column, in.offset, tokens, size);
    if (own.score > best_score) {
      best_score = own.score;
      best_start = own.start;
    }
    if (token_count > 0 && size > tokens) {
      const auto at = std::ranges::lower_bound(sorted, static_cast<std::size_t>(in.offset));
      const std::size_t sentence = starts[static_cast<std::size_t>(at - sorted.begin())];
      if (sentence < static_cast<std::size_t>(in.offset)) {
        Score from = score_window(instances, phrase_sizes, column,
                                  static_cast<std::int64_t>(sentence), tokens, size);
        from.score += sentence == 0 ? 120 : 100;
        if (from.score > best_score) {
          best_score = from.score;
          best_start = static_cast<std::int64_t>(sentence);
        }
      }
    }
  }

  // The window's tokens, marked as snippet()'s highlighter marks them.
  std::string out;
  const std::int64_t range_start = best_start;
  const std::int64_t range_end = best_start + tokens - 1;
  if (best_start > 0) out += ellipsis;
  std::vector<Span> spans = coalesced(instances, phrase_sizes, column);
  std::size_t next = 0;
  while (next < spans.size() && spans[next].first < best_start) ++next;
  auto span = [&]() { return next < spans.size() ? spans[next] : Span{}; };
  std::size_t offset = 0;
  // A piece that would end before it starts (a mark placed after a later
  // token's start, as overlapping places of a one-token term make it) runs
  // to the end of the text in snippet().
  auto append = [&](std::size_t from, std::size_t to) {
    out.append(to >= from ? text.substr(from, to - from) : text.substr(from));
  };
  const std::int64_t last_token = std::min<std::int64_t>(range_end, size - 1);
  for (std::int64_t k = range_start; k <= last_token; ++k) {
    const std::size_t start_byte = places.byte_of(static_cast<std::size_t>(k));
    const std::size_t end_byte = places.byte_of(static_cast<std::size_t>(k) + 3);
    if (range_start > 0 && k == range_start) offset = start_byte;
    if (k == span().first) {
      append(offset, start_byte);
      out += open;
      offset = start_byte;
    }
    if (k == span().last) {
      if (span().first < range_start) out += open;
      append(offset, end_byte);
      out += close;
      offset = end_byte;
      ++next;
    }
    if (k == range_end) {
      append(offset, end_byte);
      offset = end_byte;
      if (k >= span().first && k < span().last) out += close;
    }
  }
  if (range_end >= size - 1) {
    append(offset, text.size());
  } else {
    out += ellipsis;
  }
  ::sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
             sqlite3_value** args) {
  sql::guarded_result(context, [&] { make_snippet(api, fts, context, count, args); });
}

}  // namespace

Status register_trigram_snippet(sqlite3* db) {
  auto api = sql::fts5_api_of(db);
  if (!api) return fail(api.error());
  if (int rc = (*api)->xCreateFunction(*api, kTrigramSnippet, nullptr, snippet, nullptr);
      rc != SQLITE_OK) {
    return fail(sql::Error::reported(db, rc));
  }
  return {};
}

}  // namespace quarlo::query::index
