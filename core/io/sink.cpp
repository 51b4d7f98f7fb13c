/*
 * Implements the sticky-failure output streams. In Sink, write() and flush() return the recorded
 * error if there is one; otherwise they run the subclass's put() or drain() and pass the outcome
 * through keep(), which records a failure. FdSink collects bytes up to its capacity before writing
 * them, while BestEffortSink hides its target's failures.
 */
#include "core/io/sink.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quarlo::io {

std::string IoError::text() const {
  return fmt::format("[Errno {}] {}", number_, std::strerror(number_));
}

bool is_broken_pipe(const Error& error) {
  const auto* io = find_error<IoError>(&error);
  return io != nullptr && io->number() == EPIPE;
}

Status Sink::write(std::string_view bytes) {
  if (error_) return fail(error_);
  return keep(put(bytes));
}

Status Sink::line(std::string_view text) {
  std::string joined;
  joined.reserve(text.size() + 1);
  joined.append(text);
  joined.push_back('\n');
  return write(joined);
}

Status Sink::flush() {
  if (error_) return fail(error_);
  return keep(drain());
}

Status Sink::status() const {
  if (error_) return fail(error_);
  return {};
}

Status Sink::keep(Status status) {
  if (!status) error_ = status.error();
  return status;
}

FdSink::~FdSink() {
  // After a recorded failure the held bytes are dropped, not retried.
  if (status()) (void)drain();
}

Status FdSink::write_through(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::make_shared<IoError>(errno));
    // A zero-byte result sets no errno and could repeat forever, so it counts as EIO.
    if (n == 0) return fail(std::make_shared<IoError>(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status FdSink::put(std::string_view bytes) {
  // With capacity 0, any nonempty write fails this test and goes straight through.
  if (buffer_.size() + bytes.size() <= capacity_) {
    buffer_.append(bytes);
    return {};
  }
  if (auto drained = drain(); !drained) return drained;
  if (bytes.size() >= capacity_) return write_through(bytes);
  buffer_.append(bytes);
  return {};
}

Status FdSink::drain() {
  if (buffer_.empty()) return {};
  std::string pending;
  // Emptying the buffer before writing keeps a partly written block from being sent twice.
  pending.swap(buffer_);
  buffer_.reserve(capacity_);
  return write_through(pending);
}

Status BestEffortSink::put(std::string_view bytes) {
  if (!lost_ && !target_.write(bytes)) lost_ = true;
  return {};
}

Status BestEffortSink::drain() {
  if (!lost_ && !target_.flush()) lost_ = true;
  return {};
}

}  // namespace quarlo::io
