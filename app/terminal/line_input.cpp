#include "app/terminal/line_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include "app/terminal/backend.hpp"
#include "app/terminal/prompt_state.hpp"
#include "core/io/sink.hpp"

namespace quarlo::terminal {
namespace {

// The start of an answer line made of keys a raw prompt read but did not
// use.
struct TypedAhead {
  std::string text;
  bool line_end = false;      // an Enter ended the line
  bool end_of_input = false;  // Control+d on an empty line
};

// Takes the unread keys up to the first Enter and edits them as the
// terminal's line mode would have: Backspace and Control+u edit, Control+c
// interrupts, Control+d on an empty line ends the input, a paste is its
// text as one line, other keys that type no character are left out. Keys
// after the Enter stay for the next prompt; a sequence that is still
// unfinished is taken as it is, since the rest of this line comes through
// line mode.
TypedAhead typed_ahead() {
  KeyDecoder& keys = unread_keys();
  std::vector<char32_t> chars;
  TypedAhead typed;
  for (bool final = false;;) {
    const std::optional<Event> event = keys.next(final);
    if (!event) {
      if (final) break;
      final = true;
      continue;
    }
    const tui::LineKey key = tui::line_key(chars, *event);
    if (key == tui::LineKey::Enter) {
      typed.line_end = true;
      break;
    }
    if (key == tui::LineKey::ControlC) {
      chars.clear();
      std::raise(SIGINT);
    } else if (key == tui::LineKey::ControlD && chars.empty()) {
      typed.end_of_input = true;
      break;
    }
  }
  typed.text = tui::text_of(chars);
  return typed;
}

}  // namespace

Result<std::optional<std::string>> StandardInput::read_line() {
  // Keys a raw prompt read past its end come first, as they were typed.
  if (!ended_) {
    TypedAhead typed = typed_ahead();
    pending_ += typed.text;
    if (typed.line_end) pending_ += '\n';
    ended_ = typed.end_of_input;
  }
  std::size_t searched = 0;
  while (true) {
    if (auto end = pending_.find('\n', searched); end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    searched = pending_.size();
    if (ended_) break;
    char buffer[4096];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A closed standard input has nothing to give: the end of input.
    if (n < 0 && errno != EBADF) return fail(std::make_shared<io::IoError>(errno));
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  if (pending_.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::exchange(pending_, std::string()));
}

bool StandardInput::screen() const {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

bool StandardInput::input_is_terminal() const { return ::isatty(STDIN_FILENO) == 1; }

LineInput& standard_input() {
  static StandardInput input;
  return input;
}

}  // namespace quarlo::terminal
