/*
 * Scans the session stores, narrows the result by the query and prints either ranked search
 * results or a grouped listing. The hits of the selection are indexes into the scan, so the scan
 * must stay unchanged until printing is over; only then are its sessions moved away. Each printer
 * builds its whole text in one string and writes it once. A scan without agents takes a separate
 * path that ends in a diagnostic.
 */
#include "app/workflows/list.hpp"

#include <fmt/format.h>

#include <climits>
#include <cmath>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "app/workflows/selection.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/i18n.hpp"
#include "core/output/render.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/registry.hpp"
#include "core/query/filter.hpp"
#include "core/query/scanner.hpp"

namespace quarlo::workflows::list {
namespace {

// The rules above and below the search results, each on a line of its own:
// constant text, so nothing is allocated for them before main.
constexpr std::string_view kRuleDashLine =
    "\n------------------------------------------------------------\n";
constexpr std::string_view kRuleEqualLine =
    "\n============================================================\n";

// The notes for options that list and search ignore.
std::string ignored_notes(bool format_given, bool output_given, Lang lang) {
  std::string notes;
  if (format_given) notes += output::i18n::t(Msg::LIST_IGNORE_FORMAT, lang) + "\n";
  if (output_given) notes += output::i18n::t(Msg::LIST_IGNORE_OUTPUT, lang) + "\n";
  return notes;
}

// The banner and the diagnostic for a scan without any agent.
Result<bool> report_empty(const std::optional<Query>& query, Lang lang, io::Sink& out) {
  std::optional<std::string> providers = query::provider_names(query);
  std::string text = output::render::list_banner();
  auto roots = providers::registry::search_roots();
  // A failure to list the roots is shown as a diagnostic on `out` and gives false; it is not
  // passed on as an error.
  if (!roots) {
    text += Diagnostic::unexpected(*roots.error(), lang).render(lang);
    out.write(text);
    return false;
  }
  // Taken before the names are moved into the diagnostic. It decides the result: a query that
  // named providers did its job even when they had no data.
  bool scoped = providers.has_value();
  text += Diagnostic::empty_list(std::move(providers), std::move(*roots), lang).render(lang);
  out.write(text);
  return scoped;
}

// The value passes through safe_line because titles, ids and snippets come from session data; the
// label is a message of the program.
void append_row(std::string& out, Msg key, std::string_view value, Lang lang) {
  out += "   ";
  out += output::i18n::t(key, lang);
  out += ": ";
  out += output::render::safe_line(value);
  out += "\n";
}

Result<bool> print_search(const Query& query, std::int64_t days, const AgentScan& scan,
                          const FilterResult& result, const std::string& notes, Lang lang,
                          io::Sink& out) {
  std::string text = output::render::list_banner();
  text += notes;
  text +=
      output::i18n::t(Msg::SEARCH_HEADER, lang, {{"days", days}, {"query", query.summary(lang)}});
  text += kRuleDashLine;
  if (result.hits.empty()) text += output::i18n::t(Msg::SEARCH_NO_RESULTS, lang) + "\n";
  std::size_t number = 0;
  for (const SessionHit& hit : result.hits) {
    // A hit holds positions, not pointers: first the agent in the scan, then the session within
    // that agent.
    const ScannedAgent& agent = scan.agents[hit.agent];
    const Session& session = agent.sessions[hit.session];
    text += fmt::format("\n{}. {}\n", ++number, output::render::formatted_title(session));
    append_row(text, Msg::SEARCH_RESULT_PROVIDER, agent.registration->display_name, lang);
    append_row(text, Msg::SEARCH_RESULT_UPDATED,
               session.updated.format_local("%Y-%m-%d %H:%M:%S %Z"), lang);
    append_row(text, Msg::SEARCH_RESULT_URI,
               std::string(agent.registration->scheme) + "://" + session.id, lang);
    append_row(text, Msg::SEARCH_RESULT_RANK, format_score(hit.rank), lang);
    append_row(text, Msg::SEARCH_RESULT_SNIPPET, hit.snippet, lang);
  }
  text += kRuleEqualLine;
  out.write(text);
  return true;
}

Result<bool> print_list(const std::optional<Query>& query, std::int64_t days,
                        bool show_metadata_summary, const AgentScan& scan,
                        const FilterResult* result, const std::string& notes, Lang lang,
                        io::Sink& out) {
  // With a query each group holds copies of its hit sessions, in hit order.
  std::vector<std::vector<Session>> picked(result != nullptr ? scan.agents.size() : 0);
  if (result != nullptr) {
    for (const SessionHit& hit : result->hits) {
      // Copied because a group takes one contiguous span, while the hits may be scattered over the
      // agent's sessions.
      picked[hit.agent].push_back(scan.agents[hit.agent].sessions[hit.session]);
    }
  }
  std::vector<output::render::SessionGroup> groups;
  groups.reserve(scan.agents.size());
  for (std::size_t a = 0; a < scan.agents.size(); ++a) {
    // The spans point into `picked` or into the scan, so `picked` must be completely filled before
    // this loop and both must live until the text is rendered.
    std::span<const Session> sessions =
        result != nullptr ? std::span<const Session>(picked[a]) : scan.agents[a].sessions;
    groups.push_back({scan.agents[a].registration, sessions});
  }
  std::optional<std::string> summary;
  if (query) summary = query->summary(lang);
  std::string text = output::render::list(groups, summary, days, show_metadata_summary, lang);
  const std::string banner = output::render::list_banner();
  // The notes belong directly below the banner, which is part of the rendered text, so they are
  // inserted after it, also when other text comes before the banner.
  if (text.starts_with(banner)) {
    text.insert(banner.size(), notes);
  } else if (auto at = text.find(banner); at != std::string::npos) {
    text.insert(at + banner.size(), notes);
  }
  out.write(text);
  return true;
}

// A listing is the last thing the program does, so the sessions of the
// latest one are left for the process's end rather than freed one small block
// at a time (thousands of sessions take milliseconds); the next listing in the
// same process frees them.
void keep_until_exit(AgentScan& scan) {
  static std::mutex guard;
  // Allocated with new and never deleted, so no destructor runs for it at exit; that is what saves
  // the time. The lock covers both the clearing and the refilling.
  static auto* kept = new std::vector<std::vector<Session>>();
  std::lock_guard lock(guard);
  kept->clear();
  for (ScannedAgent& agent : scan.agents) kept->push_back(std::move(agent.sessions));
}

}  // namespace

Result<bool> run(const cli::ListOptions& options, Lang lang, io::Sink& out, io::Sink& err) {
  const std::optional<Query>& query = options.query;
  const std::int64_t days = options.days;
  auto scan = query::scanner::scan_agents(query ? &*query : nullptr, days, lang, err);
  if (!scan) return fail(scan.error());
  if (scan->agents.empty()) return report_empty(query, lang, out);

  auto selected = select_sessions(scan->agents, query, lang, err);
  if (!selected) return fail(selected.error());
  const std::optional<FilterResult>& result = *selected;
  std::string notes = ignored_notes(options.format_given, options.output_given, lang);
  // The search branch dereferences the selection, so select_sessions has to give a result for a
  // full-text query. The list branch accepts none and passes null, which shows every scanned
  // session.
  Result<bool> printed = query && query->full_text
                             ? print_search(*query, days, *scan, *result, notes, lang, out)
                             : print_list(query, days, options.show_metadata_summary, *scan,
                                          result ? &*result : nullptr, notes, lang, out);
  // Has to follow the printing, since it moves the sessions out of the scan that the printers
  // read.
  keep_until_exit(*scan);
  return printed;
}

// Non-finite values and zero leave first, because the logarithm below gives no usable exponent for
// them. Negative zero compares equal to zero and so also prints as "0".
std::string format_score(double score) {
  if (std::isnan(score)) return "NaN";
  if (std::isinf(score)) return score > 0 ? "inf" : "-inf";
  if (score == 0.0) return "0";
  // The decimal exponent of the unrounded value: 123456.7 has a logarithm of about 5.09 and gives
  // 5, while 0.5 has about -0.30 and gives -1.
  double exponent = std::floor(std::log10(std::fabs(score)));
  // Converting a double outside the range of int is undefined, hence the limits. A finite nonzero
  // score stays far inside them, between about -324 and 308.
  int e = exponent >= INT_MAX   ? INT_MAX
          : exponent <= INT_MIN ? INT_MIN
                                : static_cast<int>(exponent);
  // Zeros are dropped only after a decimal point; otherwise "100000" would shrink to "1".
  auto strip = [](std::string digits) {
    if (digits.find('.') == std::string::npos) return digits;
    while (digits.ends_with('0')) digits.pop_back();
    if (digits.ends_with('.')) digits.pop_back();
    return digits;
  };
  // 0.00001234 has exponent -5 and comes here: it is formatted as "1.23400e-05", split at the e,
  // its mantissa stripped to "1.234", and put together again as "1.234e-05". The exponent has at
  // least two digits and always a sign.
  if (e < -4 || e > 5) {
    std::string text = fmt::format("{:.5e}", score);
    std::size_t at = text.find('e');
    std::string mantissa = strip(text.substr(0, at));
    int power = std::stoi(text.substr(at + 1));
    return fmt::format("{}e{}{:02d}", mantissa, power < 0 ? '-' : '+', std::abs(power));
  }
  // Six significant digits need 5 - e decimals: none for e = 5, nine for e = -4. As e is not
  // adjusted after rounding, 999999.6 becomes "1000000" with seven digits.
  return strip(fmt::format("{:.{}f}", score, 5 - e));
}

}  // namespace quarlo::workflows::list
