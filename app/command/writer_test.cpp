/*
 * Exercises the buffered writer over real pipes: what it holds back, what it sends and when, and
 * how a write to a closed pipe is reported and recognised.
 */
#include "app/command/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace quarlo::command {
namespace {

std::string drain(int fd) {
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

TEST(BufferedWriter, HoldsUpToItsCapacity) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // An empty pipe then ends drain() at once with a read error instead of blocking, as the write
  // end is still open.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  {
    BufferedWriter out(fds[1]);
    ASSERT_TRUE(out.write(std::string(BufferedWriter::CAPACITY - 1, 'a')));
    // The line feed alone fills the buffer: 8191 + 1 = 8192, which still fits.
    ASSERT_TRUE(out.line(""));
    EXPECT_EQ(drain(fds[0]), "");
    ASSERT_TRUE(out.write("b"));  // does not fit: the buffer goes out first
    EXPECT_EQ(drain(fds[0]).size(), BufferedWriter::CAPACITY);
    ASSERT_TRUE(out.write(std::string(20000, 'c')));  // larger than the buffer
    EXPECT_EQ(drain(fds[0]), "b" + std::string(20000, 'c'));
    ASSERT_TRUE(out.write("tail"));
  }
  EXPECT_EQ(drain(fds[0]), "tail");  // written when the writer ends
  close(fds[0]);
  close(fds[1]);
}

TEST(BufferedWriter, ClosedPipeIsRecognised) {
  // Otherwise the signal would end the process before write() could return EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  BufferedWriter out(fds[1]);
  ASSERT_TRUE(out.write("x"));
  auto flushed = out.flush();
  ASSERT_FALSE(flushed);
  EXPECT_TRUE(is_broken_pipe(*flushed.error()));
  EXPECT_EQ(flushed.error()->kind(), "OSError");
  EXPECT_EQ(flushed.error()->text(), "[Errno 32] Broken pipe");
  EXPECT_FALSE(is_broken_pipe(IoError(28)));
  // The failed flush emptied the buffer, so the destructor does not write to this closed
  // descriptor.
  close(fds[1]);
}

}  // namespace
}  // namespace quarlo::command
