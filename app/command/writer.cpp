/*
 * Sends bytes to a file descriptor, directly or through a buffer, and turns a failed system call
 * into an error that keeps its errno. Buffered bytes go out when the next piece does not fit, on
 * flush() or at destruction. Whoever needs to know that the output arrived has to call flush()
 * before the writer ends, since the destructor drops the result.
 */
#include "app/command/writer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/storage/source_io.hpp"

namespace quarlo::command {

Status Writer::line(std::string_view text) {
  if (auto written = write(text); !written) return written;
  return write("\n");
}

std::string IoError::text() const {
  return fmt::format("[Errno {}] {}", number_, std::strerror(number_));
}

bool is_broken_pipe(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->source()) {
    if (const auto* io = dynamic_cast<const IoError*>(e); io && io->number() == EPIPE) return true;
    if (const auto* file = dynamic_cast<const storage::source_io::Error*>(e);
        file && file->code == EPIPE) {
      return true;
    }
    // Plain errors of other writers (json sinks) carry only their text.
    if (e->kind() == "OSError" && e->text().starts_with(fmt::format("[Errno {}]", EPIPE))) {
      return true;
    }
  }
  return false;
}

Status FdWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::make_shared<IoError>(errno));
    // Taking nothing without an error would repeat this loop forever, so it ends as EIO.
    if (n == 0) return fail(std::make_shared<IoError>(EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

BufferedWriter::~BufferedWriter() { (void)flush(); }

Status BufferedWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= CAPACITY) {
    buffer_.append(bytes);
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() >= CAPACITY) return target_.write(bytes);
  buffer_.append(bytes);
  return {};
}

Status BufferedWriter::flush() {
  if (buffer_.empty()) return {};
  std::string pending;
  // Emptied before the write, so bytes of a failed flush are dropped and the destructor does not
  // send them again.
  pending.swap(buffer_);
  buffer_.reserve(CAPACITY);
  return target_.write(pending);
}

}  // namespace quarlo::command
