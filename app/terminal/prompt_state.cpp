/*
 * Turns key and paste events into changes of prompt state, and that state into frames, for a list
 * prompt and a one-line text prompt, with no terminal access of its own. For a list, `list_key`
 * moves the cursor or marks and `list_frame` then scrolls `offset` to follow the cursor, so the
 * same `ListState` has to go through both. For text, `text_key` edits characters with a parallel
 * `cut` flag for each, which `holds_cut` reads and `text_frame` draws. Lines typed without a
 * screen go through `line_key`, whose `LineEdit` `line_echo` turns into terminal output. Bytes
 * that are not UTF-8 travel as stray-byte characters until `text_of` restores them.
 */
#include "app/terminal/prompt_state.hpp"

#include <algorithm>
#include <limits>

#include "core/output/safe_text.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::terminal::tui {
namespace {

constexpr std::string_view kSymbol = "› ";

constexpr TextPair kMultiHelp{
    "↑↓ move · Space select · a all · i invert · Enter confirm · q/Esc cancel",
    "↑↓ 移动 · 空格选择 · a 全选 · i 反选 · Enter 确认 · q/Esc 取消"};
constexpr TextPair kSingleHelp{"↑↓ move · Enter confirm · q/Esc cancel",
                               "↑↓ 移动 · Enter 确认 · q/Esc 取消"};
constexpr TextPair kTextHelp{"Enter confirm · Esc/Ctrl+C cancel", "Enter 确认 · Esc/Ctrl+C 取消"};

// Single and YesNo share one help text, which does not name the y and n keys.
std::string_view help_text(SelectMode mode, Lang lang) {
  return (mode == SelectMode::Multi ? kMultiHelp : kSingleHelp).in(lang);
}

// Control and Alt must both be up, so Control+a does not mark all entries. The letter's case
// counts: callers that accept both cases test both.
bool plain(const KeyEvent& key, char32_t c) {
  return key.key == Key::Char && key.ch == c && !key.ctrl && !key.alt;
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The rows one list entry takes (what `entry_lines` gives).
std::size_t entry_height(const SelectItem& item, bool compact) {
  // Must stay in step with `entry_lines`, since `list_frame` scrolls by these heights but draws
  // those lines. An entry with header and detail takes 3 rows, one with a label alone 1.
  if (compact) return 1;
  return 1 + (item.header.empty() ? 0 : 1) + (item.detail.empty() ? 0 : 1);
}

// The lines of one list entry, without the highlight column.
std::vector<Line> entry_lines(const SelectItem& item, SelectMode mode, bool marked, bool compact) {
  std::vector<Line> lines;
  if (!compact && !item.header.empty()) {
    lines.push_back({{item.header, {.color = Style::Color::Cyan}}});
  }
  std::string main = mode == SelectMode::Multi ? (marked ? "[x] " : "[ ] ") : "";
  lines.push_back({{main + item.label, {}}});
  if (!compact && !item.detail.empty()) {
    lines.push_back({{"    " + item.detail, {.color = Style::Color::DarkGray}}});
  }
  return lines;
}

}  // namespace

// Undoes the offset that stray bytes carry: `kStrayByte + 0xe9` becomes the single byte 0xe9
// again, so the result may be invalid UTF-8.
std::string text_of(const std::vector<char32_t>& chars) {
  std::string out;
  for (char32_t c : chars) {
    if (is_stray_byte(c)) {
      out.push_back(static_cast<char>(c - kStrayByte));
    } else {
      text::utf8::append(out, c);
    }
  }
  return out;
}

Pasted pasted_chars(std::string_view paste, bool whole) {
  // safe_line turns each invalid sequence into one U+FFFD and never drops
  // one, so the n-th U+FFFD of the line is the n-th of the paste: its bytes,
  // or none where the paste held U+FFFD itself.
  std::vector<std::string_view> replaced;
  for (std::size_t at = 0; at < paste.size();) {
    const auto decoded = text::utf8::decode(paste, at);
    if (decoded.value == text::utf8::kReplacement) {
      // An empty view marks a U+FFFD that was really in the paste, so the second pass can tell it
      // from a replaced sequence, which has at least one byte.
      replaced.push_back(decoded.valid ? std::string_view() : paste.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  // The line is made whole even when it will be cut, so the count below sees its full length and
  // the cut is made here, where the original bytes are still at hand.
  const std::string line = output::render::safe_line_whole(paste);
  // The line's rule, counted on the line's characters: more than the limit
  // keeps limit - 1 of them and "…".
  std::size_t keep = std::numeric_limits<std::size_t>::max();
  // A line of exactly the limit is not cut. With a limit of 500, a line of 600 characters keeps
  // 499 and gains "…".
  if (!whole && text::utf8::char_count(line) > output::render::kLineLimit) {
    keep = output::render::kLineLimit - 1;
  }
  Pasted pasted;
  std::size_t next_replaced = 0;
  std::size_t kept = 0;
  // `kept` counts characters of the line, not of the result: one U+FFFD may become several stray
  // bytes, so `pasted.chars` can grow longer than the limit.
  for (std::size_t at = 0; at < line.size() && kept < keep; ++kept) {
    const char32_t c = text::utf8::next(line, at);
    if (c != text::utf8::kReplacement || next_replaced == replaced.size()) {
      pasted.chars.push_back(c);
      continue;
    }
    const std::string_view bytes = replaced[next_replaced++];
    if (bytes.empty()) pasted.chars.push_back(c);
    for (const char byte : bytes) {
      pasted.chars.push_back(kStrayByte + static_cast<unsigned char>(byte));
    }
  }
  // Reached only when the line was cut: otherwise `keep` is the largest size and the loop ends at
  // the end of the line.
  if (kept == keep) {
    pasted.chars.push_back(U'\u2026');
    pasted.cut = true;
  }
  return pasted;
}

LineEdit line_key(std::vector<char32_t>& chars, const Event& event) {
  LineEdit edit;
  auto append = [&](const std::vector<char32_t>& more) {
    chars.insert(chars.end(), more.begin(), more.end());
    edit.appended = more.size();
  };
  // Takes the characters from `from` to the end, keeping them for the echo.
  auto erase_from = [&](std::size_t from) {
    // The copy has to come before the resize, which destroys these characters; `line_echo` needs
    // them to know how many columns to rub out.
    edit.erased.assign(chars.begin() + static_cast<std::ptrdiff_t>(from), chars.end());
    chars.resize(from);
  };
  if (event.type == Event::Type::Paste) {
    append(pasted_chars(event.paste, true).chars);
    return edit;
  }
  if (event.type != Event::Type::Key) return edit;
  const KeyEvent& key = event.key;
  const bool control = key.key == Key::Char && key.ctrl;
  // The reported keys return a fresh `LineEdit`, with nothing erased or appended, and leave
  // `chars` alone.
  if (key.key == Key::Enter) return {.key = LineKey::Enter};
  if (key.key == Key::Esc) return {.key = LineKey::Esc};
  if (control && key.ch == U'c') return {.key = LineKey::ControlC};
  if (control && key.ch == U'd') return {.key = LineKey::ControlD};
  if (key.key == Key::Backspace) {
    if (!chars.empty()) erase_from(chars.size() - 1);
  } else if (control && key.ch == U'w') {
    auto space = [](char32_t c) { return c == U' ' || c == U'\t'; };
    // Blanks at the end go first, then the word before them. For "my dir  " `from` goes from 8 to
    // 6, then to 3, so 5 characters are erased and "my " stays.
    std::size_t from = chars.size();
    while (from > 0 && space(chars[from - 1])) --from;
    while (from > 0 && !space(chars[from - 1])) --from;
    erase_from(from);
  } else if (control && key.ch == U'u') {
    erase_from(0);
  } else if (typed_char(key)) {
    append({key.ch});
  }
  return edit;
}

std::string line_echo(const LineEdit& edit, const std::vector<char32_t>& after) {
  auto shown = [](char32_t c) { return is_stray_byte(c) ? text::utf8::kReplacement : c; };
  std::string echo;
  // Goes from the last erased character back, as the terminal's cursor stands at the line's end. A
  // character two columns wide gives two backspaces, two spaces and two backspaces; one of no
  // width gives nothing.
  for (auto c = edit.erased.rbegin(); c != edit.erased.rend(); ++c) {
    const auto columns = static_cast<std::size_t>(char_width(shown(*c)));
    echo += std::string(columns, '\b') + std::string(columns, ' ') + std::string(columns, '\b');
  }
  // The bound keeps the subtraction below from wrapping if `after` is shorter than the edit says.
  const std::size_t appended = std::min(edit.appended, after.size());
  for (std::size_t i = after.size() - appended; i < after.size(); ++i) {
    text::utf8::append(echo, shown(after[i]));
  }
  return echo;
}

// The lowest character taken is the space, 0x20; the second range refused, 0x7f to 0x9f, is DEL
// and the C1 controls.
bool typed_char(const KeyEvent& key) {
  return key.key == Key::Char && !key.ctrl && !key.alt && key.ch >= 0x20 &&
         !(key.ch >= 0x7f && key.ch < 0xa0);
}

// `state.cursor` must be below `count`, and in Multi mode `marks` must hold `count` entries, as
// both are used as indexes unchecked. `rows` is called for the page keys alone, so no other key
// can fail.
Result<ListStep> list_key(ListState& state, const KeyEvent& key, SelectMode mode, std::size_t count,
                          const std::function<Result<std::size_t>()>& rows) {
  ListStep step;
  // Without entries `count - 1` would wrap around to a huge index.
  if (count == 0) return step;
  const std::size_t last = count - 1;
  auto page = [&]() -> Result<std::size_t> {
    auto r = rows();
    if (!r) return fail(r.error());
    // A page is four rows less than the screen but at least 1: 12 rows give 8, and 3 rows give 1
    // rather than a wrapped difference.
    return *r > 5 ? *r - 4 : 1;
  };
  const bool multi = mode == SelectMode::Multi;
  // Single steps wrap around at both ends, while the page keys below stop there.
  if (key.key == Key::Up || plain(key, U'k')) {
    state.cursor = state.cursor == 0 ? last : state.cursor - 1;
  } else if (key.key == Key::Down || plain(key, U'j')) {
    state.cursor = state.cursor >= last ? 0 : state.cursor + 1;
  } else if (key.key == Key::Home) {
    state.cursor = 0;
  } else if (key.key == Key::End) {
    state.cursor = last;
  } else if (key.key == Key::PageUp) {
    auto n = page();
    if (!n) return fail(n.error());
    state.cursor = state.cursor > *n ? state.cursor - *n : 0;
  } else if (key.key == Key::PageDown) {
    auto n = page();
    if (!n) return fail(n.error());
    // Limiting the step to `count` keeps the sum from overflowing on a huge row count. With 20
    // entries and a page of 8, the cursor goes from 16 to 19.
    state.cursor = std::min(last, state.cursor + std::min(*n, count));
  } else if (multi && plain(key, U' ')) {
    state.marks[state.cursor] = !state.marks[state.cursor];
  } else if (multi && plain(key, U'a')) {
    // `any_clear` is also the value to fill with: one unmarked entry means mark all, none means
    // clear all.
    bool any_clear = std::find(state.marks.begin(), state.marks.end(), false) != state.marks.end();
    std::fill(state.marks.begin(), state.marks.end(), any_clear);
  } else if (multi && plain(key, U'i')) {
    state.marks.flip();
  } else if (mode == SelectMode::YesNo && (plain(key, U'y') || plain(key, U'Y'))) {
    // Answers by fixed index, wherever the cursor is: entry 0 must be the yes and entry 1 the no.
    step = {true, std::vector<std::size_t>{0}};
  } else if (mode == SelectMode::YesNo && (plain(key, U'n') || plain(key, U'N'))) {
    step = {true, std::vector<std::size_t>{1}};
  } else if (key.key == Key::Enter) {
    // In Multi mode this may stay empty, which is still an answer, unlike the missing result of a
    // cancel. Indexes come out in list order, not in the order of marking.
    std::vector<std::size_t> chosen;
    if (multi) {
      for (std::size_t i = 0; i < count; ++i) {
        if (state.marks[i]) chosen.push_back(i);
      }
    } else {
      chosen.push_back(state.cursor);
    }
    step = {true, std::move(chosen)};
  } else if (plain(key, U'q') || plain(key, U'Q') || key.key == Key::Esc ||
             (key.key == Key::Char && key.ch == U'c' && key.ctrl)) {
    step = {true, std::nullopt};
  }
  return step;
}

Frame list_frame(std::string_view prompt, std::span<const SelectItem> items, SelectMode mode,
                 ListState& state, Size size, Lang lang) {
  Frame frame(size.rows, size.columns);
  const bool compact = size.rows < 10;
  const std::size_t h = compact ? 1 : 2;
  // The list gets what the prompt and help bands leave, or one row when they would take
  // everything. 10 rows split into prompt 2, list 6, help 2; 9 rows into 1, 7, 1; 2 rows into 1,
  // 1, 0, as the prompt comes before the help.
  const std::size_t list_rows =
      size.rows > 2 * h ? size.rows - 2 * h : std::min<std::size_t>(1, size.rows);
  const std::size_t rest = size.rows - list_rows;
  const std::size_t prompt_rows = std::min(h, rest);
  const std::size_t help_rows = rest - prompt_rows;

  if (prompt_rows > 0) frame.set(0, {{std::string(prompt), {.bold = true}}});

  // Keep the cursor's entry in view: scroll up to it, or down until it fits.
  // Only the entries that fit above it are looked at, so a key costs the
  // same on any length of list.
  const std::size_t cursor = std::min(state.cursor, items.empty() ? 0 : items.size() - 1);
  if (cursor < state.offset) state.offset = cursor;
  if (!items.empty()) {
    // Walks back from the cursor while entries still fit, no further than the old offset, so a
    // view that already shows the cursor does not move. With 8 list rows, entries of 2 rows and
    // the cursor on 20, an offset of 0 becomes 17. An entry taller than the list starts at its own
    // first row.
    std::size_t first = cursor;
    std::size_t used = entry_height(items[cursor], compact);
    while (first > state.offset && used + entry_height(items[first - 1], compact) <= list_rows) {
      --first;
      used += entry_height(items[first], compact);
    }
    state.offset = std::max(state.offset, first);
  }
  // Measured in columns, not bytes, since the symbol is longer in UTF-8 than on the screen; labels
  // line up whether selected or not.
  const std::string blank(display_width(kSymbol), ' ');
  std::size_t row = prompt_rows;
  for (std::size_t i = state.offset; i < items.size() && row < prompt_rows + list_rows; ++i) {
    const bool selected = i == cursor;
    // `marks` may be shorter than the list here; entries past its end are drawn unmarked.
    const bool marked = i < state.marks.size() && state.marks[i];
    std::vector<Line> lines = entry_lines(items[i], mode, marked, compact);
    // The row bound is checked for each line as well, so the last entry in view may show only its
    // first lines.
    for (std::size_t k = 0; k < lines.size() && row < prompt_rows + list_rows; ++k) {
      Line& line = lines[k];
      std::optional<Style> fill;
      if (selected) {
        for (Span& span : line) span.style.reverse = true;
        fill = Style{.reverse = true};
      }
      Style lead = selected ? Style{.reverse = true} : Style{};
      line.insert(line.begin(), Span{k == 0 && selected ? std::string(kSymbol) : blank, lead});
      frame.set(row++, std::move(line), fill);
    }
  }

  const std::size_t help_top = prompt_rows + list_rows;
  if (help_rows == 2) {
    frame.set(help_top, {{repeated("─", size.columns), {.color = Style::Color::DarkGray}}});
  }
  if (help_rows > 0) {
    // The help sits on the last row of the screen; the rule above it is drawn only when the band
    // has two rows.
    frame.set(help_top + help_rows - 1,
              {{std::string(help_text(mode, lang)), {.color = Style::Color::DarkGray}}});
  }
  return frame;
}

bool text_key(TextState& state, const Event& event, bool& cancelled) {
  // Each edit changes `chars` and `cut` alike.
  state.cut.resize(state.chars.size(), false);
  auto at = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
  // Both insertions use the old cursor, so it moves last, to just after the new characters.
  auto insert = [&](const std::vector<char32_t>& chars, bool cut) {
    state.chars.insert(state.chars.begin() + at(state.cursor), chars.begin(), chars.end());
    state.cut.insert(state.cut.begin() + at(state.cursor), chars.size(), cut);
    state.cursor += chars.size();
  };
  // Removes `from` up to but not including `to` and leaves the cursor alone; a caller that erases
  // before the cursor must move it itself.
  auto erase = [&](std::size_t from, std::size_t to) {
    state.chars.erase(state.chars.begin() + at(from), state.chars.begin() + at(to));
    state.cut.erase(state.cut.begin() + at(from), state.cut.begin() + at(to));
  };
  if (event.type == Event::Type::Paste) {
    Pasted pasted = pasted_chars(event.paste, state.whole_pastes);
    // Every character of a cut paste is flagged, the "…" included, so the flag lasts until the
    // last of them is erased.
    insert(pasted.chars, pasted.cut);
    return false;
  }
  if (event.type != Event::Type::Key) return false;
  const KeyEvent& key = event.key;
  switch (key.key) {
    case Key::Backspace:
      if (state.cursor > 0) {
        erase(state.cursor - 1, state.cursor);
        --state.cursor;
      }
      return false;
    case Key::Delete:
      if (state.cursor < state.chars.size()) erase(state.cursor, state.cursor + 1);
      return false;
    case Key::Left:
      if (state.cursor > 0) --state.cursor;
      return false;
    case Key::Right:
      if (state.cursor < state.chars.size()) ++state.cursor;
      return false;
    case Key::Home:
      state.cursor = 0;
      return false;
    case Key::End:
      state.cursor = state.chars.size();
      return false;
    case Key::Enter:
      return true;
    case Key::Esc:
      // Returns false like an ordinary edit, so the caller must look at `cancelled` too. It is
      // never set back to false here.
      cancelled = true;
      return false;
    case Key::Char:
      break;
    default:
      return false;
  }
  if (key.ctrl && key.ch == U'c') {
    cancelled = true;
    return false;
  }
  if (key.ctrl && key.ch == U'u') {
    // Erases only what stands before the cursor, unlike Control+u in `line_key`, which clears the
    // line.
    erase(0, state.cursor);
    state.cursor = 0;
    return false;
  }
  if (!typed_char(key)) return false;
  insert({key.ch}, false);
  return false;
}

bool holds_cut(const TextState& state) {
  return std::find(state.cut.begin(), state.cut.end(), true) != state.cut.end();
}

Frame text_frame(std::string_view prompt, const TextState& state, bool masked, Size size,
                 Lang lang) {
  Frame frame(size.rows, size.columns);
  const std::size_t prompt_rows = std::min<std::size_t>(2, size.rows);
  // The prompt takes up to two rows first and the box up to three of the rest, so a screen of 4
  // rows has a box of two borders and no text row.
  const std::size_t box_rows = std::min<std::size_t>(3, size.rows - prompt_rows);
  const std::size_t box_top = prompt_rows;
  if (prompt_rows > 0) frame.set(0, {{std::string(prompt), {.bold = true}}});

  const std::size_t width = size.columns;
  const std::size_t inner = width >= 2 ? width - 2 : 0;
  // Masking gives one star per character, so a wide character takes one column and its width does
  // not show.
  auto shown = [&](std::size_t i) {
    if (masked) return U'*';
    return is_stray_byte(state.chars[i]) ? text::utf8::kReplacement : state.chars[i];
  };
  // Scroll so the cursor stays visible: take characters back from it while
  // their columns stay below the inner width.
  std::size_t start = state.cursor;
  std::size_t before = 0;
  while (start > 0) {
    std::size_t w = static_cast<std::size_t>(char_width(shown(start - 1)));
    // Stops while one column is still free for the cursor itself: an inner width of 10 shows at
    // most 9 columns before it. `before` then also gives the cursor's column.
    if (before + w >= inner) break;
    before += w;
    --start;
  }
  std::string visible;
  for (std::size_t i = start; i < state.chars.size(); ++i) text::utf8::append(visible, shown(i));

  if (box_rows > 0 && width >= 2) {
    const std::string bar = repeated("─", width - 2);
    frame.set(box_top, {{"┌" + bar + "┐", {}}});
    if (box_rows >= 2) frame.set(box_top + box_rows - 1, {{"└" + bar + "┘", {}}});
    if (box_rows == 3) {
      // The text is cut at the inner width; the right border follows.
      std::string cut;
      std::size_t used = 0;
      for (std::size_t at = 0; at < visible.size();) {
        std::size_t from = at;
        char32_t c = text::utf8::next(visible, at);
        std::size_t w = static_cast<std::size_t>(char_width(c));
        // A wide character that would cross the border is left out whole, and the padding below
        // fills its column so the right border stays in place.
        if (used + w > inner) break;
        used += w;
        cut.append(visible, from, at - from);
      }
      frame.set(box_top + 1, {{"│", {}}, {cut + std::string(inner - used, ' '), {}}, {"│", {}}});
    }
  }
  const std::size_t help_top = box_top + box_rows;
  if (help_top < size.rows) {
    frame.set(help_top, {{std::string(kTextHelp.in(lang)), {.color = Style::Color::DarkGray}}});
  }
  // Counted from 0, with 1 added for the left border: 9 columns before the cursor put it in column
  // 10. A width below 3 has no inner column to hold it.
  if (width >= 3 && box_rows >= 2) frame.cursor(box_top + 1, 1 + before);
  return frame;
}

}  // namespace quarlo::terminal::tui
