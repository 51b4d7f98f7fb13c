// The state, key handling and drawing of the full-screen prompts, apart
// from the terminal itself (so tests run them without one).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/backend.hpp"
#include "app/terminal/keys.hpp"
#include "app/terminal/screen.hpp"
#include "app/terminal/select_item.hpp"
#include "core/error/error.hpp"
#include "core/text/lang.hpp"

namespace quarlo::terminal::tui {

struct ListState {
  std::size_t cursor = 0;
  std::vector<bool> marks;  // Multi mode
  std::size_t offset = 0;   // first entry in view, kept between redraws
};

// What one key did to a list prompt.
struct ListStep {
  bool done = false;                               // the prompt ends
  std::optional<std::vector<std::size_t>> result;  // none when done means cancelled
};

// Applies one key press. `rows` gives the terminal's row count for the page
// keys; its failure is returned.
Result<ListStep> list_key(ListState& state, const KeyEvent& key, SelectMode mode, std::size_t count,
                          const std::function<Result<std::size_t>()>& rows);

// The screen of the list prompt; moves `state.offset` so the cursor's entry
// is in view.
Frame list_frame(std::string_view prompt, std::span<const SelectItem> items, SelectMode mode,
                 ListState& state, Size size, Lang lang);

struct TextState {
  std::vector<char32_t> chars;
  std::size_t cursor = 0;     // 0..chars.size()
  bool whole_pastes = false;  // a paste is kept whole, not cut to the line limit
  // Beside `chars`: which characters belong to a text cut to the line limit
  // (a paste longer than a line, or an initial text the caller cut). Entries
  // missing at the end are characters of no cut text.
  std::vector<bool> cut;
};

// Applies one key press or paste (`paste` set): true when Enter ended the
// prompt, false otherwise; `cancelled` is set by Esc and Control+c.
bool text_key(TextState& state, const Event& event, bool& cancelled);

// Whether any character of a cut text is still in the state's text: the
// answer is then not what the user gave.
bool holds_cut(const TextState& state);

// The screen of the text prompt.
Frame text_frame(std::string_view prompt, const TextState& state, bool masked, Size size,
                 Lang lang);

// The text of the characters; a stray byte (is_stray_byte) is that byte.
std::string text_of(const std::vector<char32_t>& chars);

struct Pasted {
  std::vector<char32_t> chars;
  bool cut = false;  // the paste was longer than the line limit and was cut
};

// The characters of a paste as one terminal-safe line
// (output::render::safe_line, or safe_line_whole when `whole`), with every
// byte of it that is not UTF-8 kept as a stray byte, as a key gives it
// (kStrayByte).
Pasted pasted_chars(std::string_view paste, bool whole);

// What one event was to a line typed without a screen (the hidden prompt,
// keys typed ahead of a line prompt).
enum class LineKey { Edit, Enter, Esc, ControlC, ControlD };

// What one event did to a line: the key, and for an edit the characters it
// took from the line's end (in the line's order) and how many it then put
// there. An edit is worked out from these alone, whatever the line's length.
struct LineEdit {
  LineKey key = LineKey::Edit;
  std::vector<char32_t> erased;
  std::size_t appended = 0;
};

// Applies one event to `chars` as a terminal's line mode edits a line: a
// paste appends its text kept whole, Backspace removes the last character,
// Control+w the last word (with the spaces after it), Control+u all of
// them, a typed character is appended, other keys and events do nothing
// (Edit); Enter, Esc, Control+c and Control+d change nothing and are only
// reported.
LineEdit line_key(std::vector<char32_t>& chars, const Event& event);

// What echoes `edit` of a line, now `after`, on a terminal, as its line
// mode would: each erased character rubbed out by its columns (backspace,
// space, backspace), then the characters put at the end, a stray byte as
// U+FFFD. The characters are a line's (line_key), so the echo holds no
// control character.
std::string line_echo(const LineEdit& edit, const std::vector<char32_t>& after);

// Whether a prompt takes the key as a typed character: a character without
// Control or Alt that is no control character.
bool typed_char(const KeyEvent& key);

}  // namespace quarlo::terminal::tui
