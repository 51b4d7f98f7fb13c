/*
 * Splits TOML text into statements by scanning its bytes from front to back, marking what it finds
 * with offsets. statements() goes from line to line and hands a header's path to read_key and a
 * pair to read_entry, which measures the value through value_end and, for quoted text, string_end.
 * The scanning helpers take an offset and return the one where the scan resumes, so their calls
 * chain. Key names are decoded, while values are only measured. The path of the latest header is
 * carried along as the section of the entries below it.
 */
#include "core/config/toml_statements.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"

namespace quarlo::config::toml_text {
namespace {

// A UTF-8 byte order mark: before the first line, never part of it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Line ends do not count as blanks, so skip_blanks cannot carry a scan onto the next line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// Past blanks, line ends and comments (inside brackets and braces).
std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const char c = text[i];
    if (is_blank(c) || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#') {
      // Stops on the line feed itself, which the next pass consumes. A comment with no line feed
      // gives npos, which min turns into the end of the text.
      i = std::min(text.find('\n', i), text.size());
    } else {
      break;
    }
  }
  return i;
}

std::size_t line_end(std::string_view text, std::size_t i) {
  const std::size_t nl = text.find('\n', i);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of a one-line basic string's body with its escapes decoded.
std::string decode_basic(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash that is the body's last byte has nothing to escape and is copied as it stands.
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    const char e = body[++i];
    std::size_t digits = 0;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1B';
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        out += e;  // \" and \\ (the parse allows no other)
    }
    if (digits == 0) continue;
    char32_t code = 0;
    for (std::size_t d = 0; d < digits && i + 1 < body.size(); ++d) {
      const int v = hex_digit(body[i + 1]);
      if (v < 0) break;
      code = code * 16 + static_cast<char32_t>(v);
      ++i;
    }
    text::utf8::append(out, code);
  }
  return out;
}

// Reads the key at `i` (blanks before it skipped) into `key`; returns the
// offset past its last segment.
std::size_t read_key(std::string_view text, std::size_t i, std::vector<KeySegment>& key) {
  while (true) {
    i = skip_blanks(text, i);
    if (i >= text.size()) return i;
    KeySegment segment;
    segment.begin = i;
    const char c = text[i];
    if (c == '"' || c == '\'') {
      segment.end = string_end(text, i);
      // Drops both quotes: "ab" at offset 4 ends at 8, so its body is the 2 bytes from 5. The max
      // keeps a lone quote at the end of the text, 1 byte long, from wrapping the unsigned
      // subtraction.
      const std::string_view body =
          text.substr(i + 1, std::max<std::size_t>(segment.end - i, 2) - 2);
      segment.name = c == '"' ? decode_basic(body) : std::string(body);
    } else {
      std::size_t j = i;
      while (j < text.size() &&
             std::string_view(" \t\r\n.=[]#\"',{}").find(text[j]) == std::string_view::npos) {
        ++j;
      }
      segment.end = j;
      segment.name = std::string(text.substr(i, j - i));
    }
    i = segment.end;
    key.push_back(std::move(segment));
    const std::size_t after = skip_blanks(text, i);
    // An empty bare segment ends the key even when a dot follows. Blanks after the key are left
    // for the caller to skip.
    if (after >= text.size() || text[after] != '.' || i == key.back().begin) return i;
    i = after + 1;
  }
}

// Reads `key = value` at `i` into `entry`; returns the offset past the value.
std::size_t read_entry(std::string_view text, std::size_t i, Entry& entry) {
  i = skip_blanks(text, read_key(text, i, entry.key));
  if (i < text.size() && text[i] == '=') ++i;
  entry.value_begin = skip_blanks(text, i);
  entry.value_end = value_end(text, entry.value_begin);
  return entry.value_end;
}

}  // namespace

std::size_t string_end(std::string_view text, std::size_t i) {
  const char c = text[i];
  const std::string_view triple = c == '"' ? "\"\"\"" : "\'\'\'";
  const bool multi = text.substr(i, 3) == triple;
  const std::string_view close = multi ? triple : triple.substr(0, 1);
  std::size_t j = i + close.size();
  while (j < text.size() && text.substr(j, close.size()) != close) {
    if (!multi && text[j] == '\n') break;
    // Jumps over the escaped byte so that \" does not close a basic string; literal strings have
    // no escapes. A backslash at the very end can put j past the text, which the min below brings
    // back.
    if (c == '"' && text[j] == '\\') ++j;
    ++j;
  }
  j = std::min(j + close.size(), text.size());
  // A multi-line string may end in up to two quotes of its own kind before
  // the closing three.
  for (int extra = 0; multi && extra < 2 && j < text.size() && text[j] == c; ++extra) ++j;
  return j;
}

std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return text.size();
  const char c = text[i];
  if (c == '"' || c == '\'') return string_end(text, i);
  if (c == '[' || c == '{') {
    // One counter serves both bracket kinds, since accepted TOML nests them properly: [[1], {a =
    // 2}] goes 1, 2, 1, 2, 1, 0 and ends there.
    int depth = 0;
    for (std::size_t j = i; j < text.size(); ++j) {
      const char d = text[j];
      if (d == '"' || d == '\'') {
        // Brackets inside strings must not change the depth. The loop's own ++j makes up for the
        // minus one, here and for comments.
        j = string_end(text, j) - 1;
      } else if (d == '#') {
        j = std::min(text.find('\n', j), text.size()) - 1;
      } else if (d == '[' || d == '{') {
        ++depth;
      } else if ((d == ']' || d == '}') && --depth == 0) {
        return j + 1;
      }
    }
    return text.size();
  }
  // Blanks inside the value stay, as in the date-time 1979-05-27 07:32:00. Those at its end are
  // trimmed, along with the carriage return of a CRLF line.
  std::size_t j = i;
  while (j < text.size() && std::string_view("#\n,]}").find(text[j]) == std::string_view::npos) {
    ++j;
  }
  while (j > i && (is_blank(text[j - 1]) || text[j - 1] == '\r')) --j;
  return j;
}

std::vector<Statement> statements(std::string_view text) {
  std::vector<Statement> out;
  std::vector<std::string> section;
  std::size_t i = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (i < text.size()) {
    const std::size_t begin = i;
    i = skip_blanks(text, i);
    if (i >= text.size()) break;
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == '#') {
      i = line_end(text, i);
      continue;
    }
    Statement statement;
    statement.begin = begin;
    if (c == '[') {
      const bool array = text.substr(i, 2) == "[[";
      statement.kind = array ? Statement::Kind::array_table : Statement::Kind::table;
      i = read_key(text, i + (array ? 2 : 1), statement.entry.key);
      // After [a.b], a line c = 1 gets the section a, b and the key c. The header's closing
      // brackets are not read; line_end passes over them.
      section = names(statement.entry.key);
      statement.section = section;
    } else {
      i = read_entry(text, i, statement.entry);
      statement.section = section;
    }
    // i is already past the value, so for an array over several lines this finds the end of its
    // last line, trailing comment included.
    i = line_end(text, i);
    statement.end = i;
    out.push_back(std::move(statement));
  }
  return out;
}

std::vector<Entry> inline_entries(std::string_view text, std::size_t open) {
  std::vector<Entry> entries;
  std::size_t i = open + 1;
  while (true) {
    i = skip_space(text, i);
    if (i >= text.size() || text[i] == '}') break;
    Entry entry;
    // A nested table is passed over whole as this entry's value, so its own entries are not
    // listed.
    i = skip_space(text, read_entry(text, i, entry));
    if (entry.key.empty()) break;
    entries.push_back(std::move(entry));
    if (i >= text.size() || text[i] != ',') break;
    ++i;
  }
  return entries;
}

std::vector<std::string> names(const std::vector<KeySegment>& key) {
  std::vector<std::string> out;
  out.reserve(key.size());
  for (const KeySegment& segment : key) out.push_back(segment.name);
  return out;
}

}  // namespace quarlo::config::toml_text
