// Small Codex and Kimi session stores under a temporary home, for the tests
// of the interactive export. Texts go into JSON as written, so they must
// carry their own escapes.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "tests/e2e/harness.hpp"
#include "tests/support/time_text.hpp"

namespace quarlo::e2e {

class SessionStore {
 public:
  const std::filesystem::path& home() const { return dir_.path(); }

  // A Codex session created `hours` before now, named `title` in the
  // session index.
  void codex(const std::string& id, const std::string& title, double hours = 1) {
    std::time_t t = at(hours);
    std::string stamp = stamp_of(t, "%Y-%m-%dT%H:%M:%S.000Z");
    std::string head = R"({"timestamp":")" + stamp + R"(","type":)";
    std::string message = head + R"("response_item","payload":{"type":"message","role":")";
    write_file(home() / ".codex/sessions" / stamp_of(t, "%Y/%m/%d") /
                   ("rollout-" + stamp_of(t, "%Y-%m-%dT%H-%M-%S") + "-" + id + ".jsonl"),
               head + R"("session_meta","payload":{"id":")" + id + R"(","timestamp":")" + stamp +
                   R"(","cwd":"/work/app","cli_version":"0.38.0"}})"
                   "\n" +
                   message +
                   R"(user","content":[{"type":"input_text","text":"Please help."}]}})"
                   "\n" +
                   message +
                   R"(assistant","content":[{"type":"output_text","text":"Done."}]}})"
                   "\n");
    codex_index_ += R"({"id":")" + id + R"(","thread_name":")" + title + R"(","updated_at":")" +
                    stamp + "\"}\n";
    write_file(home() / ".codex/session_index.jsonl", codex_index_);
  }

  // A Kimi session titled `title`, last written `hours` before now.
  void kimi(const std::string& id, const std::string& title, double hours = 1) {
    auto folder = home() / ".kimi/sessions/5e55" / id;
    write_file(folder / "metadata.json",
               R"({"session_id": ")" + id + R"(", "title": ")" + title + R"(", "wire_mtime": )" +
                   std::to_string(static_cast<long long>(at(hours))) + "}\n");
    write_file(folder / "context.jsonl", R"({"role": "user", "content": "hi"})"
                                         "\n");
  }

 private:
  static std::time_t at(double hours) {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) -
           static_cast<std::time_t>(hours * 3600);
  }
  static std::string stamp_of(std::time_t t, const char* pattern) {
    return quarlo::testing::utc(t, pattern);
  }

  TempDir dir_;
  std::string codex_index_;
};

}  // namespace quarlo::e2e
