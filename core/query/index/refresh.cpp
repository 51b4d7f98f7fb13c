#include "core/query/index/refresh.hpp"

#include <algorithm>
#include <future>
#include <unordered_set>

#include "core/concurrency/pool.hpp"
#include "core/concurrency/threads.hpp"
#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/query/index/stored_text.hpp"
#include "core/query/session_text.hpp"
#include "core/sql/error.hpp"
#include "core/sql/rowid_list.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::query::index {
namespace {

struct Work {
  const Session* session;
  std::string signature;
};

double seconds(const Timestamp& t) { return static_cast<double>(t.as_microsecond()) / 1e6; }

// Binds each value in turn from parameter 1.
template <class... Values>
Status bind_all(Statement& stmt, const Values&... values) {
  int index = 0;
  Status status;
  ((status = status ? stmt.bind(++index, values) : status), ...);
  return status;
}

// Binds the values and runs the statement to its end.
template <class... Values>
Status run_with(Statement& stmt, const Values&... values) {
  if (auto bound = bind_all(stmt, values...); !bound) return bound;
  return stmt.run();
}

constexpr const char* kLookup =
    "SELECT updated_signature, fts_rowid, indexed_at FROM index_state WHERE agent = ? AND "
    "session_id = ?";

// The statements of the batch writes, compiled once per refresh.
struct Writes {
  Statement lookup;
  Statement update;
  Statement insert_state;
  Statement insert_words;
  Statement insert_trigrams;

  static Result<Writes> prepare(Database& db) {
    auto text_insert = [](std::string_view table) {
      return "INSERT INTO " + std::string(table) +
             " (rowid, agent_name, session_id, title, content) VALUES (?, ?, ?, ?, ?)";
    };
    const std::string sql[] = {
        kLookup,
        "UPDATE index_state SET source_path = ?, updated_signature = ?, indexed_at = ?, "
        "last_seen_at = MAX(last_seen_at, ?), session_updated_at = ?, session_created_at = ? "
        "WHERE fts_rowid = ?",
        "INSERT INTO index_state (agent, session_id, source_path, updated_signature, indexed_at, "
        "last_seen_at, session_updated_at, session_created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        text_insert("sessions_fts"),
        text_insert("sessions_fts_trigram"),
    };
    std::vector<Statement> made;
    for (const auto& text : sql) {
      auto stmt = db.prepare(text);
      if (!stmt) return fail(stmt.error());
      made.push_back(std::move(*stmt));
    }
    return Writes{std::move(made[0]), std::move(made[1]), std::move(made[2]), std::move(made[3]),
                  std::move(made[4])};
  }
};

Result<std::optional<IndexStateRow>> lookup_with(Statement& stmt, std::string_view agent,
                                                 std::string_view session_id) {
  stmt.reset();
  if (auto bound = bind_all(stmt, agent, session_id); !bound) return fail(bound.error());
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<IndexStateRow>();
  IndexStateRow state;
  auto signature = stmt.text(0);
  if (!signature) return fail(signature.error());
  auto rowid = stmt.integer(1);
  if (!rowid) return fail(rowid.error());
  auto indexed_at = stmt.real(2);
  if (!indexed_at) return fail(indexed_at.error());
  stmt.reset();
  return IndexStateRow{std::move(*signature), *rowid, *indexed_at};
}

// Reads the batch on the shared pool, up to 32 at once. A worker that ran
// out of memory failed its session's read; nothing for an entry whose worker
// threw anything else.
using Results = std::vector<std::optional<WorkerResult>>;

Results read_batch(std::span<const Work> batch, SessionDataCache& cache,
                   const Registration& registration, const Provider& provider, Lang lang) {
  std::vector<std::optional<WorkerResult>> results(batch.size());
  auto thrown = concurrency::for_each(batch.size(), [&](std::size_t i) {
    results[i] = index_worker(cache, registration, provider, *batch[i].session, lang);
  });
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!thrown[i]) continue;
    results[i].reset();
    if (quarlo::thrown(thrown[i]) == Thrown::out_of_memory)
      results[i].emplace().error = out_of_memory();
  }
  return results;
}

// Whether `text` may hold a CJK ideograph: U+4E00..U+9FFF are encoded with a
// first byte from 0xE4 to 0xE9.
bool may_hold_cjk(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xE4 && byte <= 0xE9;
  });
}

// separate_cjk(text): `text` itself when it holds no ideograph, else the
// separated text, kept in `copy`.
std::string_view words_of(std::string_view text, std::string& copy) {
  if (!may_hold_cjk(text)) return text;
  copy = separate_cjk(text);
  return copy;
}

// The write of one batch entry inside the batch's transaction.
struct EntryWriter {
  Database& db;
  Writes& writes;
  const StateMap& state;
  std::string_view agent;
  double start;
  IndexUpdate& update;

  Status write(const Work& work, const WorkerResult& result) {
    const Session& session = *work.session;
    auto row = lookup_with(writes.lookup, agent, session.id);
    if (!row) return fail(row.error());
    std::int64_t rowid = 0;
    std::string path = storage::source_io::path_text(session.path);
    if (*row) {
      if ((*row)->updated_signature == work.signature || (*row)->indexed_at > start) return {};
      if (!result.text) {
        update.skipped.push_back(session.id);
        return delete_row(db, (*row)->fts_rowid);
      }
      rowid = (*row)->fts_rowid;
      if (auto gone = delete_text(db, rowid); !gone) return gone;
      if (auto done =
              run_with(writes.update, std::string_view(path), std::string_view(work.signature),
                       start, start, seconds(session.updated), seconds(session.created), rowid);
          !done)
        return done;
    } else {
      if (state.contains(session.id)) return {};
      if (!result.text) {
        update.skipped.push_back(session.id);
        return {};
      }
      if (auto done = run_with(writes.insert_state, agent, std::string_view(session.id),
                               std::string_view(path), std::string_view(work.signature), start,
                               start, seconds(session.updated), seconds(session.created));
          !done)
        return done;
      rowid = db.last_insert_rowid();
    }
    // The word table's texts, copied only when they hold ideographs.
    std::string title_copy;
    std::string content_copy;
    std::string_view title_words = words_of(session.title, title_copy);
    std::string_view content_words = words_of(*result.text, content_copy);
    if (auto done = run_with(writes.insert_words, rowid, agent, std::string_view(session.id),
                             title_words, content_words);
        !done)
      return done;
    content_copy = std::string();
    // The trigram table's texts in their stored form, copied only when they
    // hold a character stored escaped.
    std::string_view title_stored = to_stored(session.title, title_copy);
    std::string_view content_stored = to_stored(*result.text, content_copy);
    if (auto done = run_with(writes.insert_trigrams, rowid, agent, std::string_view(session.id),
                             title_stored, content_stored);
        !done)
      return done;
    ++update.indexed;
    return {};
  }
};

using IdSet = std::unordered_set<std::string_view>;

// Marks the agent's rows `rowids` (ascending) seen at `start`: one statement
// over the agent's rows instead of one per session. The caller holds the
// transaction.
Status mark_seen(Database& db, std::string_view agent, const std::vector<std::int64_t>& rowids,
                 double start) {
  if (rowids.empty()) return {};
  if (auto added = sql::register_listed(db.handle()); !added) return added;
  auto stmt = db.prepare(
      "UPDATE index_state SET last_seen_at = MAX(last_seen_at, ?) WHERE agent = ? AND "
      "quarlo_listed(?, fts_rowid)");
  if (!stmt) return fail(stmt.error());
  if (auto bound = bind_all(*stmt, start, agent); !bound) return bound;
  if (auto bound = sql::bind_rowids(*stmt, 3, rowids); !bound) return bound;
  return stmt->run();
}

// The agent's state rows, read in the transaction that marks the listed
// sessions seen: an immediate one, so no other process changes the rows
// between the read and the marks, and the work list starts from the rows as
// they are when this refresh begins to write (a rebuild elsewhere may have
// just cleared them). Without listed sessions there is nothing to mark and
// no write lock is taken; while another connection holds it past the wait,
// the rows are read without marks (a later search makes them) and `busy`
// is set.
Result<StateMap> read_state_and_mark_seen(SearchIndex& index, std::string_view agent,
                                          const IdSet& ids, double start, bool& busy) {
  if (ids.empty()) return read_state(index, agent);
  auto tx = index.write();
  busy = !tx && is_busy(*tx.error());
  if (busy) return read_state(index, agent);
  if (!tx) return fail(tx.error());
  auto state = read_state(index, agent);
  if (!state) return fail(state.error());
  // The rows of the listed sessions: those of their ids among the rows read.
  std::vector<std::int64_t> rowids;
  for (const auto& [id, row] : *state) {
    if (ids.contains(id)) rowids.push_back(row.fts_rowid);
  }
  std::ranges::sort(rowids);
  if (auto marked = mark_seen(index.db(), agent, rowids, start); !marked) {
    return fail(marked.error());
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return state;
}

}  // namespace

Result<StateMap> read_state(SearchIndex& index, std::string_view agent) {
  auto stmt = index.db().prepare(
      "SELECT session_id, updated_signature, fts_rowid, indexed_at FROM index_state WHERE agent "
      "= ?");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, agent); !bound) return fail(bound.error());
  StateMap state;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt->text(0);
    if (!id) return fail(id.error());
    auto signature = stmt->text(1);
    if (!signature) return fail(signature.error());
    auto rowid = stmt->integer(2);
    if (!rowid) return fail(rowid.error());
    auto indexed_at = stmt->real(3);
    if (!indexed_at) return fail(indexed_at.error());
    state.insert_or_assign(std::move(*id),
                           IndexStateRow{std::move(*signature), *rowid, *indexed_at});
  }
  return state;
}

std::string signature_of(const Provider& provider, const Session& session) {
  return session::cache::build_signal(provider, session).signature();
}

WorkerResult index_worker(SessionDataCache& cache, const Registration& registration,
                          const Provider& provider, const Session& session, Lang lang) {
  WorkerResult result;
  WarningSink sink = [&result](Warning warning) -> Status {
    result.warnings.push_back(std::move(warning));
    return {};
  };
  auto lease = cache.load(registration.name, provider, session, lang, sink);
  if (!lease) {
    result.error = lease.error();
    return result;
  }
  result.text = session_text::searchable(lease->data());
  return result;
}

Result<IndexUpdate> update_agent(SearchIndex& index, const Registration& registration,
                                 const Provider& provider, std::span<const Session> sessions,
                                 Lang lang, io::Sink& err) {
  const double start = now();
  const std::string_view agent = registration.name;
  Database& db = index.db();

  // The first listed session of an id owns its row; later ones are left out.
  std::vector<const Session*> owners;
  IdSet ids;
  for (const Session& session : sessions) {
    if (ids.insert(session.id).second) owners.push_back(&session);
  }
  // Signatures come from file metadata: they are gathered on the thread pool
  // while this thread reads the state and writes the seen marks. The future
  // waits for them on every way out.
  std::vector<std::string> signatures(owners.size());
  auto gathered = concurrency::beside([&] {
    return concurrency::for_each(
        owners.size(), [&](std::size_t i) { signatures[i] = signature_of(provider, *owners[i]); });
  });

  bool busy = false;
  auto state = read_state_and_mark_seen(index, agent, ids, start, busy);
  if (!state) return fail(state.error());

  concurrency::rethrow_first(gathered.get());
  std::vector<Work> work;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    auto row = state->find(owners[i]->id);
    if (row != state->end() && row->second.updated_signature == signatures[i]) continue;
    work.push_back({owners[i], std::move(signatures[i])});
  }

  IndexUpdate update;
  update.changed = work.size();
  // No batch could be written now: none is read for nothing, and the index
  // is not said to be updated.
  if (busy) {
    for (const Work& entry : work) update.unrefreshed.push_back(entry.session->id);
    return update;
  }
  if (work.size() >= kProgressThreshold) {
    auto line = output::i18n::t(Msg::INDEX_UPDATE_PROGRESS, lang,
                                {{"agent", registration.display_name}, {"count", work.size()}});
    if (auto written = err.line(line); !written) return fail(written.error());
  }
  if (work.empty()) return update;

  auto writes = Writes::prepare(db);
  if (!writes) return fail(writes.error());
  // Each session is read once: an idle entry would only hold its data on
  // after its text was taken.
  SessionDataCache cache(0);
  EntryWriter writer{db, *writes, *state, agent, start, update};
  auto read_from = [&](std::size_t first) {
    std::span<const Work> batch(work.data() + first, std::min(kBatchSize, work.size() - first));
    return read_batch(batch, cache, registration, provider, lang);
  };
  Results results = read_from(0);
  for (std::size_t first = 0; first < work.size(); first += kBatchSize) {
    std::span<const Work> batch(work.data() + first, results.size());
    for (const auto& result : results) {
      if (!result) return fail("Index reader panicked");
      // The update cannot be whole without the memory a read needed.
      if (is_out_of_memory(result->error.get())) return fail(result->error);
    }
    // The next batch is read while this one is written; its warnings and
    // rows still come after this batch's commit. An early return waits for it.
    const std::size_t next = first + kBatchSize;
    std::future<Results> ahead;
    if (next < work.size()) {
      ahead = concurrency::beside([&read_from, next] { return read_from(next); });
    }
    auto tx = index.write();
    if (!tx && is_busy(*tx.error())) {
      // The sessions left are read from their sources by the caller, which
      // reports what they raise.
      for (std::size_t i = first; i < work.size(); ++i) {
        update.unrefreshed.push_back(work[i].session->id);
      }
      break;
    }
    if (!tx) return fail(tx.error());
    for (const auto& result : results) {
      for (const Warning& warning : result->warnings) {
        auto line = output::diagnostics::record_warning(warning, lang);
        if (auto written = err.line(line); !written) {
          return fail(written.error());
        }
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (auto done = writer.write(batch[i], *results[i]); !done) return fail(done.error());
      results[i]->text.reset();  // written: the next texts need the room
    }
    if (auto done = tx->commit(); !done) return fail(done.error());
    if (ahead.valid()) results = ahead.get();
  }

  if (!update.skipped.empty()) {
    std::string examples;
    for (std::size_t i = 0; i < update.skipped.size() && i < 3; ++i) {
      if (i > 0) examples += ", ";
      examples += update.skipped[i];
    }
    auto line = output::i18n::terminal(Msg::WARN_INDEX_SKIPPED_SESSIONS, lang,
                                       {{"agent", registration.display_name},
                                        {"count", update.skipped.size()},
                                        {"examples", examples}});
    if (auto written = err.line(line); !written) return fail(written.error());
  }
  return update;
}

}  // namespace quarlo::query::index
