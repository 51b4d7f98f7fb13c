#include "core/query/filter.hpp"

#include <algorithm>

#include "core/output/i18n.hpp"
#include "core/text/utf8.hpp"
#include "core/query/filter_route.hpp"
#include "core/query/query_text.hpp"
#include "core/query/transcript.hpp"
#include "core/session/cache.hpp"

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
  return roles.contains(lower_unicode(role));
}

// The snippet of the first message of a selected role that (with terms)
// matches, or nothing.
std::optional<std::string> role_hit(const SessionData& data, const std::set<std::string>& roles,
                                    const TextQuery& text) {
  for (const Message& message : data.messages) {
    if (!role_selected(roles, message.role)) continue;
    std::string body = joined(transcript::message_texts(message));
    if (text.empty()) return cut(text::normalize(body), kRoleSnippet);
    if (auto match = text.find({std::string_view(body)})) return std::move(match->snippet);
  }
  return std::nullopt;
}

Status write_line(json::Sink& err, std::string text) {
  text.push_back('\n');
  return err.write(text);
}

const Session& session_of(const SessionHit& hit, std::span<const ScannedAgent> agents) {
  return agents[hit.agent].sessions[hit.session];
}

}  // namespace

bool is_candidate(const Query& query, const Session& session) {
  return query.includes_path(session.directory);
}

Result<Routed> reading_route(std::span<const ScannedAgent> agents, const Query& query,
                             const TextQuery& text, bool zh, json::Sink& err) {
  Routed routed;
  if (text.empty() && !query.roles) {
    for (std::size_t a = 0; a < agents.size(); ++a) {
      const auto& sessions = agents[a].sessions;
      for (std::size_t s = 0; s < sessions.size(); ++s) {
        if (is_candidate(query, sessions[s])) routed.hits.push_back({sessions[s].title, a, s, 0.0});
      }
    }
    return routed;
  }

  SessionDataCache cache(32);
  WarningSink sink = scanner::line_sink(err, zh);
  for (std::size_t a = 0; a < agents.size(); ++a) {
    const ScannedAgent& agent = agents[a];
    const std::string_view name = agent.registration->name;
    for (std::size_t s = 0; s < agent.sessions.size(); ++s) {
      const Session& session = agent.sessions[s];
      if (!is_candidate(query, session)) continue;
      auto lease = cache.load(name, *agent.provider, session, zh, sink);
      if (!lease) {
        routed.failed.emplace(std::string(name), session.id);
        std::string uri = std::string(agent.registration->scheme) + "://" + session.id;
        auto written = write_line(
            err, output::i18n::terminal("WARN_SESSION_READ_SKIPPED", zh,
                                        {{"uri", uri}, {"error", lease.error()->text()}}));
        if (!written) return fail(written.error());
        continue;
      }
      const SessionData& data = lease->data();
      if (query.roles) {
        if (auto snippet = role_hit(data, *query.roles, text)) {
          routed.hits.push_back({std::move(*snippet), a, s, 0.0});
        }
        continue;
      }
      std::string body = transcript::searchable(data);
      if (auto match = text.find({std::string_view(session.title), std::string_view(body)})) {
        routed.hits.push_back({std::move(match->snippet), a, s, match->first_text ? 1.0 : 0.0});
      }
    }
  }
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

Result<FilterResult> scan(std::span<const ScannedAgent> agents, const Query& query, bool zh,
                          json::Sink& err) {
  TextQuery text(query.keyword.value_or(std::string()), query.full_text);
  std::optional<Routed> routed;
  bool index_used = false;
  if (!query.roles && !agents.empty() && !text.empty()) {
    auto indexed = index_route(agents, query, text, zh, err);
    if (!indexed) return fail(indexed.error());
    routed = std::move(*indexed);
    index_used = routed.has_value();
  }
  if (!routed) {
    auto read = reading_route(agents, query, text, zh, err);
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
