// Where Cherry Studio and MiniMax Code keep their databases.
#pragma once

#include <filesystem>
#include <vector>

#include "core/providers/contract.hpp"

namespace quarlo::providers::desktop::cherry {

// "Cherry Studio userData" candidates, each a user data folder joined with
// "Data/cherrystudio.sqlite": CHERRY_STUDIO_USER_DATA_DIR alone when set;
// else the absolute folders of "app.user_data_path" in the home folder's
// ".cherrystudio/boot-config.json", then the Application Support default,
// repeated paths dropped. A broken boot file fails the call.
Result<std::vector<SearchRoot>> source_candidates();

// The folders Provider::guarded_roots gives: the "Data" folder of every user
// data folder the candidates may name (the variable's when set, those of a
// readable boot file, the Application Support default whether or not either
// moves it) and the boot file's folder ".cherrystudio" in the home folder.
// A place that cannot be computed (HOME unset, a broken boot file) is
// passed over.
std::vector<std::filesystem::path> guarded_roots();

}  // namespace quarlo::providers::desktop::cherry

namespace quarlo::providers::desktop::minimax {

// The one candidate "v2/sqlite/runtime-state.sqlite" under MINIMAX_DATA_DIR,
// MAVIS_DATA_DIR (trimmed; "~" and "~/" mean the home folder) or
// "~/.minimax".
Result<std::vector<SearchRoot>> source_candidates();

// The folders Provider::guarded_roots gives: the data folder the variables
// name, if any, and "~/.minimax" whether or not they move it; none when HOME
// is unset.
std::vector<std::filesystem::path> guarded_roots();

}  // namespace quarlo::providers::desktop::minimax
