// The frame's thread pool: every job runs once on every thread, the
// workers are reused, and idle workers wait blocked instead of spinning.
#include "pipeline/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kelvora {
namespace {

struct Tally {
  std::atomic<int> runs[ThreadPool::kMaxThreads] = {};
  std::atomic<int> total{0};
};

void Count(void* context, int thread) {
  auto* t = static_cast<Tally*>(context);
  t->runs[thread].fetch_add(1);
  t->total.fetch_add(1);
}

TEST(ThreadPool, EveryJobRunsOnceOnEveryThread) {
  ThreadPool pool;
  for (const int threads : {1, 2, 3, 7, 16, 64, 5}) {
    pool.SetThreads(threads);
    ASSERT_EQ(pool.Threads(), threads);
    Tally tally;
    for (int job = 0; job < 200; ++job) {
      pool.Run(Count, &tally);
      // Run returns only when every thread has finished.
      ASSERT_EQ(tally.total.load(), (job + 1) * threads) << threads;
    }
    for (int t = 0; t < ThreadPool::kMaxThreads; ++t) EXPECT_EQ(tally.runs[t].load(), t < threads ? 200 : 0) << t;
  }
}

// Sync: no thread passes a meeting before every thread has reached it, and
// what each wrote before it is seen by all after it.
struct Phases {
  static constexpr int kMeetings = 50;
  int threads = 0;
  int value[ThreadPool::kMaxThreads] = {};
  std::atomic<int> wrong{0};
  ThreadPool* pool = nullptr;
};

void MeetRepeatedly(void* context, int thread) {
  auto* p = static_cast<Phases*>(context);
  for (int m = 1; m <= Phases::kMeetings; ++m) {
    p->value[thread] = m;
    p->pool->Sync();
    for (int t = 0; t < p->threads; ++t)
      if (p->value[t] != m) p->wrong.fetch_add(1);
    p->pool->Sync();  // nobody writes the next value before all have read
  }
}

TEST(ThreadPool, SyncWaitsForEveryThread) {
  ThreadPool pool;
  for (const int threads : {1, 2, 5, 16}) {
    pool.SetThreads(threads);
    Phases phases;
    phases.threads = threads;
    phases.pool = &pool;
    for (int job = 0; job < 4; ++job) pool.Run(MeetRepeatedly, &phases);
    EXPECT_EQ(phases.wrong.load(), 0) << threads;
  }
}

// A job handed out at once after the workers start is not lost.
TEST(ThreadPool, FirstJobAfterStartIsDone) {
  for (int k = 0; k < 50; ++k) {
    ThreadPool pool;
    pool.SetThreads(4);
    Tally tally;
    pool.Run(Count, &tally);
    EXPECT_EQ(tally.total.load(), 4);
  }
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Between frames (the main loop sleeps 2 ms a pass) the workers must not
// burn the processor: eight idle workers over a quarter second use far
// less than one processor's worth of that time.
TEST(ThreadPool, IdleWorkersBlock) {
  ThreadPool pool;
  pool.SetThreads(9);
  Tally tally;
  pool.Run(Count, &tally);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the short spin
  const double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_LT(CpuSeconds() - before, 0.1);
  pool.Run(Count, &tally);
  EXPECT_EQ(tally.total.load(), 18);
}

// Rest: waiting workers block at once, not after their spin of about a
// millisecond, and the next job still runs on every thread. The job ends
// with all threads meeting, so the workers begin to wait just as Run
// returns, however long they took to wake. (As many threads as there are
// processors, so that they would spin; the median of twenty passes, so
// that a worker the system puts aside now and then does not decide it.)
struct CountedMeeting {
  ThreadPool* pool = nullptr;
  Tally tally;
};

void CountAndMeet(void* context, int thread) {
  auto* m = static_cast<CountedMeeting*>(context);
  Count(&m->tally, thread);
  m->pool->Sync();
}

TEST(ThreadPool, RestingWorkersBlockAtOnce) {
  const int threads = std::clamp(ThreadPool::UsableProcessors(), 2, 9);
  ThreadPool pool;
  pool.SetThreads(threads);
  CountedMeeting meeting;
  meeting.pool = &pool;
  std::vector<double> waits;
  for (int pass = 0; pass < 20; ++pass) {
    pool.Run(CountAndMeet, &meeting);
    pool.Rest();
    const auto start = std::chrono::steady_clock::now();
    while (pool.BlockedWorkers() < threads - 1) std::this_thread::yield();
    waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(waits.begin(), waits.begin() + 10, waits.end());
  EXPECT_LT(waits[10], 0.0005);
  EXPECT_EQ(meeting.tally.total.load(), 20 * threads);
}

}  // namespace
}  // namespace kelvora
