// The user-facing report of a failure that ends a command, and the warning
// lines for a provider's listing and lookup failures.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/output/formats.hpp"
#include "core/text/lang.hpp"

namespace quarlo {

class Provider;
struct Registration;
struct SessionFailure;

// A failure report; every text is already in the UI language chosen when it
// was built. `scheme` and `session_id` are shown only when `uri` is present.
struct Diagnostic {
  std::string summary;
  std::vector<std::string> details;
  std::vector<std::string> roots;
  std::vector<std::string> next_steps;
  std::optional<std::string> uri;
  std::optional<std::string> scheme;
  std::optional<std::string> session_id;
  std::optional<std::string> capability;

  // A query that could not be parsed: `detail` is the parser's text,
  // `query_uri` the agents:// URI when one was given, `combination` set when
  // the options clash.
  static Diagnostic query_error(std::string detail, std::optional<std::string> query_uri,
                                bool combination, Lang lang);
  // The interactive mode was asked for the print format.
  static Diagnostic interactive_print(Lang lang);
  // An error nobody expected: its kind and text as one detail; memory that
  // ran out (is_out_of_memory) is "MemoryError: out of memory" whoever
  // reported it, with the advice to retry with more memory.
  static Diagnostic unexpected(const Error& error, Lang lang);
  // A session URI that no registration accepts; `examples` are the example
  // lines, one per provider, shown as next steps.
  static Diagnostic invalid_uri(std::string uri, std::vector<std::string> examples, Lang lang);
  // A well-formed URI whose session no provider holds; `roots` are the
  // searched-root lines.
  static Diagnostic missing_session(std::string uri, std::string scheme, std::string session_id,
                                    std::vector<std::string> roots, Lang lang);
  // None when the provider serves every requested format; otherwise the
  // report naming the unsupported ones.
  static std::optional<Diagnostic> unsupported_formats(const Registration& registration,
                                                       const Provider& provider,
                                                       std::span<const OutputFormat> requested,
                                                       Lang lang);
  // Reading or exporting one session failed. A provider's own diagnostic
  // (looked through shared-read wrappers) is taken over with its own roots;
  // any other error is reported with the caller's `roots`, memory that ran
  // out (is_out_of_memory) as "MemoryError: out of memory" whoever reported
  // it, with the advice to retry with more memory, not to check the source.
  static Diagnostic read_failed(const Error& error, std::vector<std::string> roots, Lang lang);
  // Nothing to list; `providers` is the query's provider text when the query
  // named providers.
  static Diagnostic empty_list(std::optional<std::string> providers, std::vector<std::string> roots,
                               Lang lang);

  // The whole block, one line feed after every line; values pass through
  // safe_line, labels do not.
  std::string render(Lang lang) const;
};

}  // namespace quarlo

namespace quarlo::output::diagnostics {

// Appends one list section to `out`: nothing for an empty list, else
// "<label>:" and one "  - <item>" line per item (items cleaned by safe_line;
// items that are empty before cleaning are left out).
void write_list(std::string& out, std::string_view label, std::span<const std::string> items);

// The warning line for a session source that failed while listing.
std::string session_warning(const Registration& registration, const SessionFailure& failure,
                            Lang lang);

// The warning line for a failed Provider::find.
std::string lookup_warning(const Registration& registration, const Error& error, Lang lang);

}  // namespace quarlo::output::diagnostics
