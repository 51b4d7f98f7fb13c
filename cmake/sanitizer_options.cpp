// The sanitizers' options, linked into every program of a sanitizer build
// (QUARLO_SANITIZE in CMakeLists.txt). Compiled in rather than read from the
// environment, so a program a test runs with a clean environment keeps them;
// ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS still add to them.
//
// The first fault ends the program that met it, with a status no run of the
// program gives (66), so a test that expects a failure's status cannot take a
// sanitizer's report for it.

extern "C" {

#if defined(QUARLO_SANITIZE_ADDRESS)

const char* __asan_default_options() { return "exitcode=66:detect_stack_use_after_return=1"; }
const char* __ubsan_default_options() { return "exitcode=66:print_stacktrace=1"; }

#elif defined(QUARLO_SANITIZE_THREAD)

const char* __tsan_default_options() {
  return "exitcode=66:halt_on_error=1:second_deadlock_stack=1";
}
// glibc's tzset takes a lock of its own that ThreadSanitizer cannot see, so
// the zone it reads (tzset_internal, and __tzfile_read for a zone file) is
// reported as a race between the threads that ask for local times. Both
// names, since glibc is built without the frame pointers that would show
// tzset under __tzfile_read.
const char* __tsan_default_suppressions() { return "race:tzset\nrace:__tzfile_read\n"; }

#endif
}
