// The test seam of putting a rebuilt index in place (replacement.hpp): a
// hook called before each step of replace(), which the test-only build of
// the program installs to fail or stop a step.
#pragma once

namespace quarlo::query::index {

// The steps of replace() at which the test-only build of the program may
// fail or stop it: the rename, the removal of the old companions after it,
// and the folder's last sync.
enum class ReplaceStep { rename, remove_companions, sync };

// Called before each step: 0 goes on, an error number fails the step with
// it. The program installs none.
using ReplaceHook = int (*)(ReplaceStep);

// Installs `hook` for this process (nullptr: none). Not thread-safe; called
// before any replacement starts. Defined in an object of its own
// (replacement_hook.cpp), so the program users run, which never calls it,
// does not link it.
void set_replace_hook(ReplaceHook hook);

// The installed hook, read by replace() and written only by
// set_replace_hook. Defined in replacement.cpp (null), so that the program
// has it without linking the setter.
extern ReplaceHook replacement_step_hook;

}  // namespace quarlo::query::index
