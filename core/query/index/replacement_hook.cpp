// set_replace_hook in an object of its own: a program that never calls it
// (the one users run) does not link it.
#include "core/query/index/replacement_hook.hpp"

namespace quarlo::query::index {

void set_replace_hook(ReplaceHook hook) { replacement_step_hook = hook; }

}  // namespace quarlo::query::index
