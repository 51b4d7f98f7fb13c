// The test seam of replace_if_unchanged (config_file.hpp): a hook called at
// each ReplaceMoment of a replacement that was given no `moment` of its own
// (the configuration's saves), which the test-only build of the program
// installs to stand in for another writer, or a signal, at that moment.
#pragma once

#include <filesystem>

#include "core/config/config_file.hpp"

namespace quarlo::config {

// Called with the moment and the file being replaced. The program installs
// none.
using ReplaceMomentHook = void (*)(ReplaceMoment, const std::filesystem::path& target);

// Installs `hook` for this process (nullptr: none). Not thread-safe; called
// before any replacement starts. Defined in an object of its own
// (replace_moment_hook.cpp), so the program users run, which never calls
// it, does not link it.
void set_replace_moment_hook(ReplaceMomentHook hook);

// The installed hook, read by replace_if_unchanged and written only by
// set_replace_moment_hook. Defined in config_file.cpp (null), so that the
// program has it without linking the setter.
extern ReplaceMomentHook replace_moment_hook;

}  // namespace quarlo::config
