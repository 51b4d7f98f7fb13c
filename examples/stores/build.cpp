// Builds an example SQLite store from its SQL text, for `make demo`:
//   build <file.sql> <database>
// An existing database is replaced; missing folders are created.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/sqlite_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <file.sql> <database>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string sql{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    std::filesystem::remove(argv[2]);
    quarlo::testing::build_database(argv[2], sql);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
