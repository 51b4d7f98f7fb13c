// Reading the picked sessions of a collect run: in parallel batches, each
// session cut into event chunks, with progress, warnings and read failures
// reported on standard error in pick order, and the readable sessions handed
// back in order of creation.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/collect/events.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/json/value.hpp"
#include "core/query/scanner.hpp"
#include "core/session/model.hpp"
#include "core/session/timestamp.hpp"
#include "core/text/lang.hpp"

namespace quarlo::collect {

// One picked session: the index of its agent in the scanned agents and of the
// session in that agent's listed sessions.
struct Pick {
  std::size_t agent = 0;
  std::size_t session = 0;
};

// A read session ready for summarising.
struct CollectSession {
  Session session;                             // a copy of the listed session
  std::vector<Chunk> chunks;                   // never empty
  const Registration* registration = nullptr;  // static lifetime
  CivilDate date;                              // local date of session.created
  bool budget_hit = false;

  // "<scheme>://<id>".
  std::string uri() const;
};

struct SessionScan {
  std::vector<CollectSession> sessions;  // earliest created first
  std::size_t read_failed = 0;
};

// Where the run records its events (the run log of a full run): event name
// and fields. Called on the calling thread of scan only.
using EventLog = std::function<void(std::string_view event, JsonObject fields)>;

// The session URI of `session` listed by `registration`.
std::string session_uri(const Registration& registration, const Session& session);

}  // namespace quarlo::collect

namespace quarlo::collect::sessions {

// Reads the picks in batches of up to 32 threads (one per pick, joined in
// start order) through Provider::read and events::extract. Afterwards, in
// pick order, writes each read's warnings, a skip line for a failed read
// (also given to `log` as "session_read_failed" when `log` is set) and the
// progress line "Scanning sessions: i/n" to `err`. Sessions without events
// are dropped silently. Fails with the error of the first read that ran out
// of memory (is_out_of_memory; after its skip line and event), since the run
// would be short of that session, with the last read error
// when nothing was kept and some read failed, or with the first failed write
// (after the running batch has ended).
Result<SessionScan> scan(std::span<const ScannedAgent> agents, std::span<const Pick> picks,
                         Lang lang, io::Sink& err, const EventLog* log);

}  // namespace quarlo::collect::sessions
