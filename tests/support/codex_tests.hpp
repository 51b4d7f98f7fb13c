// Helpers shared by the Codex reader tests: temporary folders and rollout
// files (tests/support), and a warning sink that records what it is handed.
#pragma once

#include <string>
#include <vector>

#include "core/output/warning.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::codex::testing {

using quarlo::testing::TempDir;
using quarlo::testing::write_lines;

// A sink that keeps every warning.
struct RecordingSink {
  std::vector<Warning> warnings;
  WarningSink sink() {
    return [this](Warning w) -> Status {
      warnings.push_back(std::move(w));
      return {};
    };
  }
  // The English lines of the warnings.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Warning& w : warnings)
      out.push_back(output::diagnostics::record_warning(w, Lang::en));
    return out;
  }
};

}  // namespace quarlo::providers::codex::testing
