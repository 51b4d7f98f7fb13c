#include "core/storage/source_io.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>

#include "core/error/thrown.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::storage::source_io {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

// From now until this thread ends, the system refuses its reads of `fd` and
// every file it opens with ENOMEM, as a kernel short of memory does; other
// threads are untouched. False when the system takes no such filter.
bool refuse_for_want_of_memory(int fd) {
  constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | ENOMEM;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The error of `result`, or null when it holds a value.
template <class T>
ErrorPtr failure(const Result<T>& result) {
  return result ? nullptr : result.error();
}

// A source the system cannot open or read for want of memory fails with the
// memory failure, never with a file's error: the command must fail, not pass
// the session over as unreadable.
TEST(SourceIo, ASourceTheSystemCannotReadForWantOfMemoryIsTheMemoryFailure) {
  if (kArch == 0) GTEST_SKIP() << "no system-call filter written for this machine";
  quarlo::testing::TempDir dir;
  const auto path = dir.path() / "a.jsonl";
  quarlo::testing::write_file(path, "{}\n");
  std::thread([&] {
    auto file = open(path);
    ASSERT_TRUE(file) << file.error()->text();
    ASSERT_TRUE(refuse_for_want_of_memory(file->fd()));
    char byte = 0;
    const ErrorPtr failures[] = {
        failure(file->read_to_end()),
        failure(file->read_some(&byte, 1)),
        failure(read(path)),
    };
    for (const ErrorPtr& error : failures) {
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(is_out_of_memory(error.get())) << error->text();
      EXPECT_EQ(error->text(), "out of memory");
    }
  }).join();
}

}  // namespace
}  // namespace quarlo::storage::source_io
