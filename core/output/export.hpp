// Session export: one session written to one file in one of the file formats
// (json, markdown, raw) inside `<base>/<registry name>/`. Files are written
// through a hidden temporary file and one rename (mode 0600, folders 0700),
// never inside the provider's source folder and never onto a symbolic link.
// Content is streamed through one buffer; no whole-file string is built.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/error/error.hpp"
#include "core/output/formats.hpp"
#include "core/providers/contract.hpp"
#include "core/session/model.hpp"

namespace quarlo {

// One session ready for export. Every member is borrowed from the caller for
// the length of one write() call.
struct SessionExport {
  const Provider& provider;
  const Session& session;  // its id names the file
  std::string_view uri;    // shown in the Markdown export
  // The result of provider.raw_export(session).
  const Result<std::optional<std::filesystem::path>>& raw;
  // The session as provider.read gave it; required for json and markdown,
  // and for raw when the raw result holds no path.
  const SessionData* data = nullptr;
  // Other providers' root folders, resolved as the guard resolves the
  // export folder (absolute, deepest existing ancestor canonical): no export
  // goes inside one of them either.
  std::span<const std::filesystem::path> refused = {};

  // Writes the session in `format` into `folder` and returns the path
  // written: `folder` joined with the file name (relative when `folder` is).
  // json: the session as the provider's json_shape shapes it, with "summary"
  // set to `summary` when given and the document is an object, as indented
  // JSON. markdown: the
  // transcript. raw: a byte copy of the raw file as ".raw.jsonl", or the plain
  // SessionData as ".raw.json" when the provider has no raw file.
  // Failures: the file-name diagnostic, the guard errors, the folder,
  // temporary-file, write, copy and rename errors (see export_guard.hpp).
  // Calling it for print, without the data it needs, or for raw with a failed
  // raw result is a programming error that stops the program.
  Result<std::filesystem::path> write(OutputFormat format, const std::filesystem::path& folder,
                                      std::optional<std::string_view> summary) const;
};

}  // namespace quarlo

namespace quarlo::output::exports {

// The base folder of an export: a non-empty `explicit_output`; "sessions"
// when it is given but empty; else `configured` (empty when not configured)
// for json and raw when it is not empty; else "sessions".
std::filesystem::path output_base(std::optional<std::string_view> explicit_output,
                                  std::string_view configured, OutputFormat format);

// The folder an export of a `registration` session goes to:
// output_base(explicit_output, configured, format) joined with the
// registration's name ("sessions/codex").
std::filesystem::path output_folder(std::optional<std::string_view> explicit_output,
                                    std::string_view configured, OutputFormat format,
                                    const Registration& registration);

// The path an export will have, without touching the file system: `folder`
// joined with filename(id) and the format's extension. For raw, `raw` is the
// success value of the raw export when known: a value holding no path gives
// ".raw.json", a path or no value ".raw.jsonl". Fails with filename's error.
// print is a programming error.
Result<std::filesystem::path> target(
    std::string_view id, const std::filesystem::path& folder, OutputFormat format,
    const std::optional<std::optional<std::filesystem::path>>& raw = std::nullopt);

// Copies the bytes of `source` (opened read-only, streamed) to
// "<folder>/<filename(id)>.raw.jsonl" by the guarded write. A failure to open
// or read `source` is the operating system's error.
Result<std::filesystem::path> raw(std::string_view id, const std::filesystem::path& source,
                                  const std::filesystem::path& folder,
                                  const std::filesystem::path& source_root,
                                  std::span<const std::filesystem::path> refused = {});

}  // namespace quarlo::output::exports
