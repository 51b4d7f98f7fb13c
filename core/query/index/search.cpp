#include "core/query/index/search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/concurrency/pool.hpp"
#include "core/query/index/match_query.hpp"
#include "core/query/index/snippet_passes.hpp"
#include "core/query/index/stored_text.hpp"
#include "core/query/index/trigram_fold.hpp"
#include "core/query/keyword.hpp"
#include "core/sql/error.hpp"
#include "core/text/fold.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::query::index {
namespace {

// The most (agent, id) pairs bound in one fallback statement.
constexpr std::size_t kChunk = 400;

struct TermShape {
  bool all_cjk = true;
  bool any_cjk = false;
  bool any_i = false;
  bool any_nul = false;
  // A character the trigram table does not store as it is (see
  // stored_text.hpp), or bytes that are not UTF-8.
  bool any_escaped = false;
  std::size_t length = 0;
};

TermShape shape_of(std::string_view term) {
  TermShape shape;
  std::size_t pos = 0;
  while (pos < term.size()) {
    const auto [c, length, valid] = quarlo::text::utf8::decode(term, pos);
    pos += length;
    ++shape.length;
    bool cjk = is_cjk(c);
    shape.all_cjk = shape.all_cjk && cjk;
    shape.any_cjk = shape.any_cjk || cjk;
    shape.any_i = shape.any_i || is_letter_i(c);
    shape.any_nul = shape.any_nul || c == 0;
    shape.any_escaped = shape.any_escaped || !valid || !stored_as_is(c);
  }
  return shape;
}

// The matching rows in result order: rowid, agent, session id and score.
// The agent and id come from the state row, which holds the same as the FTS
// row: reading them from the FTS table would load each row's whole text. The
// texts are fetched by rowid afterwards, on several connections at once:
// here SQLite would carry every text through its sorter.
std::string fts_statement(Route route) {
  const std::string table = route == Route::words ? "sessions_fts" : "sessions_fts_trigram";
  return "SELECT f.rowid, s.agent, s.session_id, bm25(" + table + ") FROM " + table +
         " f JOIN index_state s ON s.fts_rowid = f.rowid WHERE " + table +
         " MATCH ? ORDER BY bm25(" + table +
         "), s.session_updated_at DESC, s.session_created_at DESC, s.agent, s.session_id";
}

// The unseparated texts of one row.
constexpr const char* kTexts = "SELECT title, content FROM sessions_fts_trigram WHERE rowid = ?";

bool graphic(char c) { return c >= 0x21 && c <= 0x7E; }

// The matcher's folding of an ASCII byte; any other byte as it is.
char fold_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 ? static_cast<char>(quarlo::text::fold::simple(byte)) : c;
}

// The first place before `before` where `term` (graphic ASCII) occurs in
// `text`, ASCII letters compared without case; `before` when there is none.
std::size_t ascii_find(std::string_view text, std::string_view term, std::size_t before) {
  const char lower = fold_byte(term.front());
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
  const std::size_t end = std::min(before, text.size() - std::min(text.size(), term.size() - 1));
  for (std::size_t pos = 0; pos < end; ++pos) {
    if (text[pos] != lower && text[pos] != upper) continue;
    std::size_t k = 1;
    while (k < term.size() && fold_byte(text[pos + k]) == fold_byte(term[k])) ++k;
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

// Whether the terms occur in `text` more than kFtsSnippetMostHits times,
// overlapping places counted: the places where the matcher finds them (its
// folding of every character, whatever the letter case or script), each of
// which the trigram match finds too, by the term's phrase or by a trigram
// of another folding.
bool too_many_hits(std::string_view text, const std::vector<std::string>& terms) {
  std::size_t hits = 0;
  for (const std::string& term : terms) {
    hits += quarlo::text::fold::count_places(text, term, kFtsSnippetMostHits + 1 - hits);
    if (hits > kFtsSnippetMostHits) return true;
  }
  return false;
}

// Rows whose texts are matched together, on several threads: at most this
// many, and no more once their texts reach 64 MB, so long sessions are not
// all held at once.
constexpr std::size_t kRowsPerRound = 64;
constexpr std::size_t kRoundBytes = 64 << 20;

// One row of a candidate, its texts copied out of the statement.
struct Row {
  std::string agent;
  std::string id;
  std::string title;
  std::string content;
  // What the matcher found.
  std::optional<TextMatch> match;
};

// The text whose stored form is `stored`, as a string of its own.
std::string text_of(std::string_view stored) {
  std::string copy;
  if (std::string_view text = from_stored(stored, copy); text.data() != copy.data()) copy = text;
  return copy;
}

// The matcher over a row's title and text: it gives the same answer on the
// text from where the first match can start, which saves it most of a long
// text.
std::optional<TextMatch> match_row(const TextQuery& query, std::string_view title,
                                   std::string_view content) {
  content.remove_prefix(matcher_start(content, query.terms()));
  return query.find({title, content});
}

// Steps `stmt` (columns: agent, session id, title, text) and calls `take`, in
// row order, for each row of a candidate (every row when `candidates` is
// null) whose title and text the matcher accepts. Rows are matched in rounds
// of up to 64 on the thread pool. Fails with the first SQLite error, or what
// `take` returns.
Status each_match(Statement& stmt, const TextQuery& query, const CandidateSet* candidates,
                  const std::function<Status(Row&)>& take) {
  std::vector<Row> rows;
  std::size_t held = 0;
  auto round = [&]() -> Status {
    auto thrown = concurrency::for_each(rows.size(), [&](std::size_t i) {
      rows[i].match = match_row(query, rows[i].title, rows[i].content);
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
    rows.push_back(Row{std::string(*agent), std::string(*id), text_of(*title), text_of(*content)});
    held += title->size() + content->size();
    if (rows.size() == kRowsPerRound || held >= kRoundBytes) {
      held = 0;
      if (auto done = round(); !done) return done;
    }
  }
}

// The hits of a statement over stored texts: the matcher's snippet, rank 1.0
// when the title alone holds every term.
Status collect_stored(Statement& stmt, const TextQuery& query, const CandidateSet* candidates,
                      std::vector<IndexHit>& hits) {
  return each_match(stmt, query, candidates, [&](Row& row) -> Status {
    hits.push_back({std::move(row.agent), std::move(row.id), std::move(row.match->snippet),
                    row.match->first_text ? 1.0 : 0.0});
    return {};
  });
}

// Connections of their own for the threads of one search, each in a read
// transaction, all seeing the same state of the file, each lent to one task
// at a time.
class Readers {
 public:
  struct Reader {
    SearchIndex index;
    Statement texts;
    SnippetPasses snippets;
    std::optional<Transaction> tx;
  };

  Readers(SearchIndex& index, std::string_view match) : index_(index), match_(match) {}

  // Opens the first reader and begins its transaction, whose state is that
  // of its first statement.
  Result<Reader*> open_first() {
    auto version = index_.db().data_version();
    if (!version) return fail(version.error());
    before_ = *version;
    auto made = make();
    if (!made) return fail(made.error());
    free_.push_back(std::move(*made));
    return free_.front().get();
  }

  // Adds readers up to `count` in all. They are kept only when no connection
  // committed since open_first(): all then see what the first one sees.
  // False when they were not kept. Inside a read transaction of the index's
  // own connection its data version stands still, so a commit can go unseen
  // here: a reader may then miss a row or see a newer one, which the caller's
  // check of the row versions around the search covers.
  Result<bool> add(std::size_t count) {
    std::vector<std::unique_ptr<Reader>> more;
    for (std::size_t i = free_.size(); i < count; ++i) {
      auto made = make();
      if (!made) return fail(made.error());
      auto started = (*made)->index.db().prepare("SELECT 1 FROM index_state LIMIT 1");
      if (!started) return fail(started.error());
      if (auto step = started->step(); !step) return fail(step.error());
      more.push_back(std::move(*made));
    }
    auto version = index_.db().data_version();
    if (!version) return fail(version.error());
    if (*version != before_) return false;
    for (auto& reader : more) free_.push_back(std::move(reader));
    return true;
  }

  // Runs `work` with a free reader (one is free whenever fewer tasks than
  // readers run at once).
  Status with(const std::function<Status(Reader&)>& work) {
    std::unique_ptr<Reader> reader;
    {
      std::lock_guard lock(mutex_);
      reader = std::move(free_.back());
      free_.pop_back();
    }
    Status done = work(*reader);
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(reader));
    return done;
  }

  std::size_t size() const { return free_.size(); }

 private:
  Result<std::unique_ptr<Reader>> make() {
    auto opened = index_.reader();
    if (!opened) return fail(opened.error());
    auto texts = opened->db().prepare(kTexts);
    if (!texts) return fail(texts.error());
    auto snippets = SnippetPasses::prepare(opened->db(), match_);
    if (!snippets) return fail(snippets.error());
    auto reader = std::make_unique<Reader>(
        Reader{std::move(*opened), std::move(*texts), std::move(*snippets)});
    auto tx = Transaction::begin(reader->index.db(), false);
    if (!tx) return fail(tx.error());
    reader->tx.emplace(std::move(*tx));
    return reader;
  }

  SearchIndex& index_;
  std::string_view match_;
  std::int64_t before_ = 0;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Reader>> free_;
};

// One row of a full-text match, in result order.
struct Ranked {
  std::int64_t rowid = 0;
  std::string agent;
  std::string id;
  double score = 0.0;
  // What the matcher found, and whether the FTS snippet is worth making.
  std::optional<TextMatch> match;
  bool fts_snippet = false;
  // Whether SQLite may have placed the FTS snippet's marks off the text's
  // characters or on a piece of a term: the text holds a character whose
  // token places it reports wrong, or a letter of another folding.
  bool doubtful_snippet = false;
  // The bytes of the row's text, which the FTS snippet reads.
  std::size_t text_bytes = 0;
};

// The rows of a match.
struct Matched {
  // The candidates', in result order.
  std::vector<Ranked> rows;
  // Every row's rowid, ascending.
  std::vector<std::int64_t> rowids;
};

Result<Matched> ranked_rows(Database& db, Route route, const std::string& match,
                            const CandidateSet& candidates) {
  auto stmt = db.prepare(fts_statement(route));
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, match); !bound) return fail(bound.error());
  Matched matched;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    auto rowid = stmt->integer(0);
    if (!rowid) return fail(rowid.error());
    matched.rowids.push_back(*rowid);
    auto agent = stmt->text_view(1);
    if (!agent) return fail(agent.error());
    auto id = stmt->text_view(2);
    if (!id) return fail(id.error());
    if (!candidates.contains({*agent, *id})) continue;
    auto score = stmt->real(3);
    if (!score) return fail(score.error());
    matched.rows.push_back({*rowid, std::string(*agent), std::string(*id), *score});
  }
  std::ranges::sort(matched.rowids);
  return matched;
}

// Fetches the row's texts on `reader`, runs the matcher over them and, on
// the trigram route, tells whether the FTS snippet is worth making (not too
// many places). A row gone since the match (another process removed it)
// matches nothing.
Status match_ranked(SearchIndex& index, Readers::Reader& reader, const TextQuery& query,
                    Route route, const std::vector<std::string>& odd_letters, Ranked& row) {
  if (index.db().interrupted()) return interrupted();
  reader.texts.reset();
  if (auto bound = reader.texts.bind(1, row.rowid); !bound) return bound;
  auto step = reader.texts.step();
  if (!step) return fail(step.error());
  if (!*step) return {};
  auto title = reader.texts.text_view(0);
  if (!title) return fail(title.error());
  auto content = reader.texts.text_view(1);
  if (!content) return fail(content.error());
  std::string title_copy;
  std::string content_copy;
  const std::string_view title_text = from_stored(*title, title_copy);
  const std::string_view content_text = from_stored(*content, content_copy);
  row.match = match_row(query, title_text, content_text);
  row.text_bytes = content->size();
  row.fts_snippet =
      row.match && route == Route::trigrams && !too_many_hits(content_text, query.terms());
  row.doubtful_snippet =
      row.fts_snippet && (!trigram_offsets_exact(content_text) ||
                          std::ranges::any_of(odd_letters, [&](const std::string& letter) {
                            return content_text.find(letter) != std::string_view::npos;
                          }));
  reader.texts.reset();
  return {};
}

// Whether `snippet` (an FTS snippet, marks "**") is UTF-8 and every piece
// it marks shows a term, but for one that the snippet's end cuts.
bool marks_show_terms(const TextQuery& query, std::string_view snippet) {
  if (!quarlo::text::utf8::is_valid(snippet)) return false;
  bool any = false;
  for (std::size_t open = snippet.find("**"); open != std::string_view::npos;) {
    const std::size_t close = snippet.find("**", open + 2);
    if (close == std::string_view::npos) return false;
    if (snippet.substr(close + 2) != "..." &&
        !query.has_evidence(snippet.substr(open + 2, close - open - 2))) {
      return false;
    }
    any = true;
    open = snippet.find("**", close + 2);
  }
  return any;
}

// Replaces the matcher's snippets of the rows of `group` by the FTS ones
// where those show a term. A row this reader does not see was removed by
// another connection after the match (a rebuild beside the search): the
// matcher's snippet stays, and the caller, which checks every hit's row
// version around the search, reads that session from its source instead.
Status fts_snippets(SearchIndex& index, Readers::Reader& reader, const TextQuery& query,
                    std::vector<Ranked>& rows, const SnippetGroup& group) {
  auto made = reader.snippets.make(index.db(), group);
  if (!made) return fail(made.error());
  for (std::size_t i = 0; i < made->size(); ++i) {
    std::optional<std::string>& snippet = (*made)[i];
    if (!snippet) continue;
    Ranked& row = rows[group.rows[i]];
    // A snippet cut through an escaped character would not show the text.
    if (!holds_escapes(*snippet) && query.has_evidence(*snippet) &&
        (!row.doubtful_snippet || marks_show_terms(query, *snippet))) {
      row.match->snippet = std::move(*snippet);
    }
  }
  return {};
}

// Runs work(reader, k) for every k in [0, count) (started in that order) on
// the thread pool, each with a reader; the failure of the first k that
// failed.
Status on_readers(Readers& readers, std::size_t count,
                  const std::function<Status(Readers::Reader&, std::size_t)>& work) {
  std::vector<Status> done(count);
  auto thrown = concurrency::for_each(
      count,
      [&](std::size_t k) {
        done[k] = readers.with([&](Readers::Reader& reader) { return work(reader, k); });
      },
      readers.size());
  concurrency::rethrow_first(thrown);
  for (Status& status : done) {
    if (!status) return std::move(status);
  }
  return {};
}

// Rows matched at once; with `keep`, the search stops after the round that
// settles which rows are kept, and a round is about `keep` rows.
constexpr std::size_t kRankedPerRound = 256;
constexpr std::size_t kRankedPerRoundAtLeast = 16;
// Tries at one state of the file for all readers.
constexpr int kAttempts = 3;

Result<std::vector<IndexHit>> search_stored(SearchIndex& index, const TextQuery& query,
                                            const CandidateSet& candidates);

Result<std::vector<IndexHit>> search_fts(SearchIndex& index, const TextQuery& query, Route route,
                                         const CandidateSet& candidates,
                                         std::optional<std::size_t> keep) {
  std::optional<TrigramMatch> trigrams;
  if (route == Route::trigrams) {
    trigrams = trigram_match(phrase_parts(query.terms()));
    if (!trigrams) return search_stored(index, query, candidates);
  }
  const std::string match =
      trigrams ? trigrams->text : match_text(phrase_parts(query.terms()), "sessions_fts");
  const std::vector<std::string> odd_letters =
      trigrams ? trigrams->odd_letters : std::vector<std::string>();
  // The rows and the readers that fetch their texts, all in one state of
  // the file. A commit of another connection meanwhile (such as the refresh
  // beside an early search) means another try; the last one makes do with
  // the reader of the rows.
  std::optional<Readers> readers;
  std::vector<Ranked> rows;
  std::vector<std::int64_t> matched_rowids;
  for (int attempt = 1;; ++attempt) {
    readers.emplace(index, match);
    auto first_reader = readers->open_first();
    if (!first_reader) return fail(first_reader.error());
    auto ranked = ranked_rows((*first_reader)->index.db(), route, match, candidates);
    if (!ranked) return fail(ranked.error());
    rows = std::move(ranked->rows);
    matched_rowids = std::move(ranked->rowids);
    auto added = readers->add(concurrency::thread_count(rows.size()));
    if (!added) return fail(added.error());
    if (*added || attempt == kAttempts) break;
  }

  // The matcher decides, round by round. With `keep`, the rows after the
  // keep-th hit that score as well as it are still needed (the caller
  // orders equal ranks its own way); the rest never are.
  std::size_t end = rows.size();
  std::size_t hits = 0;
  std::optional<double> last_kept;
  for (std::size_t first = 0; first < end;) {
    const std::size_t round =
        keep ? std::clamp(*keep, kRankedPerRoundAtLeast, kRankedPerRound) : kRankedPerRound;
    const std::size_t last = std::min(end, first + round);
    auto matched = on_readers(*readers, last - first, [&](auto& reader, std::size_t k) {
      return match_ranked(index, reader, query, route, odd_letters, rows[first + k]);
    });
    if (!matched) return fail(matched.error());
    for (std::size_t i = first; i < last && !last_kept; ++i) {
      if (rows[i].match && keep && ++hits == *keep) last_kept = rows[i].score;
    }
    first = last;
    if (last_kept) {
      auto worse = [&](const Ranked& row) { return std::strong_order(row.score, *last_kept) > 0; };
      end = static_cast<std::size_t>(std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                                  rows.begin() + static_cast<std::ptrdiff_t>(end),
                                                  worse) -
                                     rows.begin());
    }
  }
  std::erase_if(rows, [&](const Ranked& row) {
    return !row.match || (last_kept && std::strong_order(row.score, *last_kept) > 0);
  });

  // The FTS snippets of the rows kept, in passes over the match on every
  // core, the longest texts first: a snippet's time grows with its text, and
  // a long one started last would keep the others waiting.
  if (route == Route::trigrams) {
    std::vector<WantedSnippet> wanted;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].fts_snippet) wanted.push_back({i, rows[i].rowid, rows[i].text_bytes});
    }
    const std::vector<SnippetGroup> groups =
        snippet_groups(std::move(wanted), matched_rowids, readers->size());
    auto made = on_readers(*readers, groups.size(), [&](auto& reader, std::size_t k) {
      return fts_snippets(index, reader, query, rows, groups[k]);
    });
    if (!made) return fail(made.error());
  }
  std::vector<IndexHit> out;
  out.reserve(rows.size());
  for (Ranked& row : rows) {
    out.push_back(
        {std::move(row.agent), std::move(row.id), std::move(row.match->snippet), -row.score});
  }
  return out;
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
    trigram_ok =
        trigram_ok && !shape.any_i && shape.length >= 3 && !shape.any_cjk && !shape.any_escaped;
  }
  if (all_cjk) return Route::words;
  // Only where the tokenizer folds as the matcher does, or otherwise in few
  // enough ways to look for each, can the trigram table answer for it.
  trigram_ok = trigram_ok && std::ranges::all_of(terms, [](const std::string& term) {
                 return trigram_term(phrase_part(term)).has_value();
               });
  return trigram_ok ? Route::trigrams : Route::fallback;
}

Result<std::vector<IndexHit>> search(SearchIndex& index, const TextQuery& query,
                                     const CandidateSet& candidates,
                                     std::optional<std::size_t> keep) {
  if (candidates.empty()) return std::vector<IndexHit>();
  Route route = choose_route(query);
  auto hits = route == Route::fallback ? search_stored(index, query, candidates)
                                       : search_fts(index, query, route, candidates, keep);
  if (!hits) return hits;
  // A session has one state row and its text rows one rowid: only a damaged
  // file gives one twice.
  CandidateSet seen;
  for (const IndexHit& hit : *hits) {
    if (!seen.insert({hit.agent, hit.session_id}).second) {
      return fail(sql::Error::reported(SQLITE_CORRUPT, std::nullopt));
    }
  }
  return hits;
}

}  // namespace quarlo::query::index
