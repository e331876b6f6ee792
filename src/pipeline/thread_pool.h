// The frame's worker threads: started when the thread count is set, then
// reused for every frame. The caller hands them a job and does its own
// share; it never waits for a worker. A worker runs each job handed out
// at most once, whenever the system lets it: one put aside may run it
// late, or skip it for a newer one. So a job takes its work from claims
// that say which hand-out they belong to, and whoever needs the work done
// waits for the work (Await), not for the threads. That way a thread the
// system has taken off its processor holds up nothing it has not begun.
//
// Between jobs the workers spin for a short while, so that frames drawn
// back to back find them awake, then wait blocked in the kernel.
// Rest() blocks them at once, for a caller about to pause, and can set
// them to wake by themselves at the pause's end.
//
// Standard library threads and atomics, and the kernel's futex to sleep
// and wake on an atomic word: a wake-up wakes every sleeper at once, with
// no lock for each to take in turn. Every result passes through the
// atomics, so a ThreadSanitizer build sees every synchronisation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kelvora {

class ThreadPool {
 public:
  // A job runs with its thread index (0 is the calling thread).
  using Job = void (*)(void* context, int thread);
  using Clock = std::chrono::steady_clock;

  ThreadPool() = default;
  ~ThreadPool() { Stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Sets the number of threads (1 to kMaxThreads), the caller included;
  // the workers are stopped and started only when the number changes.
  void SetThreads(int threads);
  int Threads() const { return threads_; }

  // Hands `job` out to the workers and runs it on the caller as thread 0;
  // returns when the caller's run returns. Allocates nothing and starts no
  // thread.
  void Run(Job job, void* context);

  // Returns once `done()` is true: a spin (see kQuietSpin), then blocked
  // until a Notify after which it is true. `done` must read what it tests
  // from atomics.
  template <class Done>
  void Await(Done done);
  // Called after a change that may make an Await's condition true (none
  // blocked: no system call).
  void Notify();

  // Until the next Run, workers waiting for a job block at once instead of
  // spinning first. With a `wake` time, blocked workers wake then by
  // themselves and spin for the next job, so that a frame after a pause
  // does not wait for the kernel to wake them one by one.
  void Rest(Clock::time_point wake = {});

  // Whether a thread has lately been taken off its processor for other
  // work of this machine: the processors are shared with it (see
  // kContendedFor).
  bool Contended() const {
    return Clock::now().time_since_epoch().count() < contendedUntil_.load(std::memory_order_relaxed);
  }

  // Workers blocked in the kernel (or about to block) waiting for a job.
  int BlockedWorkers() const { return idleSleepers_.load(std::memory_order_seq_cst); }
  // Workers inside a job at this moment.
  int BusyWorkers() const { return busy_.load(std::memory_order_seq_cst); }
  // Times a resting worker woke by itself at Rest's wake time, and when
  // one last did.
  int TimedWakes() const { return timedWakes_.load(std::memory_order_seq_cst); }
  Clock::time_point LastTimedWake() const {
    return Clock::time_point(Clock::duration(lastTimedWake_.load(std::memory_order_seq_cst)));
  }

  static constexpr int kMaxThreads = 64;
  // How long a waiter polls before it sleeps, for a job or for work begun
  // by others: on a quiet machine long enough for frames drawn back to
  // back and for a step's last items. A thread that the system switched
  // out against its will between two jobs and kept waiting kWaitedLong for
  // a processor was taken off it for other work: for kContendedFor from
  // then it polls only briefly, handing the processor back rather than
  // spending its share idle, and the pool counts as contended. (A virtual
  // machine's processor is also paused by its host now and then; the
  // system counts that neither as a switch nor as waiting, nor should it
  // count here: no other work of this machine caused it.)
  static constexpr auto kQuietSpin = std::chrono::microseconds(300);
  static constexpr auto kContendedSpin = std::chrono::microseconds(50);
  static constexpr auto kContendedFor = std::chrono::milliseconds(250);
  static constexpr std::chrono::nanoseconds kWaitedLong = std::chrono::microseconds(300);
  // A worker woken by Rest's wake time polls this long for the job: a
  // pause often ends a few hundred microseconds after it was asked to.
  static constexpr auto kRestEndSpin = std::chrono::milliseconds(1);


 private:
  void Stop();
  void Work(int thread, std::uint32_t seen);
  // Spins while `done()` is false, for up to kQuietSpin (kContendedSpin
  // for a thread lately taken off; none when the pool must not spin);
  // true when it became true.
  template <class Done>
  bool Spin(Done done, Clock::duration longest = kQuietSpin);
  bool ShouldSpin() const { return spin_ && !resting_.load(std::memory_order_relaxed); }

  int threads_ = 1;
  std::vector<std::thread> workers_;
  // The job handed out, under a sequence lock: `generation_` is odd while
  // Run writes the pair, so a worker reads a pair whole or reads again.
  std::atomic<Job> job_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<std::uint32_t> generation_{0};
  // Changed by every hand-out, rest and stop: idle workers sleep on it.
  std::atomic<std::uint32_t> idleWord_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resting_{false};
  std::atomic<Clock::rep> wakeAt_{0};  // Rest's wake time; 0: none
  std::atomic<int> busy_{0};
  std::atomic<int> timedWakes_{0};
  std::atomic<Clock::rep> lastTimedWake_{0};
  std::atomic<Clock::rep> contendedUntil_{0};
  static inline thread_local Clock::rep takenOffUntil_ = 0;  // this thread's own
  // At each job's start on each thread: when, since the last job, the
  // system switched the thread out against its will and it waited
  // kWaitedLong or more for a processor, the processors are shared with
  // other work (see kContendedFor).
  void NoteSwitches();
  bool spin_ = true;  // false when there are more threads than processors
  // Blocking: a waiter counts itself among the sleepers before it looks
  // at its condition a last time and sleeps only while the word it sleeps
  // on still holds what it read before; a changer changes the word, then
  // looks at the sleepers (all sequentially consistent), so a change is
  // never missed, and no sleeper means no system call. Workers waiting for
  // a job sleep on `idleWord_`, threads waiting for work on `notices_`, so
  // that the one never wakes the other.
  std::atomic<std::uint32_t> notices_{0};
  std::atomic<int> idleSleepers_{0}, workSleepers_{0};
};

template <class Done>
bool ThreadPool::Spin(Done done, Clock::duration longest) {
  constexpr int kPollsPerClockRead = 64;
  if (!ShouldSpin()) return done();
  const auto start = Clock::now();
  const auto until = start + (start.time_since_epoch().count() < takenOffUntil_ ? kContendedSpin : longest);
  for (;;) {
    for (int i = 0; i < kPollsPerClockRead; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
    if (Clock::now() >= until || !ShouldSpin()) return done();
  }
}

// Sleeps while `word` holds `value`, at most `timeoutNs` when that is
// positive; false when the time ran out.
bool SleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t value, std::int64_t timeoutNs = 0);
void WakeAll(std::atomic<std::uint32_t>& word);

template <class Done>
void ThreadPool::Await(Done done) {
  if (Spin(done)) return;
  for (;;) {
    const std::uint32_t seen = notices_.load(std::memory_order_seq_cst);
    workSleepers_.fetch_add(1, std::memory_order_seq_cst);
    // A Notify after the read of `seen` makes the sleep below return at
    // once; one before it is seen by `done`, since it followed the change.
    const bool over = done();
    if (!over) SleepWhile(notices_, seen);
    workSleepers_.fetch_sub(1, std::memory_order_relaxed);
    if (over) return;
  }
}

}  // namespace kelvora
