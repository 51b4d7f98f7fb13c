// Shared by the desktop source tests: a temporary home with the source
// variables cleared, fixture databases, and error accessors.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/output/warning.hpp"
#include "core/providers/error.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/source_json/reader.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::desktop::test {

namespace fs = std::filesystem;

inline const WarningSink kNoWarnings = [](Warning) -> Status { return {}; };

// A temporary home folder; the desktop sources' variables unset.
struct Home {
  quarlo::testing::TempDir tmp;
  quarlo::testing::ScopedEnv home{"HOME", tmp.path().string()};
  quarlo::testing::ScopedEnv vars[5] = {
      {"CHERRY_STUDIO_USER_DATA_DIR", std::nullopt},
      {"DEEPCHAT_USER_DATA_DIR", std::nullopt},
      {"MINIMAX_DATA_DIR", std::nullopt},
      {"MAVIS_DATA_DIR", std::nullopt},
      {"XDG_DATA_HOME", std::nullopt},
  };
  fs::path operator/(const fs::path& rest) const { return tmp / rest; }
};

inline sqlite::connection::Connection open_ok(const fs::path& path) {
  auto connection = sqlite::connection::open_read_only(path);
  if (!connection) throw std::runtime_error(connection.error()->text());
  return std::move(*connection);
}

inline std::string kind_of(const ErrorPtr& error) {
  return std::string(providers::error::kind(error).value_or("<none>"));
}

// The diagnostic inside a ProviderError, or null.
inline const ProviderError::Diagnostic* diagnostic_of(const ErrorPtr& error) {
  const auto* provider_error = dynamic_cast<const ProviderError*>(error.get());
  return provider_error != nullptr ? provider_error->as_diagnostic() : nullptr;
}

// The JSON text of an object (a failed expectation when it is none).
inline JsonObject object(std::string_view json) {
  auto value = source_json::from_slice(json);
  EXPECT_TRUE(value && value->is_object()) << json;
  return value && value->is_object() ? *value->as_object() : JsonObject{};
}

template <class T>
std::string compact(const T& value) {
  return testing::compact(JsonValue(value));
}

}  // namespace quarlo::providers::desktop::test
