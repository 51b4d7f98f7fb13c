// A packaged library opened when it is first needed (dlopen) instead of being
// linked, so a run that never needs it never pays for loading it. The headers
// give the types at build time; the functions come from the library found at
// run time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo::io {

// An opened shared library. Copies share the handle; the library stays loaded
// for the rest of the process unless close() is called.
class SharedLibrary {
 public:
  // Opens the library `name` (a file name the dynamic loader searches for,
  // such as a package's SONAME), resolving its symbols now and keeping them
  // out of the global namespace. Fails with the loader's one-line text;
  // throws std::bad_alloc instead when that text says memory ran out
  // (loader_out_of_memory), so a caller that keeps the outcome keeps none.
  static std::expected<SharedLibrary, std::string> open(const char* name);

  // Sets `function` to the library's function `symbol`, or to null when it
  // has none; the loader's text for the first symbol not found is kept.
  template <class F>
  void bind(F*& function, const char* symbol) {
    function = reinterpret_cast<F*>(address(symbol));
  }

  // The loader's text for the first symbol bind() did not find, if any.
  const std::optional<std::string>& missing() const { return missing_; }

  // Unloads the library; every function bound from it is then invalid.
  void close();

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* address(const char* symbol);

  void* handle_ = nullptr;
  std::optional<std::string> missing_;
};

// Whether the loader's failure text says that memory ran out: the system's
// text for ENOMEM ("Cannot allocate memory"), a segment the loader could not
// map (it names no reason; the address space is what runs out under a memory
// limit), a program header it could not allocate, or its own "out of memory"
// when even its message could not be made. Any other failure (a missing file,
// a bad format, a missing symbol, a full static TLS block) is not.
bool loader_out_of_memory(std::string_view text);

}  // namespace quarlo::io
