/*
 * Turns a comma-separated request into a list of distinct formats, and makes arbitrary text
 * printable for the message that rejects a bad piece. The parser cuts at commas, trims and
 * lower-cases a piece only for the lookup, and stops at the first one it cannot match, quoting it
 * as typed. Quoting decodes one character at a time, tries the short escapes first and falls back
 * to hexadecimal for what would be invisible or would merge with its neighbour.
 */
#include "core/output/formats.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

#include "core/text/lower.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::output::formats {

namespace {

namespace utf8 = quarlo::text::utf8;

// Compares exactly, so the name must arrive trimmed and lower-cased; an empty name matches
// nothing.
std::optional<OutputFormat> recognise(std::string_view name) {
  if (name == "json") return OutputFormat::json;
  if (name == "md" || name == "markdown") return OutputFormat::markdown;
  if (name == "raw") return OutputFormat::raw;
  if (name == "print") return OutputFormat::print;
  return std::nullopt;
}

// Characters shown as \u{hex}: controls, format characters, private use,
// unassigned, line and paragraph separators, spaces other than " ", and
// grapheme extenders (combining marks and the like).
bool needs_hex_escape(char32_t c) {
  if (c == 0x20) return false;
  const auto cp = static_cast<utf8proc_int32_t>(c);
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      break;
  }
  // The boundary class catches extenders outside the categories above, such as the spacing mark
  // U+09BE. Skin tone modifiers carry that class too but have a glyph of their own, so they stay
  // as written.
  const bool emoji_modifier = c >= 0x1F3FB && c <= 0x1F3FF;
  return !emoji_modifier && utf8proc_get_property(cp)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

}  // namespace

std::string_view name(OutputFormat format) {
  switch (format) {
    case OutputFormat::json:
      return "json";
    case OutputFormat::markdown:
      return "markdown";
    case OutputFormat::raw:
      return "raw";
    case OutputFormat::print:
      return "print";
  }
  return "print";
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    // Decoding moves pos past the character, which is why the loop header has no step. Each
    // continue below acts on the loop, not on the switch.
    const char32_t c = utf8::next(text, pos);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_hex_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      continue;
    }
    utf8::append(out, c);
  }
  out += '"';
  return out;
}

Result<std::vector<OutputFormat>> parse(std::string_view text) {
  std::vector<OutputFormat> formats;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto format = recognise(text::lower_unicode(text::trim(piece)));
    if (!format) return fail("Invalid output format: " + quoted(piece));
    if (std::find(formats.begin(), formats.end(), *format) == formats.end()) {
      formats.push_back(*format);
    }
    if (comma == std::string_view::npos) return formats;
    // After a trailing comma start equals text.size(), which substr still accepts: "json,"
    // therefore yields a last, empty piece and fails.
    start = comma + 1;
  }
}

}  // namespace quarlo::output::formats
