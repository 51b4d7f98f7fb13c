#include "core/query/index/trigram_fold.hpp"

#include <gtest/gtest.h>

namespace quarlo::query::index {
namespace {

TEST(TrigramOffsets, ExactUnlessAFoldingOrAByteSequenceChangesTheLength) {
  struct Case {
    const char* text;
    bool exact;
  };
  const Case cases[] = {
      {"plain ASCII", true},
      {"\u0432\u043E\u0434\u0430 \u0412\u041E\u0414\u0410 \u1C80", true},  // same lengths
      {"\u0142\u00DF\u00E5 \u4E2D \U0001F600", true},  // first bytes of folded letters
      {"\xED\xA0\x80", true},                          // a surrogate, read as U+FFFD
      {"the plu\u017F", false},                        // folds to s
      {"\u212Aelp", false},                            // k
      {"\u2126", false},                               // ω
      {"\u1E9E", false},                               // ß
      {"\u023A", false},                               // folds to a longer letter
      {"a\xFF", false},                                // not UTF-8
      {"a\xD0", false},                                // cut short
      {"\xD0\xB2\x80", false},                         // a byte too many
      {"\xE0\x9F\xBF", false},                         // overlong
      {"\xF0\x80\x80\x80", false},                     // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(trigram_offsets_exact(c.text), c.exact) << c.text;
}

}  // namespace
}  // namespace quarlo::query::index
