/*
 * Appends JSON text to strings and streams it through a buffer into a sink. The free functions and
 * Writer share the same escaping, number text and tree walk, so both forms stay alike. Writer's
 * value calls first let before_value add the separator, then append to buf_, then hand the buffer
 * on once it reaches the chunk size. open_ and after_key_ carry the position between calls, and
 * what is still buffered at the end reaches the sink only through flush().
 */
#include "core/json/writer.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "core/json/tree_text.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::json {

namespace {

// Escape table: 0 = copy, otherwise the letter after the backslash ('u' for
// the \u00XX form).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  // The whole control range is filled first so that the short escapes below can replace their
  // entries; setting them earlier would lose them to 'u'.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

void append_indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

// Scalars as JSON text, the same at every level.
const auto append_scalar = scalars(
    Words{}, [](std::string& out, const JsonNumber& n) { append_number(out, n); },
    [](std::string& out, std::string_view text, std::size_t) { append_string(out, text); });

constexpr Layout kCompactLayout{",", ":", false};
constexpr Layout kPrettyLayout{",", ": ", true};

void append_number_text(std::string& out, std::string_view text) {
  out += JsonNumber::non_finite_word(text).value_or(text);
}

}  // namespace

namespace {

void append_unit_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The string literal; with kAscii every non-ASCII character also becomes
// \uXXXX escapes (two UTF-16 units past U+FFFF).
template <bool kAscii>
void append_escaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char e = kEscape[c];
    // Plain bytes only extend the pending run, which is copied in one go when an escape or the end
    // comes. For a, line feed, b: "a" is copied at the line feed, the escape follows, and "b" is
    // copied after the loop.
    if (e == 0 && (!kAscii || c < 0x80)) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (kAscii && c >= 0x80) {
      // next moves i past the whole character, so the new run starts after its last byte.
      char32_t cp = quarlo::text::utf8::next(text, i);
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 here; its upper bits 0x3D give D83D and its lower ten bits 0x200
        // give DE00.
        cp -= 0x10000;
        append_unit_escape(out, 0xD800 + (cp >> 10));
        append_unit_escape(out, 0xDC00 + (cp & 0x3FF));
      } else {
        append_unit_escape(out, cp);
      }
      run = i;
      continue;
    }
    run = ++i;
    if (e == 'u') {
      append_unit_escape(out, c);
      continue;
    }
    out += '\\';
    out += e;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace

void append_string(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

void append_ascii_string(std::string& out, std::string_view text) {
  append_escaped<true>(out, text);
}

void append_number(std::string& out, const JsonNumber& number) {
  append_number_text(out, number.text());
}

std::string to_pretty(const JsonValue& value) {
  std::string out;
  append_tree(out, value, kPrettyLayout, 0, append_scalar, append_string);
  return out;
}

// ---- Writer ----

Writer::Writer(io::Sink& sink, Style style, std::size_t chunk)
    : sink_(sink), style_(style), chunk_(chunk == 0 ? 1 : chunk) {
  // The size is checked after an append, so the buffer normally passes the chunk size before it is
  // emptied; the extra quarter leaves room for that.
  buf_.reserve(chunk_ + chunk_ / 4);
}

void Writer::newline_indent(std::size_t level) {
  buf_ += '\n';
  append_indent(buf_, level);
}

void Writer::before_value() {
  // The key has already written the comma and indentation and marked the item, so its value must
  // add neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  const bool had_item = open_.back();
  open_.back() = true;
  if (had_item) buf_ += ',';
  if (style_ == Style::pretty) newline_indent(open_.size());
}

void Writer::maybe_spill() {
  // With a chunk size of 0 this test would never hold, even for an empty buffer, which is why the
  // constructor raises 0 to 1.
  if (buf_.size() < chunk_) return;
  if (!error_) {
    if (auto st = sink_.write(buf_); !st) error_ = st.error();
  }
  // Cleared after a failure too, so that output which can no longer be sent does not pile up.
  buf_.clear();
}

Writer& Writer::open(char bracket) {
  before_value();
  buf_ += bracket;
  open_.push_back(false);
  return *this;
}

Writer& Writer::close(char bracket) {
  // Read before the pop, since it belongs to the container being closed. The indentation then uses
  // the outer level, and an empty container keeps its brackets together.
  const bool had_item = !open_.empty() && open_.back();
  if (!open_.empty()) open_.pop_back();
  if (had_item && style_ == Style::pretty) newline_indent(open_.size());
  buf_ += bracket;
  maybe_spill();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(buf_, name);
  buf_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

void Writer::write_tree(const JsonValue& v, std::size_t level) {
  // The callback lets the buffer spill during the walk, so a large tree need not be held as text
  // in full.
  append_tree(buf_, v, style_ == Style::pretty ? kPrettyLayout : kCompactLayout, level,
              append_scalar, append_string, [this](std::string&) { maybe_spill(); });
}

Writer& Writer::value(const JsonValue& v) {
  before_value();
  // Starting at the current depth makes nested lines of the tree line up with items written one by
  // one.
  write_tree(v, open_.size());
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_string(buf_, text);
  maybe_spill();
  return *this;
}

Writer& Writer::number(const JsonNumber& n) { return number_text(n.text()); }

Writer& Writer::integer(std::int64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(buf_), "{}", n);
  maybe_spill();
  return *this;
}

Writer& Writer::null() {
  before_value();
  buf_ += "null";
  maybe_spill();
  return *this;
}

Writer& Writer::raw_value(std::string_view text) {
  before_value();
  buf_ += text;
  maybe_spill();
  return *this;
}

Writer& Writer::number_text(std::string_view text) {
  before_value();
  append_number_text(buf_, text);
  maybe_spill();
  return *this;
}

Status Writer::flush() {
  if (!buf_.empty() && !error_) {
    if (auto st = sink_.write(buf_); !st) error_ = st.error();
  }
  buf_.clear();
  // The error is kept after being returned, so another flush() reports it again.
  if (error_) return fail(error_);
  return {};
}

}  // namespace quarlo::json
