/*
 * Writes JSON values as text in two styles: a display form with None, True and False, and an
 * indented JSON form. Both give append_tree a layout and a scalar writer, and both spell finite
 * numbers through append_float_text. string returns a lone text unchanged while repr quotes it;
 * for other kinds of value the two agree, and texts nested inside are quoted.
 */
#include "core/source_json/display.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "core/json/tree_text.hpp"
#include "core/json/writer.hpp"
#include "core/source_json/code_point.hpp"
#include "core/source_json/reader.hpp"

namespace quarlo::source_json {

namespace {

using detail::next_code_point;

// Categories Other (Cc, Cf, Cs, Co, Cn) and Separator (Zs, Zl, Zp).
bool non_printable(char32_t c) {
  // Bytes that next_code_point could not decode arrive as U+DC80..U+DCFF, so this range makes them
  // come out escaped.
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  if (c > 0x10FFFF) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    // Unassigned code points depend on the Unicode data of the linked utf8proc, so an upgrade can
    // change which characters are escaped.
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Writes exactly `digits` hex digits, highest first: 0x7f with two digits shifts by 4 and then 0.
// Higher bits would be dropped, so the caller picks a width that holds the value.
void append_hex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
}

// Double quotes are chosen only when the text has an apostrophe and no double quote, which avoids
// escaping: it's becomes "it's". ASCII is handled byte by byte, and anything else is decoded to
// decide between copying and escaping.
void append_repr_str(std::string& out, std::string_view text) {
  const bool has_apos = text.find('\'') != std::string_view::npos;
  const bool has_quote = text.find('"') != std::string_view::npos;
  const char quote = (has_apos && !has_quote) ? '"' : '\'';
  out.reserve(out.size() + text.size() + 2);
  out += quote;
  std::size_t i = 0;
  while (i < text.size()) {
    const char b = text[i];
    const auto ub = static_cast<unsigned char>(b);
    if (ub < 0x80) {
      ++i;
      if (b == '\\') {
        out += "\\\\";
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else if (b == quote) {
        // Reached only when the text holds both kinds of quote; otherwise the chosen quote does
        // not occur in it.
        out += '\\';
        out += b;
      } else if (ub < 0x20 || ub == 0x7F) {
        out += "\\x";
        append_hex(out, ub, 2);
      } else {
        out += b;
      }
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (!non_printable(c)) {
      // A printable character is copied as its original bytes, from `start` to where decoding
      // moved `i`.
      out.append(text, start, i - start);
    } else if (c < 0x100) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      append_hex(out, c, 4);
    } else {
      out += "\\U";
      append_hex(out, c, 8);
    }
  }
  out += quote;
}

// Shortest round-trip digits and the decimal exponent of the first digit.
struct Digits {
  bool negative;
  std::string digits;
  int exponent;
};

// Splits the scientific form: 1500.0 is written 1.5e+03 and gives digits "15" with exponent 3. The
// layout is then left to append_float_text.
Digits shortest_digits(double x) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d{false, {}, 0};
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  // from_chars accepts a minus sign but not a plus, so a plus is skipped and a minus is kept.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

void append_float_text(std::string& out, const JsonNumber& number) {
  const std::string& t = number.text();
  if (auto value = number.non_finite()) {
    out += std::isnan(*value) ? "nan" : *value > 0 ? "inf" : "-inf";
    return;
  }
  // Integers are copied digit for digit; passing them through a double would lose digits in large
  // ones.
  if (!number.has_float_text()) {
    out += t;
    return;
  }
  const auto x = number.as_double();
  if (!x) {
    out += t;
    return;
  }
  const Digits d = shortest_digits(*x);
  if (d.negative) out += '-';
  const int n = static_cast<int>(d.digits.size());
  // Values from 0.0001 up to but not including 1e16 are written plainly. Outside that range the
  // exponent form is used, with at least two exponent digits: 0.00001 gives 1e-05 and 1e16 gives
  // 1e+16.
  if (*x != 0 && (d.exponent < -4 || d.exponent >= 16)) {
    out += d.digits[0];
    if (n > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += d.exponent < 0 ? '-' : '+';
    const int mag = d.exponent < 0 ? -d.exponent : d.exponent;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return;
  }
  if (d.exponent < 0) {
    out += "0.";
    // For 0.00015 the exponent is -4, so three zeros come before "15".
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return;
  }
  const int int_digits = d.exponent + 1;
  // For 1500.0 the two digits fall short of four integer places, so two zeros are added. The ".0"
  // keeps a whole float distinct from an integer.
  if (n <= int_digits) {
    out += d.digits;
    out.append(static_cast<std::size_t>(int_digits - n), '0');
    out += ".0";
    return;
  }
  // For 12.5 the digits are "125" and int_digits is 2, so the point goes after "12".
  out.append(d.digits, 0, static_cast<std::size_t>(int_digits));
  out += '.';
  out.append(d.digits, static_cast<std::size_t>(int_digits));
}

// Scalars as display text: a text as it is where it stands alone, quoted
// inside a list or dict.
const auto append_display_scalar =
    quarlo::json::scalars(quarlo::json::Words{"None", "True", "False"}, append_float_text,
                          [](std::string& out, std::string_view text, std::size_t level) {
                            if (level == 0) {
                              out += text;
                            } else {
                              append_repr_str(out, text);
                            }
                          });

constexpr quarlo::json::Layout kDisplayLayout{", ", ": ", false};

void append_display(std::string& out, const JsonValue& v) {
  quarlo::json::append_tree(out, v, kDisplayLayout, 0, append_display_scalar, append_repr_str);
}

// Scalars of the indented JSON form: numbers in the float text (the
// non-finite ones as their words), anything else as JSON.
const auto append_pretty_scalar = quarlo::json::scalars(
    quarlo::json::Words{},
    [](std::string& out, const JsonNumber& n) {
      if (n.non_finite()) {
        out += number_text(n);
      } else {
        // Floats are respelled here and not copied, so one written 2.50 comes out as 2.5.
        append_float_text(out, n);
      }
    },
    [](std::string& out, std::string_view text, std::size_t) {
      quarlo::json::append_string(out, text);
    });

constexpr quarlo::json::Layout kPrettyLayout{",", ": ", true};

}  // namespace

std::string_view type_name(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return "NoneType";
    case JsonValue::Kind::boolean:
      return "bool";
    case JsonValue::Kind::number:
      // The spelling decides, not the value: a whole number written as a float is still "float".
      return value.as_number()->has_float_text() ? "float" : "int";
    case JsonValue::Kind::string:
      return "str";
    case JsonValue::Kind::array:
      return "list";
    case JsonValue::Kind::object:
      return "dict";
  }
  // A kind added to JsonValue needs its own case above, since reaching this line is undefined
  // behaviour.
  std::unreachable();
}

std::string string(const JsonValue& value) {
  if (const std::string* s = value.as_string()) return *s;
  std::string out;
  append_display(out, value);
  return out;
}

std::string repr(const JsonValue& value) {
  if (const std::string* s = value.as_string()) return repr_str(*s);
  return string(value);
}

std::string repr_str(std::string_view text) {
  std::string out;
  append_repr_str(out, text);
  return out;
}

std::string pretty_json(const JsonValue& value) {
  std::string out;
  quarlo::json::append_tree(out, value, kPrettyLayout, 0, append_pretty_scalar,
                            quarlo::json::append_string);
  return out;
}

// A missing key gives an empty text, the same as a member holding "", while a null member gives
// "None".
std::string field(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.get(key);
  return member == nullptr ? std::string() : string(*member);
}

}  // namespace quarlo::source_json
