// What the index end-to-end tests read back: rows of the index file and the
// sessions a search printed.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/index_peer.hpp"

namespace quarlo::e2e {

// The first column of every row of `sql` on the index at `file`, opened
// read-only ("NULL" for a null).
inline std::vector<std::string> query(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::string> out;
  using quarlo::query::index::testing::Peer;
  Peer peer(file, Peer::Mode::read_only);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(::sqlite3_prepare_v2(peer.handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (stmt != nullptr && ::sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = ::sqlite3_column_text(stmt, 0);
    out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
  }
  ::sqlite3_finalize(stmt);
  return out;
}

// The session URIs of a search's output, sorted.
inline std::vector<std::string> uris(const std::string& out) {
  std::vector<std::string> found;
  static const std::regex uri("   URI: (\\S+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), uri); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  std::ranges::sort(found);
  return found;
}

}  // namespace quarlo::e2e
