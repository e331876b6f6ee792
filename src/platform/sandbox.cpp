#include "platform/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kelvora {

namespace {

// What the process maps now (VmSize), from /proc/self/statm; 0 when it
// cannot be read.
std::size_t MappedBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  std::size_t pages = 0;
  if (n <= 0 || std::from_chars(text, text + n, pages).ec != std::errc()) return 0;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Lowers a limit to soft/hard, never above the hard limit in force.
void Limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit now{};
  if (::getrlimit(resource, &now) != 0) return;
  const rlimit wanted{std::min(soft, now.rlim_max), std::min(hard, now.rlim_max)};
  ::setrlimit(resource, &wanted);
}

// Closes every descriptor but stderr and `keep`, first pointing stderr at
// /dev/null; returns where `keep` now is (moved above stderr if need be).
int CloseAllBut(int keep) {
  if (keep <= STDERR_FILENO) keep = ::fcntl(keep, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) {
    ::close(STDERR_FILENO);
  } else if (quiet != STDERR_FILENO) {
    ::dup2(quiet, STDERR_FILENO);
  } else {
    ::fcntl(STDERR_FILENO, F_SETFD, 0);
  }
  const unsigned a = static_cast<unsigned>(std::min(keep, STDERR_FILENO));
  const unsigned b = static_cast<unsigned>(std::max(keep, STDERR_FILENO));
  bool closed = ::close_range(b + 1, ~0U, 0) == 0;
  if (closed) {
    if (a > 0) closed = ::close_range(0, a - 1, 0) == 0;
    if (closed && b > a + 1) closed = ::close_range(a + 1, b - 1, 0) == 0;
  }
  if (closed) return keep;
  // Without close_range (kernels before 5.9, emulators): the open ones, one
  // by one.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return keep;
  const int listing = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const char* name = entry->d_name;
    const char* end = name + std::char_traits<char>::length(name);
    if (std::from_chars(name, end, fd).ptr != end) continue;
    if (fd != listing && fd != keep && fd != STDERR_FILENO) ::close(fd);
  }
  ::closedir(dir);
  return keep;
}

// Landlock: from here on the process may open for reading only what
// lies under `readable`, and change no file. Left out where the kernel (or
// an emulator) lacks it.
void RestrictFiles(const std::vector<std::string>& readable) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  // Every right the kernel knows is handled, and so refused unless a rule
  // grants it. Truncation (ABI 3) and device ioctls (ABI 5) are newer than
  // some systems' headers, hence their bits by number.
  std::uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= std::uint64_t{1} << 14;
  if (abi >= 5) handled |= std::uint64_t{1} << 15;
  const landlock_ruleset_attr attr{handled};
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return;
  for (const std::string& path : readable) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) continue;  // nothing there to read
    struct stat what;
    if (::fstat(fd, &what) == 0) {
      landlock_path_beneath_attr rule{};
      rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | (S_ISDIR(what.st_mode) ? LANDLOCK_ACCESS_FS_READ_DIR : 0);
      rule.parent_fd = fd;
      ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }
    ::close(fd);
  }
  ::syscall(SYS_landlock_restrict_self, ruleset, 0);
  ::close(ruleset);
}

// The system-call filter. Everything is allowed but what nothing in the
// child needs and what would reach beyond it: those kill the process, so
// a child that tries ends as a crash. Left out where seccomp is refused
// (an emulator).
void FilterSystemCalls() {
  const scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return;
  const std::uint32_t kill = SCMP_ACT_KILL_PROCESS;
  const auto self = static_cast<scmp_datum_t>(::getpid());
  bool ok = ::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, kill) == 0;
  // A call of another architecture's number, or absent here (SCMP_SYS
  // gives those a negative number), needs no rule.
  const auto refuse = [&](int call, std::uint32_t action, unsigned count = 0, scmp_arg_cmp test = {}) {
    if (call < 0) return;
    ok = ok && ::seccomp_rule_add(filter, action, call, count, test) == 0;
  };
  // No network, no programs, no tracing, no process of its own (threads
  // are fine) that would outlive it, no signal to another process.
  for (const int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(execve),
                         SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(fork), SCMP_SYS(vfork),
                         SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal), SCMP_SYS(process_vm_writev)})
    refuse(call, kill);
  refuse(SCMP_SYS(clone), kill, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  for (const int call : {SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(tgkill)})
    refuse(call, kill, 1, SCMP_A0(SCMP_CMP_NE, self));
  // No file opened for writing, nor changed through its name (where
  // Landlock is missing this is all that stands in the way).
  refuse(SCMP_SYS(creat), kill);
  for (const scmp_datum_t flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
    refuse(SCMP_SYS(open), kill, 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
    refuse(SCMP_SYS(openat), kill, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
  }
  for (const int call :
       {SCMP_SYS(truncate), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
        SCMP_SYS(renameat2), SCMP_SYS(rmdir), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(link),
        SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(mknod), SCMP_SYS(mknodat),
        SCMP_SYS(chmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(lchown), SCMP_SYS(fchownat),
        SCMP_SYS(open_by_handle_at)})
    refuse(call, kill);
  // Calls whose arguments the filter cannot read fail as unknown, so that
  // the C library falls back to the ones above: openat2 (flags in a
  // struct), clone3 (likewise), io_uring (opens of its own).
  for (const int call : {SCMP_SYS(openat2), SCMP_SYS(clone3), SCMP_SYS(io_uring_setup)})
    refuse(call, SCMP_ACT_ERRNO(ENOSYS));
  if (ok) ::seccomp_load(filter);
  ::seccomp_release(filter);
}

}  // namespace

int EnterSandbox(const SandboxLimits& limits) {
  const std::size_t mapped = MappedBytes();
  // Killed with the parent; if it is already gone (it died before the
  // death signal was asked for), now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != limits.parent) ::_exit(1);

  if (mapped > 0) {
    const auto space = static_cast<rlim_t>(mapped + limits.memoryBytes);
    Limit(RLIMIT_AS, space, space);
  }
  const auto seconds = static_cast<rlim_t>(limits.cpuSeconds);
  Limit(RLIMIT_CPU, seconds, seconds + 1);
  Limit(RLIMIT_FSIZE, 0, 0);
  Limit(RLIMIT_CORE, 0, 0);
  const int fd = CloseAllBut(limits.keepFd);
  // Enough for the library to open a model and the files it names.
  Limit(RLIMIT_NOFILE, 32, 32);

  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  RestrictFiles(*limits.readable);
  FilterSystemCalls();
  // Libraries catch what they throw, so an allocation beyond the limit
  // must end the child here rather than raise std::bad_alloc.
  std::set_new_handler([] { ::_exit(kOutOfMemoryStatus); });
  return fd;
}

}  // namespace kelvora
