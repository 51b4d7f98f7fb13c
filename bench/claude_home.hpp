#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/session_files.hpp"

namespace quarlo::bench {

// Writes session `n` of a benchmark home under `home` as Claude Code keeps
// it, created at `t`, in the project folder of one of 40 sites: each pair of
// `turns` as a user message and the assistant's answer.
inline void write_claude_session(const std::filesystem::path& home, int n, std::time_t t,
                                 const std::vector<std::pair<std::string, std::string>>& turns) {
  const std::string id = "3f6c2a1e-8b4d-4e0f-9a57-" + std::to_string(200000000000 + n);
  quarlo::testing::ClaudeSession session(id, t, "/home/bench/work/site" + std::to_string(n % 40));
  for (const auto& [user, answer] : turns) {
    session.message("user", user).message("assistant", answer, "claude-opus-4-20250514");
  }
  session.write_in(home / ".claude/projects" / ("-home-bench-work-site" + std::to_string(n % 40)));
}

}  // namespace quarlo::bench
