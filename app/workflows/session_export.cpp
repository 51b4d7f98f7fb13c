/*
 * Turns one provider's sessions into export files and reports failures as diagnostics on the
 * output. A session first goes through prepare, which fetches its raw source and, if a format
 * needs it, its parsed data; write then walks the formats over that one result. When several
 * sessions are exported, collisions finds beforehand which (session, format) pairs would land in
 * one file, and write gets the answer through its callback. Folder and target choose paths for
 * both, and the refused folders are computed once and kept for later writes.
 */
#include "app/workflows/session_export.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/error/thrown.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/export.hpp"
#include "core/output/export_guard.hpp"
#include "core/providers/error.hpp"
#include "core/query/project_path.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/lower.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::workflows::session_export {
namespace {

namespace fs = std::filesystem;

// False for raw when the raw source failed: reading the session would not help, since write
// reports the raw error instead.
bool needs_data(OutputFormat format, const RawResult& raw) {
  return format != OutputFormat::raw || (raw && !raw->has_value());
}

// `text` in NFC (the canonical composition); the text itself when utf8proc
// refuses it. Throws std::bad_alloc when utf8proc could not allocate: the text
// unchanged could tell two spellings of one file apart.
std::string composed(const std::string& text) {
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  utf8proc_uint8_t* mapped = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                        static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
  if (n == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
  // Other negative results, such as for invalid UTF-8, leave no buffer to free.
  if (n < 0) return text;
  // utf8proc allocates the result with malloc, so it needs free; it is owned before the string is
  // built because that construction can throw.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

// The key under which two export targets are the same file: the resolved
// path, NFC-normalised and fully case-folded (file systems that ignore case
// or normalisation would put both in one file).
Result<std::string> target_key(const fs::path& target) {
  auto resolved = query::project_path(storage::source_io::path_text(target));
  if (!resolved) {
    // A link on the way that leads nowhere yet: where a write through it
    // would go, as the guard sees it (which then refuses or writes there).
    auto followed = output::exports::resolved_folder(target);
    if (!followed) return fail(resolved.error());
    resolved = std::move(*followed);
  }
  std::string text = text::utf8::lossy(storage::source_io::path_text(*resolved));
  // Composition comes before folding so that both differences vanish: a name spelled "E" plus a
  // combining acute and one spelled "é" both end as "é" in the key.
  const std::string nfc = composed(text);
  return text::fold_case(nfc);
}

}  // namespace

// Null covers two cases, no read made and a failed read; a caller that needs the error must look
// at `read` itself.
const SessionData* Prepared::data() const { return read && *read ? (*read)->get() : nullptr; }

Exporter::Exporter(std::span<const Registration> known, std::vector<fs::path> scanned,
                   const Registration& registration, const Provider& provider,
                   std::span<const OutputFormat> formats,
                   std::optional<std::string> explicit_output, std::string configured, Lang lang,
                   io::Sink& out)
    : known_(known),
      scanned_(std::move(scanned)),
      registration_(registration),
      provider_(provider),
      formats_(formats),
      explicit_output_(std::move(explicit_output)),
      configured_(std::move(configured)),
      lang_(lang),
      out_(out),
      roots_(providers::contract::render_search_roots(registration, provider)) {}

fs::path Exporter::folder(OutputFormat format) const {
  std::optional<std::string_view> given;
  if (explicit_output_) given = *explicit_output_;
  return output::exports::output_folder(given, configured_, format, registration_);
}

Result<fs::path> Exporter::target(const Session& session, OutputFormat format,
                                  const RawResult& raw) const {
  // The outer optional says whether the raw source is known, the inner one whether it is a file. A
  // failed raw source leaves the outer one empty, while a provider without a raw file gives a
  // present but empty inner one.
  std::optional<std::optional<fs::path>> known;
  if (raw) known = *raw;
  return output::exports::target(session.id, folder(format), format, known);
}

Prepared Exporter::prepare(const Session& session, SessionDataCache& cache,
                           const WarningSink& sink) const {
  // The raw source must be fetched first, because needs_data looks at it to decide whether raw
  // falls back on the session's data.
  Prepared prepared{provider_.raw_export(session), std::nullopt};
  if (std::any_of(formats_.begin(), formats_.end(),
                  [&](OutputFormat f) { return needs_data(f, prepared.raw); })) {
    prepared.read.emplace(cache.read_cached(registration_.name, provider_, session, lang_, sink));
  }
  return prepared;
}

Status Exporter::report(const Error& error) const {
  return out_.write(Diagnostic::read_failed(error, roots_, lang_).render(lang_));
}

const std::vector<fs::path>& Exporter::refused() const {
  // The kept value is filled from a const method without a lock, so calls that may fill it must
  // not run at the same time.
  if (refused_) return *refused_;
  // Every known source's root too, whether it exists yet or not.
  refused_.emplace(output::exports::source_roots(known_, scanned_));
  return *refused_;
}

const Error* Exporter::out_of_memory(const Prepared& prepared) const {
  // The raw error is looked at before the read error, so when both ran out of memory only the raw
  // one is reported.
  if (!prepared.raw && is_out_of_memory(prepared.raw.error().get())) {
    return prepared.raw.error().get();
  }
  if (prepared.read && !*prepared.read && is_out_of_memory(prepared.read->error().get())) {
    return prepared.read->error().get();
  }
  return nullptr;
}

Result<bool> Exporter::write(const Session& session, std::string_view uri, const Prepared& prepared,
                             std::optional<std::string_view> summary,
                             const std::function<bool(std::size_t f)>& colliding,
                             const OnWritten& on_written) const {
  // A session short of memory is exported in no format, even those it was
  // not needed for: the command fails as a whole.
  if (const Error* memory = out_of_memory(prepared)) {
    if (auto s = report(*memory); !s) return fail(s.error());
    return false;
  }
  // The ordinal counts print too, although it is skipped, so that it matches the format ordinals
  // in the pairs from collisions.
  for (std::size_t f = 0; f < formats_.size(); ++f) {
    const OutputFormat format = formats_[f];
    if (format == OutputFormat::print) continue;
    Status reported;
    // Collision comes first: a colliding target is not written by any of its claimants, so none
    // overwrites another.
    if (colliding(f)) {
      auto path = target(session, format, prepared.raw);
      if (!path) return fail(path.error());
      auto error = ProviderError::cause("ExportPathCollisionError",
                                        "multiple exports resolve to the same output path: " +
                                            storage::source_io::path_text(*path));
      reported = report(*error);
    } else if (format == OutputFormat::raw && !prepared.raw) {
      reported = report(*prepared.raw.error());
    } else if (needs_data(format, prepared.raw) && prepared.data() == nullptr) {
      // Prepare makes a read whenever a format of this exporter needs data, so a null data() here
      // means that read failed and has an error to show.
      if (prepared.read) reported = report(*prepared.read->error());
    } else {
      SessionExport item{provider_, session, uri, prepared.raw, prepared.data(), refused()};
      auto path = item.write(format, folder(format), summary);
      // An ordinary failure is only reported and the loop goes on to the next format, so the
      // method can return true although no file was written. Callers that care must count the
      // calls to on_written.
      reported = path ? on_written(format, *path) : report(*path.error());
      // Checked only once the report itself was written; if that failed, the output's error below
      // takes precedence over the false result.
      if (reported && !path && is_out_of_memory(path.error().get())) return false;
    }
    if (!reported) return fail(reported.error());
  }
  return true;
}

Result<std::set<Exporter::Pair>> Exporter::collisions(
    std::span<const Session* const> selection) const {
  std::unordered_map<std::string, std::vector<Pair>> claims;
  for (std::size_t s = 0; s < selection.size(); ++s) {
    // The raw source is needed here because it takes part in choosing the raw target's path; the
    // same provider call is made again by prepare.
    const RawResult raw = provider_.raw_export(*selection[s]);
    for (std::size_t f = 0; f < formats_.size(); ++f) {
      if (formats_[f] == OutputFormat::print) continue;
      auto path = target(*selection[s], formats_[f], raw);
      if (!path) continue;
      auto key = target_key(*path);
      if (!key) return fail(key.error());
      claims[*key].emplace_back(s, f);
    }
  }
  std::set<Pair> colliding;
  for (const auto& [key, pairs] : claims) {
    // All claimants of a shared key are marked, not just the later ones. With formats print and
    // json, two sessions whose json files share a key give the pairs (0, 1) and (1, 1), and both
    // are refused.
    if (pairs.size() > 1) colliding.insert(pairs.begin(), pairs.end());
  }
  return colliding;
}

}  // namespace quarlo::workflows::session_export
