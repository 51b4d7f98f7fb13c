// Runs the built quarlo binary as a user would: given arguments, environment
// and standard input, returns its exit status and both output streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace quarlo::e2e {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct Invocation {
  std::vector<std::string> args;                          // without the program name
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets a variable
  std::string input;                                      // standard input
  std::filesystem::path cwd;                              // empty: the current folder
  bool clean_env = true;  // start from a minimal environment (PATH, TZ=UTC, LANG=C.UTF-8)
  // Run as the unprivileged user when the tests run as root, so permissions
  // bite (testing::hand_over the files the program must own first).
  bool unprivileged = false;
  // Where an output stream goes: a pipe read into Outcome::out or err, a pipe
  // whose reader has gone (writes fail with EPIPE), /dev/full (ENOSPC), or
  // nowhere: the descriptor is not open in the program (EBADF).
  enum class Stream { read, closed_pipe, full_device, closed };
  Stream out_stream = Stream::read;
  Stream err_stream = Stream::read;
  // The program's address space in bytes (RLIMIT_AS), so that its
  // allocations fail past it; none: the test's own.
  std::optional<std::uint64_t> address_space;
  // Run the test-only build of the program, whose lock wait comes from
  // QUARLO_BUSY_TIMEOUT_MS (tests/support/busy_timeout.hpp).
  bool test_build = false;
};

// Runs QUARLO_BINARY (or QUARLO_TEST_BINARY) with the invocation; never throws
// on a failing program.
Outcome run(const Invocation& invocation);

// Temporary folders and file helpers shared with the unit tests.
using testing::hand_over;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

}  // namespace quarlo::e2e
