// set_replace_moment_hook in an object of its own: a program that never
// calls it (the one users run) does not link it.
#include "core/config/replace_moment_hook.hpp"

namespace quarlo::config {

void set_replace_moment_hook(ReplaceMomentHook hook) { replace_moment_hook = hook; }

}  // namespace quarlo::config
