// Shared pieces of the search index tests: an index in a temporary folder, a
// second connection to the same file, and an agent of scripted sessions.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/io/sink.hpp"
#include "core/providers/registry.hpp"
#include "core/query/index/refresh.hpp"
#include "core/query/index/store.hpp"
#include "core/text/lang.hpp"
#include "tests/support/fake_provider.hpp"
#include "tests/support/index_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::query::index::testing {

using quarlo::testing::FakeProvider;
using quarlo::testing::listed;
using quarlo::testing::said;

inline const Registration& reg(std::string_view name) {
  return **providers::registry::for_name(name);
}

// One agent of scripted sessions over an index in a temporary folder.
class IndexFixture : public ::testing::Test {
 public:
  std::filesystem::path file() const { return dir.path() / "cache/quarlo/search-index.db"; }

  SearchIndex& index() {
    if (!opened) {
      auto made = SearchIndex::at(file());
      EXPECT_TRUE(made) << (made ? "" : made.error()->text());
      opened = std::make_unique<SearchIndex>(std::move(*made));
    }
    return *opened;
  }

  // Adds a session of one user message; without `text` it fails to read.
  Session& add(const std::string& id, const std::string& title,
               std::optional<std::string> text = "body",
               std::string_view created = "2025-01-01T00:00:00Z") {
    Session session = listed(id, title, created);
    if (text) provider.data[id].messages = {said("user", *text)};
    sessions.push_back(std::move(session));
    return sessions.back();
  }

  Result<IndexUpdate> refresh(std::string_view agent = "codex", Lang lang = Lang::en) {
    io::StringSink sink(err);
    return update_agent(index(), reg(agent), provider, sessions, lang, sink);
  }

  quarlo::testing::TempDir dir;
  std::unique_ptr<SearchIndex> opened;
  FakeProvider provider;
  std::vector<Session> sessions;
  std::string err;
};

// Runs `install` on every SQLite connection this process opens while it
// lives (an automatic extension: the search's readers are opened by the
// search itself); every automatic extension is cleared when it goes.
class OnEveryConnection {
 public:
  using Install = int (*)(sqlite3* db, char** message, const void* api);
  explicit OnEveryConnection(Install install) {
    ::sqlite3_auto_extension(reinterpret_cast<void (*)()>(install));
  }
  ~OnEveryConnection() { ::sqlite3_reset_auto_extension(); }
  OnEveryConnection(const OnEveryConnection&) = delete;
  OnEveryConnection& operator=(const OnEveryConnection&) = delete;
};

// What SQLite's snippet() gives, as the search asks for it, for each row of the
// trigram table of the index `file` that the MATCH text `match` finds, by
// session id.
inline std::map<std::string, std::string, std::less<>> fts_snippets(
    const std::filesystem::path& file, const std::string& match) {
  std::map<std::string, std::string, std::less<>> snippets;
  Peer peer(file, Peer::Mode::read_only);
  for (const std::string& row : peer.rows(
           "SELECT s.session_id, snippet(sessions_fts_trigram, 3, '**', '**', '...', 10) FROM "
           "sessions_fts_trigram f JOIN index_state s ON s.fts_rowid = f.rowid WHERE "
           "sessions_fts_trigram MATCH '" +
           match + "'")) {
    snippets[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
  }
  return snippets;
}

}  // namespace quarlo::query::index::testing
