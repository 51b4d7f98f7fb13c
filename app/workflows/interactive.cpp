/*
 * Runs an interactive export from the scan to the written files. The outer run reads the
 * configured folder, scans the providers, narrows the result by the query and settles on one
 * agent; Export then lets the user pick sessions and writes them in the requested formats. Agents
 * and sessions are passed along by index, so their lists must keep their order between a choice
 * and its use. False means the run ended without a complete export, and errors are returned to the
 * caller.
 */
#include "app/workflows/interactive.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/terminal/selector.hpp"
#include "app/workflows/configured_output.hpp"
#include "app/workflows/session_export.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/i18n.hpp"
#include "core/output/render.hpp"
#include "core/providers/registry.hpp"
#include "core/query/filter.hpp"
#include "core/query/scanner.hpp"
#include "core/session/cache.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::workflows::interactive {
namespace {

// The first `n` characters of `text`, cut without a mark.
std::string first_chars(std::string_view text, std::size_t n) {
  // Steps over whole characters, so the cut never falls inside one: for "密钥密" and n = 2, at goes
  // from 0 to 3 to 6 and the first six bytes are returned. Text shorter than n comes back whole.
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    at = text::utf8::char_end(text, at);
  }
  return std::string(text.substr(0, at));
}

// The run after the agent is chosen: counting, the session picker and both
// export passes.
class Export {
 public:
  // Keeps references to options, the sinks and the input, and a span over table, so all of them
  // must outlive the object; the scanned folders and the configured folder are owned.
  Export(std::span<const Registration> table, std::vector<std::filesystem::path> scanned,
         const cli::InteractiveOptions& options, std::string configured, Lang lang, io::Sink& out,
         io::Sink& err, terminal::LineInput& input)
      : table_(table),
        scanned_(std::move(scanned)),
        options_(options),
        configured_(std::move(configured)),
        lang_(lang),
        out_(out),
        err_(err),
        input_(input) {
    // Stays absent unless an output was given, so the exporter can tell an explicit folder from
    // the configured one.
    if (options.output) explicit_output_ = options.output->string();
  }

  Result<bool> run(ScannedAgent& agent);

 private:
  // Turns a failed write into an error that run can return directly. True only means that the line
  // was written and the run may go on.
  Result<bool> line(const std::string& text) {
    if (auto s = out_.line(text); !s) return fail(s.error());
    return true;
  }

  std::span<const Registration> table_;
  std::vector<std::filesystem::path> scanned_;  // source folders of the listed providers
  const cli::InteractiveOptions& options_;
  std::string configured_;
  std::optional<std::string> explicit_output_;
  Lang lang_;
  io::Sink& out_;
  io::Sink& err_;
  terminal::LineInput& input_;
};

// Checks the formats and the session list before the picker opens, then finds colliding outputs
// for the whole selection before the first file is written.
Result<bool> Export::run(ScannedAgent& agent) {
  const Registration& registration = *agent.registration;
  const Provider& provider = *agent.provider;
  const auto& formats = options_.formats;
  const std::string agent_name(registration.display_name);
  using output::i18n::Arg;

  if (auto d = Diagnostic::unsupported_formats(registration, provider, formats, lang_)) {
    out_.write(d->render(lang_));
    return false;
  }
  if (agent.sessions.empty()) {
    out_.line(output::i18n::t(Msg::NO_SESSIONS_FOUND, lang_, {{"days", options_.days}}));
    return false;
  }
  std::vector<Arg> args = {{"count", agent.sessions.size()}, {"days", options_.days}};
  if (options_.query) args.emplace_back("query", options_.query->summary(lang_));
  auto found = output::i18n::terminal(
      options_.query ? Msg::SESSIONS_FOUND_FILTERED : Msg::SESSIONS_FOUND, lang_, args);
  if (auto s = line(found); !s) return s;
  // Exactly 100 sessions give no warning; 101 do. The warning reuses the arguments of the line
  // above it.
  if (agent.sessions.size() > 100) {
    if (auto s = line(output::i18n::terminal(Msg::MANY_SESSIONS_WARNING, lang_, args)); !s)
      return s;
    if (auto s = line(output::i18n::t(Msg::MANY_SESSIONS_EXAMPLE, lang_)); !s) return s;
  }

  // The picker returns positions in agent.sessions, not sessions; an empty list means that nothing
  // was chosen.
  auto picked = terminal::selector::select_sessions(
      agent.sessions, registration.scheme, options_.show_metadata_summary, lang_, out_, input_);
  if (!picked) return fail(picked.error());
  const std::vector<std::size_t>& selection = *picked;
  if (selection.empty()) {
    out_.write("\n");
    out_.line(output::i18n::t(Msg::NO_SESSION_SELECTED, lang_));
    return false;
  }
  auto count =
      output::i18n::terminal(Msg::SESSIONS_SELECTED_COUNT, lang_, {{"count", selection.size()}});
  if (auto s = line(count); !s) return s;
  if (auto s =
          line(output::i18n::terminal(Msg::EXPORTING_AGENT, lang_, {{"agent_name", agent_name}}));
      !s) {
    return s;
  }

  const session_export::Exporter exporter(table_, scanned_, registration, provider, formats,
                                          explicit_output_, configured_, lang_, out_);
  // These pointers refer into agent.sessions, which must not be changed until the loop ends.
  std::vector<const Session*> sessions;
  for (std::size_t position : selection) sessions.push_back(&agent.sessions[position]);
  // Needs all selected sessions at once, since a collision is between outputs of the same run. Its
  // result is looked up by position in this vector.
  auto colliding = exporter.collisions(sessions);
  if (!colliding) return fail(colliding.error());

  SessionDataCache cache(32);
  WarningSink sink = query::scanner::line_sink(err_, lang_);
  // A set, so a folder that receives many files is named once in the summary, in sorted order.
  std::set<std::string> written_folders;
  std::size_t written = 0;
  for (std::size_t s = 0; s < sessions.size(); ++s) {
    const Session& session = *sessions[s];
    const std::string uri = std::string(registration.scheme) + "://" + session.id;
    const session_export::Prepared prepared = exporter.prepare(session, cache, sink);
    // Passed to exporter.write as its callback for a written file. It notes the folder and the
    // count before printing, and returns the status of the output so that a failed line is
    // reported back.
    auto wrote = [&](OutputFormat format, const std::filesystem::path& path) -> Status {
      written_folders.insert(storage::source_io::path_text(path.parent_path()));
      ++written;
      return out_.line(
          output::i18n::terminal(Msg::EXPORT_SUCCESS_FORMAT, lang_,
                                 {{"title", first_chars(session.title, 50)},
                                  {"format", output::formats::name(format)},
                                  {"filename", storage::source_io::path_text(path.filename())}}));
    };
    // Captures s by reference, so the lookup concerns the session the loop is at.
    auto collides = [&](std::size_t f) { return colliding->contains({s, f}); };
    auto done = exporter.write(session, uri, prepared, std::nullopt, collides, wrote);
    if (!done) return fail(done.error());
    if (!*done) return false;  // memory ran out: the export ends there, reported
  }

  std::string path;
  for (const auto& shown : written_folders) {
    if (!path.empty()) path += ", ";
    path += shown;
  }
  // With no file written there is no folder to list, so the summary names the one for the first
  // format. This needs formats to be non-empty.
  if (written == 0) path = storage::source_io::path_text(exporter.folder(formats.front()));
  auto summary =
      output::i18n::terminal(Msg::EXPORT_SUMMARY, lang_, {{"count", written}, {"path", path}});
  out_.line(summary);
  // One written file is enough for success, even if other outputs of the selection were not
  // written.
  return written > 0;
}

}  // namespace

// Runs with the built-in provider table; the overload below takes the table from its caller.
Result<bool> run(const cli::InteractiveOptions& options, Lang lang, io::Sink& out, io::Sink& err,
                 terminal::LineInput& input) {
  return run(providers::kRegistrations, options, lang, out, err, input);
}

Result<bool> run(std::span<const Registration> table, const cli::InteractiveOptions& options,
                 Lang lang, io::Sink& out, io::Sink& err, terminal::LineInput& input) {
  const auto& formats = options.formats;
  // Read before the scan, so a configuration problem ends the run before time is spent on the
  // providers.
  auto folder = configured_output(formats, options.output.has_value(), lang, out);
  if (!folder) return fail(folder.error());
  if (!*folder) return false;
  std::string configured = std::move(**folder);
  // No scan starts once the output is broken.
  if (auto s = out.write(output::render::list_banner()); !s) return fail(s.error());

  // Null stands for no query, and the filter step further down is then skipped.
  const Query* query = options.query ? &*options.query : nullptr;
  auto scan = query::scanner::scan_agents(table, query, options.days, lang, err);
  if (!scan) return fail(scan.error());
  // A reference into scan, so narrowing the list below changes scan->agents itself, and scan must
  // live until the export is done.
  std::vector<ScannedAgent>& agents = scan->agents;
  std::vector<std::filesystem::path> scanned;
  // Collected before the query drops agents, so the folders of providers without a match are
  // included too.
  for (const ScannedAgent& agent : agents) scanned.push_back(agent.provider->source_root());
  if (agents.empty()) {
    // Nothing was found at all, so the message lists the places searched; a query that matches
    // nothing has its own message below.
    auto roots = providers::registry::search_roots();
    if (!roots) return fail(roots.error());
    auto d = Diagnostic::empty_list(query::provider_names(options.query), std::move(*roots), lang);
    out.write(d.render(lang));
    return false;
  }

  if (query != nullptr) {
    auto filtered = query::filter::scan(agents, *query, lang, err);
    if (!filtered) return fail(filtered.error());
    // One list per agent, at the same index. For three agents with hits {0, 2} and {2, 0}, kept
    // has sizes 1, 0 and 1, and left receives the former agents 0 and 2.
    std::vector<std::vector<Session>> kept(agents.size());
    for (const SessionHit& hit : filtered->hits) {
      // Copied rather than moved, because the hits index the original session lists, which must
      // stay intact until the last hit is handled.
      kept[hit.agent].push_back(agents[hit.agent].sessions[hit.session]);
    }
    std::vector<ScannedAgent> left;
    for (std::size_t a = 0; a < agents.size(); ++a) {
      if (kept[a].empty()) continue;
      agents[a].sessions = std::move(kept[a]);
      left.push_back(std::move(agents[a]));
    }
    // From here on the indices in filtered->hits no longer match agents.
    agents = std::move(left);
    if (agents.empty()) {
      auto text = output::i18n::terminal(Msg::NO_SESSIONS_MATCHING_KEYWORD, lang,
                                         {{"days", options.days}, {"query", query->summary(lang)}});
      out.line(text);
      return false;
    }
  }

  std::size_t chosen = 0;
  if (agents.size() == 1) {
    auto text = output::i18n::terminal(Msg::AUTO_SELECT_AGENT, lang,
                                       {{"agent_name", agents[0].registration->display_name}});
    // The session picker and the exports follow: not on a broken output.
    if (auto s = out.line(text); !s) return fail(s.error());
  } else {
    std::vector<terminal::SelectItem> items;
    for (const auto& agent : agents) {
      // Items are added in the order of agents, so the index returned by the selector can be used
      // on agents directly.
      items.push_back(
          {terminal::selector::agent_label(*agent.registration, agent.sessions.size(), lang), "",
           ""});
    }
    auto choice = terminal::selector::select_agent(items, lang, out, input);
    if (!choice) return fail(choice.error());
    if (!*choice) {
      out.write("\n");
      out.line(output::i18n::t(Msg::NO_AGENT_SELECTED, lang));
      return false;
    }
    chosen = **choice;
    auto text = output::i18n::terminal(Msg::AGENT_SELECTED, lang,
                                       {{"agent_name", agents[chosen].registration->display_name}});
    if (auto s = out.line(text); !s) return fail(s.error());
  }
  // scanned and configured are moved from here and must not be used afterwards.
  Export exporter(table, std::move(scanned), options, std::move(configured), lang, out, err, input);
  return exporter.run(agents[chosen]);
}

}  // namespace quarlo::workflows::interactive
