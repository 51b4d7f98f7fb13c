/*
 * Explains why a text isn't valid JSON or valid UTF-8, with the place of the first fault.
 * decode_error walks the text again with a cursor that the scanning helpers share and advance, and
 * turns a byte offset into line, column and character only once a fault is found. The walk keeps
 * its own stack of open containers instead of recursing, so nesting doesn't use the call stack.
 * For encoding faults, find_utf8_fault gives the offset and length that invalid_utf8 puts into
 * words.
 */
#include "core/source_json/read_error.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/text/utf8.hpp"

namespace quarlo::source_json::diagnostic {

namespace {

// Only the four JSON white space characters; any other, such as U+00A0, is reported as a fault.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_ws(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_ws(text[pos])) ++pos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the match of -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? at
// the start of `s`, or 0 when it does not match.
std::size_t number_prefix(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !is_digit(s[i])) return 0;
  // A leading zero ends the integer part, so "012" matches one character and the rest is left for
  // the caller to report.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  // The point is taken only with a digit after it: "1." matches just "1".
  if (i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1])) {
    i += 2;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is tried on a separate index, so "1e+" falls back to length 1.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

bool number_char(char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Passes a word or number at `pos`; false when neither stands there.
bool scan_scalar(std::string_view text, std::size_t& pos) {
  static constexpr std::string_view kWords[] = {"null", "true",     "false",
                                                "NaN",  "Infinity", "-Infinity"};
  const std::string_view rest = text.substr(pos);
  for (std::string_view word : kWords) {
    // Only a prefix is compared: "nullx" passes as null, and the x is then reported as a missing
    // delimiter or extra data.
    if (rest.starts_with(word)) {
      pos += word.size();
      return true;
    }
  }
  std::size_t run = 0;
  while (run < rest.size() && number_char(rest[run])) ++run;
  const std::size_t length = number_prefix(rest.substr(0, run));
  // pos hasn't moved, so the fault points at the start of the bad value.
  if (length == 0) return false;
  pos += length;
  return true;
}

Fault fault(std::string_view message, std::size_t position) {
  return Fault{std::string(message), position};
}

// Character position of byte offset `byte` in the UTF-8 `text`.
std::size_t char_position(std::string_view text, std::size_t byte) {
  return quarlo::text::utf8::char_count(text.substr(0, byte));
}

std::string with_position(std::string_view message, std::string_view text, std::size_t byte) {
  const std::size_t pos = char_position(text, byte);
  const std::size_t last_lf = text.substr(0, byte).rfind('\n');
  std::size_t line = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) line += text[i] == '\n';
  const std::size_t column =
      last_lf == std::string_view::npos ? pos + 1 : pos - char_position(text, last_lf);
  return fmt::format("{}: line {} column {} (char {})", message, line, column, pos);
}

// The "byte 0xNN in position P" or "bytes in position P-Q" part.
std::string byte_part(std::string_view bytes, std::size_t first, std::size_t last) {
  // Both ends are inclusive byte offsets, not character positions.
  if (first == last) {
    return fmt::format("byte 0x{:02x} in position {}", static_cast<unsigned char>(bytes[first]),
                       first);
  }
  return fmt::format("bytes in position {}-{}", first, last);
}

}  // namespace

// Expects pos on the opening quote. Success moves it past the closing quote; a fault leaves it
// where it was.
std::optional<Fault> scan_string(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      pos = i + 1;
      return std::nullopt;
    }
    if (c == '\\') {
      // A backslash as the last byte counts as an unterminated string, not a bad escape.
      if (i + 1 >= text.size()) break;
      const char d = text[i + 1];
      if (d == '"' || d == '/' || d == '\\' || d == 'b' || d == 'f' || d == 'n' || d == 'r' ||
          d == 't') {
        i += 2;
        continue;
      }
      if (d == 'u') {
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          // Running out of text within the four digits is reported here too. The position is that
          // of the u, while other bad escapes point at the backslash.
          if (k >= text.size() || !is_hex(text[k])) return fault("Invalid \\uXXXX escape", i + 1);
        }
        i += 6;
        continue;
      }
      return fault("Invalid \\escape", i);
    }
    // The cast matters: where char is signed, the bytes of non-ASCII characters would be negative
    // and pass for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return fault("Invalid control character at", i);
    ++i;
  }
  return fault("Unterminated string starting at", start);
}

// Passes exactly one value. None means that it was well formed and pos stands just after it; what
// follows is left to the caller.
std::optional<Fault> locate_error(std::string_view text, std::size_t& pos) {
  // Open containers, innermost last: true for an object.
  std::vector<bool> open;
  enum class Next { value, after_value, key };
  Next next = Next::value;
  for (;;) {
    switch (next) {
      case Next::value: {
        skip_ws(text, pos);
        if (pos >= text.size()) return fault("Expecting value", text.size());
        const char c = text[pos];
        if (c == '"') {
          if (auto f = scan_string(text, pos)) return f;
          next = Next::after_value;
          break;
        }
        if (c == '[' || c == '{') {
          // The container about to open is counted, and the check comes before the test for an
          // empty one, so even "[]" past the limit is a fault.
          if (open.size() + 1 > kMaxDepth) return fault(kDepthMessage, pos);
          const bool object = c == '{';
          ++pos;
          skip_ws(text, pos);
          // A closing bracket is accepted here only directly after the opening one. After a comma
          // the walk goes to value or key instead, so "[1,]" faults at the bracket with "Expecting
          // value".
          if (pos < text.size() && text[pos] == (object ? '}' : ']')) {
            ++pos;
            next = Next::after_value;
            break;
          }
          open.push_back(object);
          next = object ? Next::key : Next::value;
          break;
        }
        if (!scan_scalar(text, pos)) return fault("Expecting value", pos);
        next = Next::after_value;
        break;
      }
      case Next::after_value: {
        if (open.empty()) return std::nullopt;
        skip_ws(text, pos);
        if (pos >= text.size()) return fault("Expecting ',' delimiter", text.size());
        const bool object = open.back();
        if (text[pos] == ',') {
          ++pos;
          next = object ? Next::key : Next::value;
          break;
        }
        if (text[pos] == (object ? '}' : ']')) {
          ++pos;
          // next stays at after_value, because the closed container is itself a finished value of
          // the one around it; this is how "]]" closes two levels.
          open.pop_back();
          break;
        }
        return fault("Expecting ',' delimiter", pos);
      }
      case Next::key: {
        skip_ws(text, pos);
        // At the end of the text pos equals its size, so the fault is placed just past the last
        // character.
        if (pos >= text.size() || text[pos] != '"') {
          return fault("Expecting property name enclosed in double quotes", pos);
        }
        if (auto f = scan_string(text, pos)) return f;
        skip_ws(text, pos);
        if (pos >= text.size() || text[pos] != ':') return fault("Expecting ':' delimiter", pos);
        ++pos;
        next = Next::value;
        break;
      }
    }
  }
}

ErrorPtr decode_error(std::string_view text, std::string_view reader_failure) {
  auto make = [](std::string message) {
    return std::make_shared<Error>(kJsonDecodeError, std::move(message));
  };
  // Checked first, since the walk would otherwise report the mark as a missing value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return make(with_position("Unexpected UTF-8 BOM (decode using utf-8-sig)", text, 0));
  }
  std::size_t pos = 0;
  if (auto f = locate_error(text, pos)) return make(with_position(f->message, text, f->position));
  // White space after the value is allowed; in "1 2" the walk stops after the 1 and the fault is
  // at char 2.
  skip_ws(text, pos);
  if (pos < text.size()) return make(with_position("Extra data", text, pos));
  // The walk found nothing wrong, so the reader's own message is passed on without a position.
  return make(std::string(reader_failure));
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const quarlo::text::utf8::Decoded d = quarlo::text::utf8::decode(bytes, i);
    if (d.valid) {
      i += d.length;
      continue;
    }
    // A well-begun sequence cut short by the end of the text.
    const bool valid_lead = b >= 0xC2 && b <= 0xF4;
    // An empty length marks a sequence that reaches the end of the text, which invalid_utf8 words
    // as missing data. The lead must be C2 to F4, as no other byte can begin a multi-byte
    // sequence.
    if (valid_lead && i + d.length == bytes.size()) return Utf8Fault{i, std::nullopt};
    return Utf8Fault{i, d.length};
  }
  return std::nullopt;
}

// The offset must lie inside bytes and a given length must be at least 1, because the last
// position is worked out as offset plus length minus 1.
ErrorPtr invalid_utf8(std::string_view bytes, Utf8Fault fault) {
  const std::size_t p = fault.offset;
  if (!fault.length) {
    return codec_error(bytes, "utf-8", p, bytes.size() - 1, "unexpected end of data");
  }
  const auto lead = static_cast<unsigned char>(bytes[p]);
  const bool valid_lead = lead >= 0xC2 && lead <= 0xF4;
  return codec_error(bytes, "utf-8", p, p + *fault.length - 1,
                     valid_lead ? "invalid continuation byte" : "invalid start byte");
}

ErrorPtr codec_error(std::string_view bytes, std::string_view codec, std::size_t first,
                     std::size_t last, std::string_view reason) {
  return std::make_shared<Error>(
      kUnicodeDecodeError,
      fmt::format("'{}' codec can't decode {}: {}", codec, byte_part(bytes, first, last), reason));
}

}  // namespace quarlo::source_json::diagnostic
