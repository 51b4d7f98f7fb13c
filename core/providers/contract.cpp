/*
 * Gives a provider its default behaviour for the operations it need not override, and turns search
 * roots into printable lines. The defaults for change sources, JSON shape, formats and guarded
 * roots are constants or the session's own path, while raw_export looks at the disk. When the path
 * cannot be reached, raw_export calls the virtual search_roots, so the error shows the roots of
 * the concrete provider. root_lines serves both that error and render_search_roots, which adds the
 * display name.
 */
#include "core/providers/contract.hpp"

#include <sys/stat.h>

#include "core/output/safe_text.hpp"
#include "core/providers/error.hpp"

namespace quarlo {

namespace {

// A path need not be valid UTF-8. A bad byte becomes U+FFFD, so the result is for display and may
// not lead back to the file.
std::string path_text(const std::filesystem::path& path) {
  return output::render::lossy_utf8(path.native());
}

}  // namespace

std::vector<std::filesystem::path> Provider::change_sources(const Session& session) const {
  return {session.path};
}

PayloadShape Provider::json_shape(const SessionData&) const { return {}; }

bool Provider::supports_format(OutputFormat) const { return true; }

std::vector<std::filesystem::path> Provider::guarded_roots() const { return {}; }

Result<std::optional<std::filesystem::path>> Provider::raw_export(const Session& session) const {
  struct stat info {};
  // stat follows links: a link to a regular file passes the check below, and a dangling link fails
  // here like an absent path.
  if (::stat(session.path.c_str(), &info) != 0) {
    auto roots = search_roots();
    // Without roots the missing-file error cannot be filled in, so the roots error is returned in
    // its place.
    if (!roots) return std::unexpected(roots.error());
    return std::unexpected(ProviderError::missing(
        TextPair{"raw session source is missing", "raw session source is missing"}, session.path,
        {}, providers::contract::root_lines(*roots),
        {
            Msg::DIAG_STEP_RAW_SOURCE_LOCAL,
            Msg::DIAG_STEP_LIST_TO_CHECK_VISIBLE,
        }));
  }
  // The path is returned as listed; a link is not replaced by its target.
  if (S_ISREG(info.st_mode)) return std::optional<std::filesystem::path>(session.path);
  return std::unexpected(ProviderError::diagnostic({
      .summary = TextPair{"raw export is not supported for this session source",
                          "raw export is not supported for this session source"},
      .details = {"source path: " + path_text(session.path)},
      .roots = {},
      .capability = TextPair{"session source is a directory, not a single raw file",
                             "session source is a directory, not a single raw file"},
      .next_steps =
          {
              Msg::DIAG_STEP_USE_JSON_OR_MARKDOWN,
              Msg::DIAG_STEP_CHECK_PROVIDER_HAS_RAW,
          },
  }));
}

}  // namespace quarlo

namespace quarlo::providers::contract {

std::vector<std::string> root_lines(std::span<const SearchRoot> roots) {
  std::vector<std::string> lines;
  lines.reserve(roots.size());
  for (const SearchRoot& root : roots) lines.push_back(root.label + ": " + path_text(root.path));
  return lines;
}

std::vector<std::string> render_search_roots(const Registration& registration,
                                             const Provider& provider) {
  auto roots = provider.search_roots();
  if (!roots) return {};
  std::vector<std::string> lines = root_lines(*roots);
  for (std::string& line : lines) {
    line.insert(0, std::string(registration.display_name) + ": ");
  }
  return lines;
}

}  // namespace quarlo::providers::contract
