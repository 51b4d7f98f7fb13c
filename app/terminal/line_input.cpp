#include "app/terminal/line_input.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include "app/terminal/backend.hpp"
#include "app/terminal/prompt_state.hpp"
#include "app/terminal/tui.hpp"
#include "core/io/sink.hpp"

namespace quarlo::terminal {
namespace {

// Where a line finished in raw mode is echoed: the terminal, as standard
// error or standard input (when it was opened for writing), never a file;
// -1 when neither is, or when the terminal's line mode does not echo.
int echo_fd() {
  termios mode{};
  if (::tcgetattr(STDIN_FILENO, &mode) != 0 || (mode.c_lflag & ECHO) == 0) return -1;
  if (::isatty(STDERR_FILENO) == 1) return STDERR_FILENO;
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return STDIN_FILENO;
  return -1;
}

// What a line finished in raw mode gave.
struct Finished {
  std::string text;
  bool line_end = false;      // an Enter ended the line
  bool end_of_input = false;  // Control+d on an empty line
};

// Finishes the line that keys a raw prompt read but did not use have begun:
// in raw mode, first those keys and then the ones that come, edited and
// echoed as the terminal's line mode would (tui::edit_line): Control+c
// interrupts (SIGINT) and clears the line, Control+d on an empty line ends
// the input, Esc does nothing. A paste is whole, however its bytes came.
// Keys after the Enter stay for the next prompt.
Result<Finished> finish_line() {
  const int echo = echo_fd();
  auto raw = RawModeGuard::enable(echo);
  if (!raw) return fail(raw.error());
  auto say = [&](std::string_view text) {
    if (echo >= 0) (void)io::FdSink(echo).write(text);
  };
  std::vector<char32_t> chars;
  Finished finished;
  while (true) {
    auto key = tui::edit_line(**raw, chars, echo);
    if (!key) return fail(key.error());
    if (*key == tui::LineKey::Enter) {
      // Echoed in line mode, as the terminal echoes a line's end: what is
      // typed once it shows is read in line mode.
      raw->reset();
      say("\n");
      finished.line_end = true;
      break;
    }
    if (*key == tui::LineKey::ControlC) {
      say("^C");
      chars.clear();
      std::raise(SIGINT);
    } else if (*key == tui::LineKey::ControlD && chars.empty()) {
      finished.end_of_input = true;
      break;
    }
  }
  finished.text = tui::text_of(chars);
  return finished;
}

}  // namespace

Result<std::optional<std::string>> StandardInput::read_line() {
  std::size_t searched = 0;
  while (true) {
    if (auto end = pending_.find('\n', searched); end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    searched = pending_.size();
    if (ended_) break;
    // Keys a raw prompt read past its end begin the next line, as they were
    // typed; the terminal's line mode could neither show nor edit them.
    if (!unread_keys().empty()) {
      auto finished = finish_line();
      if (!finished) return fail(finished.error());
      pending_ += finished->text;
      if (finished->line_end) pending_ += '\n';
      ended_ = finished->end_of_input;
      continue;
    }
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
