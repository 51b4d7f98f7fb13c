#include "core/query/index/search.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "core/query/index/match_query.hpp"
#include "core/query/index/trigram_snippet.hpp"
#include "core/query/session_text.hpp"
#include "core/text/utf8.hpp"
#include "tests/support/index_tests.hpp"

namespace quarlo::query::index {
namespace {

using testing::IndexFixture;
using testing::Peer;
using Ids = std::vector<std::string>;
using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(ChooseRoute, ByTheShapeOfTheTerms) {
  struct Case {
    const char* keyword;
    bool split;
    Route route;
  };
  const Case cases[] = {
      {"error cache", true, Route::trigrams},
      {"bug check", true, Route::trigrams},
      {"panic", true, Route::fallback},          // an i
      {"PANIC", true, Route::fallback},          // an I
      {"\u0130stanbul", true, Route::fallback},  // dotted capital I
      {"d\u0131sk", true, Route::fallback},      // dotless i
      {"db", true, Route::fallback},             // under three characters
      {"error db", true, Route::fallback},
      {"中文", true, Route::words},
      {"中文 日本", true, Route::words},
      {"中a", true, Route::fallback},  // ideographs mixed with letters
      {"中文 error", true, Route::fallback},
      {"über", true, Route::trigrams},
      {"bug check", false, Route::fallback},  // one term holding a space
      {"bugcheck", false, Route::trigrams},
      {"   ", true, Route::fallback},  // no terms
      // Letters the matcher folds with others that the tokenizer keeps apart
      // (в with U+1C80, Georgian with its capitals, Cherokee in either case)
      // are looked for in each folding, up to kMostVariantTrigrams trigrams a
      // term.
      {"\u0432\u043E\u0434\u0430", true, Route::trigrams},
      {"\u1C80\u043E\u0434\u0430", true, Route::trigrams},
      {"\u10DB\u10D0\u10E0\u10E2\u10D8", true, Route::trigrams},
      {"\u13A0\u13A1\u13A2", true, Route::trigrams},
      {"\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442", true,
       Route::trigrams},  // т has three foldings
      {"\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442\u0442"
       "\u0442\u0442",
       true, Route::fallback},
      {"\u043C\u0438\u0440", true, Route::trigrams},
      {"kelp", true, Route::trigrams},       // the Kelvin sign folds in both
      {"a\uFDD0bc", true, Route::fallback},  // stored escaped
      {"ab\xff", true, Route::fallback},     // not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_route(TextQuery(c.keyword, c.split)), c.route) << c.keyword;
  }
  EXPECT_EQ(choose_route(TextQuery(std::string("abc\0de", 6), true)), Route::fallback);
}

TEST(MatcherStart, TheMatcherFindsTheSameFromTheCut) {
  // Texts pieced together from letters in both cases, characters that fold
  // to ASCII letters (dotted and dotless i, the Kelvin sign, the long s),
  // whitespace runs, ideographs, invalid bytes and dots next to a match.
  const std::string pieces[] = {"zan", "ZIB",     "ar",     "bar",      "k",      "s",      "x",
                                " ",   " \t\n  ", "\u0130", "\u0131",   "\u212A", "\u017F", "中",
                                "...", "\xff",    "\xe4",   "zanzibar", "KAS",    "word "};
  const std::vector<std::pair<std::string, bool>> keywords = {
      {"zanzibar", true}, {"kas", true},      {"zan AR", true},
      {"bar baz", false}, {"Zanzibar", true}, {"s", true}};
  unsigned seed = 17;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  int cut = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const unsigned filler = next() % 400;
    for (unsigned i = 0; i < filler; ++i) text += i % 7 == 6 ? " " : "w";
    for (unsigned n = next() % 40; n > 0; --n) text += pieces[next() % std::size(pieces)];
    for (unsigned i = 0; i < next() % 300; ++i) text += i % 5 == 4 ? " " : "v";
    const auto& [keyword, split] = keywords[next() % keywords.size()];
    TextQuery query(keyword, split);
    std::string_view from = text;
    from.remove_prefix(matcher_start(text, query.terms()));
    cut += from.size() < text.size();
    for (std::string_view title : {"title", "zanzibar kas"}) {
      auto whole = query.find({title, std::string_view(text)});
      auto part = query.find({title, from});
      ASSERT_EQ(whole.has_value(), part.has_value()) << keyword << " in " << text;
      if (!whole) continue;
      EXPECT_EQ(whole->snippet, part->snippet) << keyword << " in " << text;
      EXPECT_EQ(whole->first_text, part->first_text) << keyword << " in " << text;
    }
  }
  EXPECT_GT(cut, 1000);  // most texts were cut
}

class SearchTest : public IndexFixture {
 public:
  // Counts the statements over stored texts run from now on.
  void count_stored_statements() {
    ::sqlite3_trace_v2(
        index().db().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* count, void*, void* sql) {
          std::string_view text(static_cast<const char*>(sql));
          if (text.starts_with("SELECT s.agent")) ++*static_cast<int*>(count);
          return 0;
        },
        &statements);
  }
  int statements = 0;

  // Every listed session as a candidate.
  CandidateSet all() const {
    CandidateSet set;
    for (const Session& s : sessions) set.insert({"codex", s.id});
    return set;
  }
  std::vector<IndexHit> find(std::string_view keyword, bool split = true) {
    auto hits = search(index(), TextQuery(keyword, split), all());
    EXPECT_TRUE(hits) << (hits ? "" : hits.error()->text());
    return hits ? std::move(*hits) : std::vector<IndexHit>{};
  }
  // The ids, snippets and ranks the reading route gives: TextQuery::find of
  // each session's title and text.
  Ids read_ids(std::string_view keyword, bool split) {
    Ids ids;
    TextQuery query(keyword, split);
    for (const Session& s : sessions) {
      std::string text = session_text::searchable(provider.data[s.id]);
      if (query.find({std::string_view(s.title), std::string_view(text)})) ids.push_back(s.id);
    }
    std::ranges::sort(ids);
    return ids;
  }
  static Ids ids(const std::vector<IndexHit>& hits) {
    Ids out;
    for (const auto& hit : hits) out.push_back(hit.session_id);
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(SearchTest, EveryRouteFindsWhatReadingFinds) {
  add("a", "Login bug", "the bug check failed; error in cache");
  add("b", "Cache", "Bug Check passed, panic averted");
  add("c", "中文标题", "这里有中文内容 and some English");
  add("d", "quotes", "he said \"hello\" AND NEAR(x y) * ^ col:value");
  add("e", "mixed", "中文error mixed 中文 error");
  add("f", "turkish", "İstanbul DISK dısk");
  add("g", "spaces", "bug\n\n   check  is split over lines");
  add("h", "nul", std::string("with a \0 byte inside", 20));
  add("i", "loud", "it PANİCKED loudly; Bug\u00a0Check done");
  // Terms of thousands of characters, asked for by their first ones.
  std::string long_s;
  std::string ideographs;
  for (int i = 0; i < 2000; ++i) long_s += "\u017F";
  for (char32_t c = 0x4E00; c < 0x4E00 + 5000; ++c) quarlo::text::utf8::append(ideographs, c);
  const std::string ideographs_head = ideographs.substr(0, 3 * 300);
  add("j", "long", "a " + long_s + " b " + ideographs);
  add("k", "head", ideographs_head + "\u4E00 " + long_s.substr(0, 2 * 300) + "s");
  ASSERT_TRUE(refresh());
  const std::string long_word(100000, 'q');
  std::string many_words;
  for (int i = 0; i < 3000; ++i) many_words += "w" + std::to_string(1000 + i) + " ";
  struct Case {
    std::string keyword;
    bool split;
  };
  const Case cases[] = {
      {"bug check", true},
      {"bug check", false},
      {"error", true},
      {"panic", true},
      {"db", true},
      {"中文", true},
      {"中", true},
      {"中文error", true},
      {"中文 error", true},
      {"\"hello\"", true},
      {"\"", true},
      {"AND", true},
      {"NEAR(x", true},
      {"*", true},
      {"^ col:value", true},
      {"col:value", false},
      {"istanbul", true},
      {"DISK", true},
      {long_word, true},
      {many_words, true},
      {std::string("a \0 b", 5), false},
      {std::string("\0 byte", 6), false},
      {std::string("a \0 byte", 8), true},
      {std::string("zz\0zz", 5), true},
      {"english", true},
      {"tle", true},
      {long_s, true},
      {long_s + "i", true},
      {"S" + long_s.substr(2), true},
      {ideographs, true},
      {ideographs_head, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword.substr(0, 40) + (c.split ? " (split)" : ""));
    EXPECT_EQ(ids(find(c.keyword, c.split)), read_ids(c.keyword, c.split));
  }
}

TEST_F(SearchTest, EveryWordOfATextWithNulsIsFound) {
  // The trigram tokenizer stops at a NUL: the table holds NULs escaped, and
  // the escape character escaped too.
  const std::string escape = "\uFDD0";
  const std::string partner = "\uFDD1";
  const std::string text = "alpha\0bravo "s + escape + "golf " + escape + partner +
                           " hotel\0\0 yankee\0 "s + partner + "zulu\0"s;
  add("a", "back\0yard"s, text);
  add("b", "t", "bravo golf hotel yankee zulu yard, all in one");
  ASSERT_TRUE(refresh());
  const std::pair<std::string, bool> cases[] = {
      {"bravo", true},          {"golf", true},           {"hotel", true},
      {"yankee", true},         {"zulu", true},           {"yard", true},
      {"bravo golf", true},     {"\0bravo"s, false},      {escape + "golf", true},
      {partner + "zulu", true}, {escape + partner, true}, {"hotel\0\0 yankee"s, false},
  };
  for (const auto& [keyword, split] : cases) {
    SCOPED_TRACE(::testing::PrintToString(keyword));
    const auto hits = find(keyword, split);
    EXPECT_EQ(ids(hits), read_ids(keyword, split));
    // The text is so full of escapes that every FTS snippet holds one: the
    // matcher's snippet, cut from the text itself, stands in.
    auto a = std::ranges::find(hits, "a", &IndexHit::session_id);
    ASSERT_NE(a, hits.end());
    EXPECT_EQ(a->snippet, TextQuery(keyword, split).find({"back\0yard"sv, text})->snippet);
  }
}

// Keywords whose letters a text holds in another case, or as letters the
// matcher folds with them while the trigram tokenizer does not (Georgian
// capitals, U+1C80 either way, a Cherokee pair in either case), and the two
// that fold to ASCII letters (the Kelvin sign, the long s), which both fold.
// No keyword matches another case's text.
struct FoldCase {
  const char* text;
  const char* keyword;
};
constexpr FoldCase kFoldCases[] = {
    {"\u1C80\u043E\u0434\u0430", "\u0432\u043E\u0434\u0430"},
    {"\u0432\u043E\u0442", "\u1C80\u043E\u0442"},
    {"\u1C9B\u1C90\u1CA0\u1CA2\u1C98", "\u10DB\u10D0\u10E0\u10E2\u10D8"},
    {"\u1C92\u1C90\u1C9B\u1C90\u1CA0\u1CAF\u1C9D\u1C91\u1C90",
     "\u10D2\u10D0\u10DB\u10D0\u10E0\u10EF\u10DD\u10D1\u10D0"},
    {"\u13A0\u13A1\u13A2", "\uAB70\uAB71\uAB72"},
    {"\uAB73\uAB74\uAB75", "\u13A3\u13A4\u13A5"},
    {"\u212Aelp", "kelp"},
    {"\u017Fome", "some"},
};

TEST_F(SearchTest, LettersTheTokenizerFoldsOtherwiseAreFound) {
  int n = 0;
  for (const FoldCase& c : kFoldCases) add("s" + std::to_string(n++), "t", c.text);
  ASSERT_TRUE(refresh());
  for (const FoldCase& c : kFoldCases) {
    SCOPED_TRACE(c.keyword);
    const Ids read = read_ids(c.keyword, true);
    EXPECT_FALSE(read.empty());
    EXPECT_EQ(ids(find(c.keyword)), read);
  }
}

TEST_F(SearchTest, LettersOfAnotherFoldingRankAsOtherLettersDo) {
  // Each Cyrillic text beside its Latin spelling of as many letters; one
  // more holds в as U+1C80, which the trigram tokenizer does not fold.
  add("c1", "t", "\u0432\u043E\u0434\u0430 \u0438 \u0432\u043E\u0434\u0430");
  add("l1", "t", "voda i voda");
  add("c2", "t", "\u0445\u043E\u043B\u043E\u0434\u043D\u0430\u044F \u0412\u041E\u0414\u0410");
  add("l2", "t", "holodnaj VODA");
  add("odd", "t", "\u0432\u043E\u0434\u0430 \u1C80\u043E\u0434\u0430");
  add("l3", "t", "voda voda");
  add("none", "t", "\u0432\u043E\u0434\u043A\u0430");
  ASSERT_TRUE(refresh());
  const std::string water = "\u0432\u043E\u0434\u0430";
  ASSERT_EQ(choose_route(TextQuery(water, true)), Route::trigrams);
  const auto cyrillic = find(water);
  EXPECT_EQ(ids(cyrillic), read_ids(water, true));
  EXPECT_EQ(ids(cyrillic), (Ids{"c1", "c2", "odd"}));
  const auto latin = find("voda");
  auto rank = [](const std::vector<IndexHit>& hits, const char* id) {
    auto hit = std::ranges::find(hits, id, &IndexHit::session_id);
    return hit == hits.end() ? -1.0 : hit->rank;
  };
  // bm25 as for the Latin word, the snippets SQLite's.
  EXPECT_EQ(rank(cyrillic, "c1"), rank(latin, "l1"));
  EXPECT_EQ(rank(cyrillic, "c2"), rank(latin, "l2"));
  EXPECT_GT(rank(cyrillic, "odd"), 0.0);
  EXPECT_EQ(std::ranges::find(cyrillic, "c1", &IndexHit::session_id)->snippet,
            "**" + water + "** \u0438 **" + water + "**");
  // Where the trigram of another folding was found, the matcher's snippet
  // marks the whole term.
  EXPECT_EQ(std::ranges::find(cyrillic, "odd", &IndexHit::session_id)->snippet,
            TextQuery(water, true)
                .find({"t"sv, "\u0432\u043E\u0434\u0430 \u1C80\u043E\u0434\u0430"sv})
                ->snippet);
  // Asked in any of its foldings, with other terms beside it.
  for (const std::string& keyword :
       {"\u1C80\u043E\u0434\u0430"s, "\u0412\u041E\u0414\u0410 \u1C80\u043E\u0434"s,
        "\u0432\u043E\u1C81\u0430"s, "\u0445\u043E\u043B \u0432\u043E\u0434"s}) {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(ids(find(keyword)), read_ids(keyword, true));
  }
}

TEST_F(SearchTest, SnippetsNeverSplitACharacter) {
  // Letters the trigram tokenizer folds to shorter ones, where SQLite counts
  // the end of a token on the folded text: its snippet stays where its marks
  // fall between characters and around a term, else the matcher's stands in.
  const std::string k = "\u212A";
  struct Case {
    std::string text;
    std::string keyword;
    std::string snippet;
  };
  const Case cases[] = {
      {"the plu\u017F sign", "plus", "the **plu\u017F** sign"},
      {"one \u2126hm resistor", "\u03C9hm", "one **\u2126hm** resistor"},
      {"GRO\u1E9EE Stra\u00DFe", "gro\u00DFe", "**GRO\u1E9EE** Stra\u00DFe"},
      {"the \u212Ael ok", "kel", "the **\u212Ael** ok"},
      {"sea " + k + "elp forest", "kelp", "sea **" + k + "elp** for..."},
      {k + k + k + k + k + k + k + k, "kkkk", "**" + k + k + k + k + k + k + "**" + k + k},
      // A letter of another length past the snippet, which may cut the last
      // term it marks.
      {"the plus sign" + std::string(300, '.') + "\u017F", "plus", "the **plus** sig..."},
      {"b shared word \u017F", "word shared", "b **shared** **wor**..."},
  };
  int n = 0;
  for (const Case& c : cases) add("s" + std::to_string(n++), "t", c.text);
  ASSERT_TRUE(refresh());
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    ASSERT_EQ(choose_route(TextQuery(c.keyword, true)), Route::trigrams);
    const auto hits = find(c.keyword);
    auto hit = std::ranges::find(hits, "s" + std::to_string(n++), &IndexHit::session_id);
    ASSERT_NE(hit, hits.end());
    EXPECT_EQ(hit->snippet, c.snippet);
  }
}

TEST_F(SearchTest, ASessionComingTwiceIsDamage) {
  add("a", "t", "needle text");
  ASSERT_TRUE(refresh());
  opened.reset();
  {
    // A state table that lost its unique index, holding the session twice.
    Peer peer(file());
    peer.exec(
        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'UNIQUE "
        "(agent, session_id)', 'CHECK (1)') WHERE name = 'index_state'; DELETE FROM "
        "sqlite_master WHERE name = 'sqlite_autoindex_index_state_1'");
  }
  {
    Peer peer(file());
    peer.exec(
        "INSERT INTO index_state (agent, session_id, source_path, updated_signature, "
        "indexed_at, last_seen_at, session_updated_at, session_created_at) SELECT agent, "
        "session_id, source_path, updated_signature, indexed_at, last_seen_at, "
        "session_updated_at, session_created_at FROM index_state");
    for (const char* table : {"sessions_fts", "sessions_fts_trigram"}) {
      peer.exec("INSERT INTO " + std::string(table) +
                " (rowid, agent_name, session_id, title, content) SELECT rowid + 1, agent_name, "
                "session_id, title, content FROM " +
                table);
    }
  }
  for (const char* keyword : {"needle", "ed", "needle text"}) {
    SCOPED_TRACE(keyword);
    auto hits = search(index(), TextQuery(keyword, false), {{"codex", "a"}});
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error()->text(), "database disk image is malformed");
    EXPECT_TRUE(is_damaged(*hits.error()));
  }
}

TEST_F(SearchTest, RanksAndSnippetsByRoute) {
  add("a", "Fix the login page", "The login form now validates");
  add("b", "other", "nothing about the login");
  add("c", "用中文写", "中文内容");
  ASSERT_TRUE(refresh());

  // The fallback: 1.0 when the title alone holds every term.
  auto hits = find("login");
  ASSERT_EQ(hits.size(), 2u);
  std::ranges::sort(hits, {}, &IndexHit::session_id);
  EXPECT_EQ(hits[0].rank, 1.0);
  EXPECT_EQ(hits[0].snippet, "Fix the **login** page");
  EXPECT_EQ(hits[1].rank, 0.0);

  // The trigram route: minus bm25, the FTS snippet when it shows a term.
  hits = find("form now");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_GT(hits[0].rank, 0.0);
  EXPECT_EQ(hits[0].snippet, "...n **form** **now** v...");  // ten trigrams at most
  // A term found only in the title: the content's FTS snippet shows nothing.
  hits = find("page");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "Fix the login **page**");

  // The word route: snippets of the matcher, unseparated texts.
  hits = find("中文");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "用**中文**写");
  EXPECT_GT(hits[0].rank, 0.0);
}

TEST_F(SearchTest, RowsTheMatcherRejectsAreDropped) {
  // The word table sees 中 and 文 as adjacent words; the matcher does not.
  add("a", "t", "中\n文");
  add("b", "t", "中文");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(ids(find("中文")), (Ids{"b"}));
}

TEST_F(SearchTest, OnlyCandidatesAreReturned) {
  add("a", "t", "shared word");
  add("b", "t", "shared word");
  ASSERT_TRUE(refresh());
  for (const char* keyword : {"shared", "word", "wo", "sh"}) {
    SCOPED_TRACE(keyword);
    auto hits = search(index(), TextQuery(keyword, true), {{"codex", "b"}});
    ASSERT_TRUE(hits);
    EXPECT_EQ(ids(*hits), (Ids{"b"}));
    hits = search(index(), TextQuery(keyword, true), {});
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
  }
}

// Counts the FTS snippets (of either form) made on every connection opened
// from now on in this process.
class SnippetCount {
 public:
  SnippetCount() { count = 0; }
  int value() const { return count.load(); }

 private:
  testing::OnEveryConnection installed_{&install};
  static int install(sqlite3* db, char**, const void*) {
    ::sqlite3_trace_v2(
        db, SQLITE_TRACE_ROW,
        [](unsigned, void*, void* stmt, void*) {
          if (is_snippet(stmt)) ++count;
          return 0;
        },
        nullptr);
    return SQLITE_OK;
  }
  static inline std::atomic<int> count{0};

 public:
  // Whether the statement `stmt` makes FTS snippets, of either form.
  static bool is_snippet(void* stmt) {
    const char* text = ::sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (text == nullptr) return false;  // SQLite's own reads of the schema
    constexpr std::string_view head = "SELECT rowid, ";
    const std::string_view sql(text);
    return sql.starts_with(head) && (sql.substr(head.size()).starts_with("snippet(") ||
                                     sql.substr(head.size()).starts_with(kTrigramSnippet));
  }
};

// Counts the FTS snippet statements run on every connection opened from now
// on in this process.
class SnippetPasses {
 public:
  SnippetPasses() { count = 0; }
  int value() const { return count.load(); }

 private:
  testing::OnEveryConnection installed_{&install};
  static int install(sqlite3* db, char**, const void*) {
    ::sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void*, void* stmt, void*) {
          if (SnippetCount::is_snippet(stmt)) ++count;
          return 0;
        },
        nullptr);
    return SQLITE_OK;
  }
  static inline std::atomic<int> count{0};
};

TEST_F(SearchTest, TrigramSnippetsAreMadeOnlyForTheRowsKept) {
  add("a", "t", "a shared word");  // not a candidate
  add("b", "t", "b shared word");
  add("c", "t", "c shared word");
  // So full of the terms that SQLite's snippet would take minutes: the
  // matcher's snippet stands in.
  std::string full;
  for (int i = 0; i < 1100; ++i) full += "shared word ";
  add("d", "t", full);
  add("e", "t", "e shared word and a much longer text around it");  // scores worse
  ASSERT_TRUE(refresh());
  const TextQuery query("word shared", true);
  {
    SnippetCount snippets;
    auto hits = search(index(), query, {{"codex", "b"}, {"codex", "c"}, {"codex", "d"}});
    ASSERT_TRUE(hits);
    EXPECT_EQ(ids(*hits), (Ids{"b", "c", "d"}));
    for (const auto& hit : *hits) {
      if (hit.session_id == "d") {
        EXPECT_EQ(hit.snippet,
                  query.find({std::string_view("t"), std::string_view(full)})->snippet);
      } else {
        EXPECT_EQ(hit.snippet, hit.session_id + " **shared** **wor**...");  // ten trigrams
      }
    }
    EXPECT_EQ(snippets.value(), 2);
  }
  // With a number of hits to keep: those and the hits ranked equal to the
  // last of them, with snippets made for them only.
  const CandidateSet bce = {{"codex", "b"}, {"codex", "c"}, {"codex", "e"}};
  struct Case {
    std::size_t keep;
    Ids ids;
  };
  for (const Case& c : {Case{1, {"b", "c"}}, Case{2, {"b", "c"}}, Case{3, {"b", "c", "e"}}}) {
    SCOPED_TRACE(c.keep);
    SnippetCount snippets;
    auto hits = search(index(), query, bce, c.keep);
    ASSERT_TRUE(hits);
    EXPECT_EQ(ids(*hits), c.ids);
    EXPECT_EQ(snippets.value(), static_cast<int>(c.ids.size()));
    for (const auto& hit : *hits) EXPECT_TRUE(hit.snippet.ends_with("**wor**...")) << hit.snippet;
  }
}

TEST_F(SearchTest, ManyHitsTakeTheSnippetsOfTheirOwnRowsInFewPasses) {
  // Hits spread over the table with gaps of rows that are no candidates,
  // texts only snippet() can place (a letter the tokenizer folds shorter,
  // far from the term), and texts so full of the term that the matcher's
  // snippet stands in. Every other hit shows SQLite's snippet of its own
  // row, and the snippets come from a few passes over the match, not one
  // statement for each hit.
  constexpr int kSessions = 400;
  std::string full;
  for (int i = 0; i < 2100; ++i) full += "shared word ";
  auto is_full = [](int n) { return n % 37 == 5; };
  std::vector<std::string> texts;
  for (int n = 0; n < kSessions; ++n) {
    std::string text = is_full(n) ? full : "";
    for (int w = 0; w < n % 9; ++w) text += fmt::format("lead{} ", w);
    text += fmt::format("the next row {:03}shared{:03} and the rest.", n, n);
    if (n % 10 == 3) text += " " + std::string(40, 'x') + " plu\u017F";
    texts.push_back(text);
    add(fmt::format("s{:03}", n), "t", text);
  }
  ASSERT_TRUE(refresh());
  CandidateSet candidates;
  for (int n = 0; n < kSessions; ++n) {
    if (n % 5 != 4 && (n < 200 || n >= 300)) {
      candidates.insert({"codex", sessions[static_cast<std::size_t>(n)].id});
    }
  }
  const TextQuery query("shared", true);
  ASSERT_EQ(choose_route(query), Route::trigrams);
  auto expected = testing::fts_snippets(file(), trigram_match(phrase_parts(query.terms()))->text);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kSessions));
  std::set<std::string> distinct;  // a snippet given to the wrong row shows
  for (const auto& [id, snippet] : expected) distinct.insert(snippet);
  ASSERT_GT(distinct.size(), static_cast<std::size_t>(kSessions) * 9 / 10);

  SnippetPasses passes;
  auto hits = search(index(), query, candidates);
  ASSERT_TRUE(hits);
  for (const IndexHit& hit : *hits) {
    const int n = std::stoi(hit.session_id.substr(1));
    if (is_full(n)) {
      EXPECT_EQ(hit.snippet,
                query.find({"t"sv, std::string_view(texts[static_cast<std::size_t>(n)])})->snippet);
    } else {
      EXPECT_EQ(hit.snippet, expected[hit.session_id]) << hit.session_id;
    }
  }
  EXPECT_LT(passes.value(), static_cast<int>(candidates.size()) / 4);
}

TEST_F(SearchTest, ManyPlacesInAnyLetterCaseTakeTheMatchersSnippet) {
  // Texts with more than 2,048 places of the term where the two differ
  // only in the case of letters outside ASCII, or in letters that fold to
  // ASCII ones: snippet() would weigh every place against every other, so
  // the matcher's snippet stands in, as for a term in the text's own case.
  // With few places the FTS snippet is made.
  struct Case {
    const char* name;
    std::string piece;  // the text is this, repeated
    const char* keyword;
  };
  const Case cases[] = {
      {"Cyrillic lower text, upper term", "а", "ААА"},
      {"Cyrillic upper text, lower term", "А", "ааа"},
      {"Cyrillic word, capitalised", "что ", "Что"},
      {"Kelvin sign term, k text", "k", "KKK"},
      {"k term, Kelvin sign text", "K", "kkk"},
      {"long s term, s text", "s", "ſſſ"},
      {"s term, long s text", "ſ", "sss"},
      {"capital sharp s term, sharp s text", "ß", "ẞẞẞ"},
      {"mixed letters and cases", "аKſЖ ", "АKsж"},
      {"ASCII", "a", "AAA"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const int repeats : {2100, 40}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(repeats));
      const TextQuery query(c.keyword, true);
      ASSERT_EQ(choose_route(query), Route::trigrams);
      std::string text;
      for (int i = 0; i < repeats; ++i) text += c.piece;
      const std::string id = "s" + std::to_string(n++);
      add(id, "t", text);
      ASSERT_TRUE(refresh());
      SnippetCount snippets;
      auto hits = search(index(), query, {{"codex", id}});
      ASSERT_TRUE(hits);
      ASSERT_EQ(ids(*hits), (Ids{id}));
      if (repeats > 2048) {
        EXPECT_EQ(snippets.value(), 0);
        const std::string matchers =
            query.find({std::string_view("t"), std::string_view(text)})->snippet;
        EXPECT_TRUE(hits->front().snippet == matchers) << "not the matcher's: " << matchers;
      } else {
        EXPECT_GT(snippets.value(), 0);
      }
    }
  }
}

TEST_F(SearchTest, EqualScoresComeNewerFirst) {
  add("old", "t", "same text", "2025-01-01T00:00:00Z");
  add("new", "t", "same text", "2025-01-03T00:00:00Z");
  add("mid", "t", "same text", "2025-01-02T00:00:00Z");
  ASSERT_TRUE(refresh());
  auto hits = find("same");
  Ids order;
  for (const auto& hit : hits) order.push_back(hit.session_id);
  EXPECT_EQ(order, (Ids{"new", "mid", "old"}));
}

TEST_F(SearchTest, FallbackBindsAtMostFourHundredPairsAStatement) {
  for (int i = 0; i < 1000; ++i) add("s" + std::to_string(i), "t", "x" + std::to_string(i));
  ASSERT_TRUE(refresh());
  count_stored_statements();
  EXPECT_EQ(find("x1").size(), 111u);  // x1, x10..x19, x100..x199
  EXPECT_EQ(statements, 3);
}

TEST_F(SearchTest, FallbackIsNarrowedByTheTrigramsOfTheTerms) {
  // "login" holds an i, so the stored texts decide; only rows holding "log"
  // are fetched, in one statement.
  for (int i = 0; i < 1000; ++i) {
    add("s" + std::to_string(i), "t", i % 100 == 0 ? "LOGIN form" : "login-free logbook");
  }
  ASSERT_TRUE(refresh());
  count_stored_statements();
  EXPECT_EQ(find("login form").size(), 10u);
  EXPECT_EQ(statements, 1);
}

TEST_F(SearchTest, FallbackNarrowingNeverLosesAMatch) {
  // The two-letter term keeps each keyword off the trigram route.
  int n = 0;
  for (const FoldCase& c : kFoldCases)
    add("s" + std::to_string(n++), "t", std::string(c.text) + " ok");
  add("other", "t", "nothing here ok");
  ASSERT_TRUE(refresh());
  for (const FoldCase& c : kFoldCases) {
    const std::string keyword = std::string(c.keyword) + " ok";
    SCOPED_TRACE(keyword);
    ASSERT_EQ(choose_route(TextQuery(keyword, true)), Route::fallback);
    const Ids read = read_ids(keyword, true);
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(ids(find(keyword)), read);
  }
}

TEST_F(SearchTest, FallbackIsNarrowedByLettersBeyondAscii) {
  // "привет" holds в and т, which the tokenizer folds otherwise: only the
  // rows holding "при" are fetched. "ok" keeps it off the trigram route.
  for (int i = 0; i < 200; ++i) {
    add("s" + std::to_string(i), "t",
        i % 50 == 0 ? "\u041F\u0420\u0418\u0412\u0415\u0422 ok"
                    : "\u0437\u0430\u0431\u044B\u043B ok");
  }
  ASSERT_TRUE(refresh());
  // The statements over stored texts, and how many of them a trigram match
  // narrows.
  std::pair<int, int> stored = {0, 0};
  ::sqlite3_trace_v2(
      index().db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* counts, void*, void* sql) {
        std::string_view text(static_cast<const char*>(sql));
        auto& [all, narrowed] = *static_cast<std::pair<int, int>*>(counts);
        if (!text.starts_with("SELECT s.agent")) return 0;
        ++all;
        narrowed += text.contains("MATCH") ? 1 : 0;
        return 0;
      },
      &stored);
  const std::string keyword = "\u043F\u0440\u0438\u0432\u0435\u0442 ok";
  const auto hits = find(keyword);
  EXPECT_EQ(hits.size(), 4u);
  EXPECT_EQ(ids(hits), read_ids(keyword, true));
  EXPECT_EQ(stored, std::make_pair(1, 1));
}

TEST_F(SearchTest, AnInterruptedConnectionStopsTheReadersOfItsSearch) {
  add("a", "t", "needle text");
  ASSERT_TRUE(refresh());
  auto reader = index().reader();
  ASSERT_TRUE(reader);
  reader->db().interrupt();
  auto hits = search(*reader, TextQuery("needle", true), {{"codex", "a"}});
  ASSERT_FALSE(hits);
  EXPECT_NE(hits.error()->text().find("interrupted"), std::string::npos);
  EXPECT_EQ(find("needle").size(), 1u);  // the index's own connection still searches
}

TEST_F(SearchTest, AColumnOfAnotherTypeIsAnError) {
  add("a", "t", "needle");
  ASSERT_TRUE(refresh());
  Peer(file()).exec("UPDATE sessions_fts_trigram SET title = 7");
  auto hits = search(index(), TextQuery("ed", true), {{"codex", "a"}});
  ASSERT_FALSE(hits);
  EXPECT_NE(hits.error()->text().find("Invalid column type INTEGER"), std::string::npos);
}

}  // namespace
}  // namespace quarlo::query::index
