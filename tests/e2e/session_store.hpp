// Small Codex and Kimi session stores under a temporary home, for the tests
// of the interactive export.
#pragma once

#include <ctime>
#include <string>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/noon_clock.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {

class SessionStore {
 public:
  const std::filesystem::path& home() const { return dir_.path(); }

  // Tests run the program over the store with TZ=noon_zone(), so that a session
  // made less than a day before now is of today whenever the test runs.

  // A Codex session created `hours` before now, named `title` in the
  // session index.
  void codex(const std::string& id, const std::string& title, double hours = 1) {
    const std::time_t t = at(hours);
    testing::CodexRollout(id, t)
        .meta("/work/app", {{"cli_version", "0.38.0"}})
        .message("user", "Please help.")
        .message("assistant", "Done.")
        .write_under(home());
    codex_index_.add(testing::codex_index_entry(id, title, testing::iso_stamp(t)))
        .write(home() / ".codex/session_index.jsonl");
  }

  // A Kimi session titled `title`, last written `hours` before now.
  void kimi(const std::string& id, const std::string& title, double hours = 1) {
    testing::KimiSession session(id, title, at(hours));
    session.message("user", "hi").write_in(session.folder(home(), "5e55"));
  }

 private:
  static std::time_t at(double hours) {
    return fixed_now() - static_cast<std::time_t>(hours * 3600);
  }

  TempDir dir_;
  testing::JsonLines codex_index_;
};

}  // namespace quarlo::e2e
