#include "app/collect/sessions.hpp"

#include <algorithm>
#include <optional>

#include "app/collect/lines.hpp"
#include "core/concurrency/pool.hpp"
#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/output/warning.hpp"
#include "core/providers/error.hpp"
#include "core/sql/error.hpp"

namespace quarlo::collect {
namespace {

constexpr std::size_t kBatch = 32;

// What one reader thread gives back.
struct ReaderResult {
  std::vector<Warning> warnings;  // in the order the provider raised them
  Result<SessionChunks> chunks = SessionChunks{};
};

// The body of one reader: reads the session through its provider (not
// through a cache) and extracts its events.
ReaderResult reader_main(const ScannedAgent& agent, const Session& session, Lang lang) {
  ReaderResult result;
  WarningSink sink = [&result](Warning warning) -> Status {
    result.warnings.push_back(std::move(warning));
    return {};
  };
  auto data = agent.provider->read(session, lang, sink);
  if (!data) {
    result.chunks = fail(data.error());
  } else {
    result.chunks = events::extract(*data);
  }
  return result;
}

// Reads one batch on the shared pool (at most 32 threads at once, the
// calling thread among them); returns once every read of the batch has ended.
// A reader that ran out of memory fails with out_of_memory(); one that ended
// by any other exception gives the error "session reader panicked".
std::vector<ReaderResult> read_batch(std::span<const ScannedAgent> agents,
                                     std::span<const Pick> batch, Lang lang) {
  std::vector<ReaderResult> results(batch.size());
  const auto thrown = concurrency::for_each(batch.size(), [&](std::size_t i) {
    const ScannedAgent& agent = agents[batch[i].agent];
    results[i] = reader_main(agent, agent.sessions[batch[i].session], lang);
  });
  for (std::size_t i = 0; i < thrown.size(); ++i) {
    if (!thrown[i]) continue;
    results[i] = {{},
                  fail(quarlo::thrown(thrown[i]) == Thrown::out_of_memory
                           ? out_of_memory()
                           : make_error("session reader panicked"))};
  }
  return results;
}

}  // namespace

std::string session_uri(const Registration& registration, const Session& session) {
  std::string uri(registration.scheme);
  uri += "://";
  uri += session.id;
  return uri;
}

std::string CollectSession::uri() const { return session_uri(*registration, session); }

}  // namespace quarlo::collect

namespace quarlo::collect::sessions {

Result<SessionScan> scan(std::span<const ScannedAgent> agents, std::span<const Pick> picks,
                         Lang lang, io::Sink& err, const EventLog* log) {
  const std::size_t total = picks.size();
  auto progress = [&](std::size_t current) {
    return print_localized_line(Msg::COLLECT_PROGRESS_SCAN_SESSIONS,
                                {{"current", current}, {"total", total}}, lang, err);
  };
  if (auto w = progress(0); !w) return fail(w.error());

  SessionScan scan;
  ErrorPtr last_error;
  std::size_t handled = 0;
  for (std::size_t start = 0; start < total; start += kBatch) {
    const std::span<const Pick> batch = picks.subspan(start, std::min(kBatch, total - start));
    std::vector<ReaderResult> results = read_batch(agents, batch, lang);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const ScannedAgent& agent = agents[batch[i].agent];
      const Session& session = agent.sessions[batch[i].session];
      ReaderResult& result = results[i];
      for (const Warning& warning : result.warnings) {
        if (auto w = err.line(output::diagnostics::record_warning(warning, lang)); !w) {
          return fail(w.error());
        }
      }
      if (!result.chunks) {
        const ErrorPtr& error = result.chunks.error();
        const std::string uri = session_uri(*agent.registration, session);
        const std::string message = providers::error::message(error, lang);
        auto skipped = output::i18n::terminal(Msg::WARN_SESSION_READ_SKIPPED, lang,
                                              {{"uri", uri}, {"error", message}});
        if (auto w = err.line(skipped); !w) return fail(w.error());
        if (log != nullptr) {
          JsonObject fields;
          fields.insert("agent", JsonValue(std::string(agent.registration->name)));
          fields.insert("session_uri", JsonValue(uri));
          fields.insert(
              "error_type",
              JsonValue(std::string(providers::error::kind(error).value_or("RuntimeError"))));
          fields.insert("error", JsonValue(message));
          (*log)("session_read_failed", std::move(fields));
        }
        // Without the memory the read needed, the run cannot be whole: it
        // fails, where an unreadable file is only passed over.
        if (is_out_of_memory(error.get())) return fail(error);
        ++scan.read_failed;
        last_error = error;
      } else if (!result.chunks->chunks.empty()) {
        scan.sessions.push_back({session, std::move(result.chunks->chunks), agent.registration,
                                 session.created.local_date(), result.chunks->budget_hit});
      }
      if (auto w = progress(++handled); !w) return fail(w.error());
    }
  }
  if (scan.sessions.empty() && last_error) return fail(last_error);
  if (scan.read_failed > 0) {
    auto line =
        output::i18n::t(Msg::WARN_SESSION_READ_FAILURES, lang, {{"count", scan.read_failed}});
    if (auto w = err.line(line); !w) return fail(w.error());
  }
  std::stable_sort(scan.sessions.begin(), scan.sessions.end(),
                   [](const CollectSession& a, const CollectSession& b) {
                     return a.session.created < b.session.created;
                   });
  return scan;
}

}  // namespace quarlo::collect::sessions
