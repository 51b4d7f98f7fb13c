// Folders, named pipes, sockets and devices put where a program expects a
// file of its own, to show that it leaves them as they are: a pipe holds a
// few bytes that whoever opened and read it would have taken.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quarlo::testing {

// One entry of a kind other than a regular file at a path, for as long as
// this lives (the entry itself stays; its descriptors are closed).
class SpecialFile {
 public:
  // The kinds, as st_mode's file type: a folder, a named pipe, a socket and
  // a character device (a copy of /dev/null's node).
  static constexpr mode_t kKinds[] = {S_IFDIR, S_IFIFO, S_IFSOCK, S_IFCHR};

  static std::string_view name(mode_t type) {
    switch (type) {
      case S_IFDIR:
        return "folder";
      case S_IFIFO:
        return "named pipe";
      case S_IFSOCK:
        return "socket";
      default:
        return "device";
    }
  }

  // Makes one of `type` at `path`, whose folder exists; made() is false when
  // the system refuses it (a device without the privilege to make one).
  SpecialFile(const std::filesystem::path& path, mode_t type) : path_(path), type_(type) {
    switch (type) {
      case S_IFDIR:
        made_ = ::mkdir(path.c_str(), 0700) == 0;
        break;
      case S_IFIFO:
        made_ =
            ::mkfifo(path.c_str(), 0600) == 0 &&
            (reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0 &&
            (writer_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0 &&
            ::write(writer_, kBytes.data(), kBytes.size()) == static_cast<ssize_t>(kBytes.size());
        break;
      case S_IFSOCK: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof address.sun_path) break;
        path.native().copy(address.sun_path, path.native().size());
        reader_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        made_ = reader_ >= 0 &&
                ::bind(reader_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        break;
      }
      default:
        made_ = ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
        break;
    }
  }
  ~SpecialFile() {
    if (reader_ >= 0) ::close(reader_);
    if (writer_ >= 0) ::close(writer_);
  }
  SpecialFile(const SpecialFile&) = delete;
  SpecialFile& operator=(const SpecialFile&) = delete;

  bool made() const { return made_; }

  // Whether the entry is still at its path, of its kind, and (a pipe) still
  // holds its bytes. Reads them: asked once.
  ::testing::AssertionResult untouched() {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) {
      return ::testing::AssertionFailure() << path_ << " is gone";
    }
    if ((st.st_mode & S_IFMT) != type_) {
      return ::testing::AssertionFailure() << path_ << " is no longer a " << name(type_);
    }
    if (type_ == S_IFIFO) {
      std::string held(kBytes.size() + 1, '\0');
      const ssize_t n = ::read(reader_, held.data(), held.size());
      held.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (held != kBytes) {
        return ::testing::AssertionFailure()
               << "someone read " << path_ << ": it holds '" << held << "'";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static constexpr std::string_view kBytes = "left as it is\n";
  std::filesystem::path path_;
  mode_t type_;
  bool made_ = false;
  int reader_ = -1;
  int writer_ = -1;
};

}  // namespace quarlo::testing
