// The operating system's limits for a forked child that runs code which
// cannot be trusted: how much memory, processor time and files it may
// take, which system calls it may make, which files it may read, and that
// it dies with its parent. Each layer the platform cannot apply (an
// emulator that ignores the address-space limit and refuses system-call
// filters, a kernel without Landlock) is left out; the others still hold.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvora {

struct SandboxLimits {
  pid_t parent;              // getpid() before the fork: the child dies with it
  int keepFd;                // the one descriptor kept open besides stderr
  int cpuSeconds;            // processor time the child may use
  std::size_t memoryBytes;   // address space it may map beyond what it holds at the fork
  const std::vector<std::string>* readable;  // the trees and files it may read (none when empty)
};

// The exit status of a sandboxed child whose allocation failed.
inline constexpr int kOutOfMemoryStatus = 93;

// Called in the child at once after the fork, before anything else:
// - the address-space limit (what the process maps now, plus
//   memoryBytes), processor time, no file writes, no core file, few
//   descriptors;
// - killed when the parent dies (also when it died before this call);
// - stderr on /dev/null, every other descriptor but keepFd closed;
// - no new privileges; Landlock lets it read only `readable` (where the
//   kernel offers Landlock);
// - a system-call filter that kills it for opening a socket, connecting,
//   running a program, tracing, starting a process or opening a file for
//   writing;
// - a failed allocation ends it with kOutOfMemoryStatus.
// Returns the descriptor that now holds keepFd (moved when it was below 3).
int EnterSandbox(const SandboxLimits& limits);

}  // namespace kelvora
