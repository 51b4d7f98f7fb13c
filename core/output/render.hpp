// Session rendering for the terminal: the shortening rule, the session head
// and the grouped session listing. Every value taken from a session passes
// through safe_line; labels of the head are English in both languages, the
// listing has English and Chinese texts. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/providers/contract.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo::output::render {

// `text` trimmed; when it has more than `n` characters, its first n - 3
// characters with trailing white space removed and "..." appended. n >= 3.
std::string truncate(std::string_view text, std::size_t n);

// "# Session Head", a blank line and nine "- Label: value" lines (URI, Agent,
// Title, Created, Updated, CWD/Project, Model, Message Count, Subtargets),
// each ending in a line feed. Values are truncated to 120 characters (each of
// the first five non-blank subtargets to 48), blank values shown as "-", all
// cleaned by safe_line. `lang` only changes the missing message count
// ("unknown" / "未知").
std::string head(std::string_view uri, const Session& session, std::string_view agent, Lang lang);

// One provider's sessions in a listing. `registration` must outlive the call.
struct SessionGroup {
  const Registration* registration = nullptr;
  std::span<const Session> sessions;
};

// The whole listing: banner, header (with the query text as given, when
// there is one), one block per group in order, closing rule and hint.
// `show_metadata` puts a metadata_summary line under each title instead of
// the session URI after it.
std::string list(std::span<const SessionGroup> groups, std::optional<std::string_view> query,
                 std::int64_t days, bool show_metadata, Lang lang);

// The banner that opens the listing: title line, blank line, 60 "=", blank line.
std::string list_banner();

// The title (cut to 60 characters and "..." when longer) and " (<created
// %Y-%m-%d %H:%M local>)", cleaned by safe_line.
std::string formatted_title(const Session& session);

// "cwd=<short location> | model=<model> | msgs=<count> | updated=<local time>
// | uri=<scheme>://<id>", cwd and model only when not blank, cleaned by
// safe_line.
std::string metadata_summary(const Session& session, std::string_view scheme, Lang lang);

}  // namespace quarlo::output::render
