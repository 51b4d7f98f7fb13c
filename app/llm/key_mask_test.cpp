#include "app/llm/key_mask.hpp"

#include <gtest/gtest.h>

namespace quarlo::llm {
namespace {

struct Case {
  std::string text;
  std::string key;
  std::string masked;
};

void expect_masked(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(mask_key(c.text, c.key), c.masked) << c.text;
}

TEST(MaskKey, EveryOccurrenceOnceLeftToRight) {
  expect_masked({
      {"Bearer sk-1, x-api-key: sk-1.", "sk-1", "Bearer [REDACTED], x-api-key: [REDACTED]."},
      {"aaa", "aa", "[REDACTED]a"},
      {"DE", "E", "D[REDACTED]"},  // the mask's own letters are not masked again
      {"no key here", "sk-1", "no key here"},
      {"sk-1", "", "sk-1"},
      // A host name comes back lower-cased: letters match in either case.
      {"Could not resolve host: sk-abc.invalid", "SK-ABC",
       "Could not resolve host: [REDACTED].invalid"},
      {"https://Sk-Abc.invalid/x", "sk-abc", "https://[REDACTED].invalid/x"},
  });
}

// Characters a reader does not see, and line breaks, which a reader reads
// across, cannot hide the key: they are skipped while matching and go with
// the occurrence they sit in; those around it stay.
TEST(MaskKey, UnseenCharactersInsideTheKeyDoNotHideIt) {
  const std::string key = "sk-TestKey123";
  expect_masked({
      {"a sk-Te\u200bstKey123 b", key, "a [REDACTED] b"},
      {"a sk-Te\astKey123 b", key, "a [REDACTED] b"},
      {"s\u202ak-TestKey123\u202c", key, "[REDACTED]\u202c"},
      {"\u2066SK-TESTKEY123", key, "\u2066[REDACTED]"},
      {"sk-\x1b[31mTestKey123", key, "sk-\x1b[31mTestKey123"},  // "[31m" is seen
      {std::string("s\0k-Te\tst\nKey\r123", 17), key, "[REDACTED]"},
      {"s\u00adk\u034f-\ufeffT\u2060e\u180es\u200dt\ufe0fK\U000E0041ey\u0085123", key,
       "[REDACTED]"},
      // Every line break: line and paragraph separators as line feeds.
      {"a sk-Te\u2028stKey123 b", key, "a [REDACTED] b"},
      {"sk-Te\u2029st\r\nKey\v\f123", key, "[REDACTED]"},
      {"\u2028sk-TestKey123\u2029", key, "\u2028[REDACTED]\u2029"},
      {"sk-Te\u200b\u200b", key, "sk-Te\u200b\u200b"},
      // A visible look-alike or a space is another text.
      {"sk-Te stKey123 sk-Te\u00a0stKey123", key, "sk-Te stKey123 sk-Te\u00a0stKey123"},
      // Invalid UTF-8 is a character of its own, never skipped.
      {"sk-Te\xffstKey123", key, "sk-Te\xffstKey123"},
      // The key's own unseen characters do not count either.
      {"sk-TestKey123", "sk-Test\u200bKey123", "[REDACTED]"},
      {"sk", "\u200b\a", "sk"},
  });
}

}  // namespace
}  // namespace quarlo::llm
