#include "core/query/index/search.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/concurrency/pool.hpp"
#include "core/query/keyword.hpp"
#include "core/sqlite/error.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::query::index {
namespace {

// The most (agent, id) pairs bound in one fallback statement.
constexpr std::size_t kChunk = 400;

bool is_letter_i(char32_t c) { return c == 'i' || c == 'I' || c == 0x130 || c == 0x131; }

struct TermShape {
  bool all_cjk = true;
  bool any_cjk = false;
  bool any_i = false;
  bool any_nul = false;
  std::size_t length = 0;
};

TermShape shape_of(std::string_view term) {
  TermShape shape;
  std::size_t pos = 0;
  while (pos < term.size()) {
    char32_t c = quarlo::text::utf8::next(term, pos);
    ++shape.length;
    bool cjk = is_cjk(c);
    shape.all_cjk = shape.all_cjk && cjk;
    shape.any_cjk = shape.any_cjk || cjk;
    shape.any_i = shape.any_i || is_letter_i(c);
    shape.any_nul = shape.any_nul || c == 0;
  }
  return shape;
}

std::string phrase(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The MATCH text of `terms`: their phrases joined by spaces (all must match).
std::string match_text(const std::vector<std::string>& terms, std::string_view table) {
  std::string text;
  for (const auto& phrase : match_terms(terms, table)) {
    if (!text.empty()) text.push_back(' ');
    text += phrase;
  }
  return text;
}

// The matching rows in result order: agent, session id, title, text, rowid
// and score. The FTS snippet is not among them: making one reads the whole
// text again, and only the trigram route shows it, for the rows the matcher
// keeps (see kTrigramSnippet).
std::string fts_statement(Route route) {
  const bool words = route == Route::words;
  std::string table = words ? "sessions_fts" : "sessions_fts_trigram";
  std::string join = words ? "JOIN sessions_fts_trigram raw ON raw.rowid = f.rowid" : "";
  std::string columns = words ? "raw.title, raw.content" : "f.title, f.content";
  return "SELECT f.agent_name, f.session_id, " + columns + ", f.rowid, bm25(" + table + ") FROM " +
         table + " f " + join + " JOIN index_state s ON s.fts_rowid = f.rowid WHERE " + table +
         " MATCH ? ORDER BY bm25(" + table +
         "), s.session_updated_at DESC, s.session_created_at DESC, f.agent_name, f.session_id";
}

// The FTS snippet of one row of a trigram match: it depends only on the
// match and on that row's text.
constexpr const char* kTrigramSnippet =
    "SELECT snippet(sessions_fts_trigram, 3, '**', '**', '...', 10) FROM sessions_fts_trigram "
    "WHERE sessions_fts_trigram MATCH ? AND rowid = ?";

bool graphic(char c) { return c >= 0x21 && c <= 0x7E; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The first place before `before` where `term` (graphic ASCII) occurs in
// `text`, ASCII letters compared without case; `before` when there is none.
std::size_t ascii_find(std::string_view text, std::string_view term, std::size_t before) {
  const char lower = ascii_lower(term.front());
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
  const std::size_t end = std::min(before, text.size() - std::min(text.size(), term.size() - 1));
  for (std::size_t pos = 0; pos < end; ++pos) {
    if (text[pos] != lower && text[pos] != upper) continue;
    std::size_t k = 1;
    while (k < term.size() && ascii_lower(text[pos + k]) == ascii_lower(term[k])) ++k;
    if (k == term.size()) return pos;
  }
  return before;
}

// Graphic ASCII characters kept before the first possible match: more than
// the snippet's context, so the snippet starts with "..." either way.
constexpr std::size_t kCutMargin = 2 * query::keyword::kSnippetContext;

// SQLite's snippet() weighs every place a term occurs against every other,
// so its time grows with the square of their number: a long session full of
// a common term would take minutes. Past this many places the matcher's
// snippet is shown instead.
constexpr std::size_t kFtsSnippetMostHits = 2048;

// Whether the terms occur in `text` more than kFtsSnippetMostHits times
// (ASCII letters compared without case, overlapping places counted).
bool too_many_hits(std::string_view text, const std::vector<std::string>& terms) {
  std::size_t hits = 0;
  for (const std::string& term : terms) {
    if (term.empty() || term.size() > text.size()) continue;
    for (std::size_t pos = 0; pos + term.size() <= text.size(); ++pos) {
      std::size_t k = 0;
      while (k < term.size() && ascii_lower(text[pos + k]) == ascii_lower(term[k])) ++k;
      if (k == term.size() && ++hits > kFtsSnippetMostHits) return true;
    }
  }
  return false;
}

// Rows whose texts are matched together, on several threads.
constexpr std::size_t kRowsPerRound = 64;

// One row of a candidate, its texts copied out of the statement.
struct Row {
  std::string agent;
  std::string id;
  std::string title;
  std::string content;
  // The rowid and score, on the full-text routes.
  std::int64_t rowid = 0;
  double score = 0.0;
  // What the matcher found.
  std::optional<TextMatch> match;
};

// Steps `stmt` (columns: agent, session id, title, text, and with `scored`
// the rowid and score) and calls `take`, in row order, for each row of
// a candidate (every row when `candidates` is null) whose title and text the
// matcher accepts. Rows are matched in rounds of up to 64 on the thread pool.
// Fails with the first SQLite error, or what `take` returns.
Status each_match(Statement& stmt, const TextQuery& query, const CandidateSet* candidates,
                  bool scored, const std::function<Status(Row&)>& take) {
  std::vector<Row> rows;
  auto round = [&]() -> Status {
    auto thrown = concurrency::for_each(rows.size(), [&](std::size_t i) {
      // The matcher gives the same answer on the text from where the first
      // match can start, which saves it most of a long text.
      std::string_view content = rows[i].content;
      content.remove_prefix(matcher_start(content, query.terms()));
      rows[i].match = query.find({std::string_view(rows[i].title), content});
    });
    concurrency::rethrow_first(thrown);
    for (Row& row : rows) {
      if (!row.match) continue;
      if (auto taken = take(row); !taken) return taken;
    }
    rows.clear();
    return {};
  };
  for (;;) {
    auto step = stmt.step();
    if (!step) return fail(step.error());
    if (!*step) return round();
    auto agent = stmt.text_view(0);
    if (!agent) return fail(agent.error());
    auto id = stmt.text_view(1);
    if (!id) return fail(id.error());
    if (candidates != nullptr && !candidates->contains({*agent, *id})) continue;
    auto title = stmt.text_view(2);
    if (!title) return fail(title.error());
    auto content = stmt.text_view(3);
    if (!content) return fail(content.error());
    Row& row = rows.emplace_back(
        Row{std::string(*agent), std::string(*id), std::string(*title), std::string(*content)});
    if (scored) {
      auto rowid = stmt.integer(4);
      if (!rowid) return fail(rowid.error());
      auto score = stmt.real(5);
      if (!score) return fail(score.error());
      row.rowid = *rowid;
      row.score = *score;
    }
    if (rows.size() == kRowsPerRound) {
      if (auto done = round(); !done) return done;
    }
  }
}

// The hits of a statement over stored texts: the matcher's snippet, rank 1.0
// when the title alone holds every term.
Status collect_stored(Statement& stmt, const TextQuery& query, const CandidateSet* candidates,
                      std::vector<IndexHit>& hits) {
  return each_match(stmt, query, candidates, false, [&](Row& row) -> Status {
    hits.push_back({std::move(row.agent), std::move(row.id), std::move(row.match->snippet),
                    row.match->first_text ? 1.0 : 0.0});
    return {};
  });
}

Result<std::vector<IndexHit>> search_fts(SearchIndex& index, const TextQuery& query, Route route,
                                         const CandidateSet& candidates) {
  auto stmt = index.db().prepare(fts_statement(route));
  if (!stmt) return fail(stmt.error());
  std::string match =
      match_text(query.terms(), route == Route::words ? "sessions_fts" : "sessions_fts_trigram");
  if (auto bound = stmt->bind(1, match); !bound) return fail(bound.error());

  std::optional<Statement> snippets;
  if (route == Route::trigrams) {
    auto made = index.db().prepare(kTrigramSnippet);
    if (!made) return fail(made.error());
    snippets.emplace(std::move(*made));
    if (auto bound = snippets->bind(1, match); !bound) return fail(bound.error());
  }
  // The FTS snippet of the row `rowid`.
  auto fts_snippet = [&](std::int64_t rowid) -> Result<std::string> {
    snippets->reset();
    if (auto bound = snippets->bind(2, rowid); !bound) return fail(bound.error());
    auto step = snippets->step();
    if (!step) return fail(step.error());
    if (!*step) return fail(sqlite::Error::layer("Query returned no rows"));
    return snippets->text(0);
  };

  std::vector<IndexHit> hits;
  auto done = each_match(*stmt, query, &candidates, true, [&](Row& row) -> Status {
    // The word route shows the matcher's snippet; the trigram route the FTS
    // one when it shows a term (and the text is not too full of terms).
    std::string shown = std::move(row.match->snippet);
    if (route == Route::trigrams && !too_many_hits(row.content, query.terms())) {
      auto snippet = fts_snippet(row.rowid);
      if (!snippet) return fail(snippet.error());
      if (query.has_evidence(*snippet)) shown = std::move(*snippet);
    }
    hits.push_back({std::move(row.agent), std::move(row.id), std::move(shown), -row.score});
    return {};
  });
  if (!done) return fail(done.error());
  return hits;
}

// Pieces that every text holding the terms contains as they are, and that
// the trigram table can look up: the runs of at least three characters
// between the characters that the matcher treats more loosely than the
// trigram tokenizer (the forms of the letter i, whitespace) or that FTS5
// cannot take (invalid UTF-8). None when a term holds a NUL: only texts with
// a NUL can match it, and the trigram tokenizer stops at their first NUL.
std::vector<std::string> trigram_pieces(const TextQuery& query) {
  std::vector<std::string> pieces;
  for (const auto& term : query.terms()) {
    if (term.find('\0') != std::string::npos) return {};
  }
  for (const auto& term : query.terms()) {
    std::size_t start = 0;
    std::size_t length = 0;
    auto cut = [&](std::size_t end) {
      if (length >= 3) pieces.emplace_back(term.substr(start, end - start));
      length = 0;
    };
    for (std::size_t pos = 0; pos < term.size();) {
      auto decoded = quarlo::text::utf8::decode(term, pos);
      char32_t c = decoded.value;
      if (!decoded.valid || is_letter_i(c) || query::keyword::is_space(c)) {
        cut(pos);
        pos += decoded.length;
        start = pos;
        continue;
      }
      pos += decoded.length;
      ++length;
    }
    cut(term.size());
  }
  return pieces;
}

// The fallback narrowed by the trigram table to the rows holding every
// piece; the matcher then decides as on the plain fallback.
Result<std::vector<IndexHit>> search_pieces(SearchIndex& index, const TextQuery& query,
                                            const std::vector<std::string>& pieces,
                                            const CandidateSet& candidates) {
  auto stmt = index.db().prepare(
      "SELECT s.agent, s.session_id, f.title, f.content FROM sessions_fts_trigram f JOIN "
      "index_state s ON s.fts_rowid = f.rowid WHERE sessions_fts_trigram MATCH ?");
  if (!stmt) return fail(stmt.error());
  std::string match = match_text(pieces, "sessions_fts_trigram");
  if (auto bound = stmt->bind(1, match); !bound) return fail(bound.error());
  std::vector<IndexHit> hits;
  if (auto done = collect_stored(*stmt, query, &candidates, hits); !done) {
    return fail(done.error());
  }
  return hits;
}

Result<std::vector<IndexHit>> search_stored(SearchIndex& index, const TextQuery& query,
                                            const CandidateSet& candidates) {
  if (auto pieces = trigram_pieces(query); !pieces.empty()) {
    return search_pieces(index, query, pieces, candidates);
  }
  std::vector<IndexHit> hits;
  std::vector<const CandidateKey*> keys;
  keys.reserve(candidates.size());
  for (const auto& key : candidates) keys.push_back(&key);

  for (std::size_t first = 0; first < keys.size(); first += kChunk) {
    const std::size_t n = std::min(kChunk, keys.size() - first);
    std::string sql =
        "SELECT s.agent, s.session_id, f.title, f.content FROM index_state s JOIN "
        "sessions_fts_trigram f ON f.rowid = s.fts_rowid WHERE ";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) sql += " OR ";
      sql += "(s.agent = ? AND s.session_id = ?)";
    }
    auto stmt = index.db().prepare(sql);
    if (!stmt) return fail(stmt.error());
    for (std::size_t i = 0; i < n; ++i) {
      const CandidateKey& key = *keys[first + i];
      const int param = static_cast<int>(2 * i + 1);
      if (auto bound = stmt->bind(param, key.first); !bound) return fail(bound.error());
      if (auto bound = stmt->bind(param + 1, key.second); !bound) return fail(bound.error());
    }
    if (auto done = collect_stored(*stmt, query, nullptr, hits); !done) {
      return fail(done.error());
    }
  }
  return hits;
}

}  // namespace

std::size_t matcher_start(std::string_view text, const std::vector<std::string>& terms) {
  // A character folds to an ASCII letter only when it is that letter in
  // either case or lies outside ASCII, so with terms of graphic ASCII no
  // match starts before the first ASCII occurrence of a term or, for a match
  // holding a wider character, before the first byte outside ASCII less the
  // term's length.
  std::size_t bound = text.size();
  std::size_t longest = 0;
  for (const auto& term : terms) {
    if (term.empty() || !std::ranges::all_of(term, graphic)) return 0;
    bound = ascii_find(text, term, bound);
    longest = std::max(longest, term.size());
  }
  const std::size_t scan = std::min(text.size(), bound + longest - 1);
  for (std::size_t pos = 0; pos < scan; ++pos) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) continue;
    for (const auto& term : terms) bound = std::min(bound, pos - std::min(pos, term.size() - 1));
    break;
  }
  // Cut between two graphic ASCII characters (a character boundary that
  // normalising leaves alone) with enough of them before `bound`.
  std::size_t kept = 0;
  for (std::size_t cut = bound; cut > 0; --cut) {
    if (kept >= kCutMargin && graphic(text[cut - 1]) && graphic(text[cut])) return cut;
    kept += graphic(text[cut - 1]) ? 1 : 0;
  }
  return 0;
}

Route choose_route(const TextQuery& query) {
  const auto& terms = query.terms();
  if (terms.empty()) return Route::fallback;
  if (!query.split() && terms.front().find(' ') != std::string::npos) return Route::fallback;
  bool all_cjk = true;
  bool trigram_ok = true;
  for (const auto& term : terms) {
    TermShape shape = shape_of(term);
    // FTS5 reads the MATCH text only up to a NUL, which would leave the
    // phrase unterminated: such terms are matched on the stored texts.
    if (shape.any_nul) return Route::fallback;
    all_cjk = all_cjk && shape.all_cjk && shape.length > 0;
    trigram_ok = trigram_ok && !shape.any_i && shape.length >= 3 && !shape.any_cjk;
  }
  if (all_cjk) return Route::words;
  return trigram_ok ? Route::trigrams : Route::fallback;
}

std::vector<std::string> match_terms(const std::vector<std::string>& terms,
                                     std::string_view table) {
  std::vector<std::string> phrases;
  phrases.reserve(terms.size());
  for (const auto& term : terms) {
    phrases.push_back(table == "sessions_fts" ? phrase(separate_cjk(term)) : phrase(term));
  }
  return phrases;
}

Result<std::vector<IndexHit>> search(SearchIndex& index, const TextQuery& query,
                                     const CandidateSet& candidates) {
  if (candidates.empty()) return std::vector<IndexHit>();
  Route route = choose_route(query);
  if (route == Route::fallback) return search_stored(index, query, candidates);
  return search_fts(index, query, route, candidates);
}

}  // namespace quarlo::query::index
