/*
 * Handles a command that names one session by URI: it resolves the URI to a provider, looks the
 * session up, then shows its head or exports it. For an export, one prepared read serves the
 * summary request, the printed transcript and the files, in that order, so the summary is ready
 * before the JSON is written. A false result means the run ended without success after its
 * messages, while an error is passed up for failures such as a broken output or memory that ran
 * out.
 */
#include "app/workflows/uri.hpp"

#include <algorithm>
#include <cstdint>

#include "app/collect/prompts.hpp"
#include "app/llm/complete.hpp"
#include "app/workflows/configured_output.hpp"
#include "app/workflows/session_export.hpp"
#include "core/config/config.hpp"
#include "core/error/thrown.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/i18n.hpp"
#include "core/output/render.hpp"
#include "core/output/render_transcript.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/registry.hpp"
#include "core/query/scanner.hpp"
#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::workflows::uri {
namespace {

using ReadOutcome = Result<std::shared_ptr<const SessionData>>;

// The summary request has a fixed time-out of its own; the collect setting
// does not apply.
constexpr std::uint64_t kSummaryTimeoutSeconds = 90;

bool contains(std::span<const OutputFormat> formats, OutputFormat format) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// The warning for AI settings the summary cannot use.
std::string summary_config_warning(const std::vector<std::string>& issues, Lang lang) {
  const Msg key = config::ai_issue_key(issues, Msg::URI_SUMMARY_CONFIG_MISSING_WARNING,
                                       Msg::URI_SUMMARY_CONFIG_INCOMPLETE_WARNING);
  return output::i18n::terminal(key, lang, {{"fields", config::joined_issues(issues)}});
}

}  // namespace

// Gives the summary text, or none after a warning on `out` when it cannot be made, so a missing
// summary does not stop the export. The checks run before the request is sent, and it fails only
// when a line cannot be written.
Result<std::optional<std::string>> summarize(std::string_view uri,
                                             std::span<const OutputFormat> formats,
                                             const ReadOutcome* read, Lang lang, io::Sink& out,
                                             io::Sink& err) {
  using Summary = std::optional<std::string>;
  auto warn = [&](std::string text) -> Result<Summary> {
    if (auto s = out.line(text); !s) return fail(s.error());
    return Summary();
  };
  // The summary is stored only in the JSON export, so without that format no request is made.
  if (!contains(formats, OutputFormat::json)) {
    return warn(output::i18n::t(Msg::URI_SUMMARY_NO_JSON_WARNING, lang));
  }
  auto config = Config::load();
  if (!config) {
    return warn(output::i18n::terminal(Msg::URI_SUMMARY_PREPARATION_FAILED_WARNING, lang,
                                       {{"error", config.error()->text()}}));
  }
  if (auto valid = config->require_valid(lang); !valid) {
    return warn(output::i18n::terminal(Msg::URI_SUMMARY_PREPARATION_FAILED_WARNING, lang,
                                       {{"error", valid.error()->text()}}));
  }
  auto ai = config->ai();
  // The settings are dereferenced for the request below without a check of their own, so this
  // validation has to stay ahead of it.
  auto issues = config::validate_ai(ai, config->existed);
  if (!issues.empty()) return warn(summary_config_warning(issues, lang));
  // A null pointer means no read was made, and the warning then carries an empty error text; a
  // failed read supplies its own.
  if (read == nullptr || !*read) {
    std::string error = read != nullptr ? read->error()->text() : std::string();
    return warn(output::i18n::terminal(Msg::URI_SUMMARY_PREPARATION_FAILED_WARNING, lang,
                                       {{"error", error}}));
  }
  const SessionData& data = *read->value();
  std::string prompt =
      collect::prompts::session_summary_prompt(uri, output::render::transcript(uri, data));
  // The loading line goes to `err`, unlike the warnings, which keeps progress out of the command's
  // output.
  if (auto s = err.line(output::i18n::t(Msg::URI_SUMMARY_LOADING, lang)); !s)
    return fail(s.error());
  auto reply = llm::complete_with_retry(*ai, prompt, kSummaryTimeoutSeconds);
  if (!reply) {
    return warn(output::i18n::terminal(Msg::URI_SUMMARY_API_FAILED_WARNING, lang,
                                       {{"error", reply.error()->text()}}));
  }
  return Summary(std::move(*reply));
}

Result<bool> run(const cli::UriOptions& options, Lang lang, io::Sink& out, io::Sink& err) {
  auto write = [&](std::string_view text) { return out.write(text); };

  auto resolved = providers::registry::for_uri(options.uri);
  if (!resolved) {
    write(Diagnostic::invalid_uri(options.uri, providers::registry::uri_examples(), lang)
              .render(lang));
    return false;
  }
  // The exporter borrows this registration further down, so it is taken by reference and not
  // copied.
  const Registration& registration = *resolved->first;
  std::string id(resolved->second);
  WarningSink sink = query::scanner::line_sink(err, lang);

  // Declared out here because the provider is used long after the lookup: the exporter keeps a
  // reference to it.
  std::unique_ptr<Provider> provider;
  std::optional<Session> session;
  // A source or lookup that ran out of memory fails the run: the session
  // may well be there.
  auto built = registration.open();
  if (!built && is_out_of_memory(built.error().get())) return fail(built.error());
  // A source that cannot be opened is only a warning; the session stays empty and the
  // missing-session diagnostic below ends the run.
  if (!built) {
    auto s = err.line(output::diagnostics::lookup_warning(registration, *built.error(), lang));
    if (!s) return fail(s.error());
  } else {
    provider = std::move(*built);
    auto lookup = provider->find(id, sink);
    if (!lookup && is_out_of_memory(lookup.error().get())) return fail(lookup.error());
    if (!lookup) {
      auto s = err.line(output::diagnostics::lookup_warning(registration, *lookup.error(), lang));
      if (!s) return fail(s.error());
    } else {
      // Memory failures are searched for in a pass of their own, so the run fails before any of
      // the other failures is printed as a warning.
      for (const auto& failure : lookup->failures) {
        if (failure.error && is_out_of_memory(failure.error.get())) return fail(failure.error);
      }
      for (const auto& failure : lookup->failures) {
        auto s = err.line(output::diagnostics::session_warning(registration, failure, lang));
        if (!s) return fail(s.error());
      }
      session = std::move(lookup->session);
    }
  }
  // Reached with no session when the source did not open, the lookup failed or nothing matched. If
  // the search roots cannot be listed either, that error is shown in place of the missing-session
  // message.
  if (!session) {
    auto roots = providers::registry::search_roots();
    Diagnostic d = roots
                       ? Diagnostic::missing_session(options.uri, std::string(registration.scheme),
                                                     id, std::move(*roots), lang)
                       : Diagnostic::unexpected(*roots.error(), lang);
    write(d.render(lang));
    return false;
  }

  // The provider can be dereferenced from here on, since a session is only set after a successful
  // open.
  if (auto d = Diagnostic::unsupported_formats(registration, *provider, options.formats, lang)) {
    write(d->render(lang));
    return false;
  }
  // Head needs only the found session, so it returns before an output folder is settled or the
  // full data is read.
  if (options.head) {
    write(output::render::head(options.uri, *session, registration.display_name, lang));
    return true;
  }

  const auto& formats = options.formats;
  auto folder = configured_output(formats, options.output.has_value(), lang, out);
  if (!folder) return fail(folder.error());
  // An empty success, as opposed to an error, ends the command with false and nothing is exported.
  if (!*folder) return false;
  std::optional<std::string> explicit_output;
  if (options.output) explicit_output = options.output->string();
  // No providers were listed in this mode, so the scanned folders are empty; the full registration
  // table still supplies folders that exports must not enter. The formats, provider and output are
  // borrowed and have to outlive the exporter.
  const session_export::Exporter exporter(providers::kRegistrations, {}, registration, *provider,
                                          formats, std::move(explicit_output), std::move(**folder),
                                          lang, out);

  SessionDataCache cache(32);
  const session_export::Prepared prepared = exporter.prepare(*session, cache, sink);

  std::optional<std::string> summary;
  if (options.summary) {
    // Null when no requested format needed the data, for example raw alone with a raw file at
    // hand.
    const ReadOutcome* read = prepared.read ? &*prepared.read : nullptr;
    auto made = summarize(options.uri, formats, read, lang, out, err);
    if (!made) return fail(made.error());
    summary = std::move(*made);
  }

  // Becomes true once a transcript was printed or a saved file was announced; the final result
  // depends on it.
  bool produced = false;
  // Print needs the session's data, so prepare has made a read whenever this format is requested;
  // exporter.write skips print, which is why it is handled here.
  if (contains(formats, OutputFormat::print) && prepared.read) {
    if (const SessionData* data = prepared.data()) {
      if (auto s = output::render::write_transcript(out, options.uri, *data); !s) {
        return fail(s.error());
      }
      if (auto s = write("\n"); !s) return fail(s.error());
      produced = true;
    } else if (auto s = exporter.report(*prepared.read->error()); !s) {
      return fail(s.error());
    } else if (exporter.out_of_memory(prepared) != nullptr) {
      return false;  // reported once; no format is written
    }
  }

  auto written = [&](OutputFormat format, const std::filesystem::path& path) -> Status {
    // The path is made fit for a single terminal line once, and both messages below use that form.
    std::string shown = output::render::safe_line(storage::source_io::path_text(path));
    if (summary && format == OutputFormat::json) {
      auto s = out.line(output::i18n::terminal(Msg::URI_SUMMARY_APPLIED, lang, {{"path", shown}}));
      if (!s) return s;
    }
    auto s = out.line(output::i18n::terminal(
        Msg::URI_EXPORT_SAVED, lang, {{"format", output::formats::name(format)}, {"path", shown}}));
    // Set only after the saved line got through; a failed line is returned and ends the export in
    // exporter.write.
    if (s) produced = true;
    return s;
  };
  // Only one session is exported, so no claims are gathered and exporter.write never takes its
  // collision branch.
  auto no_collision = [](std::size_t) { return false; };
  auto exported = exporter.write(*session, options.uri, prepared,
                                 summary ? std::optional<std::string_view>(*summary) : std::nullopt,
                                 no_collision, written);
  if (!exported) return fail(exported.error());
  // Both parts are needed: exporter.write returns true even when its failures were merely
  // reported. A request for json alone whose file could not be written gives true there, but
  // nothing was produced, so the run is false.
  return *exported && produced;
}

}  // namespace quarlo::workflows::uri
