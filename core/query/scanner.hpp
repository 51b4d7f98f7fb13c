// The first step of every command that looks at many sessions: open the
// session sources in registry order, list each one's sessions of the
// look-back window, and report what went wrong on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/providers/contract.hpp"
#include "core/query/query.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo {

// One agent with session data.
struct ScannedAgent {
  // As Provider::discover listed them (newest created first).
  std::vector<Session> sessions;
  // Its row of the registry table (static lifetime).
  const Registration* registration = nullptr;
  // The provider that listed the sessions; later reads go through it.
  std::unique_ptr<Provider> provider;
};

struct AgentScan {
  // In registry order.
  std::vector<ScannedAgent> agents;
  // Registry names of the agents that could not be opened or listed, or that
  // reported sessions they could not read; registry order, each once.
  std::vector<std::string> incomplete;
};

}  // namespace quarlo

namespace quarlo::query::scanner {

// Scans the providers of the registry that `query` selects (all when the
// query is null or names no providers), passing `days` to Provider::discover.
// The providers are opened in registry order on the calling thread and list
// their sessions at the same time as tasks of the shared pool. Warnings, failed
// session sources and failed providers are written to `err` as one line
// each, in the language of `lang`, in registry order and within a provider in
// the order raised, as one listing after another would write them; agents
// whose source does not exist are left out silently. The errors are a
// failed write to `err`, which ends the scan at once, and memory that ran out
// (is_out_of_memory) opening or listing a provider or reading one of its
// sessions, which ends it after the lines before it: a listing short of
// memory is never shown as a warning and fewer sessions.
Result<AgentScan> scan_agents(const Query* query, std::int64_t days, Lang lang, io::Sink& err);

// As above over the given table (tests use their own providers).
Result<AgentScan> scan_agents(std::span<const Registration> table, const Query* query,
                              std::int64_t days, Lang lang, io::Sink& err);

// A warning sink that writes each warning as one line to `err`. A warning is
// never a read failure: one that cannot be written is dropped and the read
// goes on. `err` must outlive the sink.
WarningSink line_sink(io::Sink& err, Lang lang);

}  // namespace quarlo::query::scanner
