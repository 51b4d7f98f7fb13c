// A scripted provider for the scan and filter tests: it lists what it is
// given and reads sessions from a table, counting the reads.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/providers/contract.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::testing {

class FakeProvider final : public Provider {
 public:
  Discovery discovery;
  ErrorPtr discover_error;                  // returned by discover when set
  std::vector<Warning> warnings;            // raised by discover before it returns
  std::map<std::string, SessionData> data;  // by session id; others fail to read
  std::map<std::string, std::vector<Warning>> read_warnings;  // raised by read, by session id
  std::map<std::string, ErrorPtr> read_errors;                // returned by read, by session id
  std::function<void()> before_discover;                      // run first by discover when set
  std::function<void(const Session&)> before_read;            // run first by read when set
  mutable std::atomic<int> reads{0};

  Result<Discovery> discover(std::int64_t, const WarningSink& sink) override {
    if (before_discover) before_discover();
    for (const auto& warning : warnings) {
      if (auto sent = sink(warning); !sent) return fail(sent.error());
    }
    if (discover_error) return fail(discover_error);
    return discovery;
  }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session& session, Lang, const WarningSink& sink) const override {
    if (before_read) before_read(session);
    ++reads;
    if (auto raised = read_warnings.find(session.id); raised != read_warnings.end()) {
      for (const auto& warning : raised->second) {
        if (auto sent = sink(warning); !sent) return fail(sent.error());
      }
    }
    if (auto failed = read_errors.find(session.id); failed != read_errors.end()) {
      return fail(failed->second);
    }
    auto it = data.find(session.id);
    if (it == data.end()) return fail("No such file: " + session.id, "FileNotFoundError");
    return it->second;
  }
  const std::filesystem::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override {
    return std::vector<SearchRoot>{};
  }

 private:
  std::filesystem::path root_ = "/nonexistent/fake";
};

inline Timestamp at(std::string_view iso) { return *Timestamp::from_str(iso); }

inline Session listed(std::string id, std::string title, std::string_view created,
                      std::string directory = "") {
  Session s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.path = "/nonexistent/" + s.id;
  s.directory = std::move(directory);
  s.created = at(created);
  s.updated = s.created;
  return s;
}

// A message of one text part; the role is kept as given.
inline Message said(std::string_view role, std::string text) {
  Message m = Message::make("m", "user", 0, {Part::text(std::move(text), 0)});
  m.role = std::string(role);
  return m;
}

}  // namespace quarlo::testing
