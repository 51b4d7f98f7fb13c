/*
 * Does exact arithmetic on integers held as decimal text, so their size is not bound by a machine
 * type. canonical and add pass their input through split, which takes off the sign and leading
 * zeros; add then adds or subtracts the magnitudes digit by digit, and join puts the sign back.
 * truncated starts from a double instead and builds its digits by repeated doubling once the value
 * reaches 2^53.
 */
#include "core/source_json/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace quarlo::source_json::decimal {

namespace {

struct Parts {
  bool negative = false;
  std::string_view digits;  // no leading zeros; empty for zero
};

// Gives none for an empty text, a lone sign or any other character. "-007" becomes negative with
// digits "7"; "-000" becomes empty digits with the sign cleared, so zero has one form.
std::optional<Parts> split(std::string_view text) {
  Parts p;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    p.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t first = text.find_first_not_of('0');
  p.digits = first == std::string_view::npos ? std::string_view() : text.substr(first);
  if (p.digits.empty()) p.negative = false;
  return p;
}

// Compares magnitudes of digit strings without leading zeros.
int compare(std::string_view a, std::string_view b) {
  // With leading zeros gone the longer text is the larger number, so comparing as text is right
  // only at equal length.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string add_magnitudes(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  // A carry left after the last digits runs one more round: 99 + 1 writes 0, 0 and then 1.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for magnitudes with a >= b.
std::string sub_magnitudes(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size());
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    // For 12 - 5 the first round has 2 - 5 = -3, writes 7 and borrows; the next has 1 - 1 = 0, a
    // leading zero that is dropped below. Because a >= b, no borrow is left at the end.
    borrow = d < 0;
    out += static_cast<char>('0' + (d + 10) % 10);
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out;
}

std::string join(bool negative, std::string magnitude) {
  // Two zero operands have empty digits and so give an empty sum.
  if (magnitude.empty() || magnitude == "0") return "0";
  return negative ? "-" + magnitude : magnitude;
}

}  // namespace

std::optional<std::string> canonical(std::string_view text) {
  auto p = split(text);
  if (!p) return std::nullopt;
  return join(p->negative, std::string(p->digits));
}

std::string add(std::string_view a, std::string_view b) {
  const Parts x = split(a).value_or(Parts{});
  const Parts y = split(b).value_or(Parts{});
  if (x.negative == y.negative) return join(x.negative, add_magnitudes(x.digits, y.digits));
  const int c = compare(x.digits, y.digits);
  if (c == 0) return "0";
  if (c > 0) return join(x.negative, sub_magnitudes(x.digits, y.digits));
  // The larger magnitude goes first, as sub_magnitudes requires, and its sign wins: 3 + -5 gives
  // "-2".
  return join(y.negative, sub_magnitudes(y.digits, x.digits));
}

std::string truncated(double value) {
  const double t = std::trunc(value);
  // signbit is also true for -0.0, so it gives "-0" just as -0.5 does.
  const bool negative = std::signbit(value);
  const double mag = std::fabs(t);
  if (mag < 9007199254740992.0) {  // 2^53: exact in 64 bits
    const auto n = static_cast<std::uint64_t>(mag);
    std::string out = std::to_string(n);
    return negative ? "-" + out : out;
  }
  // mag = m * 2^e with a 53-bit integer m: double a decimal text e times.
  int exp = 0;
  const double frac = std::frexp(mag, &exp);
  // frac lies in [0.5, 1), so scaling by 2^53 gives a whole number without loss. For 2^53 itself m
  // is 2^52 and one doubling remains.
  auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));
  exp -= 53;
  std::string digits = std::to_string(m);
  std::reverse(digits.begin(), digits.end());  // little-endian while doubling
  for (int i = 0; i < exp; ++i) {
    int carry = 0;
    for (char& c : digits) {
      const int d = (c - '0') * 2 + carry;
      c = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
    if (carry) digits += static_cast<char>('0' + carry);
  }
  std::reverse(digits.begin(), digits.end());
  return negative ? "-" + digits : digits;
}

}  // namespace quarlo::source_json::decimal
