// An output stream whose reader has gone: every write fails as a write to a
// closed pipe does, so tests can show that a command stops at its first
// failed write.
#pragma once

#include <cerrno>
#include <memory>
#include <string_view>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"

namespace quarlo::testing {

// Fails every write with the IoError of EPIPE: "[Errno 32] Broken pipe"
// (kind "OSError").
class ClosedSink final : public io::Sink {
 protected:
  Status put(std::string_view) override { return fail(std::make_shared<io::IoError>(EPIPE)); }
};

}  // namespace quarlo::testing
