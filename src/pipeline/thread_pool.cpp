#include "pipeline/thread_pool.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "pipeline/processors.h"

namespace kelvora {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

bool SleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t value, std::int64_t timeoutNs) {
  timespec timeout{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
  const long r = syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
                         timeoutNs > 0 ? &timeout : nullptr, nullptr, 0);
  return !(r != 0 && errno == ETIMEDOUT);
}

void WakeAll(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

namespace {

long InvoluntarySwitches() {
  rusage usage{};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : -1;
}

// What the system counts of the calling thread's turns on a processor:
// the time it spent ready to run but waiting for one (-1: not known).
// The file is the thread's own, opened at its first look.
class TurnsWatch {
 public:
  ~TurnsWatch() {
    if (fd_ >= 0) close(fd_);
  }
  long long WaitedNs() {
    if (fd_ == -2) return -1;
    if (fd_ < 0) {
      fd_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        fd_ = -2;
        return -1;
      }
    }
    // "run-ns waiting-ns slices\n"
    char text[96];
    const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    char* rest = nullptr;
    std::strtoll(text, &rest, 10);
    const long long waited = std::strtoll(rest, &rest, 10);
    return waited >= 0 ? waited : -1;
  }

 private:
  int fd_ = -1;  // -2: cannot be read here
};
thread_local TurnsWatch Turns;
// The calling thread's counts at its last job (-1: not known yet).
thread_local long LastSwitches = -1;
thread_local long long LastWaitedNs = -1;

}  // namespace

void ThreadPool::NoteSwitches() {
  const long long waited = Turns.WaitedNs();
  const long switches = InvoluntarySwitches();
  const bool longWait = waited >= 0 && LastWaitedNs >= 0 && waited - LastWaitedNs >= kWaitedLong.count();
  const bool switched = switches > LastSwitches && LastSwitches >= 0;
  LastWaitedNs = waited;
  LastSwitches = switches;
  // Waiting after a wake-up is no switch against the thread's will; a
  // short one (the system's own threads) is not worth drawing in pieces.
  if (!longWait || !switched) return;
  takenOffUntil_ = (Clock::now() + kContendedFor).time_since_epoch().count();
  contendedUntil_.store(takenOffUntil_, std::memory_order_relaxed);
}

void ThreadPool::Notify() {
  notices_.fetch_add(1, std::memory_order_seq_cst);
  if (workSleepers_.load(std::memory_order_seq_cst) > 0) WakeAll(notices_);
}

void ThreadPool::SetThreads(int threads) {
  threads = std::clamp(threads, 1, kMaxThreads);
  if (threads == threads_) return;
  Stop();
  threads_ = threads;
  // More threads than processors to run them: a spinning waiter would
  // only keep a thread with work off its processor.
  spin_ = threads <= AllowedProcessors(kMaxThreads);
  stopping_.store(false, std::memory_order_relaxed);
  workers_.reserve(static_cast<std::size_t>(threads - 1));
  // A worker starts from the generation of now, not of when it first
  // runs: the jobs handed out before it started are not its, and a job
  // handed out before it runs still is.
  const std::uint32_t now = generation_.load(std::memory_order_relaxed);
  for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t, now] { Work(t, now); });
}

void ThreadPool::Stop() {
  if (workers_.empty()) return;
  stopping_.store(true, std::memory_order_seq_cst);
  generation_.fetch_add(2, std::memory_order_seq_cst);
  idleWord_.fetch_add(1, std::memory_order_seq_cst);
  WakeAll(idleWord_);
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  threads_ = 1;
}

void ThreadPool::Run(Job job, void* context) {
  if (!workers_.empty()) {
    resting_.store(false, std::memory_order_relaxed);
    wakeAt_.store(0, std::memory_order_relaxed);
    // Odd while the pair is written; even again publishes it. All
    // sequentially consistent, so that a reader that finds the generation
    // unchanged around its reads of the pair read the pair of that
    // generation.
    generation_.fetch_add(1, std::memory_order_seq_cst);
    job_.store(job, std::memory_order_seq_cst);
    context_.store(context, std::memory_order_seq_cst);
    generation_.fetch_add(1, std::memory_order_seq_cst);
    idleWord_.fetch_add(1, std::memory_order_seq_cst);
    if (idleSleepers_.load(std::memory_order_seq_cst) > 0) WakeAll(idleWord_);
    NoteSwitches();
  }
  job(context, 0);
}

void ThreadPool::Rest(Clock::time_point wake) {
  wakeAt_.store(wake.time_since_epoch().count(), std::memory_order_seq_cst);
  resting_.store(true, std::memory_order_seq_cst);
  if (wake == Clock::time_point{}) return;
  // Workers already asleep went to sleep with no wake time: woken now,
  // they sleep again until this one.
  idleWord_.fetch_add(1, std::memory_order_seq_cst);
  if (idleSleepers_.load(std::memory_order_seq_cst) > 0) WakeAll(idleWord_);
}

void ThreadPool::Work(int thread, std::uint32_t seen) {
  // This thread's counts are known from its first job on.
  NoteSwitches();
  for (;;) {
    // Wait for an even generation other than the last one run.
    const auto handed = [&] {
      const std::uint32_t g = generation_.load(std::memory_order_acquire);
      return g != seen && (g & 1) == 0;
    };
    if (!Spin(handed)) {
      for (;;) {
        const std::uint32_t w = idleWord_.load(std::memory_order_seq_cst);
        idleSleepers_.fetch_add(1, std::memory_order_seq_cst);
        const bool ready = handed() || stopping_.load(std::memory_order_relaxed);
        bool timedOut = false;
        if (!ready) {
          const Clock::rep at = wakeAt_.load(std::memory_order_seq_cst);
          if (at == 0) {
            SleepWhile(idleWord_, w);
          } else {
            const auto left = Clock::time_point(Clock::duration(at)) - Clock::now();
            const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timedOut = ns <= 0 || !SleepWhile(idleWord_, w, ns);
          }
        }
        idleSleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (ready) break;
        if (timedOut) {
          // Woken by the clock at the pause's end: spin for the job from now.
          lastTimedWake_.store(Clock::now().time_since_epoch().count(), std::memory_order_seq_cst);
          timedWakes_.fetch_add(1, std::memory_order_seq_cst);
          wakeAt_.store(0, std::memory_order_relaxed);
          resting_.store(false, std::memory_order_relaxed);
          if (Spin(handed, kRestEndSpin)) break;
        } else if (handed() || stopping_.load(std::memory_order_relaxed)) {
          break;
        }
      }
    }
    if (stopping_.load(std::memory_order_relaxed)) return;
    // Read the pair whole: the generation unchanged around the reads.
    const std::uint32_t g = generation_.load(std::memory_order_seq_cst);
    if ((g & 1) != 0) continue;
    const Job job = job_.load(std::memory_order_seq_cst);
    void* const context = context_.load(std::memory_order_seq_cst);
    if (generation_.load(std::memory_order_seq_cst) != g) continue;
    seen = g;
    NoteSwitches();
    busy_.fetch_add(1, std::memory_order_relaxed);
    job(context, thread);
    busy_.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace kelvora
