// Linked only into the test-only build of the program: QUARLO_CONFIG_MOMENTS
// makes another writer, or a signal, act at the moments of a configuration
// save (config::ReplaceMoment), so end-to-end tests reach the races of a
// save without timing: a comma-separated list of "<action>@<moment>", each
// done once, at the first such moment. The moments are "exchanging",
// "settling" and "putting-back"; the actions "rename" (an editor's save: a
// new file renamed over the configuration), "in-place" (a save into the
// file itself) and "term" (SIGTERM to the program). A save's text is the
// TOML comment "# <action> at <moment>".
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/replace_moment_hook.hpp"

namespace {

using quarlo::config::ReplaceMoment;

std::string_view setting() {
  const char* value = std::getenv("QUARLO_CONFIG_MOMENTS");
  return value != nullptr ? value : "";
}

std::string_view name_of(ReplaceMoment moment) {
  switch (moment) {
    case ReplaceMoment::Exchanging:
      return "exchanging";
    case ReplaceMoment::Settling:
      return "settling";
    case ReplaceMoment::PuttingBack:
      return "putting-back";
    case ReplaceMoment::Removing:
      return "removing";
  }
  return "";
}

void act(std::string_view action, std::string_view moment, const std::filesystem::path& target) {
  const std::string text = "# " + std::string(action) + " at " + std::string(moment) + "\n";
  if (action == "rename") {
    std::filesystem::path staged = target;
    staged += ".editor";
    std::ofstream(staged, std::ios::binary) << text;
    std::filesystem::rename(staged, target);
  } else if (action == "in-place") {
    std::ofstream(target, std::ios::binary) << text;
  } else if (action == "term") {
    ::raise(SIGTERM);
  }
}

void at_moment(ReplaceMoment moment, const std::filesystem::path& target) {
  static std::vector<std::string> done;
  std::string_view rest = setting();
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t at = entry.find('@');
    if (at == std::string_view::npos || entry.substr(at + 1) != name_of(moment)) continue;
    if (std::find(done.begin(), done.end(), entry) != done.end()) continue;
    done.emplace_back(entry);
    act(entry.substr(0, at), name_of(moment), target);
  }
}

const bool hooked = [] {
  if (!setting().empty()) quarlo::config::set_replace_moment_hook(at_moment);
  return true;
}();

}  // namespace
