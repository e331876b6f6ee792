/*
 * Forks a child to run a caller's work and collects the bytes it writes to a pipe, under one
 * deadline set before the fork. RunInChild drains the pipe until it ends, then Reap waits for the
 * exit status, and only status 0 lets the bytes through. A timeout, a failed poll or too much
 * output goes through Kill instead, which also reaps, so a forked child is not left as a zombie on
 * those paths. Both waiting loops call the wait hook from the parent.
 */
#include "mesh/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/sandbox.h"

namespace kelvora {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait for ever". The fraction is cut off,
// so 0.9 ms left already counts as expired.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The child's peak resident size from its usage.
std::size_t PeakBytes(const rusage& usage) { return static_cast<std::size_t>(usage.ru_maxrss) * 1024; }

// Ends the child at once and reaps it.
void Kill(pid_t pid, ChildAnswer& answer) {
  ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  // This wait may block: SIGKILL cannot be caught or ignored. A signal arriving in the parent must
  // not end it early, or the child would stay unreaped.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  answer.peakBytes = PeakBytes(usage);
}

// Calls the wait hook when kChildWaitHookMs have passed since `last`.
void CallWaitHook(Clock::time_point& last) {
  if (!ChildWaitHook || Clock::now() - last < std::chrono::milliseconds(kChildWaitHookMs)) return;
  last = Clock::now();
  ChildWaitHook();
}

// Reaps the child, waiting for it no later than `deadline`, when it is
// killed instead (kTimedOut).
ChildOutcome Reap(pid_t pid, Clock::time_point deadline, int& status, ChildAnswer& answer) {
  // wait4 has no timeout, so the child is polled with WNOHANG and a short sleep, which lets the
  // deadline and the hook be checked between tries.
  Clock::time_point hooked = Clock::now();
  for (;;) {
    CallWaitHook(hooked);
    rusage usage{};
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      answer.peakBytes = PeakBytes(usage);
      return ChildOutcome::kAnswered;
    }
    // 0 means the child is still running, which falls through to the deadline check.
    if (done < 0 && errno != EINTR) return ChildOutcome::kNoChild;
    if (MillisecondsLeft(deadline) == 0) {
      Kill(pid, answer);
      return ChildOutcome::kTimedOut;
    }
    const timespec pause{0, 1000000};  // 1 ms
    ::nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void RunChild(const std::function<void(int fd)>& work, const SandboxLimits& limits) {
  const int fd = EnterSandbox(limits);
  // A fault ends the child at once, whatever handlers the program (or a
  // sanitizer runtime, which would first write a long report) set up.
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(fault, SIG_DFL);
  int status = 0;
  try {
    work(fd);
  } catch (...) {
    // An exception must not unwind into the child's copy of the parent's stack. Status 1 reaches
    // the parent as kCrashed.
    status = 1;
  }
  ::_exit(status);
}

}  // namespace

std::string LimitReason(ChildOutcome outcome, const ChildLimits& limits, const std::string& who) {
  switch (outcome) {
    case ChildOutcome::kTimedOut: {
      char seconds[32];
      // %g drops trailing zeros: 30000 ms reads "30", 1500 ms reads "1.5".
      std::snprintf(seconds, sizeof seconds, "%g", limits.milliseconds / 1000.0);
      return who + " did not finish within " + seconds + " s";
    }
    case ChildOutcome::kOutOfMemory:
      return who + " needed more than " + std::to_string(limits.memoryBytes >> 20) + " MiB";
    case ChildOutcome::kNoChild:
      return "cannot start " + who + " process";
    case ChildOutcome::kAnswered:
    case ChildOutcome::kCrashed:
    case ChildOutcome::kTooLarge:
      break;
  }
  return {};
}

// write may accept only part of the bytes, so the pointer and the remaining size advance by what
// was taken.
bool WriteAll(int fd, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ChildAnswer RunInChild(const std::function<void(int fd)>& work, ChildLimits limits,
                       const std::vector<std::string>& readable) {
  ChildAnswer answer;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.milliseconds);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return answer;
  // Processor time a few seconds beyond the wall clock: the parent's clock
  // ends the child first, this one also when the parent cannot.
  const SandboxLimits sandbox{::getpid(), fds[1], (limits.milliseconds + 999) / 1000 + 3, limits.memoryBytes,
                              &readable};
  // The sandbox limits are filled in before this point, so the getpid() in them is the parent's
  // id, not the child's.
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return answer;
  }
  // RunChild never returns, so only the parent goes on. It must close its own write end, or read
  // would never report the end of the pipe.
  if (pid == 0) RunChild(work, sandbox);
  ::close(fds[1]);

  constexpr std::size_t kChunk = 1 << 16;
  bool ended = false;  // the child closed its end
  Clock::time_point hooked = Clock::now();
  while (!ended) {
    CallWaitHook(hooked);
    pollfd wait{fds[0], POLLIN, 0};
    const int left = MillisecondsLeft(deadline);
    // With a hook set, poll sleeps 100 ms at most; with 250 ms left it wakes after about 100, 200
    // and 250.
    const int ready = ::poll(&wait, 1, ChildWaitHook ? std::min(left, kChildWaitHookMs) : left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && MillisecondsLeft(deadline) > 0) continue;  // woke for the hook
    if (ready <= 0) {
      ::close(fds[0]);
      Kill(pid, answer);
      answer.outcome = ready == 0 ? ChildOutcome::kTimedOut : ChildOutcome::kNoChild;
      answer.bytes.clear();
      return answer;
    }
    const std::size_t had = answer.bytes.size();
    // Room for a whole chunk is added first, then cut back to what read delivered.
    answer.bytes.resize(had + kChunk);
    const ssize_t n = ::read(fds[0], answer.bytes.data() + had, kChunk);
    answer.bytes.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ended = true;
    // Exactly maxBytes is still accepted. Checking after each read keeps the excess held to one
    // chunk at most.
    if (answer.bytes.size() > limits.maxBytes) {
      ::close(fds[0]);
      Kill(pid, answer);
      answer.outcome = ChildOutcome::kTooLarge;
      answer.bytes.clear();
      return answer;
    }
  }
  ::close(fds[0]);

  int status = 0;
  // The end of the pipe does not prove success: the child may have crashed after a partial write,
  // so its status decides.
  const ChildOutcome reaped = Reap(pid, deadline, status, answer);
  if (reaped != ChildOutcome::kAnswered) {
    answer.outcome = reaped;
    answer.bytes.clear();
    return answer;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    answer.outcome = ChildOutcome::kAnswered;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus) {
    answer.outcome = ChildOutcome::kOutOfMemory;
    answer.bytes.clear();
  } else {
    answer.outcome = ChildOutcome::kCrashed;
    answer.bytes.clear();
  }
  return answer;
}

}  // namespace kelvora
