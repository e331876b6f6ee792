// The frame's thread pool: work claimed through a job is done exactly once
// however late the workers come, a job and its context are read whole,
// idle workers wait blocked instead of spinning, and resting workers wake
// by themselves at the time given, and a thread taken off its processor for
// other work makes the pool count as contended.
#include "pipeline/thread_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "pipeline/processors.h"

namespace kelvora {
namespace {

// Items of one run, claimed by any thread that comes: each claim names the
// run, so a worker still in an older run takes nothing of the new one.
struct Claims {
  static constexpr int kItems = 97;
  std::atomic<std::uint64_t> next{0};  // run << 32 | next item
  std::atomic<int> done{0};
  std::atomic<int> ranItem[kItems] = {};
  std::atomic<int> workerItems{0};
  std::uint32_t run = 0;     // written before the run is handed out
  bool callerClaims = true;  // false: the workers alone do the run
  ThreadPool* pool = nullptr;
};

void ClaimItems(void* context, int thread) {
  auto* c = static_cast<Claims*>(context);
  const std::uint64_t first = c->next.load(std::memory_order_acquire);
  const auto run = static_cast<std::uint32_t>(first >> 32);
  std::uint64_t w = first;
  while (thread != 0 || c->callerClaims) {
    const int item = static_cast<int>(w & 0xFFFFFFFF);
    if (static_cast<std::uint32_t>(w >> 32) != run || item >= Claims::kItems) break;
    if (!c->next.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel)) continue;
    c->ranItem[item].fetch_add(1);
    if (thread != 0) c->workerItems.fetch_add(1);
    if (c->done.fetch_add(1) + 1 == Claims::kItems) c->pool->Notify();
    w = c->next.load(std::memory_order_acquire);
  }
  if (thread == 0) c->pool->Await([c] { return c->done.load() == Claims::kItems; });
}

TEST(ThreadPool, ClaimedWorkIsDoneOnceWhateverTheThreads) {
  ThreadPool pool;
  Claims claims;
  claims.pool = &pool;
  for (const int threads : {1, 2, 3, 7, 16, 64, 5}) {
    pool.SetThreads(threads);
    ASSERT_EQ(pool.Threads(), threads);
    for (int r = 0; r < 100; ++r) {
      // The caller may well do every item before a worker wakes; in the
      // last run it leaves them to the workers, so that they must take part.
      claims.callerClaims = threads == 1 || r < 99;
      for (auto& n : claims.ranItem) n.store(0);
      claims.done.store(0);
      claims.next.store(std::uint64_t{++claims.run} << 32, std::memory_order_release);
      pool.Run(ClaimItems, &claims);
      for (int i = 0; i < Claims::kItems; ++i) ASSERT_EQ(claims.ranItem[i].load(), 1) << threads << " threads, item " << i;
    }
  }
  pool.SetThreads(1);
  EXPECT_EQ(pool.Threads(), 1);
  EXPECT_GT(claims.workerItems.load(), 0);  // the workers took part
}

// Workers started after other workers stopped (the generation moved on)
// run no job handed out before them, and the next one reaches them.
TEST(ThreadPool, NewWorkersRunOnlyLaterJobs) {
  ThreadPool pool;
  for (const int threads : {4, 5, 6}) pool.SetThreads(threads);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.BusyWorkers(), 0);
  Claims claims;
  claims.pool = &pool;
  claims.next.store(std::uint64_t{1} << 32);
  pool.Run(ClaimItems, &claims);
  EXPECT_EQ(claims.done.load(), Claims::kItems);
}

// Run's job and context are read as one pair: a worker never runs one
// job with another's context, however the hand-outs follow each other.
struct Tagged {
  int tag;
  std::atomic<int> wrong{0}, runs{0};
};

void ExpectTagOne(void* context, int) {
  auto* t = static_cast<Tagged*>(context);
  t->runs.fetch_add(1);
  if (t->tag != 1) t->wrong.fetch_add(1);
}

void ExpectTagTwo(void* context, int) {
  auto* t = static_cast<Tagged*>(context);
  t->runs.fetch_add(1);
  if (t->tag != 2) t->wrong.fetch_add(1);
}

TEST(ThreadPool, JobAndContextAreReadTogether) {
  ThreadPool pool;
  pool.SetThreads(std::clamp(AllowedProcessors(), 2, 8));
  Tagged one{1}, two{2};
  for (int r = 0; r < 20000; ++r) {
    if (r % 2 == 0) {
      pool.Run(ExpectTagOne, &one);
    } else {
      pool.Run(ExpectTagTwo, &two);
    }
  }
  pool.SetThreads(1);  // joins the workers: every run they made is counted
  EXPECT_EQ(one.wrong.load() + two.wrong.load(), 0);
  EXPECT_GE(one.runs.load(), 10000);
  EXPECT_GE(two.runs.load(), 10000);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void Nothing(void*, int) {}


// Waits (up to five seconds) until `count()` is at least `n`; false on
// the time limit.
template <class Count>
bool Reaches(Count count, int n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Between frames (the main loop sleeps 2 ms a pass) the workers must not
// burn the processor: eight idle workers over a quarter second use far
// less than one processor's worth of that time.
TEST(ThreadPool, IdleWorkersBlock) {
  ThreadPool pool;
  pool.SetThreads(9);
  pool.Run(Nothing, nullptr);
  ASSERT_TRUE(Reaches([&] { return pool.BlockedWorkers(); }, 8));
  const double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_LT(CpuSeconds() - before, 0.1);
}

// Rest with a wake time: the workers, blocked already before it, stay
// blocked until then, then wake by themselves (no job handed out), never
// before it, and block again after their spin.
TEST(ThreadPool, RestingWorkersWakeByThemselvesAtTheGivenTime) {
  const int threads = std::clamp(AllowedProcessors(), 2, 5);
  ThreadPool pool;
  pool.SetThreads(threads);
  pool.Run(Nothing, nullptr);
  ASSERT_TRUE(Reaches([&] { return pool.BlockedWorkers(); }, threads - 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // asleep in the kernel by now
  const auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  pool.Rest(wake);
  ASSERT_TRUE(Reaches([&] { return pool.BlockedWorkers(); }, threads - 1));
  ASSERT_TRUE(Reaches([&] { return pool.TimedWakes(); }, 1));
  EXPECT_GE(pool.LastTimedWake(), wake);
  EXPECT_GE(std::chrono::steady_clock::now(), wake);
  // After their spin they wait blocked again, and a job still reaches them.
  EXPECT_TRUE(Reaches([&] { return pool.BlockedWorkers(); }, threads - 1));
  Claims claims;
  claims.pool = &pool;
  claims.next.store(std::uint64_t{1} << 32);
  pool.Run(ClaimItems, &claims);
  EXPECT_EQ(claims.done.load(), Claims::kItems);
}

// A pool whose calling thread shares its processor with a busy thread
// counts as contended once the system has switched it out for that thread
// between two jobs. Both are pinned to one processor, on threads of their
// own, so the test's other threads keep their processors.
TEST(ThreadPool, AThreadSharingItsProcessorMakesThePoolContended) {
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    std::fclose(f);
  } else {
    GTEST_SKIP() << "the system counts no waiting for a processor here";
  }
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  const auto pin = [cpu] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  };
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    if (pin())
      while (!stop.load(std::memory_order_relaxed)) {
      }
  });
  bool contended = false, quietFirst = false;
  std::thread caller([&] {
    ThreadPool pool;
    pool.SetThreads(2);
    quietFirst = !pool.Contended();
    if (!pin()) return;
    // Jobs of a millisecond's work each, for up to ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pool.Contended() && std::chrono::steady_clock::now() < until)
      pool.Run(
          [](void*, int thread) {
            if (thread != 0) return;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < end) {
            }
          },
          nullptr);
    contended = pool.Contended();
  });
  caller.join();
  stop.store(true);
  busy.join();
  EXPECT_TRUE(quietFirst);
  EXPECT_TRUE(contended);
}

}  // namespace
}  // namespace kelvora
