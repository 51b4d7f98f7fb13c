/*
 * Turns failures into reports for the user and renders them as text. Each factory picks a summary,
 * details and next steps in the given language and leaves the fields that do not apply empty;
 * render then prints the filled ones in a fixed order. Fields hold their text unfiltered, and
 * safe_line is applied only when a line is written. Since labels are translated in render and
 * contents in the factories, both need the same language for a uniform report. The functions at
 * the end build single warnings without a Diagnostic.
 */
#include "core/output/diagnostic.hpp"

#include <fmt/format.h>

#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/error.hpp"

namespace quarlo {

namespace {

using output::i18n::t;

}  // namespace

Diagnostic Diagnostic::query_error(std::string detail, std::optional<std::string> query_uri,
                                   bool combination, Lang lang) {
  Diagnostic d;
  d.details.push_back(std::move(detail));
  // The combination case is tested first, so it decides the summary and steps even when a query
  // URI is given as well.
  if (combination) {
    d.summary = t(Msg::DIAG_QUERY_COMBINATION_INVALID, lang);
    d.next_steps = {t(Msg::DIAG_STEP_DROP_Q, lang)};
  } else if (query_uri) {
    d.summary = t(Msg::DIAG_QUERY_URI_INVALID, lang);
    d.next_steps = {t(Msg::DIAG_STEP_CHECK_QUERY_URI_SHAPE, lang),
                    t(Msg::DIAG_STEP_NO_QUERY_URI_WITH_Q, lang)};
  } else {
    d.summary = t(Msg::DIAG_QUERY_SPEC_INVALID, lang);
    d.next_steps = {t(Msg::DIAG_STEP_QUERY_FORMAT, lang),
                    t(Msg::DIAG_STEP_QUERY_URI_FOR_PATH, lang)};
  }
  // Set whichever branch ran, so a combination error also shows its URI. When there is none,
  // render leaves out the URI line.
  d.uri = std::move(query_uri);
  return d;
}

Diagnostic Diagnostic::interactive_print(Lang lang) {
  Diagnostic d;
  d.summary = t(Msg::DIAG_PRINT_UNSUPPORTED_MODE, lang);
  // The explanation goes into the capability field, so it appears under the capability gap label
  // and the details section is left out.
  d.capability = t(Msg::DIAG_PRINT_UNSUPPORTED_DETAIL, lang);
  d.next_steps = {t(Msg::DIAG_STEP_DROP_PRINT, lang)};
  return d;
}

Diagnostic Diagnostic::unexpected(const Error& error, Lang lang) {
  Diagnostic d;
  d.summary = t(Msg::DIAG_UNEXPECTED_FAILURE, lang);
  // Checked before the general case because the advice differs: retrying or filing an issue is
  // replaced by the step about more memory. The given error's own message is dropped in favour of
  // the common one.
  if (is_out_of_memory(&error)) {
    // Said one way, whoever ran out (an allocation, SQLite, the system).
    d.details = {providers::error::operation_message(*out_of_memory(), lang)};
    d.next_steps = {t(Msg::DIAG_STEP_MORE_MEMORY, lang)};
    return d;
  }
  d.details = {providers::error::operation_message(error, lang)};
  d.next_steps = {
      t(Msg::DIAG_STEP_RETRY_ONCE, lang),
      t(Msg::DIAG_STEP_FILE_ISSUE, lang),
  };
  return d;
}

Diagnostic Diagnostic::invalid_uri(std::string uri, std::vector<std::string> examples, Lang lang) {
  Diagnostic d;
  d.summary = t(Msg::DIAG_URI_INVALID, lang);
  d.uri = std::move(uri);
  d.details = {t(Msg::DIAG_URI_UNPARSEABLE, lang)};
  // One more than the examples, for the scheme step that comes before them. The examples follow in
  // the caller's order as steps of their own.
  d.next_steps.reserve(examples.size() + 1);
  d.next_steps.push_back(t(Msg::DIAG_STEP_USE_SUPPORTED_SCHEME, lang));
  for (std::string& example : examples) d.next_steps.push_back(std::move(example));
  return d;
}

Diagnostic Diagnostic::missing_session(std::string uri, std::string scheme, std::string session_id,
                                       std::vector<std::string> roots, Lang lang) {
  Diagnostic d;
  d.summary = t(Msg::DIAG_SESSION_NOT_FOUND, lang);
  d.uri = std::move(uri);
  // render prints the scheme and session id only beneath a URI, so these two depend on uri being
  // set above.
  d.scheme = std::move(scheme);
  d.session_id = std::move(session_id);
  d.details = {t(Msg::DIAG_URI_SCANNED_NO_MATCH, lang)};
  d.roots = std::move(roots);
  d.next_steps = {
      t(Msg::DIAG_STEP_LIST_TO_CONFIRM, lang),
      t(Msg::DIAG_STEP_CHECK_URI_SESSION_ID, lang),
  };
  return d;
}

std::optional<Diagnostic> Diagnostic::unsupported_formats(const Registration& registration,
                                                          const Provider& provider,
                                                          std::span<const OutputFormat> requested,
                                                          Lang lang) {
  std::vector<std::string_view> unsupported;
  // Keeps the order of the request, and a format requested twice is listed twice.
  for (const OutputFormat format : requested) {
    if (!provider.supports_format(format)) unsupported.push_back(output::formats::name(format));
  }
  // An empty result means there is no gap to report, which also holds when no format was
  // requested.
  if (unsupported.empty()) return std::nullopt;
  std::vector<std::string_view> supported;
  // This list follows kAll rather than the request, so it names all the formats the provider can
  // give, including ones the user did not ask for.
  for (const OutputFormat format : output::formats::kAll) {
    if (provider.supports_format(format)) supported.push_back(output::formats::name(format));
  }
  const std::string_view agent = registration.display_name;
  const std::string supported_text = fmt::format("{}", fmt::join(supported, ", "));
  // Despite its name, this holds only the requested formats that are unsupported. With a and b
  // unsupported, it is "a,b", while the next step gets the same names quoted as "`a`, `b`".
  const std::string requested_text = fmt::format("{}", fmt::join(unsupported, ","));
  std::string quoted;
  for (std::size_t i = 0; i < unsupported.size(); ++i) {
    if (i > 0) quoted += ", ";
    quoted += fmt::format("`{}`", unsupported[i]);
  }
  Diagnostic d;
  d.summary = t(Msg::DIAG_URI_CAPABILITY_GAP, lang, {{"agent", agent}});
  d.capability =
      t(Msg::DIAG_URI_CAPABILITY_DETAIL, lang,
        {{"agent", agent}, {"supported", supported_text}, {"requested", requested_text}});
  d.next_steps = {t(Msg::DIAG_STEP_DROP_FORMATS, lang, {{"formats", quoted}}),
                  t(Msg::DIAG_STEP_EXPORT_JSON_FIRST, lang)};
  return d;
}

Diagnostic Diagnostic::read_failed(const Error& error, std::vector<std::string> roots, Lang lang) {
  // Wrapping errors are peeled off first, because the provider's own report can sit beneath added
  // context. The fallback below still uses the outer error, so that context is not lost from its
  // message.
  const Error& inner = providers::error::innermost(error);
  const auto* provider_error = dynamic_cast<const ProviderError*>(&inner);
  // The cast gives null for other error types, and a provider error may have no report of its own;
  // both go on to the general text.
  if (const auto* own = provider_error ? provider_error->as_diagnostic() : nullptr) {
    Diagnostic d;
    d.summary = text_in(own->summary, lang);
    d.details = own->details;
    // The provider's own roots are used here and the roots argument is ignored, even if the
    // provider listed none.
    d.roots = own->roots;
    // Summary, capability and steps are stored as ProviderText and resolved to the language now,
    // while details are copied as they stand.
    if (own->capability) d.capability = text_in(*own->capability, lang);
    d.next_steps.reserve(own->next_steps.size());
    for (const ProviderText& step : own->next_steps) d.next_steps.push_back(text_in(step, lang));
    return d;
  }
  Diagnostic d;
  d.summary = t(Msg::DIAG_SESSION_READ_FAILED, lang);
  d.roots = std::move(roots);
  // Comes after the provider's own report, so such a report wins over the out-of-memory text.
  if (is_out_of_memory(&error)) {
    d.details = {providers::error::operation_message(*out_of_memory(), lang)};
    d.next_steps = {t(Msg::DIAG_STEP_MORE_MEMORY, lang)};
    return d;
  }
  d.details = {providers::error::message(error, lang)};
  d.next_steps = {
      t(Msg::DIAG_STEP_CHECK_LOCAL_SOURCE, lang),
      t(Msg::DIAG_STEP_NARROW_WITH_LIST, lang),
  };
  return d;
}

Diagnostic Diagnostic::empty_list(std::optional<std::string> providers,
                                  std::vector<std::string> roots, Lang lang) {
  Diagnostic d;
  d.roots = std::move(roots);
  // No provider filter means nothing was found at all, so the steps point at the data and its
  // settings. With a filter, the report repeats it and suggests widening it.
  if (!providers) {
    d.summary = t(Msg::DIAG_NO_LOCAL_SESSIONS, lang);
    d.next_steps = {
        t(Msg::DIAG_STEP_CHECK_AGENT_DATA, lang),
        t(Msg::DIAG_STEP_CHECK_ENV_VARS, lang),
        t(Msg::DIAG_STEP_CHECK_DEV_FALLBACK, lang),
    };
    return d;
  }
  d.summary = t(Msg::DIAG_NO_PROVIDER_IN_SCOPE, lang);
  d.details = {"query providers: " + *providers};
  d.next_steps = {
      t(Msg::DIAG_STEP_CONFIRM_PROVIDERS_HAVE_DATA, lang),
      t(Msg::DIAG_STEP_WIDEN_PROVIDERS, lang),
  };
  return d;
}

std::string Diagnostic::render(Lang lang) const {
  using output::render::safe_line;
  std::string out;
  out += t(Msg::DIAGNOSTIC_HEADER, lang) + '\n';
  out += t(Msg::DIAGNOSTIC_SUMMARY, lang) + ": ";
  out += safe_line(summary);
  out += '\n';
  // Scheme and session id are nested here as parts of the URI; without a URI they are not printed
  // even if set.
  if (uri) {
    out += t(Msg::DIAGNOSTIC_PARSED_URI, lang) + ": ";
    out += safe_line(*uri);
    out += '\n';
    if (scheme) out += "  - scheme: " + safe_line(*scheme) + '\n';
    if (session_id) out += "  - session_id: " + safe_line(*session_id) + '\n';
  }
  // Called without checking the list, since write_list prints nothing for an empty one.
  output::diagnostics::write_list(out, t(Msg::DIAGNOSTIC_DETAILS, lang), details);
  output::diagnostics::write_list(out, t(Msg::DIAGNOSTIC_SEARCHED_ROOTS, lang), roots);
  if (capability) {
    out += t(Msg::DIAGNOSTIC_CAPABILITY_GAP, lang) + ": ";
    out += safe_line(*capability);
    out += '\n';
  }
  output::diagnostics::write_list(out, t(Msg::DIAGNOSTIC_NEXT_STEPS, lang), next_steps);
  return out;
}

}  // namespace quarlo

namespace quarlo::output::diagnostics {

void write_list(std::string& out, std::string_view label, std::span<const std::string> items) {
  // Returning before the label keeps a heading from standing over an empty section.
  if (items.empty()) return;
  out += label;
  out += ":\n";
  for (const std::string& item : items) {
    // An empty item would otherwise print as a bare dash.
    if (item.empty()) continue;
    out += "  - ";
    out += render::safe_line(item);
    out += '\n';
  }
}

std::string session_warning(const Registration& registration, const SessionFailure& failure,
                            Lang lang) {
  const std::string path = render::safe_line(failure.id);
  // A failure may come without an error object; the warning is then still given, with an empty
  // message.
  const std::string message =
      render::safe_line(failure.error ? providers::error::message(*failure.error, lang) : "");
  const std::string_view name = registration.name;
  // These two get messages of their own that take the failure's id as session_id, while the
  // general message takes the same value as path. The argument name must match the placeholder of
  // the chosen message.
  if (name == "cherry" || name == "minimax") {
    const Msg key = name == "cherry" ? Msg::WARN_CHERRY_SESSION_READ_FAILED
                                     : Msg::WARN_MINIMAX_SESSION_READ_FAILED;
    return i18n::t(key, lang, {{"session_id", path}, {"error", message}});
  }
  return i18n::t(Msg::WARN_SESSION_PARSE_FAILED, lang, {{"path", path}, {"error", message}});
}

std::string lookup_warning(const Registration& registration, const Error& error, Lang lang) {
  // The message is filtered before it is inserted, so only the error text passes through
  // safe_line, not the translated sentence around it.
  const std::string message = render::safe_line(providers::error::message(error, lang));
  return i18n::t(Msg::WARN_SESSION_LOOKUP_FAILED, lang,
                 {{"agent", registration.display_name}, {"error", message}});
}

}  // namespace quarlo::output::diagnostics
