#include "core/error/thrown.hpp"

#include <new>
#include <string>

namespace quarlo {
namespace {

class MemoryError final : public Error {
 public:
  // Short enough to be kept in the string itself, without an allocation.
  std::string text() const override { return "out of memory"; }
  std::optional<std::string_view> kind() const override { return "MemoryError"; }
  bool memory_ran_out() const override { return true; }
};

}  // namespace

Thrown thrown() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Thrown::out_of_memory;
  } catch (...) {
    return Thrown::other;
  }
}

Thrown thrown(const std::exception_ptr& caught) noexcept {
  if (!caught) return Thrown::other;
  try {
    std::rethrow_exception(caught);
  } catch (...) {
    return thrown();
  }
}

ErrorPtr out_of_memory() noexcept {
  static const MemoryError error;
  // Owns nothing: the object lives as long as the program.
  return ErrorPtr(std::shared_ptr<const void>(), &error);
}

bool is_out_of_memory(const Error* error) noexcept {
  for (; error != nullptr; error = error->source()) {
    if (error->memory_ran_out()) return true;
  }
  return false;
}

ErrorPtr error_of(const std::exception_ptr& caught, std::string_view prefix,
                  std::string_view otherwise) noexcept {
  if (thrown(caught) == Thrown::out_of_memory) return out_of_memory();
  try {
    try {
      std::rethrow_exception(caught);
    } catch (const std::exception& e) {
      return make_error(std::string(prefix) + e.what());
    } catch (...) {
      return make_error(std::string(otherwise));
    }
  } catch (...) {
    return out_of_memory();  // the text could not be made
  }
}

}  // namespace quarlo
