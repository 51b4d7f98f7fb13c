/*
 * Turns JSON values into display text, quoted text and indented JSON, and converts them to truth
 * values, integers and floats. The text functions hand a tree walker a layout and a scalar writer,
 * and float numbers in both forms end up in append_float_text. Integer conversion of any size goes
 * through decimal text, with 64-bit arithmetic as the short path. Text input is scanned by code
 * point, with undecodable bytes kept as lone surrogates, which the later character tests must
 * therefore accept. No state is shared between calls.
 */
#include "core/compat/value.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/compat/decimal.hpp"
#include "core/compat/json.hpp"
#include "core/json/tree_text.hpp"
#include "core/json/writer.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::compat::value {

namespace {

// Decodes the code point at `i` (advanced past it). A byte that does not
// start a valid sequence decodes alone as U+DC80..U+DCFF, the way a lenient
// decoder keeps undecodable bytes, so nothing is lost or misread.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The caller must make sure that `i` is below s.size(). Each path advances `i` by at least one
  // byte, which is what ends the loops that call this.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0 || cp < 0) {
    ++i;
    // The byte 0xFF becomes U+DCFF. Valid UTF-8 never decodes to a surrogate, so these values
    // cannot be mistaken for real text.
    return 0xDC00 + b0;
  }
  i += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Categories Other (Cc, Cf, Cs, Co, Cn) and Separator (Zs, Zl, Zp).
bool non_printable(char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  if (c > 0x10FFFF) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

void append_hex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Writes the highest hex digit first: four digits use the shifts 12, 8, 4 and 0, so 0xA0 gives
  // 00a0. Bits above the requested digits are dropped, so callers pick a width that holds the
  // value.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
}

void append_repr_str(std::string& out, std::string_view text) {
  const bool has_apos = text.find('\'') != std::string_view::npos;
  const bool has_quote = text.find('"') != std::string_view::npos;
  // A text with both kinds of quote gets apostrophes outside, and only the apostrophes inside are
  // escaped.
  const char quote = (has_apos && !has_quote) ? '"' : '\'';
  out.reserve(out.size() + text.size() + 2);
  out += quote;
  std::size_t i = 0;
  while (i < text.size()) {
    const char b = text[i];
    // Plain char may be signed, which would make bytes from 0x80 up negative and let them pass the
    // range tests below.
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
      // Copies the source bytes instead of encoding the code point again.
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

// Splits the scientific form into its parts: 1500.0 prints as 1.5e+03 and gives digits "15" with
// exponent 3. The value must be finite, since the split relies on finding an 'e'. Zero keeps its
// single digit "0" with exponent 0.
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
  // from_chars accepts a '-' but no '+', so a plus sign is stepped over while a minus sign stays
  // part of the number.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Only numbers whose text is in float form are rewritten. Integers keep their text, so they lose
// no digits by passing through a double.
void append_float_text(std::string& out, const JsonNumber& number) {
  const std::string& t = number.text();
  if (auto value = number.non_finite()) {
    out += std::isnan(*value) ? "nan" : *value > 0 ? "inf" : "-inf";
    return;
  }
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
  // Exponents from -4 to 15 are written in fixed form. 1e16 has exponent 16 and becomes 1e+16, and
  // 0.00001 has exponent -5 and becomes 1e-05.
  if (*x != 0 && (d.exponent < -4 || d.exponent >= 16)) {
    out += d.digits[0];
    if (n > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += d.exponent < 0 ? '-' : '+';
    const int mag = d.exponent < 0 ? -d.exponent : d.exponent;
    // The exponent has at least two digits.
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return;
  }
  // 0.00015 has digits "15" and exponent -4, so three zeros go between the point and the digits.
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return;
  }
  // The first digit has place 10^exponent, so exponent + 1 digits stand before the point. 1500.0
  // has only two of its four, so two zeros and ".0" are added; 12.5 has digits "125" and splits
  // after the second.
  const int int_digits = d.exponent + 1;
  if (n <= int_digits) {
    out += d.digits;
    out.append(static_cast<std::size_t>(int_digits - n), '0');
    out += ".0";
    return;
  }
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
  // The walk starts at level 0, which is how the scalar writer knows a text that stands alone from
  // one inside a list or dict.
  quarlo::json::append_tree(out, v, kDisplayLayout, 0, append_display_scalar, append_repr_str);
}

// Scalars of the indented JSON form: numbers in the float text (the
// non-finite ones as their words), anything else as JSON.
const auto append_pretty_scalar = quarlo::json::scalars(
    quarlo::json::Words{},
    [](std::string& out, const JsonNumber& n) {
      // Must come before append_float_text, which would write inf and nan in the display spelling
      // rather than the number's own text.
      if (n.non_finite()) {
        out += json::number_text(n);
      } else {
        append_float_text(out, n);
      }
    },
    [](std::string& out, std::string_view text, std::size_t) {
      quarlo::json::append_string(out, text);
    });

constexpr quarlo::json::Layout kPrettyLayout{",", ": ", true};

// One optional sign, then ASCII digits only, in the signed 64-bit range.
std::optional<std::int64_t> plain_int64(std::string_view s) {
  // Only the part after one sign is checked for digits, so "+-5" fails on its second sign. A '-'
  // is parsed together with the digits, because the magnitude of the smallest 64-bit value does
  // not fit when read as a positive number.
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading '-' but no '+'.
  const std::string_view number = s[0] == '-' ? s : digits;
  std::int64_t v = 0;
  const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
  // A number outside the 64-bit range ends here as none; it is not clamped.
  if (res.ec != std::errc() || res.ptr != number.data() + number.size()) return std::nullopt;
  return v;
}

// ^[+-]?[0-9]+(?:_[0-9]+)*$
bool integer_pattern(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // True at the start and after each underscore, so an underscore needs a digit on both sides.
  // "1_000" passes, while "", "+", "_1", "1__0" and "1_" fail.
  bool need_digit = true;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      need_digit = false;
      continue;
    }
    if (c == '_' && !need_digit) {
      need_digit = true;
      continue;
    }
    return false;
  }
  return !need_digit;
}

// Text that does not match the pattern gives 0. Underscores are removed before the decimal code
// sees the text, so "1_000" is passed on as "1000".
JsonNumber integer_text(std::string_view text) {
  if (!integer_pattern(text)) return JsonNumber::from_int(0);
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain += c;
  }
  return JsonNumber::from_literal(decimal::canonical(plain).value_or("0"));
}

}  // namespace

std::string_view type_name(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return "NoneType";
    case JsonValue::Kind::boolean:
      return "bool";
    case JsonValue::Kind::number:
      return value.as_number()->has_float_text() ? "float" : "int";
    case JsonValue::Kind::string:
      return "str";
    case JsonValue::Kind::array:
      return "list";
    case JsonValue::Kind::object:
      return "dict";
  }
  // Each Kind returns above. A new Kind needs its own case here and in truthy, since reaching this
  // point is undefined behaviour.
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
  // Lists and dicts need no separate form, because string() already quotes the texts inside them.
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

bool truthy(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return false;
    case JsonValue::Kind::boolean:
      return *value.as_bool();
    case JsonValue::Kind::number: {
      const auto x = value.as_number()->as_double();
      // A number that cannot be read as a double counts as true, and so does NaN, since it does
      // not compare equal to 0.
      return !(x && *x == 0);
    }
    case JsonValue::Kind::string:
      return !value.as_string()->empty();
    case JsonValue::Kind::array:
      return !value.as_array()->empty();
    case JsonValue::Kind::object:
      return !value.as_object()->empty();
  }
  std::unreachable();
}

std::int64_t integer_or(const JsonValue& value, std::int64_t fallback) {
  if (const JsonNumber* n = value.as_number()) {
    // The exact integer is tried first, because a double cannot hold every integer above 2^53.
    if (auto i = n->as_int64()) return *i;
    const auto x = n->as_double();
    if (!x) return fallback;
    const double t = std::trunc(*x);
    // As a double this bound rounds up to 2^63, the first value too large for the result, so >= is
    // needed to clamp it. The lower bound is exactly -2^63.
    if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
  }
  if (const std::string* s = value.as_string()) {
    // Stricter than integer_number: "1_000" gives the fallback here but 1000 there, and Unicode
    // digits are not converted.
    return plain_int64(quarlo::text::trim(*s)).value_or(fallback);
  }
  return fallback;
}

JsonNumber integer_number(const JsonValue& value) {
  if (const JsonNumber* n = value.as_number()) {
    if (!n->has_float_text()) return *n;
    const auto x = n->as_double();
    if (!x) return JsonNumber::from_int(0);
    // The truncated value travels as decimal text, so a float beyond the 64-bit range is not
    // clamped as in integer_or.
    return integer_text(decimal::truncated(*x));
  }
  if (const std::string* s = value.as_string()) {
    // Digits are converted first, because the pattern check in integer_text accepts ASCII digits
    // only.
    return integer_text(digits_ascii(quarlo::text::trim(*s)));
  }
  return JsonNumber::from_int(0);
}

void add_integer(JsonNumber& total, const JsonValue& value) {
  const JsonNumber addend = integer_number(value);
  const auto a = total.as_int64();
  const auto b = addend.as_int64();
  std::int64_t sum = 0;
  // The builtin returns true when the sum does not fit. Adding 1 to 9223372036854775807 therefore
  // drops `sum` and goes on to the text addition below.
  if (a && b && !__builtin_add_overflow(*a, *b, &sum)) {
    total = JsonNumber::from_int(sum);
    return;
  }
  total = JsonNumber::from_literal(decimal::add(total.text(), addend.text()));
}

std::optional<JsonValue> parsed_string(const JsonValue& value) {
  const std::string* s = value.as_string();
  if (s == nullptr) return std::nullopt;
  auto parsed = json::from_slice(quarlo::text::trim(*s));
  // A text that reads as null gives the same result as one that fails to read, so callers cannot
  // tell them apart.
  if (!parsed || parsed->is_null()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<JsonObject> json_object(const JsonValue& value) {
  const std::string* s = value.as_string();
  if (s == nullptr) return std::nullopt;
  auto parsed = json::from_slice(*s);
  if (!parsed) return std::nullopt;
  JsonObject* obj = parsed->as_object();
  if (obj == nullptr) return std::nullopt;
  // `obj` points into the local `parsed`, so the object is moved out before that goes away.
  return std::move(*obj);
}

JsonValue parse_json(const JsonValue& value) {
  if (const std::string* s = value.as_string()) {
    if (auto parsed = json::from_slice(*s)) return std::move(*parsed);
  }
  return value;
}

Result<std::vector<const JsonObject*>> objects(const JsonValue& value) {
  const JsonArray* items = value.as_array();
  if (items == nullptr) return fail("Expected an array of objects");
  std::vector<const JsonObject*> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    const JsonObject* obj = item.as_object();
    // One element of another kind fails the whole call, with no partial list. An empty array
    // succeeds with an empty vector.
    if (obj == nullptr) return fail("Expected an array of objects");
    out.push_back(obj);
  }
  return out;
}

std::string field(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.get(key);
  // A member that is present but null gives "None", while a missing one gives "".
  return member == nullptr ? std::string() : string(*member);
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Keeps surrogates, such as those next_code_point makes from stray bytes, away from the category
  // lookup.
  if (!is_scalar(c)) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

char32_t decimal_digit(char32_t c) {
  if (c < 0x80 || !is_decimal_digit(c)) return c;
  std::uint32_t below = 0;
  // Unicode lays out decimal digits in runs of ten, zero first, so the number of digits directly
  // below gives the value. U+0663 has three below it and becomes '3'. Runs can touch: U+1D7D8 has
  // ten below it, and the remainder by 10 makes it '0'.
  for (char32_t p = c; p > 0 && is_scalar(p - 1) && is_decimal_digit(p - 1); --p) ++below;
  return U'0' + below % 10;
}

std::string digits_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    const char32_t d = decimal_digit(c);
    // An unchanged code point is no decimal digit, so its original bytes are copied and
    // undecodable ones survive. Otherwise `d` is ASCII and fits one char.
    if (d == c) {
      out.append(text, start, i - start);
    } else {
      out += static_cast<char>(d);
    }
  }
  return out;
}

std::string float_text(const JsonNumber& number) {
  std::string out;
  append_float_text(out, number);
  return out;
}

std::optional<double> float_literal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // The sign is taken off by hand because from_chars rejects '+'. A second sign must be refused
    // here, or from_chars would accept the '-' in "+-1".
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  // from_chars also takes "nan(...)", which is no decimal literal.
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
  // Checked for out-of-range input too, since from_chars still reports where the number ended;
  // "1e999x" is refused.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    std::string copy(text);
    // from_chars leaves `value` untouched when out of range, so strtod supplies the limit: "1e999"
    // gives infinity and "1e-999" gives zero. It needs a terminated string, hence the copy.
    value = std::strtod(copy.c_str(), nullptr);
  }
  // Negating the finished value keeps the sign of zero, so "-0" gives -0.0.
  return negative ? -value : value;
}

}  // namespace quarlo::compat::value
