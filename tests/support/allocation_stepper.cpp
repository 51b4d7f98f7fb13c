// A library the allocation-stepping tests load into the program they run
// (LD_PRELOAD), so that one chosen allocation of the program fails as it
// would when memory runs out. Built only with the tests; the program never
// links it.
//
// QUARLO_FAIL_ALLOCATION=N makes the N-th allocation (from 1) counted from
// the start of main fail: malloc, calloc, realloc and the aligned
// allocations return null with ENOMEM, so operator new throws std::bad_alloc
// and SQLite, PCRE2 and simdjson see their allocator fail. Only that one
// allocation fails; the ones after it succeed again. Allocations of every
// thread are counted together. When the failure has been made, the file
// QUARLO_FAILED_ALLOCATION_MARK names is created, so a test knows whether its
// N was reached. glibc's own allocations (realpath, opendir, ...) call the
// interposable malloc too, so they are counted and failed as well.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// The allocation to fail (from 1); 0 for none. Read before main.
long target = 0;
// Allocations counted so far; counting starts with main.
std::atomic<long> counted{0};
std::atomic<bool> counting{false};

long parse_count(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || value > (LONG_MAX - 9) / 10) return 0;
    value = value * 10 + (*text - '0');
  }
  return value;
}

// Leaves the mark that the failure was made. Only system calls: nothing here
// may allocate.
void mark_failure() {
  const char* path = std::getenv("QUARLO_FAILED_ALLOCATION_MARK");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// True when this allocation is the one to fail; counts it either way.
bool fails_now() {
  if (target == 0 || !counting.load(std::memory_order_relaxed)) return false;
  if (counted.fetch_add(1, std::memory_order_relaxed) + 1 != target) return false;
  mark_failure();
  errno = ENOMEM;
  return true;
}

using Main = int (*)(int, char**, char**);
Main real_main = nullptr;

int counting_main(int argc, char** argv, char** envp) {
  counting.store(true);
  return real_main(argc, argv, envp);
}

}  // namespace

extern "C" {

// The program's start: main runs with the allocations counted.
int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  target = parse_count(std::getenv("QUARLO_FAIL_ALLOCATION"));
  real_main = main;
  auto start = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  return start(counting_main, argc, argv, init, fini, rtld_fini, stack_end);
}

void* malloc(std::size_t size) { return fails_now() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  return fails_now() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  // A release (a null result means nothing then) is no allocation.
  if (pointer != nullptr && size == 0) return __libc_realloc(pointer, size);
  return fails_now() ? nullptr : __libc_realloc(pointer, size);
}

void* reallocarray(void* pointer, std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(pointer, bytes);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return fails_now() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

void* valloc(std::size_t size) {
  return memalign(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
    return EINVAL;
  }
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"
