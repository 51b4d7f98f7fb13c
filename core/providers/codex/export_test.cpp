#include "core/output/export.hpp"

#include <gtest/gtest.h>

#include "core/providers/codex/provider.hpp"
#include "tests/support/codex_tests.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::codex {
namespace {

// The JSON export of a small rollout (developer context, reasoning, a shell
// call, a patch, a wait_agent call, a skill message, token counts) is exactly
// the reviewed document beside it.
TEST(CodexExport, JsonExportOfASmallRollout) {
  const std::filesystem::path fixture = std::filesystem::path(QUARLO_FIXTURES) / "codex" / "export";
  const std::filesystem::path home = fixture / "home";
  Codex codex(files::SourceRoots::make("sessions", "data/codex", "CODEX_HOME/sessions",
                                       [home]() -> Result<std::filesystem::path> { return home; }));
  testing::RecordingSink sink;
  auto found = codex.find("0196f0a1-2b3c-7d4e-8f5a-6b7c8d9e0f1a", sink.sink());
  ASSERT_TRUE(found.has_value() && found->session.has_value());
  auto data = codex.read(*found->session, Lang::en, sink.sink());
  ASSERT_TRUE(data.has_value()) << data.error()->text();
  EXPECT_TRUE(sink.warnings.empty());

  testing::TempDir out;
  const Result<std::optional<std::filesystem::path>> raw = codex.raw_export(*found->session);
  const SessionExport exported{codex, *found->session,
                               "codex://0196f0a1-2b3c-7d4e-8f5a-6b7c8d9e0f1a", raw, &*data};
  auto written = exported.write(OutputFormat::json, out.path(), std::nullopt);
  ASSERT_TRUE(written.has_value()) << written.error()->text();
  EXPECT_EQ(written->filename(), "0196f0a1-2b3c-7d4e-8f5a-6b7c8d9e0f1a.json");
  EXPECT_EQ(quarlo::testing::read_file(*written),
            quarlo::testing::read_file(fixture / "expected.json"));
}

}  // namespace
}  // namespace quarlo::providers::codex
