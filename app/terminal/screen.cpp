/*
 * Measures UTF-8 text in terminal columns and turns stored rows into one string of escape
 * sequences. Callers fill a Frame through set and cursor, then render walks the spans of each row,
 * adding up columns until the row is full. Measuring and drawing share char_width, so
 * display_width agrees with where render cuts.
 */
#include "app/terminal/screen.hpp"

#include <utf8proc.h>

#include "core/text/utf8.hpp"

namespace quarlo::terminal {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// Begins with 0, a full reset, so nothing carries over from the preceding span; bold cyan gives
// "0;1;36".
std::string sgr(const Style& style) {
  std::string codes = "\x1b[0";
  if (style.bold) codes += ";1";
  if (style.reverse) codes += ";7";
  if (style.color == Style::Color::Cyan) codes += ";36";
  if (style.color == Style::Color::DarkGray) codes += ";90";
  return codes + "m";
}

}  // namespace

int char_width(char32_t c) {
  if (is_control(c)) return 0;
  int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return width < 0 ? 0 : width;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) width += char_width(text::utf8::next(text, at));
  return width;
}

void Frame::set(std::size_t row, Line line, std::optional<Style> fill) {
  if (row < lines_.size()) lines_[row] = Row{std::move(line), fill};
}

std::string Frame::render() const {
  std::string out = "\x1b[?25l";
  for (std::size_t r = 0; r < lines_.size(); ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    std::size_t used = 0;
    bool full = false;
    for (const Span& span : lines_[r].line) {
      out += sgr(span.style);
      std::string_view text = span.text;
      for (std::size_t at = 0; at < text.size() && !full;) {
        std::size_t start = at;
        char32_t c = text::utf8::next(text, at);
        if (is_control(c)) continue;
        int w = char_width(c);
        // A wide character is never split: with 79 of 80 columns used, width 2 ends the row and
        // leaves one column to the fill. Width 0 still passes on a full row, keeping combining
        // marks.
        if (used + static_cast<std::size_t>(w) > columns_) {
          full = true;
          break;
        }
        used += static_cast<std::size_t>(w);
        // Encoded anew, because the source bytes may be invalid UTF-8.
        if (c == text::utf8::kReplacement) {
          text::utf8::append(out, c);
        } else {
          out.append(text.substr(start, at - start));
        }
      }
      if (full) break;
    }
    if (lines_[r].fill && used < columns_) {
      out += sgr(*lines_[r].fill);
      out.append(columns_ - used, ' ');
    }
    out += "\x1b[0m\x1b[K";
  }
  if (cursor_) {
    out += "\x1b[" + std::to_string(cursor_->first + 1) + ";" +
           std::to_string(cursor_->second + 1) + "H\x1b[?25h";
  }
  return out;
}

}  // namespace quarlo::terminal
