#include "core/query/index/trigram_fold.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>
#include <string>

#include "core/text/fold.hpp"
#include "core/text/utf8.hpp"

// The failing allocator of this test program (tests/support/failing_allocator.hpp,
// included by another of its sources) counts this variable down; an inline
// variable may be defined again, identically, here.
namespace quarlo::testing {
inline thread_local long allocations_left = -1;
}  // namespace quarlo::testing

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

// Characters that no test has asked about yet, one per call: each asks the
// tokenizer again. Capitals from the Glagolitic block on.
std::string fresh_capital() {
  static char32_t next = 0x2C00;
  for (;; ++next) {
    if (text::fold::simple(next) != next) {
      std::string out;
      text::utf8::append(out, next++);
      return out;
    }
  }
}

// Every allocation of asking the tokenizer about a new character fails in
// turn: the call throws or answers, never "cannot be asked", the tokenizer
// is deleted however the call ends, and the next call answers.
TEST(TrigramSpellings, AFailedAllocationIsThrownAndLeaksNothing) {
  (void)trigram_spellings(fresh_capital());  // SQLite's own set-up, made once
  int failures = 0;
  for (long n = 0;; ++n) {
    const std::string term = fresh_capital();
    const sqlite3_int64 before = ::sqlite3_memory_used();
    bool threw = false;
    bool answered = false;
    quarlo::testing::allocations_left = n;
    try {
      answered = trigram_spellings(term).has_value();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failed = quarlo::testing::allocations_left == -1;
    quarlo::testing::allocations_left = -1;
    EXPECT_TRUE(threw || answered) << "allocation " << n;
    EXPECT_EQ(::sqlite3_memory_used(), before) << "allocation " << n;
    EXPECT_TRUE(trigram_spellings(term)) << "allocation " << n;
    if (!failed) break;
    failures += threw;
  }
  EXPECT_GT(failures, 3);
}

// SQLite short of memory (its heap limit reached) is memory that ran out,
// not a tokenizer that cannot be had; nothing of it is kept.
TEST(TrigramSpellings, SQLiteOutOfMemoryIsThrown) {
  const std::string term = fresh_capital();
  const sqlite3_int64 limit = ::sqlite3_hard_heap_limit64(-1);
  ::sqlite3_hard_heap_limit64(::sqlite3_memory_used() + 1);
  EXPECT_THROW((void)trigram_spellings(term), std::bad_alloc);
  ::sqlite3_hard_heap_limit64(limit);
  EXPECT_TRUE(trigram_spellings(term));
}

}  // namespace
}  // namespace quarlo::query::index
