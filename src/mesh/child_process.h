// Running code that cannot be trusted with the program's own memory in a
// forked child: the child hands back only bytes, through a pipe, and its
// crash, hang, flood or hunger for memory ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvora {

struct ChildLimits {
  int milliseconds;          // the whole run, from the fork to the child's end
  std::size_t maxBytes;      // the most the child may write
  std::size_t memoryBytes;   // address space the child may map beyond what it holds at the fork
};

enum class ChildOutcome {
  kAnswered,     // exited with status 0; `bytes` holds all it wrote
  kCrashed,      // ended by a signal or with another status
  kTimedOut,     // still running at the time limit; killed
  kTooLarge,     // wrote more than maxBytes; killed
  kOutOfMemory,  // asked for memory beyond memoryBytes
  kNoChild,      // no pipe or no fork
};

struct ChildAnswer {
  ChildOutcome outcome = ChildOutcome::kNoChild;
  std::vector<std::uint8_t> bytes;
  std::size_t peakBytes = 0;  // the child's peak resident size (wait4's ru_maxrss), for tests and reports
};

// Called about every kChildWaitHookMs while RunInChild waits for a child
// (empty: nothing is called), so that the program can show it waits.
inline std::function<void()> ChildWaitHook;
inline constexpr int kChildWaitHookMs = 100;

// Forks; the child runs `work` with the write end of a pipe inside the
// sandbox (platform/sandbox.h: limits on memory, processor time, files and
// system calls; stderr on /dev/null; nothing else of the parent's open;
// killed with the parent), and ends with _exit(0) once `work` returns
// (status 1 when it throws), so nothing of the parent's is flushed or torn
// down twice. The parent reads the pipe until the child closes it, then
// reaps the child, all within the limits.
// readable: the directory trees and files the child may open for reading (empty: none).
ChildAnswer RunInChild(const std::function<void(int fd)>& work, ChildLimits limits,
                       const std::vector<std::string>& readable = {});

// Why a child called `who` ("the importer") ended without an answer, for
// the outcomes that read the same for every child: "WHO did not finish
// within 30 s", "WHO needed more than 256 MiB", "cannot start WHO
// process". Empty for the others (an answer, a crash, an answer beyond
// maxBytes), whose reasons are each caller's own.
std::string LimitReason(ChildOutcome outcome, const ChildLimits& limits, const std::string& who);

// Writes all of `bytes` to `fd`; false when the pipe fails.
bool WriteAll(int fd, const void* bytes, std::size_t size);

}  // namespace kelvora
