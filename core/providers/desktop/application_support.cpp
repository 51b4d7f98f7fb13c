/*
 * Joins HOME with the fixed folder names; the result is only a path, not checked here for
 * existence.
 */
#include "core/providers/desktop/application_support.hpp"

#include "core/providers/files.hpp"

namespace quarlo::providers::desktop {

Result<std::filesystem::path> application_support_dir(std::string_view name) {
  auto home = files::environment_root("HOME", {});
  if (!home) return fail(home.error());
  return *home / "Library/Application Support" / name;
}

}  // namespace quarlo::providers::desktop
