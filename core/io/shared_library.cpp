#include "core/io/shared_library.hpp"

#include <dlfcn.h>

namespace quarlo::io {
namespace {

std::string last_error() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(last_error());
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

}  // namespace quarlo::io
