// The open-file dialog: the desktop's own file chooser program, run with an
// argument vector (no shell), its answer read from its standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace kelvora::platform {
namespace {

// The full path of an executable `name` in a directory of PATH, or "".
std::string FindOnPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  const std::string_view path = env ? env : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view dir = path.substr(start, end - start);
    // An empty entry would mean the current directory; never look there.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat info {};
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Status 1 is how the choosers say the user cancelled.
constexpr int kCancelStatus = 1;

// Copies what the chooser wrote to its standard error (kept in `file`)
// to ours.
void PassOnErrors(std::FILE* file) {
  std::rewind(file);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) std::fwrite(buffer, 1, got, stderr);
  std::fflush(stderr);
}

// Runs `program` with `args` and returns its standard output, or nullopt
// when it does not exit with status 0. Its standard error (the desktop's
// warnings, dozens of lines) is kept aside and passed on only when it
// fails: neither answers nor cancels.
std::optional<std::string> RunForOutput(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Without a scratch file the chooser simply shares our standard error.
  std::FILE* errors = std::tmpfile();
  if (errors) posix_spawn_file_actions_adddup2(&actions, fileno(errors), STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    if (errors) std::fclose(errors);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }

  std::string output;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  bool waited = true;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      waited = false;
      break;
    }
  }
  const bool answered = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool cancelled = waited && WIFEXITED(status) && WEXITSTATUS(status) == kCancelStatus;
  if (errors) {
    if (!answered && !cancelled) PassOnErrors(errors);
    std::fclose(errors);
  }
  if (!answered) return std::nullopt;
  return output;
}

}  // namespace

std::optional<std::string> RunFileChooser(const std::vector<std::string>& extensions) {
  // One pattern per extension in lower and in upper case: the choosers
  // match case-sensitively.
  std::string patterns;
  for (const std::string& ext : extensions) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    patterns += (patterns.empty() ? "*." : " *.") + ext;
    if (upper != ext) patterns += " *." + upper;
  }
  std::string program = FindOnPath("zenity");
  std::vector<std::string> args;
  if (!program.empty()) {
    args = {"--file-selection", "--title", "Open object"};
    if (!patterns.empty()) args.insert(args.end(), {"--file-filter", "mesh files | " + patterns});
    args.insert(args.end(), {"--file-filter", "3ds objects (*.3ds) | *.3ds", "--file-filter",
                             "asc objects (*.asc) | *.asc", "--file-filter", "All files (*.*) | *"});
  } else if (!(program = FindOnPath("kdialog")).empty()) {
    const std::string first = patterns.empty() ? "" : patterns + "|mesh files\n";
    args = {"--getopenfilename", ".",
            first + "*.3ds|3ds objects (*.3ds)\n*.asc|asc objects (*.asc)\n*|All files (*.*)"};
  } else {
    throw std::runtime_error("no file chooser found (zenity or kdialog); pass the mesh file on the command line");
  }
  std::optional<std::string> answer = RunForOutput(program, args);
  // The chooser ends its answer with a newline; a cancel leaves it empty.
  if (answer && !answer->empty() && answer->back() == '\n') answer->pop_back();
  if (!answer || answer->empty()) return std::nullopt;
  return answer;
}

}  // namespace kelvora::platform
