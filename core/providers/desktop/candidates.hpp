// Where Cherry Studio and MiniMax Code keep their databases.
#pragma once

#include <vector>

#include "core/providers/contract.hpp"

namespace quarlo::providers::desktop::cherry {

// "Cherry Studio userData" candidates, each a user data folder joined with
// "Data/cherrystudio.sqlite": CHERRY_STUDIO_USER_DATA_DIR alone when set;
// else the absolute folders of "app.user_data_path" in the home folder's
// ".cherrystudio/boot-config.json", then the Application Support default,
// repeated paths dropped. A broken boot file fails the call.
Result<std::vector<SearchRoot>> source_candidates();

}  // namespace quarlo::providers::desktop::cherry

namespace quarlo::providers::desktop::minimax {

// The one candidate "v2/sqlite/runtime-state.sqlite" under MINIMAX_DATA_DIR,
// MAVIS_DATA_DIR (trimmed; "~" and "~/" mean the home folder) or
// "~/.minimax".
Result<std::vector<SearchRoot>> source_candidates();

}  // namespace quarlo::providers::desktop::minimax
