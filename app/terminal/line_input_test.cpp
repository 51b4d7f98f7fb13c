#include "app/terminal/line_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quarlo::terminal {
namespace {

// Runs `body` with `fd` as standard input (closed when -1), then puts the
// old one back, or closes it again when the tests started without one.
template <class F>
void with_stdin(int fd, F body) {
  const int saved = ::dup(STDIN_FILENO);
  if (fd >= 0) {
    ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
  } else {
    ::close(STDIN_FILENO);
  }
  body();
  if (saved < 0) {
    ::close(STDIN_FILENO);
    return;
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

TEST(StandardInput, KeepsBytesReadAheadForTheNextLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "2\n\ngpt-x", 8), 8);
  ::close(fds[1]);
  with_stdin(fds[0], [] {
    StandardInput input;
    EXPECT_EQ(**input.read_line(), "2\n");
    EXPECT_EQ(**input.read_line(), "\n");
    EXPECT_EQ(**input.read_line(), "gpt-x");  // the last line without its line feed
    EXPECT_FALSE(*input.read_line());
  });
  ::close(fds[0]);
}

TEST(StandardInput, AClosedStandardInputIsTheEndOfInput) {
  with_stdin(-1, [] {
    StandardInput input;
    auto line = input.read_line();
    ASSERT_TRUE(line);
    EXPECT_FALSE(*line);
  });
}

}  // namespace
}  // namespace quarlo::terminal
