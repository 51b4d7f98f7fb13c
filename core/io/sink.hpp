// Where the program's bytes go: standard output, standard error, files and
// strings all take the same Sink. A sink remembers its first failure, so a
// command writes freely and checks once where it ends; a loop that would do
// long work after its output broke checks what write() returns and stops.
// Standard error is a BestEffortSink: it never fails, so no progress line or
// warning that cannot be written changes the work.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::io {

// A failed write or flush: kind "OSError", text "[Errno N] reason".
class IoError final : public Error {
 public:
  explicit IoError(int number) : number_(number) {}
  std::string text() const override;
  std::optional<std::string_view> kind() const override { return "OSError"; }
  // The errno value of the failure.
  int number() const { return number_; }

 private:
  int number_;
};

// Whether `error` (or an error it wraps) is a write to a closed pipe: an
// IoError whose number is EPIPE.
bool is_broken_pipe(const Error& error);

// An output stream with a sticky first failure. write() takes all bytes or
// fails; once a write or flush has failed, nothing more is written and every
// later call returns that first failure.
class Sink {
 public:
  virtual ~Sink() = default;
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Writes all of `bytes`; the first failure so far, if any.
  Status write(std::string_view bytes);
  // Writes `text` and one line feed, in one write.
  Status line(std::string_view text);
  // Hands buffered bytes on; the first failure so far, if any.
  Status flush();
  // The first failure so far, if any, without writing.
  Status status() const;

 protected:
  // Writes all of `bytes` or returns why not; called only while no failure
  // has been recorded.
  virtual Status put(std::string_view bytes) = 0;
  // Hands buffered bytes on; nothing to do for an unbuffered sink.
  virtual Status drain() { return {}; }

 private:
  Status keep(Status status);

  ErrorPtr error_;
};

// Writes to a file descriptor (not owned; never closed here), retrying
// partial writes and EINTR; failures are IoErrors. With a buffer capacity,
// bytes collect in memory and go out in blocks (writes larger than the
// capacity go straight through after the buffer is emptied); bytes still
// held at destruction are written once more, a failure being ignored.
class FdSink final : public Sink {
 public:
  // The capacity standard output uses.
  static constexpr std::size_t kBufferSize = 8192;

  explicit FdSink(int fd, std::size_t capacity = 0) : fd_(fd), capacity_(capacity) {
    buffer_.reserve(capacity);
  }
  ~FdSink() override;

 protected:
  Status put(std::string_view bytes) override;
  Status drain() override;

 private:
  Status write_through(std::string_view bytes);

  int fd_;
  std::size_t capacity_;
  std::string buffer_;
};

// A stream for diagnostics (progress lines and warnings) over `target`, which
// must outlive it: what `target` cannot take is dropped, and every call
// succeeds, so a lost diagnostic never stops or fails the work. After the
// first failed write nothing more is handed to `target`.
class BestEffortSink final : public Sink {
 public:
  explicit BestEffortSink(Sink& target) : target_(target) {}

 protected:
  Status put(std::string_view bytes) override;
  Status drain() override;

 private:
  Sink& target_;
  bool lost_ = false;
};

// Keeps everything in memory: in its own string, or appended to a
// caller-owned one that must outlive the sink. Never fails.
class StringSink final : public Sink {
 public:
  StringSink() : target_(&own_) {}
  explicit StringSink(std::string& out) : target_(&out) {}
  // Everything written so far (the caller's string when one was given).
  const std::string& text() const { return *target_; }
  // Empties the text (tests reuse one sink across runs).
  void clear() { target_->clear(); }

 protected:
  Status put(std::string_view bytes) override {
    target_->append(bytes);
    return {};
  }

 private:
  std::string own_;
  std::string* target_;
};

}  // namespace quarlo::io
