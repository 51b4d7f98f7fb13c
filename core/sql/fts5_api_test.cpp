/*
 * Finds a built-in tokenizer through the API pointer of an in-memory connection.
 */
#include "core/sql/fts5_api.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/sql/connection_ptr.hpp"

namespace quarlo::sql {
namespace {

TEST(Fts5Api, FindsTheTrigramTokenizer) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(::sqlite3_open(":memory:", &raw), SQLITE_OK);
  const ConnectionPtr db(raw);
  auto api = fts5_api_of(db.get());
  ASSERT_TRUE(api) << api.error()->text();
  void* context = nullptr;
  fts5_tokenizer methods{};
  // The API struct is passed as its own first argument, and `methods` receives the tokenizer's
  // functions.
  EXPECT_EQ((*api)->xFindTokenizer(*api, "trigram", &context, &methods), SQLITE_OK);
  EXPECT_NE(methods.xTokenize, nullptr);
}

}  // namespace
}  // namespace quarlo::sql
