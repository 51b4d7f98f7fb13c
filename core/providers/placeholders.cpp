// Interim providers for file-based sources whose readers are not part of this
// build yet: they know where their sessions live (search roots, source root)
// but report no source found and refuse to read. Each one goes away when its
// reader defines its own factory.
#include <memory>
#include <string>
#include <utility>

#include "core/providers/constructors.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/files.hpp"
#include "core/providers/sqlite/interim.hpp"

namespace quarlo {
namespace {

class PendingFileProvider final : public Provider {
public:
  PendingFileProvider(std::string_view name, providers::files::SourceRoots roots)
      : name_(name), roots_(std::move(roots)) {}

  Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session& session, bool, const WarningSink&) const override {
    return fail(providers::interim::not_supported(name_, session.path));
  }
  const std::filesystem::path& source_root() const override { return roots_.root; }
  Result<std::vector<SearchRoot>> search_roots() const override {
    return providers::files::candidate_roots(roots_);
  }

private:
  std::string_view name_;
  providers::files::SourceRoots roots_;
};

std::unique_ptr<Provider> pending(std::string_view name, std::string subdir, std::string label,
                                  std::string variable, std::string default_relative) {
  return std::make_unique<PendingFileProvider>(
      name, providers::files::SourceRoots::for_variable(std::move(subdir),
                                                        "data/" + std::string(name),
                                                        std::move(label), std::move(variable),
                                                        std::move(default_relative)));
}

}  // namespace

std::unique_ptr<Provider> make_codex_provider() {
  return pending("codex", "sessions", "CODEX_HOME/sessions", "CODEX_HOME", ".codex");
}

}  // namespace quarlo
