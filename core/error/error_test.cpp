/*
 * Checks that a Result carries either its value or its error with text and kind, and that
 * find_error reaches an error through the ones wrapped around it.
 */
#include "core/error/error.hpp"

#include <gtest/gtest.h>

namespace quarlo {
namespace {

// Gives find_error a source() link to follow. inner must not be null, since text() dereferences
// it.
class Wrapper final : public Error {
 public:
  explicit Wrapper(ErrorPtr inner) : inner_(std::move(inner)) {}
  std::string text() const override { return inner_->text(); }
  const Error* source() const override { return inner_.get(); }

 private:
  ErrorPtr inner_;
};

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd", "ValueError");
  return n / 2;
}

TEST(Error, ResultCarriesValueOrError) {
  EXPECT_EQ(*half(4), 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error()->text(), "odd");
  EXPECT_EQ(bad.error()->kind(), "ValueError");
  EXPECT_EQ(make_error("plain")->kind(), std::nullopt);
}

TEST(Error, FindErrorLooksThroughWrappers) {
  ErrorPtr inner = make_error("inner", "OSError");
  // Two layers, so the search must follow two links before it meets a PlainError.
  auto outer = std::make_shared<Wrapper>(std::make_shared<Wrapper>(inner));
  const auto* found = find_error<PlainError>(outer.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->kind(), "OSError");
  EXPECT_EQ(find_error<Wrapper>(inner.get()), nullptr);
}

}  // namespace
}  // namespace quarlo
