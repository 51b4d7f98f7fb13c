// Helpers shared by the Codex reader tests: temporary folders, rollout files
// and a warning sink that records what it is handed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/output/warning.hpp"

namespace quarlo::providers::codex::testing {

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarlo-codex-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Writes `lines`, each followed by a line feed, to `path` (folders created).
inline std::filesystem::path write_lines(const std::filesystem::path& path,
                                         const std::vector<std::string>& lines) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
  return path;
}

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
    for (const Warning& w : warnings) out.push_back(output::diagnostics::record_warning(w, false));
    return out;
  }
};

}  // namespace quarlo::providers::codex::testing
