// Answering a keyword query from the search index for a set of candidate
// sessions. The index only narrows and orders: every row is matched again
// with the query's own matcher, so a hit is always one that reading the
// session would also give.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/query/index/store.hpp"
#include "core/query/keyword.hpp"

namespace quarlo::query::index {

// (registry name, session id); the texts belong to the caller.
using CandidateKey = std::pair<std::string_view, std::string_view>;

struct CandidateHash {
  std::size_t operator()(const CandidateKey& key) const {
    std::size_t h = std::hash<std::string_view>{}(key.first);
    return h ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};

using CandidateSet = std::unordered_set<CandidateKey, CandidateHash>;

// One row of an index search.
struct IndexHit {
  std::string agent;
  std::string session_id;
  std::string snippet;
  // Larger is better; the scale depends on the route.
  double rank = 0.0;
};

// How a query is answered: a full-text match on the word table (terms made
// only of CJK ideographs), on the trigram table (terms of three or more
// characters without any form of the letter i, without ideographs, without a
// character the table stores escaped, and whose letters SQLite's trigram
// tokenizer folds as the matcher does, or otherwise in few enough ways that
// the table is asked for each), or a match over the candidates' stored
// texts.
enum class Route { words, trigrams, fallback };

Route choose_route(const TextQuery& query);

// Where the matcher may start reading `text` and still find what it finds
// in all of it (the same terms, the same snippet, with `text` as a later
// text than the title): a place before every possible match of `terms` with
// more than twice the snippet context of plain ASCII characters before any
// match, or 0. Only terms of graphic ASCII characters allow a cut.
std::size_t matcher_start(std::string_view text, const std::vector<std::string>& terms);

// The hits among `candidates`: on the full-text routes best score first (rank
// = minus bm25), then newer session update and creation time, agent and id;
// on the fallback in no particular order, rank 1.0 when the title alone holds
// every term, else 0.0. With `keep` (callers that show only the `keep` hits
// of the highest rank), the full-text routes return only the first `keep`
// hits and those of an equal rank to the last of them; the fallback returns
// every hit. Reads only; the full-text routes read on connections of their
// own, on several threads, all at one state of the file unless another
// connection keeps committing (when `index`'s connection holds a read
// transaction, they may see commits made after it began: callers that must
// know compare the file's data version before and after), and stop soon
// after `index`'s connection is interrupted. Fails with the SQLite error of any statement or column
// read, or with a corruption error when one session comes twice; nothing is
// returned then.
Result<std::vector<IndexHit>> search(SearchIndex& index, const TextQuery& query,
                                     const CandidateSet& candidates,
                                     std::optional<std::size_t> keep = std::nullopt);

}  // namespace quarlo::query::index
