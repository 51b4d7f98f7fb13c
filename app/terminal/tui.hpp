// The prompts that run on a real terminal: a full-screen list prompt with
// single choice, multiple choice or yes/no, a yes/no question on top of it,
// a full-screen one-line text prompt, and a hidden line prompt for secrets
// on the current line. Callers check that a terminal is there and flush
// their buffered output first. The terminal is given back on every outcome.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/backend.hpp"
#include "app/terminal/prompt_state.hpp"
#include "app/terminal/select_item.hpp"
#include "core/error/error.hpp"
#include "core/text/lang.hpp"

namespace quarlo::terminal::tui {

// The chosen positions (ascending in Multi mode, possibly empty), or none
// when the user cancelled (q, Esc, Control+c). With no entries it returns the
// empty list without touching the terminal. The cursor starts on `initial`
// (or the last entry). Fails with the terminal's errors.
Result<std::optional<std::vector<std::size_t>>> select(std::string_view prompt,
                                                       std::span<const SelectItem> items,
                                                       SelectMode mode, std::size_t initial,
                                                       Lang lang);

// Yes or no; cancelling is no.
Result<bool> confirm(std::string_view prompt, bool default_yes, Lang lang);

// What the text prompt gave.
struct Typed {
  std::string text;
  // The text still holds a character of a text cut to the line limit: of a
  // paste longer than a line, or of the initial text when the caller says
  // it cut it. Once every such character is removed, the text is the
  // user's own.
  bool cut = false;
};

// A one-line text, edited by characters, starting from `initial` (which the
// caller cut to the line limit when `initial_cut`); stars are shown for
// every character when `masked`, and a paste is then kept whole. None when
// cancelled (Esc, Control+c).
Result<std::optional<Typed>> input(std::string_view prompt, std::string_view initial,
                                   bool initial_cut, bool masked, Lang lang);

// A line typed without echo after `prompt` on standard error, a paste kept
// whole; none when cancelled. Ends with exactly one line feed on standard
// error.
Result<std::optional<std::string>> hidden_input(std::string_view prompt);

// The line editor of the prompts that read a line without a screen: reads
// events from the raw terminal (`raw`) and edits `chars` with each
// (line_key), echoing each change on `echo_fd` (none when -1) as line mode
// would (line_echo), until a key that may end the line: Enter, Esc,
// Control+c or Control+d, returned unechoed. Fails with the read's
// errors; a failed echo is left unsaid, as the terminal's own would be.
Result<LineKey> edit_line(RawModeGuard& raw, std::vector<char32_t>& chars, int echo_fd);

}  // namespace quarlo::terminal::tui
