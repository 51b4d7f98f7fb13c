// The session listing of an OpenCode or ZCode database: one statement per
// schema ("session_v2" and the older "session"), and the mapping of a listing
// row to a Session whose metadata records {"schema", "row"}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::sqlite {

// The database flavours: 0 OpenCode, 1 ZCode.
inline constexpr std::uint8_t kOpenCode = 0;
inline constexpr std::uint8_t kZCode = 1;

// The Session of a listing row (missing columns read as null): id, title
// ("Untitled" when not truthy), `database` as path, directory, model (v2: the
// JSON object text of "model", member "id"; legacy: "model_message_data",
// member "modelID" trimmed), version, message count, subtargets (legacy, from
// "summary_files"), project (v2, "project_id" trimmed), created and updated
// (epoch milliseconds), metadata {"schema": "v2"|"legacy", "row": row}.
Session session_from_row(const connection::Row& row, const std::filesystem::path& database,
                         bool v2);

// The sessions whose row matches `condition` (SQL over alias "s", with one
// placeholder bound to `param`): OpenCode's "session_v2" rows first when that
// table exists, then the "session" rows not also in "session_v2" (newest
// first); with "session_v2" the whole list is then sorted newest first
// (stable). ZCode reads only "session". Any SQL error fails the listing.
Result<std::vector<Session>> list_sessions(const connection::Connection& connection,
                                           std::uint8_t flavour,
                                           const std::filesystem::path& database,
                                           std::string_view condition,
                                           const connection::Param& param);

}  // namespace quarlo::providers::sqlite
