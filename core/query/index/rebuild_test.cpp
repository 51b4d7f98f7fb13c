#include "core/query/index/rebuild.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/error/thrown.hpp"
#include "core/query/index/store.hpp"
#include "tests/support/index_tests.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"

// The failing allocator of this test program (tests/support/failing_allocator.hpp,
// included by another of its sources) counts this variable down; an inline
// variable may be defined again, identically, here.
namespace quarlo::testing {
inline thread_local long allocations_left = -1;
}  // namespace quarlo::testing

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

// An index holding the rows of one session of an agent that lists none now:
// a rebuild keeps them.
class RebuildKeeping : public testing::IndexFixture {
 protected:
  void SetUp() override {
    add("kept", "Kept session", "quokka");
    ASSERT_TRUE(refresh());
    opened.reset();
  }

  // The names in the index's folder that are not the index's own.
  std::vector<std::string> left_beside() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".build-") != std::string::npos) left.push_back(name);
    }
    return left;
  }

  // How many sessions the index in place holds.
  std::int64_t rows() {
    auto count = index().db().number("SELECT COUNT(*) FROM index_state");
    EXPECT_TRUE(count) << count.error()->text();
    opened.reset();
    return count ? count->value_or(-1) : -1;
  }

  ScopedEnv home_env{"HOME", dir.path().string()};
  ScopedEnv cache_env{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
};

// Each allocation of a build's start fails in turn: the start throws
// std::bad_alloc or fails with the memory failure, and leaves no file of
// the build behind; or it succeeds, and the build keeps the rows.
TEST_F(RebuildKeeping, AnAllocationFailingAsABuildStartsLeavesNoFile) {
  int thrown = 0;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 100000);
    SCOPED_TRACE(::testing::Message() << "allocation " << n);
    std::optional<Result<Rebuild>> build;
    quarlo::testing::allocations_left = n;
    try {
      build.emplace(Rebuild::begin({}));
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    const bool failed = quarlo::testing::allocations_left == -1;
    quarlo::testing::allocations_left = -1;
    if (build && *build) {
      ASSERT_TRUE((*build)->complete());
      EXPECT_EQ(rows(), 1);
    } else if (build) {
      EXPECT_TRUE(is_out_of_memory(build->error().get())) << build->error()->text();
    }
    build.reset();
    EXPECT_EQ(left_beside(), std::vector<std::string>());
    if (!failed || HasFailure()) break;
  }
  EXPECT_GT(thrown, 10);
}

// SQLite short of memory (its heap limit, raised a little each time, past
// what a build's start takes) while a build starts: the start fails with the
// memory failure and leaves no file, or succeeds, and then the build keeps
// the rows: never one that took the index in place for one it cannot read.
TEST_F(RebuildKeeping, SQLiteShortOfMemoryWhileRowsAreKeptFailsTheBuild) {
  const sqlite3_int64 limit = ::sqlite3_hard_heap_limit64(-1);
  int ran_out = 0;
  int built = 0;
  for (sqlite3_int64 room = 0; room < (3 << 19); room += 8192) {
    SCOPED_TRACE(::testing::Message() << room << " bytes");
    ::sqlite3_hard_heap_limit64(::sqlite3_memory_used() + room);
    auto build = Rebuild::begin({});
    ::sqlite3_hard_heap_limit64(limit);
    if (build) {
      ++built;
      ASSERT_TRUE(build->complete());
      EXPECT_EQ(rows(), 1);
    } else {
      ++ran_out;
      EXPECT_TRUE(is_out_of_memory(build.error().get())) << build.error()->text();
      { auto dropped = std::move(build); }
    }
    EXPECT_EQ(left_beside(), std::vector<std::string>());
    if (HasFailure()) break;
  }
  EXPECT_GT(ran_out, 10);
  EXPECT_GT(built, 10);
}

}  // namespace
}  // namespace quarlo::query::index
