// What a full-screen prompt draws: rows of styled text spans, cut to the
// terminal's width by display columns, turned into one burst of escape
// sequences that redraws the whole screen. Control characters never reach
// the terminal from here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::terminal {

// Terminal columns of one character: 0 for control and combining
// characters, 2 for wide East Asian characters and emoji, 1 for the rest.
int char_width(char32_t c);
// The columns of a text (invalid bytes count as U+FFFD).
std::size_t display_width(std::string_view text);

struct Style {
  enum class Color { Default, Cyan, DarkGray };
  bool bold = false;
  bool reverse = false;
  Color color = Color::Default;
};

struct Span {
  std::string text;
  Style style;
};

using Line = std::vector<Span>;

class Frame {
 public:
  Frame(std::size_t rows, std::size_t columns) : lines_(rows), columns_(columns) {}

  std::size_t rows() const { return lines_.size(); }
  std::size_t columns() const { return columns_; }
  // Replaces row `row` (ignored beyond the last row). With `fill` set, the
  // row's remaining columns take the style of `fill`.
  void set(std::size_t row, Line line, std::optional<Style> fill = std::nullopt);
  // Shows the cursor at (row, column), both from 0; hidden when never set.
  void cursor(std::size_t row, std::size_t column) { cursor_ = {row, column}; }

  // The escape sequences and text that draw the frame over the whole screen.
  std::string render() const;

 private:
  struct Row {
    Line line;
    std::optional<Style> fill;
  };
  std::vector<Row> lines_;
  std::size_t columns_;
  std::optional<std::pair<std::size_t, std::size_t>> cursor_;
};

}  // namespace quarlo::terminal
