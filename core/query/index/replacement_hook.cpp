// set_replace_hook in an object of its own: a program that never calls it
// (the one users run) does not link it.
#include "core/query/index/replacement.hpp"

namespace quarlo::query::index {

// Defined in replacement.cpp.
extern constinit ReplaceHook replacement_step_hook;

void set_replace_hook(ReplaceHook hook) { replacement_step_hook = hook; }

}  // namespace quarlo::query::index
