#include "core/json/writer.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "core/text/utf8.hpp"

namespace quarlo::json {

namespace {

// Escape table: 0 = copy, otherwise the letter after the backslash ('u' for
// the \u00XX form).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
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

void pretty_tree(std::string& out, const JsonValue& v, std::size_t level);

void compact_tree(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::null:
      out += "null";
      return;
    case JsonValue::Kind::boolean:
      out += *v.as_bool() ? "true" : "false";
      return;
    case JsonValue::Kind::number:
      append_number(out, *v.as_number());
      return;
    case JsonValue::Kind::string:
      append_string(out, *v.as_string());
      return;
    case JsonValue::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        compact_tree(out, item);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : *v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_string(out, k);
        out += ':';
        compact_tree(out, item);
      }
      out += '}';
      return;
    }
  }
}

void pretty_tree(std::string& out, const JsonValue& v, std::size_t level) {
  if (const JsonArray* a = v.as_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : *a) {
      out += first ? "\n" : ",\n";
      first = false;
      append_indent(out, level + 1);
      pretty_tree(out, item, level + 1);
    }
    out += '\n';
    append_indent(out, level);
    out += ']';
    return;
  }
  if (const JsonObject* o = v.as_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [k, item] : *o) {
      out += first ? "\n" : ",\n";
      first = false;
      append_indent(out, level + 1);
      append_string(out, k);
      out += ": ";
      pretty_tree(out, item, level + 1);
    }
    out += '\n';
    append_indent(out, level);
    out += '}';
    return;
  }
  compact_tree(out, v);
}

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
    if (e == 0 && (!kAscii || c < 0x80)) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (kAscii && c >= 0x80) {
      char32_t cp = quarlo::text::utf8::next(text, i);
      if (cp >= 0x10000) {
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

void append_compact(std::string& out, const JsonValue& value) { compact_tree(out, value); }

void append_pretty(std::string& out, const JsonValue& value) { pretty_tree(out, value, 0); }

std::string to_compact(const JsonValue& value) {
  std::string out;
  compact_tree(out, value);
  return out;
}

std::string to_pretty(const JsonValue& value) {
  std::string out;
  pretty_tree(out, value, 0);
  return out;
}

// ---- Writer ----

Writer::Writer(io::Sink& sink, Style style, std::size_t chunk)
    : sink_(sink), style_(style), chunk_(chunk == 0 ? 1 : chunk) {
  buf_.reserve(chunk_ + chunk_ / 4);
}

void Writer::newline_indent(std::size_t level) {
  buf_ += '\n';
  append_indent(buf_, level);
}

void Writer::before_value() {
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
  if (buf_.size() < chunk_) return;
  if (!error_) {
    if (auto st = sink_.write(buf_); !st) error_ = st.error();
  }
  buf_.clear();
}

Writer& Writer::begin_object() {
  before_value();
  buf_ += '{';
  open_.push_back(false);
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  buf_ += '[';
  open_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  const bool had_item = !open_.empty() && open_.back();
  if (!open_.empty()) open_.pop_back();
  if (had_item && style_ == Style::pretty) newline_indent(open_.size());
  buf_ += '}';
  maybe_spill();
  return *this;
}

Writer& Writer::end_array() {
  const bool had_item = !open_.empty() && open_.back();
  if (!open_.empty()) open_.pop_back();
  if (had_item && style_ == Style::pretty) newline_indent(open_.size());
  buf_ += ']';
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
  if (const JsonArray* a = v.as_array()) {
    if (a->empty()) {
      buf_ += "[]";
      return;
    }
    buf_ += '[';
    bool first = true;
    for (const auto& item : *a) {
      if (!first) buf_ += ',';
      first = false;
      if (style_ == Style::pretty) newline_indent(level + 1);
      write_tree(item, level + 1);
    }
    if (style_ == Style::pretty) newline_indent(level);
    buf_ += ']';
    maybe_spill();
    return;
  }
  if (const JsonObject* o = v.as_object()) {
    if (o->empty()) {
      buf_ += "{}";
      return;
    }
    buf_ += '{';
    bool first = true;
    for (const auto& [k, item] : *o) {
      if (!first) buf_ += ',';
      first = false;
      if (style_ == Style::pretty) newline_indent(level + 1);
      append_string(buf_, k);
      buf_ += style_ == Style::pretty ? ": " : ":";
      write_tree(item, level + 1);
    }
    if (style_ == Style::pretty) newline_indent(level);
    buf_ += '}';
    maybe_spill();
    return;
  }
  compact_tree(buf_, v);
  maybe_spill();
}

Writer& Writer::value(const JsonValue& v) {
  before_value();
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

Writer& Writer::boolean(bool b) {
  before_value();
  buf_ += b ? "true" : "false";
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
  if (error_) return fail(error_);
  return {};
}

}  // namespace quarlo::json
