// Writing sessions to export files, the one routine behind the URI mode and
// the interactive mode: where each format goes, which folders no export may
// enter, the raw source and the single read of each session, the files in
// format order with every failure reported as a read-failure diagnostic, and
// the claims that find two exports resolving to one file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/output/formats.hpp"
#include "core/providers/contract.hpp"
#include "core/session/cache.hpp"

namespace quarlo::workflows::session_export {

using RawResult = Result<std::optional<std::filesystem::path>>;
using ReadOutcome = Result<std::shared_ptr<const SessionData>>;

// One session's raw source and full read, made once for all its formats.
struct Prepared {
  // Provider::raw_export of the session.
  RawResult raw;
  // Present when a requested format needs the session's data: any format but
  // raw, or raw when the provider gives no raw file.
  std::optional<ReadOutcome> read;

  // The read data, or null when there was no read or it failed.
  const SessionData* data() const;
};

// Called for each file written, with its format and path; prints what the
// mode says about it. Its failure (a write to the output) ends the export.
using OnWritten = std::function<Status(OutputFormat format, const std::filesystem::path& path)>;

// The exports of one provider's sessions in one command.
class Exporter {
 public:
  // No export goes inside the source folder of `provider`, of the providers
  // the command listed (`scanned`: their Provider::source_root) or of any
  // provider of `known` (every folder its guarded_roots names, existing or
  // not: output::exports::source_roots). `explicit_output` is
  // --output, `configured` the configured export folder (empty when it was
  // not consulted). The references are borrowed and must outlive the
  // exporter.
  Exporter(std::span<const Registration> known, std::vector<std::filesystem::path> scanned,
           const Registration& registration, const Provider& provider,
           std::span<const OutputFormat> formats, std::optional<std::string> explicit_output,
           std::string configured, Lang lang, io::Sink& out);

  // output::exports::output_base of the options and `format`, joined with
  // the registry name ("sessions/codex").
  std::filesystem::path folder(OutputFormat format) const;

  // The path the export of `session` in `format` will have; `raw` matters
  // only to raw (its success value picks the extension). Fails with the
  // file-name diagnostic.
  Result<std::filesystem::path> target(const Session& session, OutputFormat format,
                                       const RawResult& raw) const;

  // Asks the provider for the raw source, then reads the session through
  // `cache` (warnings to `sink`) when a requested format needs its data.
  Prepared prepare(const Session& session, SessionDataCache& cache, const WarningSink& sink) const;

  // Writes Diagnostic::read_failed of `error` with the provider's search
  // roots on the output. Fails only with the write's error.
  Status report(const Error& error) const;

  // Exports `session` (shown as `uri` in Markdown) in every file format of
  // the request, in order; print is skipped. The first that applies, per
  // format ordinal f: `colliding(f)` true reports an
  // "ExportPathCollisionError" naming the target; raw with a failed raw
  // source reports that error; a format that needs data after a failed read
  // reports the read error; else the file is written (with `summary` in the
  // JSON), a failure reported, a success handed to `on_written`. Memory that
  // ran out (is_out_of_memory) fails the whole command: a raw source or read
  // that ran out of memory is reported before any file is written, a write
  // that ran out when it happens, and nothing more is written; the result is
  // then false (the command ends with status 1). True otherwise. Fails with
  // a failed write to the output, the error of `on_written`, or a collision
  // target that cannot be computed.
  Result<bool> write(const Session& session, std::string_view uri, const Prepared& prepared,
                     std::optional<std::string_view> summary,
                     const std::function<bool(std::size_t f)>& colliding,
                     const OnWritten& on_written) const;

  // The failure of `prepared` that ran out of memory (its raw source, or its
  // read when a requested format needs the data), or null.
  const Error* out_of_memory(const Prepared& prepared) const;

  // (selection ordinal, format ordinal).
  using Pair = std::pair<std::size_t, std::size_t>;

  // The pairs of `selection` x the requested formats whose targets are one
  // file: a target's key is its query::project_path (through a link that
  // leads nowhere yet: where the guard would write), NFC-normalised and
  // fully case-folded. Asks the provider for each session's raw source; a
  // target that cannot be computed claims nothing. Fails with a target that
  // cannot be resolved.
  Result<std::set<Pair>> collisions(std::span<const Session* const> selection) const;

 private:
  // The refused folders besides the provider's own, resolved on first use.
  const std::vector<std::filesystem::path>& refused() const;

  std::span<const Registration> known_;
  std::vector<std::filesystem::path> scanned_;
  const Registration& registration_;
  const Provider& provider_;
  std::span<const OutputFormat> formats_;
  std::optional<std::string> explicit_output_;
  std::string configured_;
  Lang lang_;
  io::Sink& out_;
  std::vector<std::string> roots_;
  mutable std::optional<std::vector<std::filesystem::path>> refused_;
};

}  // namespace quarlo::workflows::session_export
