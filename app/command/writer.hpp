// The streams that the dispatcher and the workflows write to: the one
// buffered writer over standard output, an unbuffered writer for standard
// error, and an in-memory writer for tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/writer.hpp"

namespace quarlo::command {

// An output stream. write() takes all bytes or fails with an IoError; a JSON
// writer can stream into it directly (it is a json::Sink).
class Writer : public json::Sink {
 public:
  // Hands buffered bytes to the stream; nothing to do for unbuffered ones.
  virtual Status flush() = 0;
  // Writes `text` and one line feed.
  Status line(std::string_view text);
};

// A failed write or flush on a file descriptor: kind "OSError", text
// "[Errno N] reason".
class IoError final : public Error {
 public:
  explicit IoError(int number) : number_(number) {}
  std::string text() const override;
  std::optional<std::string_view> kind() const override { return "OSError"; }
  int number() const { return number_; }

 private:
  int number_;
};

// Whether `error` (or an error it wraps) is a write to a closed pipe (EPIPE).
bool is_broken_pipe(const Error& error);

// Writes straight to a file descriptor (not owned), retrying partial writes
// and EINTR.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;
  Status flush() override { return {}; }

 private:
  int fd_;
};

// Collects output in a buffer of fixed capacity and writes it to the file
// descriptor in blocks; writes larger than the capacity go straight through
// after the buffer is emptied. Bytes still held at destruction are written
// once more, a failure being ignored.
class BufferedWriter final : public Writer {
 public:
  static constexpr std::size_t CAPACITY = 8192;

  explicit BufferedWriter(int fd) : target_(fd) { buffer_.reserve(CAPACITY); }
  ~BufferedWriter() override;
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  Status write(std::string_view bytes) override;
  Status flush() override;

 private:
  FdWriter target_;
  std::string buffer_;
};

// Keeps everything in memory (tests, captured output).
class StringWriter final : public Writer {
 public:
  Status write(std::string_view bytes) override {
    text_.append(bytes);
    return {};
  }
  Status flush() override { return {}; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quarlo::command
