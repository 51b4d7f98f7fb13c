/*
 * Lists, finds and reads Codex sessions by handing the rollout functions to the shared file
 * helpers. Listing and finding both drop the cached title index, list the files, and let the first
 * rollout that needs a title load the index for the rest. Reading works from the path stored in a
 * session and needs neither the listing nor the titles.
 */
#include "core/providers/codex/provider.hpp"

#include "core/providers/codex/conversion.hpp"
#include "core/providers/codex/enrichment.hpp"
#include "core/providers/constructors.hpp"
#include "core/providers/error.hpp"

namespace quarlo::providers::codex {
namespace {

// Shared by discover and find, so both walk the same set of files.
const files::WalkRules kWalk{std::nullopt, false};

constexpr TextPair kMissingSummary{"session source file is missing",
                                   "session source file is missing"};
constexpr Msg kCheckFolder = Msg::DIAG_STEP_CODEX_SESSION_LOCATION;
constexpr Msg kRelist = Msg::DIAG_STEP_LIST_TO_CHECK_ID;

}  // namespace

files::SourceRoots codex_roots() {
  return files::SourceRoots::for_variable("sessions", "data/codex", "CODEX_HOME/sessions",
                                          "CODEX_HOME", ".codex");
}

Result<Discovery> Codex::discover(std::int64_t days, const WarningSink& sink) {
  titles_.reset();
  // This can change roots_: once a listing has found the store in the Codex home, source_root()
  // gives that home.
  auto listed = files::list_session_files(roots_, kWalk);
  if (!listed) return std::unexpected(listed.error());
  // The rollouts are sampled on several threads; the title index loads and
  // warns on the calling thread, in file order, as in a serial listing.
  return files::discover_sessions_staged(
      *listed, days, [&](const std::filesystem::path& path) -> files::SessionFinish {
        // Sampling runs here, while the closure is built; the closure does just the ordered part.
        // It moves `sampled` out, so it must be mutable and run no more than once.
        return [this, &sink, sampled = sample_rollout(path)]() mutable {
          return finish_rollout(std::move(sampled), roots_, titles_, sink);
        };
      });
}

Result<Lookup> Codex::find(std::string_view id, const WarningSink& sink) {
  titles_.reset();
  auto listed = files::list_session_files(roots_, kWalk);
  if (!listed) return std::unexpected(listed.error());
  return files::find_session(
      roots_.resolved, *listed, id, files::name_ends_with_dash_id,
      [&](const std::filesystem::path& path) { return read_rollout(path, roots_, titles_, sink); });
}

Result<SessionData> Codex::read(const Session& session, Lang lang, const WarningSink& sink) const {
  // Checked first, so that a vanished file gives the list of searched folders instead of a plain
  // read error.
  if (!files::path_exists(session.path)) {
    auto roots = search_roots();
    if (!roots) return std::unexpected(roots.error());
    return std::unexpected(ProviderError::missing(
        kMissingSummary, session.path, {}, contract::root_lines(*roots), {kCheckFolder, kRelist}));
  }
  return conversion::read_messages(session, lang, sink);
}

Result<std::vector<SearchRoot>> Codex::search_roots() const {
  return files::candidate_roots(roots_);
}

// The argument is unused because the shape does not depend on the session.
PayloadShape Codex::json_shape(const SessionData&) const { return enrichment::shape(); }

}  // namespace quarlo::providers::codex

namespace quarlo {

std::unique_ptr<Provider> make_codex_provider() {
  return std::make_unique<providers::codex::Codex>(providers::codex::codex_roots());
}

}  // namespace quarlo
