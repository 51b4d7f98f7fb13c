#include "core/query/index/rebuild.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/query/index/store.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::query::index {
namespace {

using quarlo::testing::ScopedEnv;
using quarlo::testing::SpecialFile;
using quarlo::testing::TempDir;

std::pair<dev_t, ino_t> identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// A named pipe, socket or device that appears at one of the index's names
// while a rebuild runs is met before the rename: the build is refused with
// its condition, the index in place stays, and the entry is left as it is.
TEST(RebuildTest, WhatAppearsAtTheIndexNamesDuringABuildIsLeftAsItIs) {
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv cache_env{"XDG_CACHE_HOME", std::nullopt};
  const std::filesystem::path index = home.path() / ".cache/quarlo/search-index.db";
  for (const char* suffix : {"", "-wal", "-journal", ".replacing"}) {
    for (mode_t kind : {S_IFIFO, S_IFSOCK}) {
      SCOPED_TRACE(std::string(SpecialFile::name(kind)) + " at search-index.db" + suffix);
      std::filesystem::remove_all(index.parent_path());
      ASSERT_TRUE(SearchIndex::at(index));
      const auto before = identity(index);
      auto build = Rebuild::begin({});
      ASSERT_TRUE(build) << build.error()->text();
      const std::filesystem::path at = index.string() + suffix;
      std::filesystem::remove(at);
      SpecialFile special(at, kind);
      ASSERT_TRUE(special.made());
      Status done = build->complete();
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error()->text(), "[Errno 22] Invalid argument: '" + at.string() + "'");
      { Rebuild dropped = std::move(*build); }
      EXPECT_TRUE(special.untouched());
      if (*suffix != '\0') {
        EXPECT_EQ(identity(index), before);
      }
      for (const auto& entry : std::filesystem::directory_iterator(index.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".build-"), std::string::npos)
            << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace quarlo::query::index
