// The frame's worker threads: started when the thread count is set, then
// reused for every frame. A frame hands them jobs; between jobs they spin
// for up to a millisecond, so that frames drawn back to back find them
// awake, then wait blocked in the kernel. Rest() blocks them at once, for
// a caller about to pause.
//
// Standard library threads and atomics only: nothing to install, the same
// code on every target the program builds for, and a ThreadSanitizer
// build sees every synchronisation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora {

class ThreadPool {
 public:
  // A job runs once on each of `Threads()` threads, with its thread index
  // (0 is the calling thread).
  using Job = void (*)(void* context, int thread);

  ThreadPool() = default;
  ~ThreadPool() { Stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Sets the number of threads (1 to kMaxThreads), the caller included;
  // the workers are stopped and started only when the number changes.
  void SetThreads(int threads);
  int Threads() const { return threads_; }

  // Runs `job` on every thread and returns when all have finished.
  // Allocates nothing and starts no thread.
  void Run(Job job, void* context);

  // Called by every thread of a running job alike: returns once all of
  // them have called it, and everything each wrote before the call is
  // seen by all after it.
  void Sync();

  // Until the next Run, workers waiting for a job block at once instead of
  // spinning first.
  void Rest();

  // Workers blocked in the kernel (or about to block) at this moment.
  int BlockedWorkers() const { return sleepers_.load(std::memory_order_seq_cst); }

  static constexpr int kMaxThreads = 64;

  // The processors this process may run on (its affinity mask). With more
  // threads than that, waiters block at once instead of spinning.
  static int UsableProcessors();

 private:
  void Stop();
  void Work(int thread, std::uint32_t seen);
  // Waits until `value` no longer holds `old` and returns the new value:
  // a spin of up to kSpinTime (cut short by Rest), then blocked on the
  // condition variable.
  template <class T>
  T WaitChange(const std::atomic<T>& value, T old);
  // Wakes the blocked waiters after a change (none blocked: no system call).
  void WakeWaiters();

  int threads_ = 1;
  std::vector<std::thread> workers_;
  Job job_ = nullptr;
  void* context_ = nullptr;
  // Bumped by Run to hand out a job; the workers wait for it to change.
  std::atomic<std::uint32_t> generation_{0};
  // Workers that have finished the current job.
  std::atomic<int> finished_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resting_{false};
  bool spin_ = true;  // false when there are more threads than processors
  // Sync: threads arrived at the current meeting, and the meetings passed.
  std::atomic<int> arrived_{0};
  std::atomic<std::uint32_t> meetings_{0};
  // Blocking: waiters count themselves in `sleepers_` before they look at
  // the value a last time under the mutex, and a changer looks at
  // `sleepers_` after its change (both sequentially consistent), so a
  // change is never missed.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};
};

}  // namespace kelvora
