// Whether the platform can hold each layer of the sandbox, asked of it
// directly (not through the sandbox): under user-mode QEMU the
// address-space limit is ignored and seccomp and Landlock are refused, and
// a test of a layer that cannot be in force skips.
#pragma once

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kelvora::testing {

// A sanitizer's allocator (ASan's, TSan's) reports running out of memory
// its own way, so a child that exceeds its limit ends as a crash there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif
inline constexpr bool kSanitizerAllocator = kAddressSanitizer || kThreadSanitizer;

// Whether a process limited to 64 MiB beyond what it maps is refused a
// mapping of 512 MiB.
inline bool AddressLimitHolds() {
  static const bool holds = [] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      char text[64] = {};
      const int fd = ::open("/proc/self/statm", O_RDONLY);
      if (fd < 0 || ::read(fd, text, sizeof text - 1) <= 0) ::_exit(1);
      const auto mapped = static_cast<rlim_t>(std::strtoull(text, nullptr, 10)) * ::sysconf(_SC_PAGESIZE);
      const rlimit limit{mapped + (64 << 20), mapped + (64 << 20)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(1);
      void* p = ::mmap(nullptr, std::size_t{512} << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      ::_exit(p == MAP_FAILED ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return holds;
}

// Whether the kernel takes system-call filters whose action kills the
// process.
inline bool SeccompOffered() {
  std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

// Whether the kernel offers Landlock.
inline bool LandlockOffered() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

}  // namespace kelvora::testing
