// Bringing one agent's rows of the search index up to date with the sessions
// its provider has just listed: mark them seen, read the changed ones in
// batches of up to 32 on worker threads, and write each batch in one
// immediate transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/output/warning.hpp"
#include "core/providers/contract.hpp"
#include "core/query/index/store.hpp"
#include "core/session/cache.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo::query::index {

// The most sessions read at once, one worker thread each.
inline constexpr std::size_t kBatchSize = 32;
// A work list of this many sessions or more announces itself on stderr.
inline constexpr std::size_t kProgressThreshold = 10;

// What the index holds about one session.
struct IndexStateRow {
  std::string updated_signature;
  std::int64_t fts_rowid = 0;
  double indexed_at = 0.0;
};

// One agent's rows by session id.
using StateMap = std::unordered_map<std::string, IndexStateRow>;

// The result of one agent's refresh.
struct IndexUpdate {
  // Sessions whose rows this refresh wrote.
  std::size_t indexed = 0;
  // Sessions of the work list: listed sessions without a current row. When
  // none, the refresh changed nothing but the seen marks.
  std::size_t changed = 0;
  // Ids of work-list sessions that failed to read, in processing order.
  std::vector<std::string> skipped;
  // Ids of work-list sessions whose rows were left as they were because
  // another connection held the write lock past the wait: the index holds no
  // row or an older one for them.
  std::vector<std::string> unrefreshed;
};

// What one worker gave for one session: the searchable text or the read
// error, and the warnings the provider raised, in order.
struct WorkerResult {
  std::optional<std::string> text;
  ErrorPtr error;
  std::vector<Warning> warnings;
};

// The state rows of `agent`. Fails with the first SQLite error.
Result<StateMap> read_state(SearchIndex& index, std::string_view agent);

// The session's change signature (from file metadata). May throw what the
// provider's change_sources throws.
std::string signature_of(const Provider& provider, const Session& session);

// Reads `session` through `cache` (keyed by the registration's name) and
// takes its searchable text; warnings are collected, not written. May throw
// what the provider throws.
WorkerResult index_worker(SessionDataCache& cache, const Registration& registration,
                          const Provider& provider, const Session& session, Lang lang);

// Refreshes the rows of one agent from `sessions`, all of its listed
// sessions; the trigram table gets the texts in their stored form
// (stored_text.hpp). Every time written is the call's start time. Of several sessions
// with one id only the first listed is indexed (the one a lookup by id finds).
// Writes to `err`: the progress line when 10 or more sessions must be read,
// the provider's warnings in batch order, and one line naming the sessions
// that failed to read. When another connection holds the write lock past
// the wait (SearchIndex::write), the work list from the batch that could not
// begin on is neither written nor reported (nor are its warnings): those
// sessions are the update's `unrefreshed`; when the seen marks already could
// not be written, that is the whole work list, nothing is read and no
// progress line is written. Fails with any other SQLite error (an open transaction is
// rolled back; earlier batches stay written), "Index reader panicked" when a
// reader threw, the read's error when a read ran out of memory
// (is_out_of_memory; nothing of its batch is written either), or a
// failed write to `err`.
// What the provider's change_sources throws (through signature_of) is thrown
// again.
Result<IndexUpdate> update_agent(SearchIndex& index, const Registration& registration,
                                 const Provider& provider, std::span<const Session> sessions,
                                 Lang lang, io::Sink& err);

}  // namespace quarlo::query::index
