/*
 * Runs error_of over exceptions of several types and checks the resulting text, kind and
 * is_out_of_memory answer against a table.
 */
#include "core/error/thrown.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace quarlo {
namespace {

TEST(ErrorOf, TellsAFailedAllocationFromAnyOtherException) {
  // std::bad_array_new_length derives from std::bad_alloc, so it counts as memory too. The int 42
  // is no std::exception and has no message, so it yields the fallback text without the prefix.
  const struct {
    std::exception_ptr caught;
    const char* text;
    bool memory;
  } cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "out of memory", true},
      {std::make_exception_ptr(std::bad_array_new_length()), "out of memory", true},
      {std::make_exception_ptr(std::runtime_error("boom")), "failed: boom", false},
      {std::make_exception_ptr(42), "failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ErrorPtr error = error_of(c.caught, "failed: ", "failed");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), c.text);
    EXPECT_EQ(is_out_of_memory(error.get()), c.memory);
    EXPECT_EQ(error->kind(),
              c.memory ? std::optional<std::string_view>("MemoryError") : std::nullopt);
  }
}

}  // namespace
}  // namespace quarlo
