// A test's own connection to an index file, as another process would hold
// one: opened as the program opens the index, so that closing it folds
// nothing and removes no file by name while the program uses them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/query/index/database.hpp"
#include "core/sql/connection_ptr.hpp"

namespace quarlo::query::index::testing {

class Peer {
 public:
  enum class Mode { read_write, read_only };

  // Read-write: through Database::open (creating the file when missing).
  // Read-only: the file must exist; it is named by the same file URI and has
  // the same busy time-out and fold on closing turned off, which is all
  // Database::open sets besides writing. A failure to open fails the test
  // here and leaves a connection that fails every statement; ok() says so.
  explicit Peer(const std::filesystem::path& path, Mode mode = Mode::read_write) {
    if (mode == Mode::read_write) {
      auto opened = Database::open(path, kBusyMs);
      EXPECT_TRUE(opened) << path << ": " << opened.error()->text();
      if (opened) {
        database_.emplace(std::move(*opened));
        db_ = database_->handle();
      }
      return;
    }
    sqlite3* raw = nullptr;
    const int rc =
        ::sqlite3_open_v2(file_uri(path).c_str(), &raw,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    reader_.reset(raw);
    EXPECT_EQ(rc, SQLITE_OK) << path << ": " << (raw ? ::sqlite3_errmsg(raw) : "out of memory");
    if (rc != SQLITE_OK) return;
    ::sqlite3_extended_result_codes(raw, 1);
    ::sqlite3_busy_timeout(raw, kBusyMs);
    ::sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db_ = raw;
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Whether the connection opened.
  bool ok() const { return db_ != nullptr; }
  // The connection, for statements of a test's own; null when it did not
  // open. Owned by the peer.
  sqlite3* handle() const { return db_; }

  // Runs a script; a failure fails the test, and is told by the result.
  bool exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = ::sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    ::sqlite3_free(message);
    return rc == SQLITE_OK;
  }
  // Every row of `sql` as its columns' texts joined by "|" ("NULL" for a
  // null).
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
  // The first row of `sql`, as rows() gives it; "" when there is none.
  std::string one(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "" : all.front();
  }

 private:
  static constexpr int kBusyMs = 5000;
  std::optional<Database> database_;
  sql::ConnectionPtr reader_;
  sqlite3* db_ = nullptr;
};

}  // namespace quarlo::query::index::testing
