// Shared pieces of the search index tests: an index in a temporary folder, a
// second connection to the same file, and an agent of scripted sessions.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace quarlo::query::index::testing
