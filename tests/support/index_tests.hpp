// Shared pieces of the search index tests: an index in a temporary folder, a
// second connection to the same file, and an agent of scripted sessions.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "core/io/sink.hpp"
#include "core/providers/registry.hpp"
#include "core/query/index/database.hpp"
#include "core/query/index/refresh.hpp"
#include "core/query/index/store.hpp"
#include "core/text/lang.hpp"
#include "tests/support/fake_provider.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::query::index::testing {

using quarlo::testing::FakeProvider;
using quarlo::testing::listed;
using quarlo::testing::said;

inline const Registration& reg(std::string_view name) {
  return **providers::registry::for_name(name);
}

// A plain second connection, as another process would hold, opened as the
// program opens the index (Database::open): closing it folds nothing and so
// removes no file by name.
class Peer {
 public:
  explicit Peer(const std::filesystem::path& path) : opened_(Database::open(path, 5000)) {
    EXPECT_TRUE(opened_) << path << ": " << opened_.error()->text();
    if (opened_) db_ = opened_->handle();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(::sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    ::sqlite3_free(message);
  }
  // Every row of `sql` as its columns' texts joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(::sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (stmt != nullptr && ::sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < ::sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += "|";
        const auto* text = ::sqlite3_column_text(stmt, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    ::sqlite3_finalize(stmt);
    return out;
  }
  std::string one(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "" : all.front();
  }

 private:
  Result<Database> opened_;
  sqlite3* db_ = nullptr;
};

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

}  // namespace quarlo::query::index::testing
