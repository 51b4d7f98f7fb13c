#include "app/terminal/line_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "core/io/sink.hpp"

namespace quarlo::terminal {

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
