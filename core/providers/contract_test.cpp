/*
 * Checks the behaviour a provider inherits when it overrides only the pure virtual operations, and
 * the lines made from its search roots. A stub provider returns whatever roots, or roots error,
 * the test hands it, and the fixture supplies a temporary folder and sessions that point into it.
 * The raw export tests take the outcomes in turn: missing path, missing path with failing roots,
 * regular file or link, and folder. The last tests cover the constant defaults and the display
 * name prefix.
 */
#include "core/providers/contract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/providers/error.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo {
namespace {

namespace fs = std::filesystem;

// The defaults of the contract, over a provider that only names its roots.
class RootsProvider final : public Provider {
 public:
  // Takes a Result and not a plain list, so that a test can also hand in an error and follow it
  // through the defaults.
  explicit RootsProvider(Result<std::vector<SearchRoot>> roots) : roots_(std::move(roots)) {}
  Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session&, Lang, const WarningSink&) const override {
    return SessionData{};
  }
  const fs::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override { return roots_; }

 private:
  Result<std::vector<SearchRoot>> roots_;
  fs::path root_ = ".";
};

class ContractDefaults : public ::testing::Test {
 protected:
  // Sets only the id and the path; of these the defaults under test read just the path.
  Session session_at(const fs::path& path) const {
    Session session;
    session.id = "abc";
    session.path = path;
    return session;
  }

  quarlo::testing::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are built in declaration
  // order.
  fs::path dir_ = tmp_.path();
  const RootsProvider provider_{std::vector<SearchRoot>{
      {"CODEX_HOME/sessions", "/home/u/.codex/sessions"},
      {"local development fallback", "data/codex"},
  }};
};

TEST_F(ContractDefaults, RawExportOfAMissingFileListsTheSearchedRoots) {
  // The file is never created, so the stat call in raw_export fails and the roots are asked for.
  const fs::path gone = dir_ / "rollout.jsonl";
  const auto result = provider_.raw_export(session_at(gone));
  ASSERT_FALSE(result);
  // The cast pointer is borrowed from result, which keeps the error alive until the test ends.
  const auto* error = dynamic_cast<const ProviderError*>(result.error().get());
  ASSERT_NE(error, nullptr);
  const auto* diagnostic = error->as_diagnostic();
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en), "raw session source is missing");
  EXPECT_EQ(text_in(diagnostic->summary, Lang::zh), "raw session source is missing");
  EXPECT_EQ(diagnostic->details, std::vector<std::string>{"missing path: " + gone.string()});
  EXPECT_EQ(diagnostic->roots,
            (std::vector<std::string>{"CODEX_HOME/sessions: /home/u/.codex/sessions",
                                      "local development fallback: data/codex"}));
  EXPECT_FALSE(diagnostic->capability.has_value());
  ASSERT_EQ(diagnostic->next_steps.size(), 2u);
  // The steps are message ids with a text for each language, unlike the summary above, which reads
  // the same in both.
  EXPECT_EQ(text_in(diagnostic->next_steps[1], Lang::zh),
            "重新运行 `quarlo --list` 检查该会话是否仍可见。");
  EXPECT_EQ(providers::error::kind(*result.error()), "DiagnosticFileNotFoundError");
}

TEST_F(ContractDefaults, RawExportOfAMissingFileFailsWithTheRootsError) {
  // The roots themselves fail here, so the caller must see that error and not the one about the
  // missing source.
  const RootsProvider homeless{fail("Could not determine home directory")};
  const auto result = homeless.raw_export(session_at(dir_ / "gone"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()->text(), "Could not determine home directory");
}

TEST_F(ContractDefaults, RawExportGivesRegularFilesAndLinksToThemAsListed) {
  const fs::path file = dir_ / "rollout.jsonl";
  std::ofstream(file) << "{}\n";
  const fs::path link = dir_ / "link.jsonl";
  fs::create_symlink(file, link);
  const auto direct = provider_.raw_export(session_at(file));
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, file);
  const auto linked = provider_.raw_export(session_at(link));
  ASSERT_TRUE(linked);
  // Expecting the link and not its target pins down that raw_export checks through the link but
  // hands back the listed path.
  EXPECT_EQ(*linked, link);
}

TEST_F(ContractDefaults, RawExportOfAFolderIsACapabilityGap) {
  const auto result = provider_.raw_export(session_at(dir_));
  ASSERT_FALSE(result);
  const auto* error = dynamic_cast<const ProviderError*>(result.error().get());
  ASSERT_NE(error, nullptr);
  const auto* diagnostic = error->as_diagnostic();
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en),
            "raw export is not supported for this session source");
  // The folder exists, so the detail is labelled "source path" and not "missing path", and the
  // roots stay empty because no search failed.
  EXPECT_EQ(diagnostic->details, std::vector<std::string>{"source path: " + dir_.string()});
  EXPECT_TRUE(diagnostic->roots.empty());
  ASSERT_TRUE(diagnostic->capability.has_value());
  EXPECT_EQ(text_in(*diagnostic->capability, Lang::zh),
            "session source is a directory, not a single raw file");
  EXPECT_EQ(providers::error::kind(*result.error()), "DiagnosticCapabilityError");
}

TEST_F(ContractDefaults, OtherDefaults) {
  // The path does not exist, which shows that change_sources names it without looking at the disk.
  const Session session = session_at(dir_ / "not-there.jsonl");
  EXPECT_EQ(provider_.change_sources(session), std::vector<fs::path>{session.path});
  for (const OutputFormat format : output::formats::kAll) {
    EXPECT_TRUE(provider_.supports_format(format));
  }
  SessionData data;
  data.id = "abc";
  data.title = "t";
  // Both sides are parsed JSON values. The left one is made with the provider, so it would differ
  // if the default shape changed the document.
  EXPECT_EQ(quarlo::testing::json_payload(provider_, data),
            source_json::from_slice(quarlo::testing::session_json(data)).value());
}

TEST(RenderSearchRoots, PrefixesTheDisplayName) {
  // The null constructor is never called: render_search_roots reads only the display name of the
  // row.
  const Registration codex{"codex", "Codex", "codex", "<session_id>", {}, nullptr};
  // The third root ends in the byte 0xff, which is not valid UTF-8, and must come out as U+FFFD.
  const RootsProvider provider{std::vector<SearchRoot>{
      {"CODEX_HOME/sessions", "/c/sessions"},
      {"local development fallback", "data/codex"},
      {"odd", fs::path("/bad\xff")},
  }};
  EXPECT_EQ(providers::contract::render_search_roots(codex, provider),
            (std::vector<std::string>{"Codex: CODEX_HOME/sessions: /c/sessions",
                                      "Codex: local development fallback: data/codex",
                                      "Codex: odd: /bad\uFFFD"}));
  const RootsProvider homeless{fail("Could not determine home directory")};
  EXPECT_TRUE(providers::contract::render_search_roots(codex, homeless).empty());
}

}  // namespace
}  // namespace quarlo
