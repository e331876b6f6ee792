/*
 * Checks the process sandbox from inside a real child process. A helper forks a child, has it
 * enter the sandbox and do a small piece of work there, and hands back its wait status and the
 * bytes it wrote to a pipe. The parent judges limits, open descriptors, system-call filter and
 * file access from those two results, because an expectation that failed in the child would not
 * reach the test runner. Tests of a layer that the platform may refuse ask the probes first and
 * skip.
 */
#include "platform/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sandbox_probe.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::AddressLimitHolds;
using testing::LandlockOffered;
using testing::SeccompOffered;

constexpr int kCpuSeconds = 5;
constexpr std::size_t kMemory = std::size_t{64} << 20;

struct Ended {
  // The wait macros read -1 as neither exited nor signalled, so a run that got no pipe fails both
  // kinds of check.
  int status = -1;  // as waitpid gives it
  std::string bytes;
};

// Forks a child that enters the sandbox and runs `work` with the descriptor
// it keeps (the pipe's write end, first moved to `keepAt` when that is not
// -1), then exits with 0; collects what it writes. A child that outlasts
// half a minute is killed.
Ended Sandboxed(const std::function<void(int fd)>& work, const std::vector<std::string>& readable = {},
                int keepAt = -1) {
  Ended ended;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ended;
  // Taken before the fork, since getpid() in the child would name the child itself.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int keep = fds[1];
    // With keepAt 0 the pipe takes the place of standard input, which puts the descriptor to keep
    // among the standard ones.
    if (keepAt >= 0) keep = ::dup2(fds[1], keepAt);
    // The work uses the descriptor EnterSandbox returns, which may differ from the one passed in.
    // The child then leaves by _exit, so it neither runs on into the test runner nor flushes stdio
    // buffers copied from the parent.
    work(EnterSandbox({parent, keep, kCpuSeconds, kMemory, &readable}));
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[4096];
  // The loop ends when read gives 0, once no write end is left open. The parent has closed its own
  // copy above; the child's goes when it exits or is killed. Without that close the parent would
  // wait on itself until the timeout.
  for (;;) {
    pollfd wait{fds[0], POLLIN, 0};
    if (::poll(&wait, 1, 30000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    ended.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, &ended.status, 0);
  return ended;
}

// Sends the raw bytes of a value, so T must be trivially copyable. The reader can copy them
// straight back, as both sides are the same program with the same layout. A short or failed write
// ends the child with status 2, which the checks for status 0 catch.
template <class T>
void Send(int fd, const T& value) {
  if (::write(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) ::_exit(2);
}

// The first number in statm is the size of the address space in pages, the quantity RLIMIT_AS
// bounds. If it can't be read the result is 0.
std::size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Gives each test a fresh tree with two files under "tree" and one beside it under "other". The
// process id in the name keeps test processes running side by side apart, and SetUp first removes
// what an earlier process with the same id may have left.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvora-sandbox-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tree" / "inner");
    fs::create_directories(dir_ / "other");
    for (const char* name : {"tree/top.txt", "tree/inner/deep.txt", "other/beside.txt"})
      std::ofstream(dir_ / name) << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string At(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// The child reads its own limits after entering and sends them as one struct; the parent compares.
TEST_F(SandboxTest, LimitsInForce) {
  struct Seen {
    rlimit space, cpu, fileSize, files, core;
    int noNewPrivileges, deathSignal;
  };
  const std::size_t before = MappedBytes();
  const Ended ended = Sandboxed([](int fd) {
    Seen seen{};
    ::getrlimit(RLIMIT_AS, &seen.space);
    ::getrlimit(RLIMIT_CPU, &seen.cpu);
    ::getrlimit(RLIMIT_FSIZE, &seen.fileSize);
    ::getrlimit(RLIMIT_NOFILE, &seen.files);
    ::getrlimit(RLIMIT_CORE, &seen.core);
    seen.noNewPrivileges = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    ::prctl(PR_GET_PDEATHSIG, &seen.deathSignal);
    Send(fd, seen);
  });
  ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
  ASSERT_EQ(ended.bytes.size(), sizeof(Seen));
  Seen seen;
  std::memcpy(&seen, ended.bytes.data(), sizeof seen);
  // The soft limit brings SIGXCPU after 5 seconds of CPU time, and the hard limit one second above
  // it brings SIGKILL if the process carries on.
  EXPECT_EQ(seen.cpu.rlim_cur, rlim_t{kCpuSeconds});
  EXPECT_EQ(seen.cpu.rlim_max, rlim_t{kCpuSeconds + 1});
  // A file size of 0 stops writes to regular files but not to the pipe, so the results still get
  // through.
  EXPECT_EQ(seen.fileSize.rlim_max, 0u);
  EXPECT_EQ(seen.files.rlim_max, 32u);
  EXPECT_EQ(seen.core.rlim_max, 0u);
  EXPECT_EQ(seen.noNewPrivileges, 1);
  EXPECT_EQ(seen.deathSignal, SIGKILL);
  // The checks above hold without address-space enforcement, so the skip comes after them and
  // leaves out just the rest.
  if (!AddressLimitHolds()) GTEST_SKIP() << "the address-space limit is not enforced here (an emulator)";
  // What the child mapped at the fork is what the parent mapped then.
  EXPECT_EQ(seen.space.rlim_cur, seen.space.rlim_max);
  // The limit should be the mapped size plus 64 MiB. With 200 MiB mapped it is 264 MiB, and taking
  // kMemory off gives 200 again. The 16 MiB margin allows for what is mapped between the
  // measurement and the limit. The smaller value is subtracted from the larger because unsigned
  // subtraction would wrap.
  const std::size_t beyond = static_cast<std::size_t>(seen.space.rlim_max) - kMemory;
  EXPECT_LT(beyond > before ? beyond - before : before - beyond, std::size_t{16} << 20)
      << "limit " << seen.space.rlim_max << ", mapped before the fork " << before;
}

TEST_F(SandboxTest, OnlyThePipeAndStderrStayOpen) {
  // A descriptor of the parent's that a plain fork would hand on.
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  struct stat null;
  // The device number identifies /dev/null whatever descriptor or path it was opened through.
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  for (const int keepAt : {-1, 0}) {
    const Ended ended = Sandboxed(
        [](int fd) {
          // The stream holds the kept descriptor, the device behind stderr, and then the number of
          // each open descriptor in rising order.
          Send(fd, fd);
          struct stat err;
          Send(fd, ::fstat(STDERR_FILENO, &err) == 0 ? err.st_rdev : dev_t{0});
          // The scan goes well past the limit of 32, because lowering the limit does not close
          // descriptors that are already open above it.
          for (int open = 0; open < 1024; ++open)
            if (::fcntl(open, F_GETFD) != -1) Send(fd, open);
        },
        {}, keepAt);
    ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << keepAt;
    // Three ints and one device number mean exactly two open descriptors. One more left open would
    // add another int and fail here.
    ASSERT_EQ(ended.bytes.size(), sizeof(int) * 3 + sizeof(dev_t)) << keepAt;
    int kept, first, second;
    dev_t err;
    std::memcpy(&kept, ended.bytes.data(), sizeof kept);
    std::memcpy(&err, ended.bytes.data() + sizeof kept, sizeof err);
    std::memcpy(&first, ended.bytes.data() + sizeof kept + sizeof err, sizeof first);
    std::memcpy(&second, ended.bytes.data() + sizeof kept * 2 + sizeof err, sizeof second);
    EXPECT_EQ(first, STDERR_FILENO) << keepAt;
    EXPECT_EQ(second, kept) << keepAt;
    // This matters for keepAt 0: the pipe came in as descriptor 0 and must have been moved above
    // the standard ones.
    EXPECT_GT(kept, STDERR_FILENO) << keepAt;
    EXPECT_EQ(err, null.st_rdev) << "stderr is not /dev/null";
  }
  ::close(inherited);
}

// Runs each call in a child of its own, because a forbidden call ends the process that makes it.
TEST_F(SandboxTest, FilterKillsWhatReachesBeyondTheChild) {
  if (!SeccompOffered()) GTEST_SKIP() << "system-call filters are refused here (an emulator)";
  const std::string top = At("tree/top.txt");
  const std::string fresh = At("tree/new.txt");
  const pid_t parent = ::getpid();
  struct Case {
    const char* name;
    std::function<bool()> call;  // true: it behaved as allowed
    bool killed;
  };
  // The flags are captured by value, as the parameter is gone once this outer lambda returns; the
  // path outlives the cases and may be held by reference.
  const auto opens = [&](int flags) { return [&, flags] { return ::open(top.c_str(), flags) >= 0; }; };
  // Some calls have arguments that would fail anyway, such as connect on descriptor -1: the filter
  // runs before the kernel looks at them, so the child must still die. Signal 0 delivers nothing,
  // so the parent is unharmed even if it gets through. For openat2, a null argument of size 0
  // would give EINVAL from a kernel that has the call, so ENOSYS shows the filter's answer.
  const Case cases[] = {
      {"socket, local", [] { return ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }, true},
      {"socket, internet", [] { return ::socket(AF_INET6, SOCK_DGRAM, 0) >= 0; }, true},
      {"socket pair",
       [] {
         int pair[2];
         return ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
       },
       true},
      {"connect", [] { return ::connect(-1, nullptr, 0) == 0; }, true},
      {"exec", [] { return ::execl("/bin/true", "true", nullptr) == 0; }, true},
      {"fork", [] { return ::fork() >= 0; }, true},
      {"trace", [] { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0; }, true},
      {"signal the parent", [&] { return ::kill(parent, 0) == 0; }, true},
      {"open to write", opens(O_WRONLY), true},
      {"open to read and write", opens(O_RDWR), true},
      {"open to append", opens(O_RDONLY | O_APPEND), true},
      {"open to truncate", opens(O_RDONLY | O_TRUNC), true},
      {"open to create", [&] { return ::open(fresh.c_str(), O_RDONLY | O_CREAT, 0644) >= 0; }, true},
      {"create", [&] { return ::creat(fresh.c_str(), 0644) >= 0; }, true},
#ifdef SYS_open
      {"open, old call", [&] { return ::syscall(SYS_open, top.c_str(), O_WRONLY) >= 0; }, true},
#endif
      {"unlink", [&] { return ::unlink(top.c_str()) == 0; }, true},
      {"rename", [&] { return ::rename(top.c_str(), fresh.c_str()) == 0; }, true},
      {"truncate", [&] { return ::truncate(top.c_str(), 0) == 0; }, true},
      {"chmod", [&] { return ::chmod(top.c_str(), 0777) == 0; }, true},
      {"mkdir", [&] { return ::mkdir(fresh.c_str(), 0755) == 0; }, true},
      // What the child may do.
      {"open to read", opens(O_RDONLY), false},
      {"signal itself", [] { return ::kill(::getpid(), 0) == 0; }, false},
      {"thread",
       [] {
         int ran = 0;
         std::thread([&] { ran = 1; }).join();
         return ran == 1;
       },
       false},
      {"openat2 is unknown",
       [&] { return ::syscall(SYS_openat2, AT_FDCWD, top.c_str(), nullptr, 0) < 0 && errno == ENOSYS; }, false},
  };
  for (const Case& c : cases) {
    const Ended ended = Sandboxed(
        [&](int fd) {
          // A killed call does not come back, so no byte is sent; an allowed one must both return
          // and behave, giving 'y'.
          const char answer = c.call() ? 'y' : 'n';
          Send(fd, answer);
        },
        {At("tree")});
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGSYS) << c.name << ": " << ended.status;
      EXPECT_EQ(ended.bytes, "") << c.name;
    } else {
      EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << c.name << ": " << ended.status;
      EXPECT_EQ(ended.bytes, "y") << c.name;
    }
  }
  // The cases share one tree, so the end state shows that none of the forbidden calls took effect
  // before the kill.
  EXPECT_TRUE(fs::exists(top));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(SandboxTest, ReadsOnlyWhatItIsGiven) {
  if (!LandlockOffered()) GTEST_SKIP() << "the kernel (or emulator) offers no Landlock";
  // Each path is opened and read, a directory listed: 'y' when it can be.
  const std::vector<std::string> paths = {At("tree/top.txt"), At("tree/inner/deep.txt"), At("tree"),
                                          At("other/beside.txt"), "/etc/passwd", "/"};
  struct Case {
    std::vector<std::string> readable;
    const char* expected;
  };
  // Letter i of the result belongs to paths[i]. Given "tree/inner" and "other/beside.txt", the
  // second and fourth paths open and the others do not: "nynynn". A missing path in the list must
  // not spoil the entries after it, and an empty list grants nothing.
  const Case cases[] = {
      {{At("tree")}, "yyynnn"},
      {{At("tree/top.txt")}, "ynnnnn"},
      {{At("tree/inner"), At("other/beside.txt")}, "nynynn"},
      {{At("missing"), At("tree/inner/deep.txt")}, "nynnnn"},
      {{}, "nnnnnn"},
  };
  for (const Case& c : cases) {
    const Ended ended = Sandboxed(
        [&](int fd) {
          for (const std::string& path : paths) {
            bool read = false;
            // opendir fails on a plain file, which then falls to open. A refused path fails both
            // ways with an ordinary error, so the child goes on to the next one and still exits
            // with 0.
            if (DIR* dir = ::opendir(path.c_str())) {
              read = ::readdir(dir) != nullptr;
              ::closedir(dir);
            } else if (const int file = ::open(path.c_str(), O_RDONLY); file >= 0) {
              char byte;
              // Reading a byte proves access to the contents; the files of the tree hold one
              // character for this.
              read = ::read(file, &byte, 1) == 1;
              ::close(file);
            }
            Send(fd, read ? 'y' : 'n');
          }
        },
        c.readable);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << c.expected << ": " << ended.status;
    EXPECT_EQ(ended.bytes, c.expected);
  }
}

}  // namespace
}  // namespace kelvora
