#include "pipeline/thread_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
  WakeAll(generation_);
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
    if (idleSleepers_.load(std::memory_order_seq_cst) > 0) WakeAll(generation_);
  }
  job(context, 0);
}

void ThreadPool::Rest(Clock::time_point wake) {
  wakeAt_.store(wake.time_since_epoch().count(), std::memory_order_relaxed);
  resting_.store(true, std::memory_order_seq_cst);
}

void ThreadPool::Work(int thread, std::uint32_t seen) {
  for (;;) {
    // Wait for an even generation other than the last one run.
    const auto handed = [&] {
      const std::uint32_t g = generation_.load(std::memory_order_acquire);
      return g != seen && (g & 1) == 0;
    };
    if (!Spin(handed)) {
      for (;;) {
        const std::uint32_t g = generation_.load(std::memory_order_seq_cst);
        idleSleepers_.fetch_add(1, std::memory_order_seq_cst);
        const bool ready = handed() || stopping_.load(std::memory_order_relaxed);
        bool timedOut = false;
        if (!ready) {
          const Clock::rep at = wakeAt_.load(std::memory_order_relaxed);
          if (at == 0) {
            SleepWhile(generation_, g);
          } else {
            const auto left = Clock::time_point(Clock::duration(at)) - Clock::now();
            const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timedOut = ns <= 0 || !SleepWhile(generation_, g, ns);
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
          if (Spin(handed)) break;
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
    busy_.fetch_add(1, std::memory_order_relaxed);
    job(context, thread);
    busy_.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace kelvora
