/*
 * Expands a leading tilde in a path. "~" and "~/x" use the HOME variable or, when that is unset or
 * empty, the current user's database entry; "~name/x" looks up that name. Both lookups share one
 * retry loop, and text without a leading tilde passes through unchanged.
 */
#include "core/config/expand_home.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quarlo::config {
namespace {

// One user-database entry's home folder: the folder, nothing when no such
// entry exists, or the lookup's own failure.
using HomeLookup = Result<std::optional<std::string>>;

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

template <class Lookup>
HomeLookup lookup_home(Lookup&& lookup) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, so 4096 is a first guess.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. Starting from 4096, eight doublings reach 1 MiB,
    // after which ERANGE is returned as an error instead of growing forever.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // "Not found" comes back as 0 with no entry, or as one of these codes.
    if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) {
      if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
      // pw_dir points into the local buffer, so the text is copied before that is freed.
      return std::string(found->pw_dir);
    }
    return fail(os_error_text(rc));
  }
}

HomeLookup home_of_uid(uid_t uid) {
  return lookup_home([uid](passwd* entry, char* buf, size_t size, passwd** found) {
    return getpwuid_r(uid, entry, buf, size, found);
  });
}

HomeLookup home_of_name(const std::string& name) {
  return lookup_home([&name](passwd* entry, char* buf, size_t size, passwd** found) {
    return getpwnam_r(name.c_str(), entry, buf, size, found);
  });
}

std::optional<std::string> own_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  auto entry = home_of_uid(getuid());
  if (!entry || !*entry || (*entry)->empty()) return std::nullopt;
  return **entry;
}

}  // namespace

Result<std::filesystem::path> expand_home(std::string_view text) {
  if (text.empty() || text.front() != '~') return std::filesystem::path(text);
  std::string_view after = text.substr(1);
  size_t slash = after.find('/');
  // Without a slash the count is npos and the name takes everything: "~bob" gives "bob" and an
  // empty rest.
  std::string_view name = after.substr(0, slash);
  std::string_view rest =
      slash == std::string_view::npos ? std::string_view{} : after.substr(slash + 1);
  if (name.empty()) {
    auto home = own_home();
    if (!home) return fail("Could not determine home directory");
    return std::filesystem::path(*home) / std::filesystem::path(rest);
  }
  // c_str() would end the name at the NUL and look up a different, shorter user name.
  if (name.find('\0') != std::string_view::npos) return fail("Could not determine home directory.");
  auto entry = home_of_name(std::string(name));
  if (!entry) return fail(entry.error());
  if (!*entry) return fail("Could not determine home directory.");
  return std::filesystem::path(**entry) / std::filesystem::path(rest);
}

}  // namespace quarlo::config
