// Running code that cannot be trusted with the program's own memory in a
// forked child: the child hands back only bytes, through a pipe, and its
// crash, hang or flood ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelvora {

struct ChildLimits {
  int milliseconds;       // the whole run, from the fork to the child's end
  std::size_t maxBytes;   // the most the child may write
};

enum class ChildOutcome {
  kAnswered,  // exited with status 0; `bytes` holds all it wrote
  kCrashed,   // ended by a signal or with another status
  kTimedOut,  // still running at the time limit; killed
  kTooLarge,  // wrote more than maxBytes; killed
  kNoChild,   // no pipe or no fork
};

struct ChildAnswer {
  ChildOutcome outcome = ChildOutcome::kNoChild;
  std::vector<std::uint8_t> bytes;
};

// Forks; the child runs `work` with the write end of a pipe, its standard
// error on /dev/null and the default action for fault signals, and ends
// with _exit(0) once `work` returns (status 1 when it throws), so nothing
// of the parent's is flushed or torn down twice. The parent reads the pipe until the child closes it, then reaps
// the child, all within the limits.
ChildAnswer RunInChild(const std::function<void(int fd)>& work, ChildLimits limits);

// Writes all of `bytes` to `fd`; false when the pipe fails.
bool WriteAll(int fd, const void* bytes, std::size_t size);

}  // namespace kelvora
