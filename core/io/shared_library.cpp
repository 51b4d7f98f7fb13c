/*
 * Opens a shared library with dlopen, looks up its symbols by name and turns loader failures into
 * text. A failed open is sorted by that text: memory exhaustion is thrown, and other failures are
 * returned.
 */
#include "core/io/shared_library.hpp"

#include <dlfcn.h>

#include <new>

namespace quarlo::io {
namespace {

std::string last_error() {
  // dlerror() clears its state when read, so one failure can be read just once.
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string error = last_error();
    if (loader_out_of_memory(error)) throw std::bad_alloc();
    return std::unexpected(std::move(error));
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::address(const char* symbol) {
  void* found = ::dlsym(handle_, symbol);
  if (found == nullptr && !missing_) missing_ = last_error();
  return found;
}

void SharedLibrary::close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

bool loader_out_of_memory(std::string_view text) {
  static constexpr std::string_view kMemory[] = {
      "Cannot allocate memory",
      "failed to map segment from shared object",
      "cannot allocate memory for program header",
      // The loader's record of the library could not be allocated.
      "cannot create shared object descriptor",
  };
  // The search is case-sensitive and needs the whole phrase, so "cannot allocate memory in static
  // TLS block" does not match.
  for (const std::string_view part : kMemory) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return text == "out of memory" || text.ends_with(": out of memory");
}

}  // namespace quarlo::io
