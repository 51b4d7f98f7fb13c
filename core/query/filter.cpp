#include "core/query/filter.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_map>

#include "core/concurrency/event.hpp"
#include "core/concurrency/pool.hpp"
#include "core/error/thrown.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/i18n.hpp"
#include "core/query/filter_route.hpp"
#include "core/query/session_text.hpp"
#include "core/session/cache.hpp"
#include "core/text/lower.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::query::filter {
namespace {

// Characters of a role hit's message shown when there is no keyword.
constexpr std::size_t kRoleSnippet = 96;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out.push_back('\n');
    out += text;
  }
  return out;
}

// The first `limit` characters of `text` and "...", or the whole text.
std::string cut(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < limit; ++count) {
    quarlo::text::utf8::next(text, pos);
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

bool role_selected(const std::set<std::string>& roles, std::string_view role) {
  return roles.contains(quarlo::text::lower_unicode(role));
}

// The snippet of the first message of a selected role that (with terms)
// matches, or nothing.
std::optional<std::string> role_hit(const SessionData& data, const std::set<std::string>& roles,
                                    const TextQuery& text) {
  for (const Message& message : data.messages) {
    if (!role_selected(roles, message.role)) continue;
    std::string body = joined(session_text::message_texts(message));
    if (text.empty()) return cut(keyword::normalize(body), kRoleSnippet);
    if (auto match = text.find({std::string_view(body)})) return std::move(match->snippet);
  }
  return std::nullopt;
}

const Session& session_of(const SessionHit& hit, std::span<const ScannedAgent> agents) {
  return agents[hit.agent].sessions[hit.session];
}

}  // namespace

bool is_candidate(const Query& query, const Session& session) {
  return query.includes_path(session.directory);
}

namespace {

// What reading one candidate session gave, kept until its turn to be reported.
struct Reading {
  // The read's warnings, rendered, in the order raised.
  std::vector<std::string> warnings;
  // Set when the read failed.
  ErrorPtr error;
  // Set when the session is a hit.
  std::optional<std::string> snippet;
  double rank = 0.0;
  // A reader that ended abnormally; thrown again in its turn.
  std::exception_ptr thrown;
};

struct KeyHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    return std::hash<std::string_view>{}(key.first) * 31 +
           std::hash<std::string_view>{}(key.second);
  }
};

// For each candidate, the nearest earlier candidate with the same (agent name,
// session id), or kNoEarlier. Such twins are read one after the other, as a
// plain loop would, so the cache never merges their reads.
constexpr std::size_t kNoEarlier = static_cast<std::size_t>(-1);

std::vector<std::size_t> earlier_twins(std::span<const ScannedAgent> agents,
                                       std::span<const Position> candidates) {
  std::vector<std::size_t> earlier(candidates.size(), kNoEarlier);
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, KeyHash> last;
  last.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const ScannedAgent& agent = agents[candidates[i].agent];
    auto key = std::pair{agent.registration->name,
                         std::string_view(agent.sessions[candidates[i].session].id)};
    auto [it, added] = last.try_emplace(key, i);
    if (!added) earlier[i] = std::exchange(it->second, i);
  }
  return earlier;
}

// Reads one candidate through the cache and matches it; the lease ends here.
void read_candidate(const ScannedAgent& agent, const Session& session, const Query& query,
                    const TextQuery& text, Lang lang, SessionDataCache& cache, Reading& out) {
  WarningSink sink = [&out, lang](Warning warning) -> Status {
    out.warnings.push_back(output::diagnostics::record_warning(warning, lang));
    return {};
  };
  try {
    auto lease = cache.load(agent.registration->name, *agent.provider, session, lang, sink);
    if (!lease) {
      out.error = lease.error();
      return;
    }
    const SessionData& data = lease->data();
    if (query.roles) {
      out.snippet = role_hit(data, *query.roles, text);
      return;
    }
    std::string body = session_text::searchable(data);
    if (auto match = text.find({std::string_view(session.title), std::string_view(body)})) {
      out.snippet = std::move(match->snippet);
      out.rank = match->first_text ? 1.0 : 0.0;
    }
  } catch (...) {
    out.thrown = std::current_exception();
  }
}

}  // namespace

Result<Routed> reading_route(std::span<const ScannedAgent> agents, const Query& query,
                             const TextQuery& text, Lang lang, io::Sink& err) {
  std::vector<Position> candidates;
  for (std::size_t a = 0; a < agents.size(); ++a) {
    const auto& sessions = agents[a].sessions;
    for (std::size_t s = 0; s < sessions.size(); ++s) {
      if (is_candidate(query, sessions[s])) candidates.push_back({a, s});
    }
  }
  if (text.empty() && !query.roles) {
    Routed routed;
    for (const Position& c : candidates) {
      routed.hits.push_back({agents[c.agent].sessions[c.session].title, c.agent, c.session, 0.0});
    }
    return routed;
  }
  return read_sessions(agents, candidates, query, text, lang, err);
}

Result<Routed> read_sessions(std::span<const ScannedAgent> agents,
                             std::span<const Position> candidates, const Query& query,
                             const TextQuery& text, Lang lang, io::Sink& err) {
  // Sessions are read and matched on several threads; what each gave is
  // reported here, in candidate order, exactly as a one-at-a-time loop would.
  Routed routed;
  SessionDataCache cache(32);
  std::vector<Reading> readings(candidates.size());
  std::vector<std::size_t> earlier = earlier_twins(agents, candidates);
  std::vector<concurrency::Event> finished(candidates.size());
  auto work = [&](std::size_t i) {
    concurrency::SetOnExit done(finished[i]);
    if (earlier[i] != kNoEarlier) finished[earlier[i]].wait();
    const ScannedAgent& agent = agents[candidates[i].agent];
    read_candidate(agent, agent.sessions[candidates[i].session], query, text, lang, cache,
                   readings[i]);
  };
  Status written;
  auto emit = [&](std::size_t i) {
    Reading reading = std::move(readings[i]);
    for (const std::string& line : reading.warnings) {
      written = err.line(line);
      if (written) continue;
      // The sink's failure would have ended the read with that error.
      reading.error = written.error();
      reading.thrown = nullptr;
      break;
    }
    if (reading.thrown) std::rethrow_exception(reading.thrown);
    const Position& c = candidates[i];
    const ScannedAgent& agent = agents[c.agent];
    const Session& session = agent.sessions[c.session];
    if (reading.error) {
      routed.failed.emplace(std::string(agent.registration->name), session.id);
      std::string uri = std::string(agent.registration->scheme) + "://" + session.id;
      written = err.line(output::i18n::terminal(Msg::WARN_SESSION_READ_SKIPPED, lang,
                                                {{"uri", uri}, {"error", reading.error->text()}}));
      // Without the memory the read needed, the search cannot be whole: it
      // fails, where an unreadable file is only passed over.
      if (written && is_out_of_memory(reading.error.get())) written = fail(reading.error);
      return bool(written);
    }
    written = {};
    if (reading.snippet) {
      routed.hits.push_back({std::move(*reading.snippet), c.agent, c.session, reading.rank});
    }
    return true;
  };
  concurrency::in_order(candidates.size(), work, emit);
  if (!written) return fail(written.error());
  return routed;
}

std::weak_ordering newer_first(const SessionHit& a, const SessionHit& b,
                               std::span<const ScannedAgent> agents) {
  const Session& x = session_of(a, agents);
  const Session& y = session_of(b, agents);
  if (auto c = y.updated <=> x.updated; c != 0) return c;
  if (auto c = y.created <=> x.created; c != 0) return c;
  if (auto c = agents[a.agent].registration->name <=> agents[b.agent].registration->name; c != 0) {
    return c;
  }
  return x.id <=> y.id;
}

bool result_order(const SessionHit& a, const SessionHit& b, std::span<const ScannedAgent> agents,
                  const Query& query, bool index_used) {
  if (query.full_text) {
    if (auto c = std::strong_order(b.rank, a.rank); c != 0) return c < 0;
    return newer_first(a, b, agents) < 0;
  }
  if (query.limit) return newer_first(a, b, agents) < 0;
  if (a.agent != b.agent) return a.agent < b.agent;
  if (!index_used) return a.session < b.session;
  if (auto c = std::strong_order(b.rank, a.rank); c != 0) return c < 0;
  return newer_first(a, b, agents) < 0;
}

Result<FilterResult> scan(std::span<const ScannedAgent> agents, const Query& query, Lang lang,
                          io::Sink& err) {
  TextQuery text(query.keyword.value_or(std::string()), query.full_text);
  std::optional<Routed> routed;
  bool index_used = false;
  if (!query.roles && !agents.empty() && !text.empty()) {
    auto indexed = index_route(agents, query, text, lang, err);
    if (!indexed) return fail(indexed.error());
    routed = std::move(*indexed);
    index_used = routed.has_value();
  }
  if (!routed) {
    auto read = reading_route(agents, query, text, lang, err);
    if (!read) return fail(read.error());
    routed = std::move(*read);
  }

  FilterResult result{std::move(routed->hits), std::move(routed->failed)};
  if (result.hits.size() >= 2) {
    std::ranges::stable_sort(result.hits, [&](const SessionHit& a, const SessionHit& b) {
      return result_order(a, b, agents, query, index_used);
    });
  }
  if (query.limit && result.hits.size() >= *query.limit) result.hits.resize(*query.limit);
  return result;
}

}  // namespace quarlo::query::filter
