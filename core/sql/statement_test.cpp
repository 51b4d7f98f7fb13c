/*
 * Drives statements on a fresh in-memory database for each test, first through a full bind, step
 * and read, then through failures while preparing and while stepping.
 */
#include "core/sql/statement.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/sql/error.hpp"

namespace quarlo::sql {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  // SQLite's open reports no failure here; a test would see it when it prepares.
  StatementTest() { ::sqlite3_open(":memory:", &db_); }
  ~StatementTest() override { ::sqlite3_close_v2(db_); }
  sqlite3* db_ = nullptr;
};

TEST_F(StatementTest, BindsStepsAndReadsTypedColumns) {
  // The last column joins its parameter with 'x', so a bound "a" has to pass through SQL and come
  // back as "ax".
  auto stmt = Statement::prepare(db_, "SELECT ?, ?, ?, ? || 'x'");
  ASSERT_TRUE(stmt) << stmt.error()->text();
  EXPECT_EQ(stmt->parameter_count(), 4);
  ASSERT_TRUE(stmt->bind(1, std::int64_t{7}));
  ASSERT_TRUE(stmt->bind(2, 1.5));
  ASSERT_TRUE(stmt->bind(3, std::string_view()));  // an empty text, not NULL
  ASSERT_TRUE(stmt->bind(4, std::string_view("a")));
  auto row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(*stmt->integer(0), 7);
  EXPECT_EQ(*stmt->real(0), 7.0);  // an integer reads as real
  EXPECT_EQ(*stmt->real(1), 1.5);
  EXPECT_EQ(*stmt->text(2), "");
  EXPECT_EQ(*stmt->text_view(3), "ax");
  // A read of the wrong type leaves the statement where it is, so the step below still ends
  // normally.
  auto wrong = stmt->integer(1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error()->text(), "Invalid column type REAL at index: 1, expected INTEGER");
  EXPECT_FALSE(*stmt->step());
}

TEST_F(StatementTest, FailuresAreSqliteErrors) {
  auto bad = Statement::prepare(db_, "SELECT FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error()->text().find("syntax error"), std::string::npos);
  EXPECT_EQ(bad.error()->kind(), "OperationalError");

  // SQLite accepts such a text and gives a null handle, so this is a success and not an error.
  auto empty = Statement::prepare(db_, "  -- nothing\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(Statement::prepare(db_, "CREATE TABLE t (x INTEGER NOT NULL)")->run());
  // Preparing succeeds, because the constraint is checked only when the insert runs.
  auto insert = Statement::prepare(db_, "INSERT INTO t VALUES (NULL)");
  auto failed = insert->step();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->text(), "NOT NULL constraint failed: t.x");
}

}  // namespace
}  // namespace quarlo::sql
