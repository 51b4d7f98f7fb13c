/*
 * Checks normalisation, term splitting, matching and snippet cutting through the public interface.
 * Two helpers wrap the calls: one turns owned strings into the views that find() needs, the other
 * reduces a result to its snippet, so a case can be one expected string in which the ** marks show
 * the match position.
 */
#include "core/query/keyword.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo {
namespace {

using query::keyword::normalize;

std::optional<TextMatch> find(const TextQuery& q, std::vector<std::string> texts) {
  // The views refer to the by-value texts, which live until the call returns; the returned match
  // owns its snippet.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return q.find(views);
}

std::string snippet(std::string_view keyword, std::string text, bool split = false) {
  auto match = find(TextQuery(keyword, split), {std::move(text)});
  return match ? match->snippet : "<none>";
}

TEST(Normalize, CollapsesEveryQueryWhitespaceRun) {
  // The literal is split after \x1f because a following c would be read as another hex digit of
  // the escape.
  EXPECT_EQ(normalize(" a\t\tb\x1f"
                      "c\u3000 "),
            "a b c");
  EXPECT_EQ(normalize("\n\n"), "");
  EXPECT_EQ(normalize("x\u2028\u00a0y\u0085z"), "x y z");
  // Invalid bytes are kept; U+200B is no whitespace.
  EXPECT_EQ(normalize("a \xff  b\u200b"), "a \xff b\u200b");
}

TEST(TextQuery, Terms) {
  EXPECT_EQ(TextQuery("  Fix   the login ", true).terms(),
            (std::vector<std::string>{"Fix", "the", "login"}));
  EXPECT_EQ(TextQuery("  Fix   the login ", false).terms(),
            (std::vector<std::string>{"Fix the login"}));
  // Duplicates are dropped by exact comparison, so go and Go both stay although they match the
  // same text.
  EXPECT_EQ(TextQuery("go go Go", true).terms(), (std::vector<std::string>{"go", "Go"}));
  EXPECT_TRUE(TextQuery(" \t\x1e", true).empty());
}

TEST(TextQuery, WholeKeywordMatchesAcrossWhitespaceAndCase) {
  EXPECT_EQ(snippet("  Fix   the login ", "fix\nthe   LOGIN"), "**fix the LOGIN**");
}

TEST(TextQuery, CaseFolding) {
  struct Case {
    const char* keyword;
    const char* text;
    bool matches;
  } cases[] = {
      {"istanbul", "İSTANBUL", true},
      {"istanbul", "ıstanbul", true},
      {"İ", "i", true},
      {"ı", "I", true},
      {"kelvin", "\u212aelvin", true},  // KELVIN SIGN folds to k
      {"σοφία", "ΣΟΦΊΑ", true},
      {"λόγος", "ΛΌΓΟΣ", true},      // final sigma
      {"straße", "STRASSE", false},  // simple folding only
      {"ẞ", "ß", true},
      {"ǆ", "ǅ", true},
      {"a.c", "abc", false},
      {"a.c", "A.C", true},
      {"(*[\\", "x(*[\\y", true},
      {"é", "É", true},
      {"e", "é", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(TextQuery(c.keyword, false), {c.text}).has_value(), c.matches)
        << c.keyword << " in " << c.text;
  }
}

TEST(TextQuery, MatchedTextKeepsItsOwnCase) {
  // Folding serves only the comparison; the snippet is built from the unfolded characters.
  EXPECT_EQ(snippet("istanbul", "to İSTANBUL now"), "to **İSTANBUL** now");
}

TEST(TextQuery, BlankKeywordFindsNothing) {
  TextQuery q("   ", true);
  EXPECT_FALSE(find(q, {"anything", ""}).has_value());
  EXPECT_FALSE(q.has_evidence("anything"));
}

TEST(TextQuery, SnippetComesFromTheTextHoldingMostTerms) {
  auto title = find(TextQuery("login", false), {"Fix login", "long body with login"});
  ASSERT_TRUE(title);
  EXPECT_EQ(title->snippet, "Fix **login**");
  EXPECT_TRUE(title->first_text);

  auto body = find(TextQuery("login", false), {"Title", "a login b"});
  ASSERT_TRUE(body);
  EXPECT_EQ(body->snippet, "a **login** b");
  EXPECT_FALSE(body->first_text);

  // The counts are 1 and 2, so the second text supplies the snippet even though the first also
  // contains alpha.
  auto both = find(TextQuery("alpha beta", true), {"alpha", "beta alpha"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->snippet, "beta **alpha**");
  EXPECT_FALSE(both->first_text);

  EXPECT_FALSE(find(TextQuery("alpha beta", true), {"alpha"}));
  // Terms may be spread over the texts; the snippet is the first term's.
  auto spread = find(TextQuery("beta alpha", true), {"alpha", "beta"});
  ASSERT_TRUE(spread);
  // Each text counts 1 and the order stays, but the first is skipped because it lacks beta.
  EXPECT_EQ(spread->snippet, "**beta**");
}

TEST(TextQuery, SnippetContextIs48CharactersEachSide) {
  std::string a48(48, 'a'), a49(49, 'a');
  EXPECT_EQ(snippet("x", a48 + "x"), a48 + "**x**");
  // The match starts at index 49, so the cut begins at 1 and one a gives way to the dots.
  EXPECT_EQ(snippet("x", a49 + "x"), "..." + a48 + "**x**");
  EXPECT_EQ(snippet("x", "x" + a48), "**x**" + a48);
  // The match ends at index 0, so the last kept index is 48 and the character at 49 brings the
  // dots.
  EXPECT_EQ(snippet("x", "x" + a49), "**x**" + a48 + "...");
  EXPECT_EQ(snippet("needle", std::string(100, 'a') + "needle" + std::string(10, 'b')),
            "..." + a48 + "**needle**" + std::string(10, 'b'));
}

TEST(TextQuery, SnippetCountsScalarValues) {
  std::string han;
  for (int i = 0; i < 49; ++i) han += "汉";
  std::string expected = "...";
  for (int i = 0; i < 48; ++i) expected += "汉";
  EXPECT_EQ(snippet("x", han + "x"), expected + "**x**");
  // A flag is two scalar values: 24 flags fill the 48 characters exactly.
  std::string flags;
  for (int i = 0; i < 24; ++i) flags += "🇫🇷";
  EXPECT_EQ(snippet("x", flags + "x"), flags + "**x**");
  // The added b moves the match to index 49 and is itself the character dropped.
  EXPECT_EQ(snippet("x", "b" + flags + "x"), "..." + flags + "**x**");
}

TEST(TextQuery, SnippetIsCutFromNormalisedText) {
  EXPECT_EQ(snippet("b", "  a \n\t b \r c  "), "a **b** c");
}

TEST(TextQuery, RepeatedPrefixesStillMatch) {
  // Backtracking cases a naive matcher gets wrong or slow.
  EXPECT_EQ(snippet("aab", "aaab"), "a**aab**");
  // The match occupies indexes 3 to 6, after a first attempt at index 0 breaks off at the fourth
  // character.
  EXPECT_EQ(snippet("abab", "abaabab"), "aba**abab**");
  EXPECT_EQ(snippet("aaa", "aa aaa"), "aa **aaa**");
}

TEST(TextQuery, VeryLongKeyword) {
  std::string keyword(100000, 'a');
  std::string text = std::string(150000, 'A');
  EXPECT_TRUE(find(TextQuery(keyword, false), {text}).has_value());
  // The final b never occurs, so this search reads the whole text before failing.
  EXPECT_FALSE(find(TextQuery(keyword + "b", false), {text}).has_value());
  EXPECT_TRUE(find(TextQuery(keyword, true), {text}).has_value());
}

TEST(TextQuery, ManyTermsAreAllRequired) {
  std::string keyword, text;
  for (int i = 0; i < 40; ++i) {
    keyword += "w" + std::to_string(i) + " ";
    // Forty terms fill five passes of eight, and the text lists them in reverse because their
    // order must not matter.
    text += "W" + std::to_string(39 - i) + ", ";
  }
  EXPECT_TRUE(find(TextQuery(keyword, true), {text}).has_value());
  // keyword ends in a space, so w40 becomes a separate 41st term, alone in a sixth pass.
  EXPECT_FALSE(find(TextQuery(keyword + "w40", true), {text}).has_value());
}

TEST(TextQuery, HasEvidence) {
  TextQuery q("login", false);
  // Removing the marks rejoins login, while the real space in the next case still separates.
  EXPECT_TRUE(q.has_evidence("a **lo**gin b"));
  EXPECT_FALSE(q.has_evidence("log in"));
  EXPECT_TRUE(TextQuery("zzz login", true).has_evidence("LOGIN"));
}

TEST(TextQuery, InvalidUtf8IsHarmless) {
  // Each of the two stray bytes and the cut-off lead byte becomes one U+FFFD.
  EXPECT_EQ(snippet("b", "\xff\xfe b \xc3"), "\uFFFD\uFFFD **b** \uFFFD");
}

}  // namespace
}  // namespace quarlo
