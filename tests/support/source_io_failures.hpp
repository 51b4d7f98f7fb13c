// The failures of reading a source file that tests of several layers check:
// each path set up in a temporary folder with the error kind and text it
// must give.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace quarlo::testing {

struct SourceIoFailure {
  std::filesystem::path path;
  std::string_view kind;
  std::string text;
};

// Makes a file and a folder in `dir` and returns the failing paths: a missing
// file, a folder, a path through a file, a name with a quote, a name that is
// not UTF-8.
inline std::vector<SourceIoFailure> source_io_failures(const TempDir& dir) {
  write_file(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string d = dir.path().string();
  return {
      {dir.path() / "missing.jsonl", "FileNotFoundError",
       "[Errno 2] No such file or directory: '" + d + "/missing.jsonl'"},
      {dir.path() / "folder", "IsADirectoryError", "[Errno 21] Is a directory: '" + d + "/folder'"},
      {dir.path() / "file" / "x", "NotADirectoryError",
       "[Errno 20] Not a directory: '" + d + "/file/x'"},
      {dir.path() / "it's.jsonl", "FileNotFoundError",
       "[Errno 2] No such file or directory: \"" + d + "/it's.jsonl\""},
      {dir.path() / "bad\xff\xfe.jsonl", "FileNotFoundError",
       "[Errno 2] No such file or directory: '" + d + "/bad\xEF\xBF\xBD\xEF\xBF\xBD.jsonl'"},
  };
}

}  // namespace quarlo::testing
