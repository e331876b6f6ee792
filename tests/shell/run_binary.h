// Runs the real kelvora binary for end-to-end tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvora::testing {

struct RunResult {
  int status;  // exit status, or -1 when it did not exit normally
  std::string err;
  std::string out;  // what was read from RunOptions::readFrom, or stdout
  bool timedOut = false;  // killed at RunOptions::timeoutMs
  long peakKb = 0;        // the largest resident size of the program or any process it waited for
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory for one test's outputs.
inline std::filesystem::path ScratchDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("kelvora-test-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct RunOptions {
  const char* stdoutPath = "/dev/null";  // opened for writing, created or emptied
  bool captureStdout = false;            // stdout into RunResult::out instead
  int readFrom = -1;                     // or drain this descriptor into it while it runs
  rlim_t fileSizeLimit = RLIM_INFINITY;  // the child's RLIMIT_FSIZE, in bytes
  int timeoutMs = 0;                     // > 0: killed (status -1, timedOut set) when still running then
};

// Runs the program in `dir`, its stderr in dir/stderr.txt.
inline RunResult RunKelvora(const std::vector<std::string>& args, const std::filesystem::path& dir,
                            const RunOptions& options = {}) {
  const std::string errPath = (dir / "stderr.txt").string();
  std::vector<std::string> all = {KELVORA_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (options.captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, "pipe failed", {}};
  const int readFrom = options.captureStdout ? pipeFds[0] : options.readFrom;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = options.captureStdout
                        ? pipeFds[1]
                        : ::open(options.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0 || ::dup2(err, 2) < 0 || ::dup2(out, 1) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      rlimit limit;
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = options.fileSizeLimit;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::signal(SIGXFSZ, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (options.captureStdout) ::close(pipeFds[1]);
  RunResult result{-1, {}, {}};
  int status = 0;
  rusage usage{};  // wait4's: the program's own and that of the children it waited for
  const auto started = std::chrono::steady_clock::now();
  const auto overdue = [&] {
    return options.timeoutMs > 0 &&
           std::chrono::steady_clock::now() - started > std::chrono::milliseconds(options.timeoutMs);
  };
  if (pid > 0 && options.timeoutMs > 0 && readFrom < 0) {
    // Polled, so that a run that never ends is ended here.
    while (::wait4(pid, &status, WNOHANG, &usage) != pid) {
      if (overdue()) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        result.timedOut = true;
        break;
      }
      ::usleep(2000);
    }
  } else if (pid > 0 && readFrom >= 0) {
    // Drain while it runs, so that a writer never waits on a full pipe.
    ::fcntl(readFrom, F_SETFL, ::fcntl(readFrom, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    for (bool exited = false;;) {
      pollfd ready = {readFrom, POLLIN, 0};
      ::poll(&ready, 1, 20);
      ssize_t n;
      while ((n = ::read(readFrom, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
      if (exited) break;
      exited = ::wait4(pid, &status, WNOHANG, &usage) == pid;  // then one more drain
      if (!exited && overdue()) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        result.timedOut = exited = true;
      }
    }
  } else if (pid > 0) {
    ::wait4(pid, &status, 0, &usage);
  }
  result.peakKb = usage.ru_maxrss;
  if (options.captureStdout) ::close(pipeFds[0]);
  if (pid > 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  std::ifstream in(errPath);
  std::stringstream ss;
  ss << in.rdbuf();
  result.err = ss.str();
  return result;
}

inline std::vector<std::uint32_t> ReadWords(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

}  // namespace kelvora::testing
