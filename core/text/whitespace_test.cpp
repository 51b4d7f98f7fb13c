#include "core/text/whitespace.hpp"

#include <gtest/gtest.h>

namespace quarlo::text {
namespace {

TEST(Whitespace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \xC2\x85", "x"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF", "x"},  // NBSP, ideographic space, NNBSP
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {"\x1Cx\x1F", "\x1Cx\x1F"},                  // information separators stay
      {"   ", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},              // stray bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quarlo::text
