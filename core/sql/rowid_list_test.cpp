/*
 * Runs one prepared statement over six fixed numbers several times, changing only what is bound to
 * its parameter, and compares the numbers that pass the filter. The function must be registered
 * first, since SQLite refuses to prepare a call to an unknown name.
 */
#include "core/sql/rowid_list.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/sql/connection_ptr.hpp"

namespace quarlo::sql {
namespace {

TEST(RowidList, PicksTheRowsOfABoundListOnly) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(::sqlite3_open(":memory:", &raw), SQLITE_OK);
  const ConnectionPtr db(raw);
  ASSERT_TRUE(register_listed(db.get()));
  ASSERT_TRUE(register_listed(db.get()));  // again: still the one function
  auto stmt = Statement::prepare(
      db.get(),
      "WITH n(x) AS (VALUES (-3), (0), (2), (5), (8), (9)) SELECT group_concat(x) FROM n WHERE "
      "quarlo_listed(?, x)");
  ASSERT_TRUE(stmt) << stmt.error()->text();
  // The aggregate gives one row even when nothing matches; its value is then NULL, which text()
  // would reject, so it becomes "". The reset is needed because SQLite refuses to bind while a run
  // is under way.
  auto picked = [&] {
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    auto text = row && *row && ::sqlite3_column_type(stmt->handle(), 0) != SQLITE_NULL
                    ? *stmt->text(0)
                    : std::string();
    stmt->reset();
    return text;
  };
  const std::vector<std::int64_t> rowids = {-3, 2, 8, 40};
  ASSERT_TRUE(bind_rowids(*stmt, 1, rowids));
  EXPECT_EQ(picked(), "-3,2,8");
  const std::vector<std::int64_t> none;
  ASSERT_TRUE(bind_rowids(*stmt, 1, none));
  EXPECT_EQ(picked(), "");
  // A pointer bound for another function, or a value, is no list.
  ASSERT_TRUE(stmt->bind_pointer(1, &rowids, "another_type"));
  EXPECT_EQ(picked(), "");
  ASSERT_TRUE(stmt->bind(1, std::int64_t{2}));
  EXPECT_EQ(picked(), "");
  // Only this program's statements may call it.
  ASSERT_EQ(::sqlite3_exec(db.get(), "CREATE VIEW v AS SELECT quarlo_listed(NULL, 1)", nullptr,
                           nullptr, nullptr),
            SQLITE_OK);
  // SQLite creates the view without checking the function; the refusal comes when a statement
  // reads the view.
  EXPECT_FALSE(Statement::prepare(db.get(), "SELECT * FROM v"));
}

}  // namespace
}  // namespace quarlo::sql
