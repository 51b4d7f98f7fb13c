/*
 * Exercises the sinks against real pipes, an invalid descriptor and a fake full disk. The
 * buffering test reads back what has left the sink at each step, which shows when held bytes go
 * out. FullDisk counts its put() calls, so the tests can tell a write that was tried and failed
 * from one that was stopped earlier by a recorded failure.
 */
#include "core/io/sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace quarlo::io {
namespace {

std::string drain(int fd) {
  std::string text;
  char buf[65536];
  // Stops at end of file or on an error, including the one a nonblocking empty pipe gives.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

TEST(FdSink, BufferedHoldsUpToItsCapacity) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Without this, reading the empty pipe would block, because its write end stays open in this
  // process.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  {
    FdSink out(fds[1], FdSink::kBufferSize);
    ASSERT_TRUE(out.write(std::string(FdSink::kBufferSize - 1, 'a')));
    // The line feed brings the buffer to 8191 + 1 = 8192 bytes, which still fits.
    ASSERT_TRUE(out.line(""));
    EXPECT_EQ(drain(fds[0]), "");
    ASSERT_TRUE(out.write("b"));  // does not fit: the buffer goes out first
    EXPECT_EQ(drain(fds[0]).size(), FdSink::kBufferSize);
    ASSERT_TRUE(out.write(std::string(20000, 'c')));  // larger than the buffer
    EXPECT_EQ(drain(fds[0]), "b" + std::string(20000, 'c'));
    ASSERT_TRUE(out.write("tail"));
  }
  EXPECT_EQ(drain(fds[0]), "tail");  // written when the sink ends
  close(fds[0]);
  close(fds[1]);
}

TEST(FdSink, ClosedPipeIsRecognisedByItsNumber) {
  // The default action of SIGPIPE would end the test process before write() could return EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdSink out(fds[1], FdSink::kBufferSize);
  // Succeeds because the byte is only buffered; the pipe is first touched by flush().
  ASSERT_TRUE(out.write("x"));
  auto flushed = out.flush();
  ASSERT_FALSE(flushed);
  EXPECT_TRUE(is_broken_pipe(*flushed.error()));
  EXPECT_EQ(flushed.error()->kind(), "OSError");
  EXPECT_EQ(flushed.error()->text(), "[Errno 32] Broken pipe");
  EXPECT_FALSE(is_broken_pipe(IoError(28)));
  // The same text from another error type is not a broken pipe.
  EXPECT_FALSE(is_broken_pipe(*make_error("[Errno 32] Broken pipe", "OSError")));
  close(fds[1]);
}

TEST(FdSink, ReportsWriteFailures) {
  // Capacity 0 makes the failure appear in write() itself.
  FdSink bad(-1);
  auto st = bad.write("x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error()->kind(), "OSError");
  EXPECT_EQ(st.error()->text(), "[Errno 9] Bad file descriptor");
}

// Fails its second write with ENOSPC, counting the writes it is handed.
class FullDisk final : public Sink {
 public:
  int calls = 0;
  std::string kept;

 protected:
  Status put(std::string_view bytes) override {
    if (++calls > 1) return fail(std::make_shared<IoError>(ENOSPC));
    kept += bytes;
    return {};
  }
};

TEST(Sink, KeepsTheFirstFailureAndWritesNothingAfterIt) {
  FullDisk sink;
  ASSERT_TRUE(sink.line("one"));
  auto failed = sink.write("two");
  ASSERT_FALSE(failed);
  auto later = sink.write("three");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), failed.error());
  EXPECT_EQ(later.error()->text(), "[Errno 28] No space left on device");
  // Only "one" and "two" reached put(); "three" was refused by the recorded failure.
  EXPECT_EQ(sink.calls, 2);
  EXPECT_EQ(sink.kept, "one\n");
  EXPECT_FALSE(sink.flush());
  ASSERT_FALSE(sink.status());
  EXPECT_EQ(sink.status().error(), later.error());
}

TEST(BestEffortSink, DropsWhatItsTargetCannotTake) {
  FullDisk disk;
  BestEffortSink diagnostics(disk);
  ASSERT_TRUE(diagnostics.line("one"));
  EXPECT_EQ(disk.calls, 1);
  // This second put() on the disk fails, yet the caller sees success.
  EXPECT_TRUE(diagnostics.write("two"));
  EXPECT_TRUE(diagnostics.line("three"));
  EXPECT_TRUE(diagnostics.flush());
  EXPECT_TRUE(diagnostics.status());
  EXPECT_EQ(disk.calls, 2);  // nothing is tried after the first failure
  EXPECT_EQ(disk.kept, "one\n");
}

TEST(StringSink, OwnsOrAppendsToTheCallersString) {
  StringSink own;
  ASSERT_TRUE(own.line("a"));
  EXPECT_EQ(own.text(), "a\n");
  std::string theirs = "x";
  StringSink appended(theirs);
  ASSERT_TRUE(appended.write("y"));
  EXPECT_EQ(theirs, "xy");
}

}  // namespace
}  // namespace quarlo::io
