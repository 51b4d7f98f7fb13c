/*
 * Runs each prompt as a loop: draw the state, read one event, let a key function change the state
 * or end the loop. The full-screen prompts hold the terminal through a TerminalGuard for the
 * length of the call and keep their ListState or TextState as a local, so nothing is shared
 * between prompts. A yes/no question is a list prompt with two fixed entries. The hidden prompt
 * draws no screen: it works in raw mode and gets its keys from the same line editor that echoing
 * callers can use.
 */
#include "app/terminal/tui.hpp"

#include <unistd.h>

#include "app/terminal/prompt_state.hpp"
#include "core/io/sink.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::terminal::tui {

Result<std::optional<std::vector<std::size_t>>> select(std::string_view prompt,
                                                       std::span<const SelectItem> items,
                                                       SelectMode mode, std::size_t initial,
                                                       Lang lang) {
  using Chosen = std::optional<std::vector<std::size_t>>;
  // Must come before the cursor is set: with no entries, `items.size() - 1` would wrap to the
  // largest size. With three entries, an `initial` of 9 becomes 2.
  if (items.empty()) return Chosen(std::vector<std::size_t>());
  ListState state;
  state.cursor = std::min(initial, items.size() - 1);
  state.marks.assign(items.size(), false);
  auto terminal = TerminalGuard::init();
  if (!terminal) return fail(terminal.error());
  TerminalGuard& screen = **terminal;
  // Asks for the height when list_key calls it, so a resize since the last draw is taken into
  // account.
  auto rows = [&]() -> Result<std::size_t> {
    auto size = screen.size();
    if (!size) return fail(size.error());
    return size->rows;
  };
  while (true) {
    auto size = screen.size();
    if (!size) return fail(size.error());
    if (auto s = screen.draw(list_frame(prompt, items, mode, state, *size, lang)); !s) {
      return fail(s.error());
    }
    auto event = screen.read();
    if (!event) return fail(event.error());
    if (event->type != Event::Type::Key) continue;  // paste, resize, focus: redraw
    auto step = list_key(state, event->key, mode, items.size(), rows);
    if (!step) return fail(step.error());
    if (step->done) return step->result;
  }
}

Result<bool> confirm(std::string_view prompt, bool default_yes, Lang lang) {
  static constexpr TextPair kYes{"Yes", "是"};
  static constexpr TextPair kNo{"No", "否"};
  const SelectItem items[] = {{std::string(kYes.in(lang)), "", ""},
                              {std::string(kNo.in(lang)), "", ""}};
  auto chosen = select(prompt, items, SelectMode::YesNo, default_yes ? 0 : 1, lang);
  if (!chosen) return fail(chosen.error());
  // Position 0 is Yes because of the order of `items`, which the default above relies on too. A
  // choice of {0} gives true, {1} gives false, and a cancelled prompt holds no list and gives
  // false.
  return *chosen && **chosen == std::vector<std::size_t>{0};
}

Result<std::optional<Typed>> input(std::string_view prompt, std::string_view initial,
                                   bool initial_cut, bool masked, Lang lang) {
  using Answer = std::optional<Typed>;
  TextState state;
  // The loop has no step of its own: `next` moves `at` past the character it decodes. The cursor
  // below therefore counts characters, not bytes.
  for (std::size_t at = 0; at < initial.size();)
    state.chars.push_back(text::utf8::next(initial, at));
  state.cursor = state.chars.size();
  state.whole_pastes = masked;
  // One flag for each character, so this has to follow the decoding. The caller's cut marks all of
  // the initial characters alike.
  state.cut.assign(state.chars.size(), initial_cut);
  auto terminal = TerminalGuard::init();
  if (!terminal) return fail(terminal.error());
  TerminalGuard& screen = **terminal;
  while (true) {
    auto size = screen.size();
    if (!size) return fail(size.error());
    if (auto s = screen.draw(text_frame(prompt, state, masked, *size, lang)); !s) {
      return fail(s.error());
    }
    auto event = screen.read();
    if (!event) return fail(event.error());
    bool cancelled = false;
    // Every event goes to text_key, pastes included, unlike in select, which acts on keys alone.
    // Cancelling is tested first and so wins over an entered text.
    bool entered = text_key(state, *event, cancelled);
    if (cancelled) return Answer();
    if (entered) return Answer(Typed{text_of(state.chars), holds_cut(state)});
  }
}

Result<LineKey> edit_line(RawModeGuard& raw, std::vector<char32_t>& chars, int echo_fd) {
  while (true) {
    auto event = raw.read();
    if (!event) return fail(event.error());
    const LineEdit edit = line_key(chars, *event);
    if (edit.key != LineKey::Edit) return edit.key;
    if (echo_fd >= 0) (void)io::FdSink(echo_fd).write(line_echo(edit, chars));
  }
}

Result<std::optional<std::string>> hidden_input(std::string_view prompt) {
  using Line = std::optional<std::string>;
  io::FdSink err(STDERR_FILENO);
  auto raw = RawModeGuard::enable(STDERR_FILENO);
  if (!raw) return fail(raw.error());
  if (auto s = err.write(prompt); !s) return fail(s.error());
  std::vector<char32_t> chars;
  // Two layers: the outer optional is empty while the line is still being read, the inner one is
  // empty when the user cancelled. Control+d sets neither, so the loop goes on with the characters
  // typed so far.
  std::optional<Line> outcome;
  while (!outcome) {
    auto key = edit_line(**raw, chars, -1);
    if (!key) return fail(key.error());
    if (*key == LineKey::Enter) outcome = Line(text_of(chars));
    if (*key == LineKey::Esc || *key == LineKey::ControlC) outcome = Line();
  }
  // Destroys the guard here instead of at the return, so raw mode ends before the closing line
  // feed is written. The early error returns leave this to the destructor.
  raw->reset();
  if (auto s = err.write("\n"); !s) return fail(s.error());
  return *outcome;
}

}  // namespace quarlo::terminal::tui
