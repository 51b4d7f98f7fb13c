// The compiler launcher that holds every compile to the layer rule
// (cmake/layers.cmake puts it in front of each compile of the tree):
//
//   quarlo_layer_check --root=<source tree> --first=<empty file>
//       --generated=<folder> --probes=<folder> --stages=<folder>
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
// source tree. Only the file the compiler reads unasked before the source
// (stdc-predef.h, named right after it) is no include of the source's, and
// only when it lies outside the tree; it is held to the rule all the same.
//
// No compile reads a precompiled header, which the dependency file would not
// name (nor the header it stands for): GCC reads one only in place of the
// first file a compile includes, and each compile is made to read an empty
// file first, `--first` (an absolute path; created when missing), through
// -imacros, the files GCC reads before any other. The compile is refused
// when the command names an -imacros of its own (whose file would come
// before), when a file `<first>.gch` exists, and when the dependency file
// does not name the empty file right after the source.
//
// Fails too when a source of the tree beside a header of its own name
// (x.cpp beside x.hpp or x.h) did not read that header first: that source is
// where the header is compiled on its own with its layer's rule. A source
// under `--probes` compiles one header alone (<header path>.cpp), and is
// named by that header in messages. A header read through the include
// folders under `--stages` is named by its real path alone.
//
// The command is read as GCC's driver reads it: response files (@file,
// nested ones too) are expanded, and the compiler is given a copy of what
// was read, so it compiles what was checked even when a file changes
// meanwhile; long spellings (--compile, --write-dependencies, shortened too)
// count as their short ones, and options passed to the preprocessor itself
// (-Wp, -Xpreprocessor) as the compiler proper sees them, after the driver's.
// The dependency file is the last one named there. A compile (-c) that asks
// for dependency output is given nothing more for it (the dependency file
// lists the empty file too), so that file is written as the build asked;
// one that asks for none gets the launcher's own: -MD -MF
// <object>.layers.d, removed once read, so no generator setting compiles
// unchecked. A compile whose reads cannot be learnt that way is refused
// before it runs, saying why: a response file it cannot read, no object
// (-o; without one, a command may compile several sources, each over the
// last one's dependency file), dependency output without its file (-MD
// alone, whose file the launcher's would redirect), dependencies without
// system headers (-MM, -MMD: files read through system folders go
// unlisted), or either of the variables DEPENDENCIES_OUTPUT and
// SUNPRO_DEPENDENCIES set, to anything (even beside -MF, they make the
// compiler leave out system headers, append to the file or add a target). A
// dependency file the compile did not write (one an earlier compile left)
// is never read as its own.
//
// The dependency file is read exactly as GCC writes it (dependency_file.hpp):
// a backslash stands for itself except before a space, a tab or '#', and
// "$$" for '$'. GCC writes a line break in a name, and a backslash that ends
// a name, as they are, so such a file can read as other names than the ones
// the compiler opened; when it might, the compile fails rather than the
// launcher guessing, and the object is removed. So it does when a name
// read leads to no file.
//
// Exits with the compiler's status when the compile fails, 1 when a check
// fails, 2 when the arguments, a response file or the dependency file
// cannot be read (or read for sure), or the compile is refused before it
// runs.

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
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dependency_file.hpp"

extern char** environ;

namespace {

using layer_check::read_dependencies;
using layer_check::read_file;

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
  std::string first;  // the empty file every compile reads first (absolute)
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
  // A path outside the tree (through a link in the build folder, say) is
  // shown whole.
  std::string as_read = tree_path(setup, path);
  if (as_read.empty()) as_read = path;
  if (as_read != named) return as_read + " (" + named + ")";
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
  for (std::size_t k = 0; k < dependencies.size(); ++k) {
    const std::string& dependency = dependencies[k];
    const std::string real = real_path(dependency);
    if (real == real_source) continue;
    // The file the compiler reads unasked before the source (the first
    // stdc-predef.h its include folders hold), listed right after it: when
    // it is the system's, outside the tree, the source did not include it.
    // Held to the layer rule all the same, as every file read.
    const bool unasked = k == 1 && tree_path(setup, real).empty() &&
                         (dependency == "stdc-predef.h" || dependency.ends_with("/stdc-predef.h"));
    if (first && !unasked && !own.empty() && real != own) {
      out.push_back(who + " must include \"" + tree_path(setup, own) + "\" first, before " +
                    shown(setup, dependency, real));
    }
    first = first && unasked;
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

// Makes ready the empty file `first` that a compile reads before anything
// else (-imacros): creates it when it is missing, and makes sure it is empty
// and that no precompiled header lies beside it, which GCC would read in its
// place. Returns "" or why it is not ready, to follow "the compile of <source>".
std::string ready_first(const std::string& first) {
  const int fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  struct stat info {};
  if (::stat(first.c_str(), &info) != 0)
    return "cannot be given the empty file " + first + " to read first (" + std::strerror(errno) +
           ")";
  if (!S_ISREG(info.st_mode) || info.st_size != 0)
    return "would read first " + first + ", which is not an empty file";
  const std::string pch = first + ".gch";
  if (::lstat(pch.c_str(), &info) == 0)
    return "finds " + pch + " beside the empty file it reads first, and could read that " +
           "precompiled header in its place";
  return "";
}

// ---- The compile command, read as GCC's driver reads it.

bool separates(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits the text of a response file into arguments: white space separates
// them, ' and " quote, and a backslash takes the next character as it is,
// inside quotes too. Text of white space alone holds no argument.
std::vector<std::string> response_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && separates(text[i])) ++i;
    if (i >= text.size()) return out;
    std::string arg;
    char quote = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\') {
        if (i + 1 < text.size()) arg += text[++i];
      } else if (quote != 0) {
        if (c == quote) {
          quote = 0;
        } else {
          arg += c;
        }
      } else if (separates(c)) {
        break;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else {
        arg += c;
      }
    }
    out.push_back(std::move(arg));
  }
}

// Replaces each response file argument (@file) among `args` with the
// arguments the file holds, and those of the files they name in turn, as the
// compiler does. `budget` counts the files read, as the compiler limits them.
// Returns "" or, when a file cannot be read or the files name one another
// without end, why.
std::string expand_response_files(std::vector<std::string>& args, int& budget) {
  for (std::size_t i = 0; i < args.size();) {
    if (!args[i].starts_with('@')) {
      ++i;
      continue;
    }
    const std::string path = args[i].substr(1);
    if (--budget < 0)
      return "names response files that name one another without end (" + path + ")";
    std::string text;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || !read_file(path, text))
      return "names a response file it cannot read (" + path + ")";
    std::vector<std::string> held = response_arguments(text);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), held.begin(), held.end());
  }
  return "";
}

// Writes `args` to a new response file in the temporary folder, each
// character the compiler would split or unquote escaped, so it reads them
// back as they are. Returns its path (the caller removes the file), or ""
// when it cannot be written.
std::string write_response_file(const std::vector<std::string>& args) {
  const char* folder = std::getenv("TMPDIR");
  std::string path =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quarlo-layer-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return "";
  std::string text;
  for (const std::string& arg : args) {
    if (arg.empty()) text += "''";
    for (const char c : arg) {
      if (separates(c) || c == '\'' || c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '\n';
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0 || done < text.size()) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

// What a compile command asks for, as far as the layer check is concerned.
struct Request {
  bool compile = false;  // -c: the command writes an object
  std::string source;    // the argument after -c, when it is no option
  std::string object;    // the last -o
  std::string style;     // the last option that asks for dependency output, as spelt
  std::string partial;   // an option that asks for them without system headers, as spelt
  bool phony = false;    // -MP: a rule of its own for each file read
  // The files named for the dependency output, in the order the compiler
  // proper receives them; "" stands for the one -MD or -MMD names by default.
  std::vector<std::string> depfiles;
  std::string imacros;  // an -imacros given to the driver, as spelt, or ""
  std::string problem;  // why the command cannot be read, or ""
};

// The driver's long spellings of the options the check reads. A long option
// may be shortened to any start of its name, as the driver allows.
constexpr std::pair<std::string_view, std::string_view> kLongOptions[] = {
    {"--compile", "-c"},
    {"--output", "-o"},
    {"--dependencies", "-M"},
    {"--user-dependencies", "-MM"},
    {"--write-dependencies", "-MD"},
    {"--write-user-dependencies", "-MMD"},
};

// Options whose value is the next argument (beside -o and those of the
// dependency output), so that value is not read as an option or a source.
constexpr std::string_view kSeparateValues =
    " -x -include -imacros -isystem -idirafter -iquote -iprefix -isysroot -imultilib -imultiarch"
    " -iwithprefix -iwithprefixbefore -I -D -U -A -L -l -T -u -e -B -z -aux-info --param"
    " -dumpbase -dumpdir -dumpbase-ext -wrapper -Xlinker -Xassembler ";

std::string_view canonical(std::string_view arg) {
  if (arg.size() < 5 || !arg.starts_with("--") || arg.find('=') != std::string_view::npos)
    return arg;
  for (const auto& [name, option] : kLongOptions) {
    if (name.starts_with(arg)) return option;
  }
  return arg;
}

bool takes_value(std::string_view option) {
  return kSeparateValues.find(" " + std::string(option) + " ") != std::string_view::npos;
}

// Reads the options of the dependency output among `args`, given to the
// compiler proper as they are (-Wp, and -Xpreprocessor), into `request`.
void read_preprocessor_options(const std::vector<std::string>& args, Request& request) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool style = arg == "-M" || arg == "-MM" || arg == "-MD" || arg == "-MMD";
    if (style) request.style = arg;
    if (arg == "-MM" || arg == "-MMD") request.partial = arg;
    if (arg == "-MP") request.phony = true;
    if (arg == "-MD" || arg == "-MMD" || arg == "-MF") {
      if (i + 1 == args.size()) {
        request.problem = "passes " + arg + " to the preprocessor without its file";
        return;
      }
      request.depfiles.push_back(args[++i]);
    } else if (arg.starts_with("-MF")) {
      request.depfiles.push_back(arg.substr(3));
    } else if ((arg == "-MT" || arg == "-MQ" || takes_value(arg)) && i + 1 < args.size()) {
      ++i;
    }
  }
}

// Reads `args` (the compiler and its arguments, response files expanded)
// as the driver does.
Request read_request(const std::vector<std::string>& args) {
  Request request;
  bool named_default = false;  // -MD or -MMD, given to the driver
  std::vector<std::string> named;
  std::vector<std::string> preprocessor;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = canonical(args[i]);
    const bool has_next = i + 1 < args.size();
    if (arg == "-c") {
      request.compile = true;
      if (has_next && !args[i + 1].starts_with('-')) request.source = args[i + 1];
    } else if (arg == "-o") {
      if (has_next) request.object = args[++i];
    } else if (arg.starts_with("--output=")) {
      request.object = arg.substr(9);
    } else if (arg.starts_with("-o")) {
      request.object = arg.substr(2);
    } else if (arg == "-M" || arg == "-MM" || arg == "-MD" || arg == "-MMD") {
      request.style = args[i];
      if (arg == "-MM" || arg == "-MMD") request.partial = args[i];
      named_default = named_default || arg == "-MD" || arg == "-MMD";
    } else if (arg == "-MP") {
      request.phony = true;
    } else if (arg == "-MF") {
      if (has_next) named.push_back(args[++i]);
    } else if (arg.starts_with("-MF")) {
      named.push_back(std::string(arg.substr(3)));
    } else if (arg.starts_with("-Wp,")) {
      std::string_view list = arg.substr(4);
      while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (comma > 0) preprocessor.emplace_back(list.substr(0, comma));
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
    } else if (arg == "-Xpreprocessor") {
      if (has_next) preprocessor.push_back(args[++i]);
    } else if (arg.starts_with("-imacros") || arg.starts_with("--imacros=") ||
               (arg.size() >= 4 && std::string_view("--imacros").starts_with(arg))) {
      // (-imacros<file>, --imacros <file>, --imacros=<file>, and shortened
      // down to --im)
      request.imacros = args[i];
      if (arg == "-imacros" || (arg.starts_with("--") && !arg.contains('='))) ++i;
    } else if ((arg == "-MT" || arg == "-MQ" || takes_value(arg)) && has_next) {
      ++i;
    }
  }
  // The compiler proper receives the driver's -MD or -MMD (with its default
  // file), then the driver's -MF, then what -Wp and -Xpreprocessor pass.
  if (named_default) request.depfiles.emplace_back();
  request.depfiles.insert(request.depfiles.end(), named.begin(), named.end());
  const std::string driver_style = request.style;
  request.style.clear();
  read_preprocessor_options(preprocessor, request);
  if (request.style.empty()) request.style = driver_style;
  return request;
}
// The launcher itself: see the module comment.
int check(int argc, char** argv) {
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
    } else if (arg.starts_with("--first=")) {
      setup.first = value("--first=");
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
  if (at >= argc || setup.root.empty() || setup.as.empty() || !setup.first.starts_with('/')) {
    std::fprintf(stderr,
                 "usage: %s --root=DIR --first=/EMPTY-FILE --layer=NAME:FOLDER,... --as=NAME -- "
                 "COMMAND...\n",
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

  // The command as the compiler reads it: each response file it names is
  // read here, once, and the compiler is given a copy of what was read, so
  // what it compiles is what was checked even when the file changes meanwhile.
  std::vector<std::string> read{argv[at]};
  std::vector<std::string> given{argv[at]};
  struct Copies {
    std::vector<std::string> paths;
    ~Copies() {
      for (const std::string& path : paths) ::unlink(path.c_str());
    }
  } copies;
  int budget = 2000;
  for (int i = at + 1; i < argc; ++i) {
    std::vector<std::string> args{argv[i]};
    const std::string problem = expand_response_files(args, budget);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: the command %s, so the layer check cannot tell what it compiles\n",
                   argv[0], problem.c_str());
      return 2;
    }
    read.insert(read.end(), args.begin(), args.end());
    if (!given.emplace_back(argv[i]).starts_with('@')) continue;
    const std::string copy = write_response_file(args);
    if (copy.empty()) {
      std::fprintf(stderr, "%s: cannot write a copy of the response file %s: %s\n", argv[0],
                   argv[i] + 1, std::strerror(errno));
      return 2;
    }
    copies.paths.push_back(copy);
    given.back() = "@" + copy;
  }
  const Request request = read_request(read);
  std::string source = request.source;
  const std::string& object = request.object;
  std::string depfile;
  // A compile that asks for no dependency output gets the launcher's own
  // beside its object, removed once read, so no generator setting compiles
  // unchecked. One that asks for it is read from the file it names and given
  // nothing more, so that file is written as asked. A compile whose reads the
  // launcher cannot learn that way is refused before it runs.
  std::string own_depfile;
  if (request.compile) {
    const std::string who = source.empty() ? object : source;
    const auto refuse = [&](const std::string& why) {
      std::fprintf(
          stderr, "%s: the compile%s%s %s, so the layer check cannot %s\n", argv[0],
          who.empty() ? "" : " of ", who.c_str(), why.c_str(),
          why.starts_with("names no dependency") ? "read what it includes" : "tell what it reads");
      return 2;
    };
    const char* variable = nullptr;
    for (const char* name : {"DEPENDENCIES_OUTPUT", "SUNPRO_DEPENDENCIES"}) {
      if (variable == nullptr && std::getenv(name) != nullptr) variable = name;
    }
    if (!request.problem.empty()) return refuse(request.problem);
    // The compiler reads the driver's -imacros files before anything else,
    // and could read a precompiled header for the first of them.
    if (!request.imacros.empty())
      return refuse("passes " + request.imacros +
                    ", whose file the compiler reads before the empty file the layer check has "
                    "it read first, and could read as a precompiled header");
    if (const std::string why = ready_first(setup.first); !why.empty()) return refuse(why);
    if (object.empty()) return refuse("names no object (-o)");
    if (!request.partial.empty())
      return refuse("asks for dependencies without system headers (" + request.partial +
                    "), which leave out what it reads through system folders");
    // Set, to anything, the variable changes what the compiler writes even
    // beside -MF: it leaves out system headers, appends to the file, adds a
    // target.
    if (variable != nullptr)
      return refuse("runs with " + std::string(variable) +
                    " set, which changes what the compiler writes in its dependency file");
    if (!request.style.empty()) {
      if (request.depfiles.empty() || request.depfiles.back().empty())
        return refuse("names no dependency file (-MF) for its " + request.style);
      depfile = request.depfiles.back();
    } else if (!request.depfiles.empty()) {
      depfile = request.depfiles.back();  // no output asked for: the compiler refuses it
    } else {
      own_depfile = depfile = object + ".layers.d";
      ::unlink(own_depfile.c_str());
      for (const char* flag : {"-MD", "-MF", own_depfile.c_str()}) given.emplace_back(flag);
    }
    // GCC reads a precompiled header only in place of the first file a
    // compile includes: with an empty file first, it reads none.
    given.emplace_back("-imacros");
    given.emplace_back(setup.first);
  }
  std::vector<char*> command;
  for (std::string& arg : given) command.push_back(arg.data());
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

  if (!request.compile) return 0;  // not a compile to an object
  std::vector<std::string> dependencies;
  if (before.exists && stamp(depfile) == before) {
    std::fprintf(stderr, "%s: the compile of %s did not write its dependency file %s\n", argv[0],
                 (source.empty() ? object : source).c_str(), depfile.c_str());
    if (!object.empty()) ::unlink(object.c_str());
    return 2;
  }
  const auto cannot_tell = [&](const std::string& why) {
    std::fprintf(stderr,
                 "%s: the dependency file %s of the compile of %s %s, so the layer check cannot "
                 "tell what it read\n",
                 argv[0], depfile.c_str(), (source.empty() ? object : source).c_str(), why.c_str());
    if (!object.empty()) ::unlink(object.c_str());
    return 2;
  };
  if (const std::string why = read_dependencies(depfile, request.phony, dependencies); !why.empty())
    return cannot_tell(why);
  if (const std::string why = ready_first(setup.first); !why.empty())
    return cannot_tell("was written by a compile that " + why);
  // The empty file comes right after the source: nothing was read before
  // it, so no precompiled header was read at all.
  if (dependencies.size() < 2 || real_path(dependencies[1]) != real_path(setup.first))
    return cannot_tell("does not name " + setup.first +
                       " right after the source (the compile may have read a precompiled header)");
  dependencies.erase(dependencies.begin() + 1);
  // A name that leads to no file (a name read otherwise than it was
  // written, or a file gone since) cannot be placed in a layer.
  for (const std::string& dependency : dependencies) {
    struct stat info {};
    if (::stat(dependency.c_str(), &info) != 0)
      return cannot_tell("lists " + dependency + ", which does not lead to a file");
  }
  // The compiler names the file it compiled first.
  if (source.empty() && !dependencies.empty()) source = dependencies.front();
  const std::vector<std::string> found = faults(setup, source, dependencies);
  if (found.empty()) return 0;
  std::fprintf(stderr,
               "Includes that break the layer rule (each layer reads only its own folders and "
               "those of the layers below it; a source includes the header of its name first):\n");
  for (const std::string& fault : found) std::fprintf(stderr, "  %s\n", fault.c_str());
  if (!object.empty()) ::unlink(object.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return check(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", argv[0]);
    return 2;
  }
}
