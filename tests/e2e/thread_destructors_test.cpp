// The program never registers a destructor for a thread's object with the C
// library: that registration allocates on the thread's first use, and a
// failed one ends the process instead of failing the operation. State a
// thread keeps lives in a concurrency::ThreadSlot instead.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads `count` objects of type T at `offset` of `in`; empty when the file
// is shorter.
template <class T>
std::vector<T> read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t count) {
  std::vector<T> out(count);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(T)));
  if (!in) out.clear();
  return out;
}

// The names in the dynamic symbol table of the 64-bit ELF file `path` (those
// it takes from shared libraries and those it gives them). Fails the test
// when the file is no such program.
std::set<std::string> dynamic_symbols(const char* path) {
  std::set<std::string> names;
  std::ifstream in(path, std::ios::binary);
  const auto header = read_at<Elf64_Ehdr>(in, 0, 1);
  if (header.empty() || std::memcmp(header[0].e_ident, ELFMAG, SELFMAG) != 0 ||
      header[0].e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is no 64-bit ELF file";
    return names;
  }
  const auto sections = read_at<Elf64_Shdr>(in, header[0].e_shoff, header[0].e_shnum);
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[table.sh_link];
    const auto text = read_at<char>(in, strings.sh_offset, strings.sh_size);
    for (const Elf64_Sym& symbol :
         read_at<Elf64_Sym>(in, table.sh_offset, table.sh_size / sizeof(Elf64_Sym))) {
      if (symbol.st_name < text.size()) names.insert(&text[symbol.st_name]);
    }
  }
  EXPECT_FALSE(names.empty()) << path << " has no dynamic symbols";
  return names;
}

TEST(Program, RegistersNoDestructorForAThreadsObject) {
  const std::set<std::string> names = dynamic_symbols(QUARLO_BINARY);
  // The first is what a thread_local object with a destructor calls; the
  // second what it calls when the C++ library is linked into the program.
  for (const char* registration : {"__cxa_thread_atexit", "__cxa_thread_atexit_impl"}) {
    EXPECT_EQ(names.count(registration), 0u)
        << QUARLO_BINARY << " uses " << registration
        << ": a thread_local object with a destructor; keep it in a concurrency::ThreadSlot";
  }
}

}  // namespace
