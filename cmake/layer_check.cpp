// The compiler launcher that holds every compile to the layer rule
// (cmake/layers.cmake puts it in front of each compile of the tree):
//
//   quarlo_layer_check --root=<source tree> --generated=<folder>
//       --probes=<folder> --stages=<folder>
//       --layer=<name>:<folder>,<folder>... (lowest first)
//       [--top=<folder>]... --as=<layer> [--also=<folder>]...
//       -- <compiler command>...
//
// Runs the compiler command. When it succeeds, reads the dependency file
// the compiler wrote (its -MF argument) and fails, removing the object, when
// a file the compile read lies, by its real path, in a folder of the tree
// that is neither one of the layer `--as`'s own, nor one of the layers below
// it, nor an `--also` folder (one of the `--top` folders, which sit above
// every layer). What the preprocessor opened is what counts, so
// no spelling of an include, symbolic link or conditional gets around it.
// Files outside the source tree (the system's and the packages' headers) are
// free; a file under `--generated` counts as lying at the same path in the
// source tree.
//
// Fails too when a source of the tree beside a header of its own name
// (x.cpp beside x.hpp or x.h) did not read that header first: that source is
// where the header is compiled on its own with its layer's rule. A source
// under `--probes` compiles one header alone (<header path>.cpp), and is
// named by that header in messages. A header read through the include
// folders under `--stages` is named by its real path alone.
//
// A compile (-c) whose command names no dependency file gets one: the
// launcher adds -MD -MF <object>.layers.d and removes that file once read,
// so no generator setting compiles unchecked. A compile that asks for
// dependency output (-M, -MM, -MD, -MMD) without naming its file, or names
// no object (-o), is refused before it runs: the file would be redirected,
// or there is nowhere to put it. A dependency file the compile did not
// write (one an earlier compile left) is never read as its own.
//
// Exits with the compiler's status when the compile fails, 1 when a check
// fails, 2 when the arguments or the dependency file cannot be read.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Folder {
  std::string path;   // under the source tree, without a trailing slash
  std::string layer;  // "" for a --top folder
  std::size_t rank;   // position of its layer, lowest first
};

struct Setup {
  std::string root;
  std::string generated;
  std::string probes;
  std::string stages;
  std::string as;
  std::size_t as_rank = 0;
  std::vector<Folder> folders;
  std::vector<std::string> also;
};

bool starts_with_folder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return path;
  return buffer;
}

// The path under the source tree of the real file `real`, or "" when it
// lies outside the tree.
std::string tree_path(const Setup& setup, const std::string& real) {
  if (!setup.generated.empty() && starts_with_folder(real, setup.generated))
    return real.substr(setup.generated.size() + 1);
  if (starts_with_folder(real, setup.root)) return real.substr(setup.root.size() + 1);
  return "";
}

// The folder (the longest that holds `path`) or nullptr.
const Folder* folder_of(const Setup& setup, std::string_view path) {
  const Folder* best = nullptr;
  for (const Folder& folder : setup.folders) {
    if (starts_with_folder(path, folder.path) &&
        (best == nullptr || folder.path.size() > best->path.size()))
      best = &folder;
  }
  return best;
}

// Reads the prerequisites of the first rule of a make-style dependency file.
bool read_dependencies(const std::string& file, std::vector<std::string>& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[1 << 16];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return false;
  std::string word;
  bool in_target = true;
  auto flush = [&] {
    if (word.empty()) return;
    if (in_target) {
      if (word.back() == ':') in_target = false;
    } else {
      out.push_back(word);
    }
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '\n' || (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n')) {
        flush();
        i += next == '\n' ? 1 : 2;
        continue;
      }
      if (next == ' ' || next == '#' || next == '\\') {
        word += next;
        ++i;
        continue;
      }
      word += c;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      word += '$';
      ++i;
    } else if (c == '\n') {
      flush();
      if (!in_target) break;
    } else if (c == ' ' || c == '\t') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  return true;
}

// How a message names the file read as `path` (really `real`): its path in
// the tree, and the path it was read by when that differs.
std::string shown(const Setup& setup, std::string path, const std::string& real) {
  const std::string tree = tree_path(setup, real);
  const std::string named = tree.empty() ? real : tree;
  if (!path.starts_with('/')) {
    char buffer[PATH_MAX];
    std::string cwd = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
    // The leading "./" and "../" only: how the rest is spelt is shown as it is.
    while (true) {
      if (path.starts_with("./")) {
        path.erase(0, 2);
      } else if (path.starts_with("../") && cwd.size() > 1) {
        path.erase(0, 3);
        cwd.erase(std::max<std::size_t>(cwd.rfind('/'), 1));
      } else {
        break;
      }
    }
    path = cwd + (cwd.ends_with('/') ? "" : "/") + path;
  }
  if (!setup.stages.empty() && starts_with_folder(path, setup.stages)) return named;
  const std::string as_read = tree_path(setup, path);
  if (!as_read.empty() && as_read != named) return as_read + " (" + named + ")";
  return named;
}

// The checks of the module comment on the compile of `source`.
std::vector<std::string> faults(const Setup& setup, const std::string& source,
                                const std::vector<std::string>& dependencies) {
  std::vector<std::string> out;
  const std::string real_source = real_path(source);
  std::string name = tree_path(setup, real_source);
  const bool probe = starts_with_folder(real_source, setup.probes);
  if (probe)
    name =
        real_source.substr(setup.probes.size() + 1, real_source.size() - setup.probes.size() - 5);
  if (name.empty()) name = real_source;
  const std::string who = probe ? name + " (compiled alone)" : name;
  const std::string where = "layer " + setup.as + (setup.also.empty() ? "" : " (with its tests)");

  // The header of the source's own name, when the source has one.
  std::string own;
  if (!probe && starts_with_folder(real_source, setup.root) && real_source.ends_with(".cpp")) {
    const std::string stem = real_source.substr(0, real_source.size() - 4);
    for (const char* extension : {".hpp", ".h"}) {
      if (::access((stem + extension).c_str(), F_OK) == 0) {
        own = stem + extension;
        break;
      }
    }
  }
  bool first = true;
  for (const std::string& dependency : dependencies) {
    // The source itself, and the file the compiler reads before any source.
    if (dependency.ends_with("/stdc-predef.h")) continue;
    const std::string real = real_path(dependency);
    if (real == real_source) continue;
    if (first && !own.empty() && real != own) {
      out.push_back(who + " must include \"" + tree_path(setup, own) + "\" first, before " +
                    shown(setup, dependency, real));
    }
    first = false;
    const std::string path = tree_path(setup, real);
    if (path.empty()) continue;
    bool also = false;
    for (const std::string& folder : setup.also) also = also || starts_with_folder(path, folder);
    if (also) continue;
    const Folder* folder = folder_of(setup, path);
    const std::string header = shown(setup, dependency, real);
    if (folder == nullptr) {
      out.push_back(who + " includes " + header + ", which lies in no layer");
    } else if (folder->layer.empty()) {
      out.push_back(who + " includes " + header + ", which lies in " + folder->path + "/, above " +
                    where);
    } else if (folder->rank > setup.as_rank) {
      out.push_back(who + " includes " + header + ", which lies in layer " + folder->layer +
                    ", above " + where);
    }
  }
  return out;
}

int run(char** command) {
  pid_t pid = 0;
  if (::posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ) != 0) {
    std::perror(command[0]);
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// What tells one write of a file from another.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  int at = 1;
  std::vector<std::pair<std::string, std::string>> layers;
  std::vector<std::string> top;
  for (; at < argc; ++at) {
    const std::string_view arg = argv[at];
    auto value = [&](std::string_view option) { return std::string(arg.substr(option.size())); };
    if (arg == "--") {
      ++at;
      break;
    } else if (arg.starts_with("--root=")) {
      setup.root = real_path(value("--root="));
    } else if (arg.starts_with("--generated=")) {
      setup.generated = real_path(value("--generated="));
    } else if (arg.starts_with("--probes=")) {
      setup.probes = trimmed(value("--probes="));
    } else if (arg.starts_with("--stages=")) {
      setup.stages = trimmed(value("--stages="));
    } else if (arg.starts_with("--as=")) {
      setup.as = value("--as=");
    } else if (arg.starts_with("--top=")) {
      top.push_back(trimmed(value("--top=")));
    } else if (arg.starts_with("--also=")) {
      setup.also.push_back(trimmed(value("--also=")));
    } else if (arg.starts_with("--layer=")) {
      const std::string spec = value("--layer=");
      const std::size_t colon = spec.find(':');
      if (colon == std::string::npos) break;
      layers.emplace_back(spec.substr(0, colon), spec.substr(colon + 1));
    } else {
      break;
    }
  }
  if (at >= argc || setup.root.empty() || setup.as.empty()) {
    std::fprintf(stderr, "usage: %s --root=DIR --layer=NAME:FOLDER,... --as=NAME -- COMMAND...\n",
                 argv[0]);
    return 2;
  }
  bool known = false;
  for (std::size_t rank = 0; rank < layers.size(); ++rank) {
    std::string_view list = layers[rank].second;
    while (!list.empty()) {
      const std::size_t comma = std::min(list.find(','), list.size());
      setup.folders.push_back(
          {trimmed(std::string(list.substr(0, comma))), layers[rank].first, rank});
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
    if (layers[rank].first == setup.as) {
      setup.as_rank = rank;
      known = true;
    }
  }
  if (!known) {
    std::fprintf(stderr, "%s: no layer named %s\n", argv[0], setup.as.c_str());
    return 2;
  }
  for (const std::string& folder : top) setup.folders.push_back({folder, "", layers.size()});
  if (!setup.probes.empty()) setup.probes = real_path(setup.probes);

  std::string depfile, source, object, output_flag;
  for (int i = at; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_next = i + 1 < argc;
    if (arg == "-MF" && has_next) depfile = argv[i + 1];
    if (arg.starts_with("-MF") && arg.size() > 3) depfile = arg.substr(3);
    if (arg == "-c" && has_next) source = argv[i + 1];
    if (arg == "-o" && has_next) object = argv[i + 1];
    if (arg == "-M" || arg == "-MM" || arg == "-MD" || arg == "-MMD") output_flag = arg;
  }
  std::vector<char*> command(argv + at, argv + argc);
  // A compile that names no dependency file gets one of the launcher's own
  // beside its object, removed once read, so no generator setting compiles
  // unchecked. One that asks for dependency output without naming the file
  // would have it redirected, so it is refused before it runs.
  std::string own_depfile;
  if (!source.empty() && depfile.empty()) {
    if (!output_flag.empty() || object.empty()) {
      const std::string what = object.empty() ? "and no object (-o)" : "for its " + output_flag;
      std::fprintf(stderr,
                   "%s: the compile of %s names no dependency file (-MF) %s, so the layer check "
                   "cannot read what it includes\n",
                   argv[0], source.c_str(), what.c_str());
      return 2;
    }
    own_depfile = depfile = object + ".layers.d";
    ::unlink(own_depfile.c_str());
    for (const char* flag : {"-MD", "-MF", own_depfile.c_str()})
      command.push_back(const_cast<char*>(flag));
  }
  command.push_back(nullptr);
  // A dependency file left by an earlier compile is not read as this one's.
  const FileStamp before = stamp(depfile);
  const int status = run(command.data());
  // The launcher's own dependency file, read or not, goes when it returns.
  struct Remove {
    const std::string& path;
    ~Remove() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } remove_own{own_depfile};
  if (status != 0) return status;

  if (source.empty()) return 0;  // not a compile to an object
  std::vector<std::string> dependencies;
  if (before.exists && stamp(depfile) == before) {
    std::fprintf(stderr, "%s: the compile of %s did not write its dependency file %s\n", argv[0],
                 source.c_str(), depfile.c_str());
    if (!object.empty()) ::unlink(object.c_str());
    return 2;
  }
  if (!read_dependencies(depfile, dependencies)) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], depfile.c_str());
    if (!object.empty()) ::unlink(object.c_str());
    return 2;
  }
  const std::vector<std::string> found = faults(setup, source, dependencies);
  if (found.empty()) return 0;
  std::fprintf(stderr,
               "Includes that break the layer rule (each layer reads only its own folders and "
               "those of the layers below it; a source includes the header of its name first):\n");
  for (const std::string& fault : found) std::fprintf(stderr, "  %s\n", fault.c_str());
  if (!object.empty()) ::unlink(object.c_str());
  return 1;
}
