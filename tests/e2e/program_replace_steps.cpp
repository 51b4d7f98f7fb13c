// Linked only into the test-only build of the program: QUARLO_REPLACE_STEP
// makes a step of putting a rebuilt index in place fail or stop the program,
// so end-to-end tests reach what a failing disk or a kill at that moment
// leaves: "<action>-<step>", the step "rename", "cleanup" (the removal of
// the old index's companions after the rename) or "sync" (the folder's last
// sync), the action "fail" (the step fails with EIO), "kill" or "term" (the
// program gets SIGKILL or SIGTERM just before the step).
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/query/index/replacement_hook.hpp"

namespace {

using quarlo::query::index::ReplaceStep;

std::string_view setting() {
  const char* value = std::getenv("QUARLO_REPLACE_STEP");
  return value != nullptr ? value : "";
}

struct StepName {
  ReplaceStep step;
  std::string_view name;
};
constexpr StepName kSteps[] = {{ReplaceStep::rename, "rename"},
                               {ReplaceStep::remove_companions, "cleanup"},
                               {ReplaceStep::sync, "sync"}};

int at_step(ReplaceStep step) {
  std::string_view name;
  for (const StepName& known : kSteps) {
    if (known.step == step) name = known.name;
  }
  const std::string_view wanted = setting();
  if (wanted == "kill-" + std::string(name)) ::raise(SIGKILL);
  if (wanted == "term-" + std::string(name)) ::raise(SIGTERM);
  if (wanted == "fail-" + std::string(name)) return EIO;
  return 0;
}

const bool hooked = [] {
  if (!setting().empty()) quarlo::query::index::set_replace_hook(at_step);
  return true;
}();

}  // namespace
