#include "pipeline/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#include "core/simd.h"

namespace kelvora {

namespace {

// Polling before a waiter blocks: long enough to span the gap between two
// frames drawn back to back (a worker that finished its band early waits
// out the others, then the caller's work between frames), since waking a
// blocked thread costs tens of microseconds. The main loop's 2 ms pause
// is preceded by Rest, so the workers do not spin through it.
inline constexpr auto kSpinTime = std::chrono::milliseconds(1);
inline constexpr int kPausesPerClockRead = 64;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

int ThreadPool::UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

template <class T>
T ThreadPool::WaitChange(const std::atomic<T>& value, T old) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  while (spin_ && !resting_.load(std::memory_order_relaxed)) {
    for (int i = 0; i < kPausesPerClockRead; ++i) {
      const T now = value.load(std::memory_order_acquire);
      if (now != old) return now;
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  T now;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return (now = value.load(std::memory_order_seq_cst)) != old; });
  }
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
  return now;
}

void ThreadPool::WakeWaiters() {
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
}

void ThreadPool::SetThreads(int threads) {
  threads = std::clamp(threads, 1, kMaxThreads);
  if (threads == threads_) return;
  Stop();
  threads_ = threads;
  // More threads than processors to run them: a spinning waiter would
  // only keep a thread with work off its processor.
  spin_ = threads <= UsableProcessors();
  stopping_.store(false, std::memory_order_relaxed);
  workers_.reserve(static_cast<std::size_t>(threads - 1));
  // A worker starts from the generation of now, not of when it first
  // runs: a job handed out before then is still its to do.
  const std::uint32_t now = generation_.load(std::memory_order_relaxed);
  for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t, now] { Work(t, now); });
}

void ThreadPool::Stop() {
  if (workers_.empty()) return;
  stopping_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_seq_cst);
  WakeWaiters();
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  threads_ = 1;
}

void ThreadPool::Run(Job job, void* context) {
  if (workers_.empty()) {
    job(context, 0);
    return;
  }
  job_ = job;
  context_ = context;
  resting_.store(false, std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  // The change publishes the job to every worker that sees the new
  // generation.
  generation_.fetch_add(1, std::memory_order_seq_cst);
  WakeWaiters();
  job(context, 0);
  const int others = static_cast<int>(workers_.size());
  for (int done = finished_.load(std::memory_order_acquire); done != others;)
    done = WaitChange(finished_, done);
}

void ThreadPool::Rest() {
  resting_.store(true, std::memory_order_relaxed);
}

void ThreadPool::Sync() {
  if (workers_.empty()) return;
  // Read before arriving: the last to arrive moves it on only after this.
  const std::uint32_t meeting = meetings_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
    // Reset before the release below, so that a thread that passes and
    // arrives at the next meeting counts from zero.
    arrived_.store(0, std::memory_order_relaxed);
    meetings_.fetch_add(1, std::memory_order_seq_cst);
    WakeWaiters();
    return;
  }
  WaitChange(meetings_, meeting);
}

void ThreadPool::Work(int thread, std::uint32_t seen) {
  for (;;) {
    seen = WaitChange(generation_, seen);
    if (stopping_.load(std::memory_order_relaxed)) return;
    job_(context_, thread);
    finished_.fetch_add(1, std::memory_order_seq_cst);
    WakeWaiters();
  }
}

}  // namespace kelvora
