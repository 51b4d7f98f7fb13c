#include "core/source_json/reader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#include "core/concurrency/thread_slot.hpp"

namespace quarlo::source_json {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// True when a number text holds ".", "e" or "E".
bool has_float_mark(std::string_view text) {
  for (const char c : text) {
    if (c == '.' || c == 'e' || c == 'E') return true;
  }
  return false;
}

// Texts shorter than this without an exponent stay below the largest double;
// so do mantissas shorter than kShortMantissa with an exponent of at most two
// digits (below 10^199 times 10^99).
constexpr std::size_t kShortFloat = 310;
constexpr std::size_t kShortMantissa = 200;

// True when a float text reads as a double of infinite magnitude. Cheap for
// the common case of short texts with short exponents.
bool float_overflows(std::string_view text) {
  std::size_t e = 0;
  while (e < text.size() && text[e] != 'e' && text[e] != 'E') ++e;
  if (e == text.size()) {
    if (text.size() < kShortFloat) return false;
  } else {
    std::size_t digits = text.size() - e - 1;
    if (digits > 0 && (text[e + 1] == '+' || text[e + 1] == '-')) --digits;
    if (digits < 3 && e < kShortMantissa) return false;
  }
  JsonNumber n = JsonNumber::from_literal(std::string(text));
  return !n.as_double().has_value();
}

// The number for a validated literal, with an overflowing float text replaced
// by the infinity of its sign.
JsonNumber normalized_number(std::string_view literal) {
  if (has_float_mark(literal) && float_overflows(literal)) {
    return JsonNumber::from_literal(
        std::string(literal[0] == '-' ? JsonNumber::kMinusInfinity : JsonNumber::kInfinity));
  }
  return JsonNumber::from_literal(std::string(literal));
}

// What one pass over a number token tells.
enum class Literal {
  invalid,       // not a JSON number literal
  fits,          // an integer text, or a float text too short to overflow
  may_overflow,  // a float text that float_overflows() must check
};

// Checks the JSON number grammar -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// and, for a valid float text, whether float_overflows() could be true.
Literal scan_literal(std::string_view t) {
  const auto digit = [&](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  if (!digit(i)) return Literal::invalid;
  if (t[i++] != '0') {
    while (digit(i)) ++i;
  }
  bool is_float = false;
  if (i < t.size() && t[i] == '.') {
    if (!digit(++i)) return Literal::invalid;
    while (digit(i)) ++i;
    is_float = true;
  }
  std::size_t exponent_digits = 0;
  const std::size_t mantissa = i;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return Literal::invalid;
    const std::size_t start = i;
    while (digit(i)) ++i;
    exponent_digits = i - start;
    is_float = true;
  }
  if (i != t.size()) return Literal::invalid;
  if (!is_float) return Literal::fits;
  if (exponent_digits == 0 ? mantissa < kShortFloat
                           : exponent_digits < 3 && mantissa < kShortMantissa) {
    return Literal::fits;
  }
  return Literal::may_overflow;
}

// Failures of the reader that the fault scan may not explain get these texts.
std::string_view reader_message(error_code code) {
  switch (code) {
    case simdjson::STRING_ERROR:
      return "Unpaired surrogate in \\u escape";
    case simdjson::DEPTH_ERROR:
      return diagnostic::kDepthMessage;
    default:
      return simdjson::error_message(code);
  }
}

error_code raw_token(od::value& v, std::string_view& token) {
  token = v.raw_json_token();
  return simdjson::SUCCESS;
}
error_code raw_token(od::document& d, std::string_view& token) {
  return d.raw_json_token().get(token);
}

// Builds JsonValues from an on-demand document. Every value is visited, so
// the reader validates the whole text; number literals are checked here
// since only their raw tokens are taken. Members and elements
// collect on scratch stacks reused across reads, so each container is
// allocated once at its final size.
class Builder {
 public:
  // With `normalize`, overflowing float literals become infinities.
  void set_normalize(bool normalize) { normalize_ = normalize; }

  // Builds `out` from `v` at nesting `depth` (the containers around it),
  // keeping of its objects only the members `keep` names (all when null).
  template <class V>
  error_code build(V& v, JsonValue& out, std::size_t depth, const Selection* keep = nullptr) {
    od::json_type type;
    if (auto err = v.type().get(type)) return err;
    switch (type) {
      case od::json_type::array:
        return build_array(v, out, depth, keep);
      case od::json_type::object:
        return build_object(v, out, depth, keep);
      case od::json_type::number: {
        std::string_view token;
        if (auto err = raw_token(v, token)) return err;
        token = trim_right(token);
        const Literal literal = scan_literal(token);
        if (literal == Literal::invalid) return simdjson::NUMBER_ERROR;
        if (literal == Literal::may_overflow && normalize_ && float_overflows(token)) {
          token = token[0] == '-' ? JsonNumber::kMinusInfinity : JsonNumber::kInfinity;
        }
        out.storage().template emplace<JsonNumber>(JsonNumber::from_literal(std::string(token)));
        return simdjson::SUCCESS;
      }
      case od::json_type::string:
        return read_text(v, out.storage().template emplace<std::string>());
      case od::json_type::boolean: {
        bool b = false;
        if (auto err = v.get_bool().get(b)) return err;
        out = b;
        return simdjson::SUCCESS;
      }
      case od::json_type::null: {
        bool is_null = false;
        if (auto err = v.is_null().get(is_null)) return err;
        if (!is_null) return simdjson::N_ATOM_ERROR;
        out = nullptr;
        return simdjson::SUCCESS;
      }
    }
    return simdjson::TAPE_ERROR;
  }

  // Reads `v` as build() does, with the same checks and failures, but keeps
  // nothing: the members a selection drops are still validated this way.
  template <class V>
  error_code skip(V& v, std::size_t depth) {
    od::json_type type;
    if (auto err = v.type().get(type)) return err;
    switch (type) {
      case od::json_type::array: {
        if (depth >= diagnostic::kMaxDepth) return simdjson::DEPTH_ERROR;
        od::array arr;
        if (auto err = v.get_array().get(arr)) return err;
        for (auto element : arr) {
          od::value child;
          if (auto err = element.get(child)) return err;
          if (auto err = skip(child, depth + 1)) return err;
        }
        return simdjson::SUCCESS;
      }
      case od::json_type::object: {
        if (depth >= diagnostic::kMaxDepth) return simdjson::DEPTH_ERROR;
        od::object obj;
        if (auto err = v.get_object().get(obj)) return err;
        for (auto field : obj) {
          od::field f;
          if (auto err = std::move(field).get(f)) return err;
          std::string_view key;
          if (auto err = field_key(f, key)) return err;
          if (auto err = skip(f.value(), depth + 1)) return err;
        }
        return simdjson::SUCCESS;
      }
      case od::json_type::number: {
        std::string_view token;
        if (auto err = raw_token(v, token)) return err;
        if (scan_literal(trim_right(token)) == Literal::invalid) return simdjson::NUMBER_ERROR;
        return simdjson::SUCCESS;
      }
      case od::json_type::string:
        return read_text(v, dropped_);
      case od::json_type::boolean: {
        bool b = false;
        return v.get_bool().get(b);
      }
      case od::json_type::null: {
        bool is_null = false;
        if (auto err = v.is_null().get(is_null)) return err;
        return is_null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
      }
    }
    return simdjson::TAPE_ERROR;
  }

  // Sets `out` to the string value `v`, escapes undone.
  template <class V>
  error_code read_text(V& v, std::string& out) const {
    std::string_view token;
    if (auto err = raw_token(v, token)) return err;
    token = trim_right(token);
    if (token.size() < 2 || token.back() != '"') {
      std::string_view text;
      if (auto err = v.get_string().get(text)) return err;
      out.assign(text);
      return simdjson::SUCCESS;
    }
    return read_string(token.substr(1, token.size() - 2), out);
  }

  // Unescapes with `parser` (whose reads this builder serves).
  void set_parser(const od::parser* parser) { parser_ = parser; }

  // Drops scratch space that one huge document left behind.
  void trim() {
    if (dropped_.capacity() > kKeepScratch) std::string().swap(dropped_);
    for (Level& level : levels_) {
      if (level.fields.capacity() > kKeepScratch)
        std::vector<JsonObject::Entry>().swap(level.fields);
      if (level.items.capacity() > kKeepScratch) std::vector<JsonValue>().swap(level.items);
    }
  }

  // Empties the scratch after a failed read.
  void reset() {
    for (Level& level : levels_) {
      level.fields.clear();
      level.items.clear();
    }
  }

 private:
  static constexpr std::size_t kKeepScratch = 1 << 16;

  // The members or elements of the one open container at a nesting depth.
  // Values are built in place there and moved once into their container.
  struct Level {
    std::vector<JsonObject::Entry> fields;
    std::vector<JsonValue> items;
  };

  // The scratch of `depth`; a deque, so adding deeper levels moves none.
  Level& level(std::size_t depth) {
    if (depth < levels_.size()) [[likely]]
      return levels_[depth];
    while (levels_.size() <= depth) levels_.emplace_back();
    return levels_[depth];
  }

  template <class V>
  error_code build_array(V& v, JsonValue& out, std::size_t depth, const Selection* keep) {
    if (depth >= diagnostic::kMaxDepth) return simdjson::DEPTH_ERROR;
    od::array arr;
    if (auto err = v.get_array().get(arr)) return err;
    std::vector<JsonValue>& scratch = level(depth).items;
    for (auto element : arr) {
      od::value child;
      if (auto err = element.get(child)) return err;
      scratch.emplace_back();
      if (auto err = build(child, scratch.back(), depth + 1, keep)) return err;
    }
    JsonArray& items = out.storage().template emplace<JsonArray>();
    items.reserve(scratch.size());
    std::move(scratch.begin(), scratch.end(), std::back_inserter(items));
    scratch.clear();
    return simdjson::SUCCESS;
  }

  // The key of `f`, unescaped.
  static error_code field_key(od::field& f, std::string_view& key) {
    key = plain_prefix(reinterpret_cast<const std::uint8_t*>(f.key().raw()));
    if (key.data() != nullptr) return simdjson::SUCCESS;
    return f.unescaped_key().get(key);
  }

  template <class V>
  error_code build_object(V& v, JsonValue& out, std::size_t depth, const Selection* keep) {
    if (depth >= diagnostic::kMaxDepth) return simdjson::DEPTH_ERROR;
    od::object obj;
    if (auto err = v.get_object().get(obj)) return err;
    std::vector<JsonObject::Entry>& scratch = level(depth).fields;
    for (auto field : obj) {
      od::field f;
      if (auto err = std::move(field).get(f)) return err;
      std::string_view key;
      if (auto err = field_key(f, key)) return err;
      const Selection* inner = nullptr;
      if (keep != nullptr) {
        const Selection::Member* member = keep->find(key);
        if (member == nullptr) {
          if (auto err = skip(f.value(), depth + 1)) return err;
          continue;
        }
        inner = member->keep;
      }
      scratch.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                           std::forward_as_tuple());
      if (auto err = build(f.value(), scratch.back().second, depth + 1, inner)) return err;
    }
    std::vector<JsonObject::Entry> entries;
    entries.reserve(scratch.size());
    std::move(scratch.begin(), scratch.end(), std::back_inserter(entries));
    scratch.clear();
    // A repeated key keeps its first position and takes the last value.
    out.storage().template emplace<JsonObject>(JsonObject::from_entries(std::move(entries)));
    return simdjson::SUCCESS;
  }

  // Short texts are scanned here; longer ones go to the reader's SIMD unescaper.
  static constexpr std::size_t kShortText = 32;
  // Texts up to this size are unescaped on the stack and then copied; longer
  // ones are unescaped straight into their string.
  static constexpr std::size_t kStackText = 256;

  // The text of a string that starts at `src` (after its opening quote) when
  // its closing quote comes within kShortText bytes and no backslash before
  // it; else a view with no data. The quote lies within the padded input.
  static std::string_view plain_prefix(const std::uint8_t* src) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const char* p = reinterpret_cast<const char*>(src);
    for (std::size_t i = 0; i < kShortText; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i, 8);
      // A byte of `x` is zero where the word holds the character.
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t slash = word ^ (kOnes * '\\');
      const std::uint64_t hits = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHigh;
      if (hits == 0) continue;
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
      if (p[at] == '"') return std::string_view(p, at);
      return {};
    }
    return {};
  }

  // Sets `out` to the string whose raw text between the quotes is `raw`
  // (escapes undone; the reader has checked UTF-8 and control characters).
  error_code read_string(std::string_view raw, std::string& out) const {
    const auto* src = reinterpret_cast<const std::uint8_t*>(raw.data());
    if (raw.size() <= kShortText) {
      const std::string_view plain = plain_prefix(src);
      if (plain.data() != nullptr) {
        out.assign(plain);
        return simdjson::SUCCESS;
      }
    }
    // Unescaping never lengthens a text; the unescaper may write a block of
    // padding past the end.
    const std::size_t room = raw.size() + 1 + simdjson::SIMDJSON_PADDING;
    if (raw.size() <= kStackText) {
      std::uint8_t buffer[kStackText + 1 + simdjson::SIMDJSON_PADDING];
      std::uint8_t* dst = buffer;
      std::string_view text;
      if (auto err = parser_->unescape(od::raw_json_string(src), dst).get(text)) return err;
      out.assign(text);
      return simdjson::SUCCESS;
    }
    error_code result = simdjson::SUCCESS;
    out.resize_and_overwrite(room, [&](char* data, std::size_t) {
      std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(data);
      std::string_view text;
      result = parser_->unescape(od::raw_json_string(src), dst).get(text);
      return result == simdjson::SUCCESS ? text.size() : 0;
    });
    return result;
  }

  const od::parser* parser_ = nullptr;
  bool normalize_ = true;
  std::string dropped_;  // where skip() unescapes texts
  std::deque<Level> levels_;
};

// Per-thread reader state: the parser, a padded copy of the input and the
// builder's scratch stacks.
struct ThreadReader {
  od::parser parser;
  std::string buffer;
  Builder builder;
};

// Inputs above this size are read with state of their own, so a single huge
// document does not leave its buffers behind on the thread (the parser keeps
// about six bytes per byte of the largest input it has seen).
constexpr std::size_t kSharedLimit = 256u << 10;

// Reads `text` with the platform reader.
error_code read_with(ThreadReader& reader, std::string_view text, JsonValue& out, bool normalize,
                     const Selection* keep) {
  // A line comes without the reader's padding, so it is copied into the
  // thread's padded buffer; every byte is written, so it is not cleared first.
  reader.buffer.resize_and_overwrite(
      text.size() + simdjson::SIMDJSON_PADDING, [&](char* data, std::size_t size) {
        std::memcpy(data, text.data(), text.size());
        std::memset(data + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return size;
      });
  const char* source = reader.buffer.data();
  reader.builder.set_normalize(normalize);
  reader.builder.set_parser(&reader.parser);
  od::document doc;
  if (auto err =
          reader.parser.iterate(source, text.size(), text.size() + simdjson::SIMDJSON_PADDING)
              .get(doc)) {
    return err;
  }
  od::json_type type;
  if (auto err = doc.type().get(type)) return err;
  if (type == od::json_type::array || type == od::json_type::object) {
    if (auto err = reader.builder.build(doc, out, 0, keep)) return err;
    // Anything after the closing bracket is trailing content.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return simdjson::TRAILING_CONTENT;
    }
    return simdjson::SUCCESS;
  }
  // A scalar document: its token must be the last thing in the text.
  std::string_view token;
  if (auto err = doc.raw_json_token().get(token)) return err;
  const char* end = token.data() + token.size();
  const char* text_end = source + text.size();
  if (end < text_end && !trim_right(std::string_view(end, text_end - end)).empty()) {
    return simdjson::TRAILING_CONTENT;
  }
  return reader.builder.build(doc, out, 0, keep);
}

// Reads `text` with the thread's state, or state of its own for a large
// text. The platform reader reports a failed allocation as a code, which is
// thrown here as std::bad_alloc, so it never reads as bad JSON; the thread's
// scratch is emptied on every way out of a failed read.
error_code read(std::string_view text, JsonValue& out, bool normalize, const Selection* keep) {
  if (text.size() > kSharedLimit) {
    auto own = std::make_unique<ThreadReader>();
    const error_code err = read_with(*own, text, out, normalize, keep);
    if (err == simdjson::MEMALLOC) throw std::bad_alloc();
    return err;
  }
  ThreadReader& reader = concurrency::ThreadSlot<ThreadReader>::get();
  error_code err = simdjson::SUCCESS;
  try {
    err = read_with(reader, text, out, normalize, keep);
  } catch (...) {
    // The half-built values must not reach the next read on this thread.
    reader.builder.reset();
    throw;
  }
  if (err != simdjson::SUCCESS) reader.builder.reset();
  reader.builder.trim();
  if (reader.buffer.capacity() > 2 * kSharedLimit) std::string().swap(reader.buffer);
  if (err == simdjson::MEMALLOC) throw std::bad_alloc();
  return err;
}

bool is_delimiter(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
      return true;
    default:
      return false;
  }
}

// Rewrites the bare words NaN, Infinity and -Infinity into their number
// texts and overflowing float literals into the infinities. Returns whether
// a word was replaced.
bool rewrite_words(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + 16);
  bool replaced = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      out.append(text, start, i - start);
      continue;
    }
    if (is_delimiter(c)) {
      out += c;
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_delimiter(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    if (token == "NaN" || token == "Infinity" || token == "-Infinity") {
      out += token == "NaN"        ? JsonNumber::kNaN
             : token == "Infinity" ? JsonNumber::kInfinity
                                   : JsonNumber::kMinusInfinity;
      replaced = true;
      continue;
    }
    if (JsonNumber::from_text(token)) {
      out += normalized_number(token).text();
      continue;
    }
    out += token;
  }
  return replaced;
}

}  // namespace

const Selection::Member* Selection::find(std::string_view key) const {
  for (const Member& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

void prepare_reader() noexcept {
  // Asking the chosen implementation anything makes the choice.
  (void)simdjson::get_active_implementation()->name();
}

Result<JsonValue> from_slice(std::string_view bytes) { return from_slice(bytes, nullptr); }

Result<JsonValue> from_slice(std::string_view bytes, const Selection* keep) {
  JsonValue value;
  // The reader checks UTF-8 over the whole text before it yields a value, so
  // the check of its own runs only after a failure.
  error_code failure = read(bytes, value, true, keep);
  if (failure == simdjson::SUCCESS) return value;
  if (auto fault = diagnostic::find_utf8_fault(bytes)) {
    return fail(diagnostic::invalid_utf8(bytes, *fault));
  }
  if (failure != simdjson::EMPTY) {
    std::string rewritten;
    if (rewrite_words(bytes, rewritten)) {
      JsonValue retry;
      // The rewrite has normalised every number already; the reserved NaN
      // text must not be read as an overflow again.
      const error_code second = read(rewritten, retry, false, keep);
      if (second == simdjson::SUCCESS) return retry;
      // The first failure was the bare word; the second tells what else is
      // wrong when the fault scan finds nothing (an unpaired surrogate).
      failure = second;
    }
  }
  return fail(diagnostic::decode_error(bytes, reader_message(failure)));
}

JsonNumber float_(double value) { return JsonNumber::from_double(value); }

std::string_view number_text(const JsonNumber& number) {
  return JsonNumber::non_finite_word(number.text()).value_or(number.text());
}

}  // namespace quarlo::source_json
