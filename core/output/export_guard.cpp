#include "core/output/export_guard.hpp"

namespace quarlo::output::exports {

Result<std::filesystem::path> make_absolute(const std::filesystem::path& path) { return path; }
Result<std::filesystem::path> absolute_existing_ancestor(const std::filesystem::path& path) {
  return path;
}
Result<std::filesystem::path> guarded_write(std::string_view, const std::filesystem::path&,
                                            const std::filesystem::path&, std::string_view,
                                            const ContentWriter&) {
  return fail("not implemented");
}

}  // namespace quarlo::output::exports
