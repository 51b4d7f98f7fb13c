/*
 * Works out, from environment variables, the home folder and a boot file, which database files to
 * look for and which folders to guard. For each application source_candidates gives the paths in
 * search order, while guarded_roots gives a wider set of folders. Both go through the same
 * helpers, boot_folders or configured_folder, so they read the settings alike. They differ on
 * errors: source_candidates passes them on, and guarded_roots leaves the place out.
 */
#include "core/providers/desktop/candidates.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/providers/desktop/application_support.hpp"
#include "core/providers/error.hpp"
#include "core/providers/files.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::desktop {
namespace fs = std::filesystem;

namespace {

// The path's components as compared: repeated and trailing separators and
// inner "." components make no difference; a leading "." stays.
std::vector<std::string> components(const fs::path& path) {
  // "/a//b/./" gives "/", "a", "b", and "./a" gives ".", "a". The text alone is compared: ".."
  // stays a component and links are not resolved.
  const std::string_view text = path.native();
  std::vector<std::string> parts;
  if (text.starts_with('/')) parts.push_back("/");
  std::size_t start = 0;
  // At start == size the loop runs once more, for a text that is empty or ends in a separator; the
  // piece is then empty and is dropped.
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const auto part = text.substr(start, end - start);
    const bool leading = parts.empty() && start == 0;
    if (!part.empty() && (part != "." || leading)) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool regular_file(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts. Any failure, such as a missing file,
  // reads as false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The message follows the wording of Python's AttributeError, opening with the type name of the
// JSON value.
ErrorPtr attribute_error(const JsonValue& value, std::string_view attribute) {
  std::string message = "'";
  message.append(source_json::type_name(value));
  message.append("' object has no attribute '");
  message.append(attribute);
  message.push_back('\'');
  return ProviderError::cause("AttributeError", std::move(message));
}

// The absolute folders named in the boot file's "app.user_data_path".
Result<std::vector<fs::path>> boot_folders(const fs::path& boot_file) {
  std::vector<fs::path> folders;
  // No boot file means no folders, which is no error. A file that is there but cannot be read or
  // parsed fails the call.
  if (!regular_file(boot_file)) return folders;
  auto bytes = storage::source_io::read(boot_file);
  if (!bytes) return fail(bytes.error());
  auto document = source_json::from_slice(*bytes);
  if (!document) return fail(document.error());
  const JsonObject* top = document->as_object();
  if (top == nullptr) return fail(attribute_error(*document, "get"));
  const JsonValue* paths = top->find("app.user_data_path");
  // Only an absent key is accepted quietly; a value that is no object, null included, is an error.
  if (paths == nullptr) return folders;
  const JsonObject* named = paths->as_object();
  if (named == nullptr) return fail(attribute_error(*paths, "values"));
  for (const auto& [key, value] : *named) {
    const std::string* text = value.as_string();
    // Relative paths and values that are no text are skipped one by one, so the other entries
    // still count.
    if (text == nullptr || !text->starts_with('/')) continue;
    folders.emplace_back(*text);
  }
  return folders;
}

// The environment variable's value as text when it is valid UTF-8, trimmed.
std::optional<std::string> trimmed_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text = value;
  // A value that path_text changes is not valid UTF-8 and is treated as unset, as a blank one is
  // below.
  if (storage::source_io::path_text(fs::path(text)) != text) return std::nullopt;
  const auto trimmed = quarlo::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

namespace cherry {

Result<std::vector<SearchRoot>> source_candidates() {
  constexpr std::string_view kLabel = "Cherry Studio userData";
  constexpr std::string_view kDatabase = "Data/cherrystudio.sqlite";
  // An empty variable counts as unset. A set one returns before HOME or the boot file is looked
  // at, so neither can fail the call.
  if (const char* configured = std::getenv("CHERRY_STUDIO_USER_DATA_DIR");
      configured != nullptr && *configured != '\0') {
    return std::vector<SearchRoot>{{std::string(kLabel), fs::path(configured) / kDatabase}};
  }
  auto home = files::environment_root("HOME", {});
  if (!home) return fail(home.error());
  auto fallback = application_support_dir("CherryStudio");
  if (!fallback) return fail(fallback.error());
  auto folders = boot_folders(*home / ".cherrystudio/boot-config.json");
  if (!folders) return fail(folders.error());
  // Added last, so the boot file's folders are searched first and win when paths repeat.
  folders->push_back(std::move(*fallback));

  std::vector<SearchRoot> roots;
  std::vector<std::vector<std::string>> seen;
  for (const auto& folder : *folders) {
    fs::path path = folder / kDatabase;
    // Compared by components: "/d" and "/d/" in the boot file name one database, and the first
    // spelling is kept.
    auto parts = components(path);
    bool repeated = false;
    for (const auto& other : seen) repeated = repeated || other == parts;
    if (repeated) continue;
    roots.push_back({std::string(kLabel), std::move(path)});
    seen.push_back(std::move(parts));
  }
  return roots;
}

std::vector<fs::path> guarded_roots() {
  constexpr std::string_view kData = "Data";
  std::vector<fs::path> roots;
  // Unlike in source_candidates, a set variable does not end the function; its folder is only the
  // first of several.
  if (const char* configured = std::getenv("CHERRY_STUDIO_USER_DATA_DIR");
      configured != nullptr && *configured != '\0') {
    roots.push_back(fs::path(configured) / kData);
  }
  auto home = files::environment_root("HOME", {});
  // All the remaining places are derived from HOME, so without it only the variable's folder is
  // left.
  if (!home) return roots;
  const fs::path boot_folder = *home / ".cherrystudio";
  // A boot file that cannot be read guards the other places all the same.
  if (auto folders = boot_folders(boot_folder / "boot-config.json")) {
    for (const fs::path& folder : *folders) roots.push_back(folder / kData);
  }
  if (auto fallback = application_support_dir("CherryStudio")) roots.push_back(*fallback / kData);
  roots.push_back(boot_folder);
  return roots;
}

}  // namespace cherry

namespace minimax {

namespace {

constexpr std::string_view kDatabase = "v2/sqlite/runtime-state.sqlite";

// The data folder the first set variable names ("~" and "~/" mean `home`),
// with that variable; none when neither is set.
std::optional<std::pair<std::string, fs::path>> configured_folder(const fs::path& home) {
  // The order is the priority. A value that is blank or not UTF-8 passes the turn to the next
  // variable.
  for (const char* variable : {"MINIMAX_DATA_DIR", "MAVIS_DATA_DIR"}) {
    auto value = trimmed_variable(variable);
    if (!value) continue;
    if (*value == "~") return std::pair{std::string(variable), home};
    // "~/data" becomes `home` joined with "data". Both characters must go, because joining a path
    // that starts with "/" would discard `home`. Something like "~name" is taken literally by the
    // next line.
    if (value->starts_with("~/")) return std::pair{std::string(variable), home / value->substr(2)};
    return std::pair{std::string(variable), fs::path(*value)};
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<SearchRoot>> source_candidates() {
  auto home = files::environment_root("HOME", {});
  if (!home) return fail(home.error());
  if (auto configured = configured_folder(*home)) {
    // The label starts with the variable that decided, for example
    // "MINIMAX_DATA_DIR/v2/sqlite/runtime-state.sqlite".
    return std::vector<SearchRoot>{
        {configured->first + "/" + std::string(kDatabase), configured->second / kDatabase}};
  }
  return std::vector<SearchRoot>{
      {"MiniMax Code ~/.minimax/" + std::string(kDatabase), *home / ".minimax" / kDatabase}};
}

std::vector<fs::path> guarded_roots() {
  auto home = files::environment_root("HOME", {});
  if (!home) return {};
  std::vector<fs::path> roots;
  // The variable's folder is added as a whole, not just the part that holds the database.
  if (auto configured = configured_folder(*home)) roots.push_back(configured->second);
  roots.push_back(*home / ".minimax");
  return roots;
}

}  // namespace minimax
}  // namespace quarlo::providers::desktop
