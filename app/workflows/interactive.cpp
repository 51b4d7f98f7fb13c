#include "app/workflows/interactive.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/terminal/selector.hpp"
#include "app/workflows/configured_output.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/export.hpp"
#include "core/output/i18n.hpp"
#include "core/output/render.hpp"
#include "core/providers/error.hpp"
#include "core/providers/registry.hpp"
#include "core/query/filter.hpp"
#include "core/query/project_path.hpp"
#include "core/query/scanner.hpp"
#include "core/session/cache.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::workflows::interactive {
namespace {

using command::Writer;
using RawResult = Result<std::optional<std::filesystem::path>>;

bool contains(std::span<const OutputFormat> formats, OutputFormat format) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// One utf8proc transformation of valid UTF-8 text; the text itself when
// utf8proc refuses it.
std::string transform(const std::string& text, utf8proc_option_t options) {
  utf8proc_uint8_t* mapped = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                        static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
  if (n < 0) return text;
  std::string result(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
  std::free(mapped);
  return result;
}

// The key under which two export targets are the same file: the resolved
// path, NFC-normalised and fully case-folded (file systems that ignore case
// or normalisation would put both in one file).
Result<std::string> target_key(const std::filesystem::path& target) {
  auto resolved = query::project_path(storage::source_io::path_text(target));
  if (!resolved) return fail(resolved.error());
  std::string text = text::utf8::lossy(storage::source_io::path_text(*resolved));
  std::string nfc =
      transform(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  return transform(nfc, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
}

// The first `n` characters of `text`, cut without a mark.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    at = text::utf8::char_end(text, at);
  }
  return std::string(text.substr(0, at));
}

std::optional<std::string> provider_names(const std::optional<Query>& query) {
  if (!query || !query->providers) return std::nullopt;
  std::string names;
  for (const auto& name : *query->providers) {
    if (!names.empty()) names += ",";
    names += name;
  }
  return names;
}

// The run after the agent is chosen: counting, the session picker and both
// export passes.
class Export {
 public:
  Export(const command::InteractiveOptions& options, std::string configured, Lang lang, Writer& out,
         Writer& err, terminal::LineInput& input)
      : options_(options),
        configured_(std::move(configured)),
        lang_(lang),
        out_(out),
        err_(err),
        input_(input) {
    if (options.output) explicit_output_ = options.output->string();
  }

  Result<bool> run(ScannedAgent& agent);

 private:
  std::filesystem::path folder(OutputFormat format, const Registration& registration) const {
    std::optional<std::string_view> given;
    if (explicit_output_) given = *explicit_output_;
    return output::exports::output_folder(given, configured_, format, registration);
  }
  Result<bool> line(const std::string& text) {
    if (auto s = out_.line(text); !s) return fail(s.error());
    return true;
  }

  const command::InteractiveOptions& options_;
  std::string configured_;
  std::optional<std::string> explicit_output_;
  Lang lang_;
  Writer& out_;
  Writer& err_;
  terminal::LineInput& input_;
};

Result<bool> Export::run(ScannedAgent& agent) {
  const Registration& registration = *agent.registration;
  const Provider& provider = *agent.provider;
  const auto& formats = options_.formats;
  const std::string agent_name(registration.display_name);
  using output::i18n::Arg;

  if (auto d = Diagnostic::unsupported_formats(registration, provider, formats, lang_)) {
    if (auto s = out_.write(d->render(lang_)); !s) return fail(s.error());
    return false;
  }
  if (agent.sessions.empty()) {
    if (auto s = line(output::i18n::t(Msg::NO_SESSIONS_FOUND, lang_, {{"days", options_.days}}));
        !s) {
      return s;
    }
    return false;
  }
  std::vector<Arg> args = {{"count", agent.sessions.size()}, {"days", options_.days}};
  if (options_.query) args.emplace_back("query", options_.query->summary(lang_));
  auto found = output::i18n::terminal(
      options_.query ? Msg::SESSIONS_FOUND_FILTERED : Msg::SESSIONS_FOUND, lang_, args);
  if (auto s = line(found); !s) return s;
  if (agent.sessions.size() > 100) {
    if (auto s = line(output::i18n::terminal(Msg::MANY_SESSIONS_WARNING, lang_, args)); !s)
      return s;
    if (auto s = line(output::i18n::t(Msg::MANY_SESSIONS_EXAMPLE, lang_)); !s) return s;
  }

  auto picked = terminal::selector::select_sessions(
      agent.sessions, registration.scheme, options_.show_metadata_summary, lang_, out_, input_);
  if (!picked) return fail(picked.error());
  const std::vector<std::size_t>& selection = *picked;
  if (selection.empty()) {
    if (auto s = out_.write("\n"); !s) return fail(s.error());
    if (auto s = line(output::i18n::t(Msg::NO_SESSION_SELECTED, lang_)); !s) return s;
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

  // Collision pass: every (selection, format) pair claims its target.
  auto target_of = [&](const Session& session, OutputFormat format, const RawResult& raw) {
    std::optional<std::optional<std::filesystem::path>> known;
    if (raw) known = *raw;
    return output::exports::target(session.id, folder(format, registration), format, known);
  };
  std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> claims;
  for (std::size_t s = 0; s < selection.size(); ++s) {
    const Session& session = agent.sessions[selection[s]];
    RawResult raw = provider.raw_export(session);
    for (std::size_t f = 0; f < formats.size(); ++f) {
      auto target = target_of(session, formats[f], raw);
      if (!target) continue;
      auto key = target_key(*target);
      if (!key) return fail(key.error());
      claims[*key].emplace_back(s, f);
    }
  }
  std::set<std::pair<std::size_t, std::size_t>> colliding;
  for (const auto& [key, pairs] : claims) {
    if (pairs.size() > 1) colliding.insert(pairs.begin(), pairs.end());
  }

  // Export pass.
  SessionDataCache cache(32);
  WarningSink sink = warning_sink(err_, lang_);
  const auto roots = providers::contract::render_search_roots(registration, provider);
  std::set<std::string> written_folders;
  std::size_t written = 0;
  auto report = [&](const Error& error) -> Status {
    return out_.write(Diagnostic::read_failed(error, roots, lang_).render(lang_));
  };
  const bool any_data_format = std::any_of(formats.begin(), formats.end(),
                                           [](OutputFormat f) { return f != OutputFormat::raw; });
  for (std::size_t s = 0; s < selection.size(); ++s) {
    const Session& session = agent.sessions[selection[s]];
    const std::string uri = std::string(registration.scheme) + "://" + session.id;
    RawResult raw = provider.raw_export(session);
    // A raw export of a provider without a raw source file writes the read
    // session, so it needs the read as well.
    const bool raw_needs_data = contains(formats, OutputFormat::raw) && raw && !raw->has_value();
    std::optional<Result<std::shared_ptr<const SessionData>>> read;
    if (any_data_format || raw_needs_data) {
      read.emplace(cache.read_cached(registration.name, provider, session, lang_, sink));
    }
    for (std::size_t f = 0; f < formats.size(); ++f) {
      const OutputFormat format = formats[f];
      Status reported;
      if (colliding.contains({s, f})) {
        auto target = target_of(session, format, raw);
        if (!target) return fail(target.error());
        auto error = ProviderError::cause("ExportPathCollisionError",
                                          "multiple exports resolve to the same output path: " +
                                              storage::source_io::path_text(*target));
        reported = report(*error);
      } else if (format == OutputFormat::raw && !raw) {
        reported = report(*raw.error());
      } else if ((format != OutputFormat::raw || raw_needs_data) && read && !*read) {
        reported = report(*read->error());
      } else {
        const SessionData* data = read && *read ? (*read)->get() : nullptr;
        SessionExport item{provider, session, uri, raw, data};
        auto path = item.write(format, folder(format, registration), std::nullopt);
        if (!path) {
          reported = report(*path.error());
        } else {
          written_folders.insert(storage::source_io::path_text(path->parent_path()));
          ++written;
          auto success = output::i18n::terminal(
              Msg::EXPORT_SUCCESS_FORMAT, lang_,
              {{"title", first_chars(session.title, 50)},
               {"format", output::formats::name(format)},
               {"filename", storage::source_io::path_text(path->filename())}});
          reported = out_.line(success);
        }
      }
      if (!reported) return fail(reported.error());
    }
  }

  std::string path;
  for (const auto& shown : written_folders) {
    if (!path.empty()) path += ", ";
    path += shown;
  }
  if (written == 0) path = storage::source_io::path_text(folder(formats.front(), registration));
  auto summary =
      output::i18n::terminal(Msg::EXPORT_SUMMARY, lang_, {{"count", written}, {"path", path}});
  if (auto s = line(summary); !s) return s;
  return written > 0;
}

}  // namespace

WarningSink warning_sink(Writer& err, Lang lang) { return query::scanner::line_sink(err, lang); }

Result<bool> run(const command::InteractiveOptions& options, Lang lang, Writer& out, Writer& err,
                 terminal::LineInput& input) {
  return run(providers::REGISTRATIONS, options, lang, out, err, input);
}

Result<bool> run(std::span<const Registration> table, const command::InteractiveOptions& options,
                 Lang lang, Writer& out, Writer& err, terminal::LineInput& input) {
  const auto& formats = options.formats;
  auto folder = configured_output(formats, options.output.has_value(), lang, out);
  if (!folder) return fail(folder.error());
  if (!*folder) return false;
  std::string configured = std::move(**folder);
  if (auto s = out.write(output::render::list_banner()); !s) return fail(s.error());

  const Query* query = options.query ? &*options.query : nullptr;
  auto scan = query::scanner::scan_agents(table, query, options.days, lang, err);
  if (!scan) return fail(scan.error());
  std::vector<ScannedAgent>& agents = scan->agents;
  if (agents.empty()) {
    auto roots = providers::registry::search_roots();
    if (!roots) return fail(roots.error());
    auto d = Diagnostic::empty_list(provider_names(options.query), std::move(*roots), lang);
    if (auto s = out.write(d.render(lang)); !s) return fail(s.error());
    return false;
  }

  if (query != nullptr) {
    auto filtered = query::filter::scan(agents, *query, lang, err);
    if (!filtered) return fail(filtered.error());
    std::vector<std::vector<Session>> kept(agents.size());
    for (const SessionHit& hit : filtered->hits) {
      kept[hit.agent].push_back(agents[hit.agent].sessions[hit.session]);
    }
    std::vector<ScannedAgent> left;
    for (std::size_t a = 0; a < agents.size(); ++a) {
      if (kept[a].empty()) continue;
      agents[a].sessions = std::move(kept[a]);
      left.push_back(std::move(agents[a]));
    }
    agents = std::move(left);
    if (agents.empty()) {
      auto text = output::i18n::terminal(Msg::NO_SESSIONS_MATCHING_KEYWORD, lang,
                                         {{"days", options.days}, {"query", query->summary(lang)}});
      if (auto s = out.line(text); !s) return fail(s.error());
      return false;
    }
  }

  std::size_t chosen = 0;
  if (agents.size() == 1) {
    auto text = output::i18n::terminal(Msg::AUTO_SELECT_AGENT, lang,
                                       {{"agent_name", agents[0].registration->display_name}});
    if (auto s = out.line(text); !s) return fail(s.error());
  } else {
    std::vector<terminal::SelectItem> items;
    for (const auto& agent : agents) {
      items.push_back(
          {terminal::selector::agent_label(*agent.registration, agent.sessions.size(), lang), "",
           ""});
    }
    auto choice = terminal::selector::select_agent(items, lang, out, input);
    if (!choice) return fail(choice.error());
    if (!*choice) {
      if (auto s = out.write("\n"); !s) return fail(s.error());
      if (auto s = out.line(output::i18n::t(Msg::NO_AGENT_SELECTED, lang)); !s)
        return fail(s.error());
      return false;
    }
    chosen = **choice;
    auto text = output::i18n::terminal(Msg::AGENT_SELECTED, lang,
                                       {{"agent_name", agents[chosen].registration->display_name}});
    if (auto s = out.line(text); !s) return fail(s.error());
  }
  Export exporter(options, std::move(configured), lang, out, err, input);
  return exporter.run(agents[chosen]);
}

}  // namespace quarlo::workflows::interactive
