#include "core/sql/error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/error/thrown.hpp"

namespace quarlo::sql {
namespace {

// A wrapper as the session cache and the index put around a read's error.
class Wrapping final : public quarlo::Error {
 public:
  explicit Wrapping(ErrorPtr inner) : inner_(std::move(inner)) {}
  std::string text() const override { return inner_->text(); }
  const quarlo::Error* source() const override { return inner_.get(); }

 private:
  ErrorPtr inner_;
};

TEST(SqlError, MemoryThatRanOutIsAskedTheOneWay) {
  const struct {
    const char* name;
    ErrorPtr error;
    bool memory;
  } cases[] = {
      {"reported NOMEM", Error::reported(SQLITE_NOMEM, std::nullopt), true},
      {"the VFS's NOMEM", Error::reported(SQLITE_IOERR_NOMEM, std::nullopt), true},
      {"wrapped NOMEM", std::make_shared<Wrapping>(Error::reported(SQLITE_NOMEM, "out")), true},
      {"the program's own", std::make_shared<Wrapping>(out_of_memory()), true},
      {"a full disk", Error::reported(SQLITE_FULL, std::nullopt), false},
      {"another I/O error", Error::reported(SQLITE_IOERR_READ, std::nullopt), false},
      // A layer error has code 0 and no kind; never memory.
      {"a layer error", Error::layer("no row"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_out_of_memory(c.error.get()), c.memory) << c.name;
  }
  EXPECT_FALSE(is_out_of_memory(nullptr));
}

}  // namespace
}  // namespace quarlo::sql
