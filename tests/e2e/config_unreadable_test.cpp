// A configuration file that cannot be read, as every command that reads it
// says so: what is wrong with the file and what helps, with status 1, never
// the unexpected-error report nor advice about TOML it never got to read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/support/special_files.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class ConfigUnreadable : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(QUARLO_SOURCE_DIR) / "examples/home", home(), fs::copy_options::recursive);
    fs::create_directories(file().parent_path());
  }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path file() const { return home() / ".config/quarlo/config.toml"; }
  Outcome quarlo(std::vector<std::string> args) const {
    return run({.args = std::move(args), .env = {{"HOME", home().string()}}, .cwd = tmp_.path()});
  }

  TempDir tmp_;
};

// Every command that reads the file, in both languages, for each cause.
TEST_F(ConfigUnreadable, EachCommandSaysWhatIsWrongAndWhatHelps) {
  struct Command {
    std::vector<std::string> args;
    bool on_error;  // the message goes to standard error
  };
  const Command commands[] = {
      {{"--collect", "--dry-run"}, false},
      {{"--collect", "--emit-prompt"}, true},
      {{"codex://0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02", "--format", "json"}, false},
      {{"--shortcut", "today"}, false},
  };
  struct Cause {
    const char* name;
    void (*make)(const fs::path& file);
    std::string error;  // how the file's failure is shown
    std::string en;     // the step that helps
    std::string zh;
  };
  const std::string path = file().string();
  const std::string not_file_en =
      path +
      " is not a regular file. Move what stands there away, then put the config file there "
      "or run `quarlo --config edit` to write a new one.";
  const std::string not_file_zh =
      path +
      " 不是普通文件。请将其移走，再把配置文件放在这里，或运行 `quarlo --config edit` "
      "写一个新的配置。";
  const Cause causes[] = {
      {"loop of links",
       [](const fs::path& f) {
         fs::create_symlink("other.toml", f);
         fs::create_symlink("config.toml", f.parent_path() / "other.toml");
       },
       "OSError: [Errno 40] Too many levels of symbolic links: '" + path + "'",
       path + " leads through a loop of symbolic links and never reaches a file. Point the link at "
              "the config file, or remove it and run `quarlo --config edit` to write a new one.",
       path + " 经过的符号链接形成循环，始终到达不了文件。请把链接指向配置文件，或删除它并运行 "
              "`quarlo --config edit` 写一个新的配置。"},
      {"folder", [](const fs::path& f) { fs::create_directory(f); },
       "IsADirectoryError: [Errno 21] Is a directory: '" + path + "'", not_file_en, not_file_zh},
      {"named pipe", [](const fs::path& f) { testing::SpecialFile(f, S_IFIFO); },
       "OSError: [Errno 22] Invalid argument: '" + path + "'", not_file_en, not_file_zh},
      {"socket", [](const fs::path& f) { testing::SpecialFile(f, S_IFSOCK); },
       "OSError: [Errno 22] Invalid argument: '" + path + "'", not_file_en, not_file_zh},
      {"not UTF-8", [](const fs::path& f) { write_file(f, "[ai]\nmodel = \"\xff\"\n"); },
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 14: invalid start "
       "byte",
       path + " is not UTF-8 text. Save it as UTF-8, then retry.",
       path + " 不是 UTF-8 文本。请以 UTF-8 保存后重试。"},
  };
  for (const Cause& cause : causes) {
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    cause.make(file());
    for (const Command& command : commands) {
      for (const char* lang : {"en", "zh"}) {
        SCOPED_TRACE(std::string(cause.name) + " / " + command.args[0] + " " + lang);
        std::vector<std::string> args = command.args;
        args.insert(args.end(), {"--lang", lang});
        Outcome r = quarlo(args);
        EXPECT_EQ(r.status, 1);
        const std::string said =
            std::string(lang) == "en"
                ? "❌ The config file cannot be read: " + cause.error + "\n" + cause.en + "\n"
                : "❌ 无法读取配置文件：" + cause.error + "\n" + cause.zh + "\n";
        EXPECT_EQ(command.on_error ? r.err : r.out, said);
        EXPECT_EQ(command.on_error ? r.out : r.err, "");
      }
    }
  }
}

// An export that names its folder does not read the file, and a loop of
// links is left as it was by the commands that do.
TEST_F(ConfigUnreadable, ALoopIsLeftAsItWasAndAnExplicitFolderNeedsNoFile) {
  fs::create_symlink("other.toml", file());
  fs::create_symlink("config.toml", file().parent_path() / "other.toml");
  Outcome r = quarlo(
      {"codex://0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02", "--format", "json", "--output", "out"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("✅ Exported session [json] to: out/codex/"));
  Outcome collect = quarlo({"--collect", "--dry-run"});
  EXPECT_THAT(collect.out, Not(HasSubstr("unexpected")));
  EXPECT_THAT(collect.out, Not(HasSubstr("TOML")));
  EXPECT_EQ(fs::read_symlink(file()), "other.toml");
  EXPECT_EQ(fs::read_symlink(file().parent_path() / "other.toml"), "config.toml");
}

}  // namespace
}  // namespace quarlo::e2e
