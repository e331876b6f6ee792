/*
 * Checks RunInChild, which runs a callback in a separate process and hands back how that process
 * ended together with the bytes it wrote to the descriptor it was given. The tests pass limits on
 * time, answer size and memory, and some add a list of readable paths, then compare the outcome.
 * Several callbacks misbehave on purpose, so their damage must stay in the child while the test
 * process goes on. Tests that need kernel support probe for it and skip where it is absent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mesh/child_process.h"
#include "platform/sandbox_probe.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 256 MiB; the memory test's bounds of 128 and 600 MiB are set around this value, so they must
// move with it.
constexpr std::size_t kMemory = std::size_t{256} << 20;

TEST(ChildProcess, AnswerComesBackWhole) {
  std::string sent(300000, '\0');
  // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, but byte 256 is 1792 + 1,
  // which narrows to 1. A lost or repeated block therefore shows up in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  const ChildAnswer answer = RunInChild([&](int fd) { WriteAll(fd, sent.data(), sent.size()); },
                                         {10000, 1 << 20, kMemory});
  EXPECT_EQ(answer.outcome, ChildOutcome::kAnswered);
  EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), sent);
}

TEST(ChildProcess, FaultsEndInTheChild) {
  // Hangs get a short time limit; the rest a long one, which they end
  // well within: a fault ends the child at once, however loaded the
  // machine, so only half the long limit is asked of them.
  constexpr int kShort = 300, kLong = 60000;
  struct Case {
    const char* name;
    // A plain function pointer suffices because none of the callbacks below captures anything.
    void (*work)(int fd);
    ChildOutcome outcome;
    int milliseconds;
  };
  const Case cases[] = {
      {"abort", [](int) { std::abort(); }, ChildOutcome::kCrashed, kLong},
      {"segfault", [](int) { std::raise(SIGSEGV); }, ChildOutcome::kCrashed, kLong},
      {"exit 3", [](int) { ::_exit(3); }, ChildOutcome::kCrashed, kLong},
      {"throws", [](int) { throw 1; }, ChildOutcome::kCrashed, kLong},
      {"partial, then abort",
       [](int fd) {
         WriteAll(fd, "abc", 3);
         std::abort();
       },
       ChildOutcome::kCrashed, kLong},
      {"hangs", [](int) { ::pause(); }, ChildOutcome::kTimedOut, kShort},
      {"closes, then hangs",
       [](int fd) {
         ::close(fd);
         ::pause();
       },
       ChildOutcome::kTimedOut, kShort},
      {"floods",
       [](int fd) {
         const std::string block(65536, 'x');
         for (;;) WriteAll(fd, block.data(), block.size());
       },
       ChildOutcome::kTooLarge, kLong},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const ChildAnswer answer = RunInChild(c.work, {c.milliseconds, 1 << 20, kMemory});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.outcome, c.outcome) << c.name;
    // Bytes sent before a failure are dropped: "partial, then abort" wrote "abc" and still must
    // come back empty.
    EXPECT_TRUE(answer.bytes.empty()) << c.name;
    // Fault cases must finish in under 30000 ms. Hanging cases may take up to 60000 ms, since a
    // loaded machine can be slow to notice the 300 ms limit, but no less than those 300 ms.
    EXPECT_LT(took, std::chrono::milliseconds(c.milliseconds == kLong ? kLong / 2 : kLong)) << c.name;
    if (c.outcome == ChildOutcome::kTimedOut) {
      EXPECT_GE(took, std::chrono::milliseconds(c.milliseconds)) << c.name;
    }
  }
}

TEST(ChildProcess, SizeBoundIsExact) {
  // The limit is inclusive: 1000 bytes are answered and 1001 are too large, with nothing returned.
  // Zero bytes count as an answer too, so callers must look at the outcome and not at whether
  // bytes is empty.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{1001}}) {
    const std::string sent(size, 'k');
    const ChildAnswer answer =
        RunInChild([&](int fd) { WriteAll(fd, sent.data(), sent.size()); }, {10000, 1000, kMemory});
    EXPECT_EQ(answer.outcome, size <= 1000 ? ChildOutcome::kAnswered : ChildOutcome::kTooLarge) << size;
    EXPECT_EQ(answer.bytes.size(), size <= 1000 ? size : 0u) << size;
  }
}

TEST(ChildProcess, BreakingTheFilterIsACrash) {
  if (!testing::SeccompOffered()) GTEST_SKIP() << "system-call filters are refused here (an emulator)";
  // The process id keeps test runs going on at the same time from sharing the file.
  const std::string written = (fs::temp_directory_path() / ("kelvora-written-" + std::to_string(::getpid()))).string();
  struct Case {
    const char* name;
    // std::function, because the "open to write" case captures the path.
    std::function<void()> call;
  };
  const Case cases[] = {
      {"socket", [] { ::socket(AF_INET, SOCK_STREAM, 0); }},
      {"open to write", [&] { ::open(written.c_str(), O_WRONLY | O_CREAT, 0644); }},
      {"exec", [] { ::execl("/bin/true", "true", nullptr); }},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    // A child the filter lets through answers, which fails the test.
    const ChildAnswer answer = RunInChild([&](int fd) {
      // A call that merely failed with an error would also return here and lead to an answer, so
      // the filter has to end the process at the call itself.
      c.call();
      WriteAll(fd, "through", 7);
    }, {60000, 1 << 10, kMemory});
    EXPECT_EQ(answer.outcome, ChildOutcome::kCrashed) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.name;
  }
  // The crash outcome alone doesn't show that the child was stopped before the file was created;
  // this does.
  EXPECT_FALSE(fs::exists(written));
}

TEST(ChildProcess, MemoryBeyondTheLimitIsItsOwnOutcome) {
  if (!testing::AddressLimitHolds()) GTEST_SKIP() << "the address-space limit is not enforced here (an emulator)";
  const ChildAnswer answer = RunInChild(
      [](int fd) {
        // As the library does: what is thrown is caught, so the failed
        // allocation must end the child without throwing.
        try {
          constexpr std::size_t kBlock = std::size_t{8} << 20;
          for (;;) {
            char* block = new char[kBlock];
            // Writing one byte every 4096 makes the kernel back the pages with real memory, which
            // new alone need not do; volatile keeps the writes from being optimised away. At 8 MiB
            // a block, 32 blocks would fill the 256 MiB limit, so the loop can't go on for long.
            for (std::size_t i = 0; i < kBlock; i += 4096) static_cast<volatile char*>(block)[i] = 1;
          }
        } catch (...) {
          WriteAll(fd, "caught", 6);
        }
      },
      {60000, 1 << 10, kMemory});
  // A sanitizer's allocator ends the child with a report of its own.
  if (testing::kSanitizerAllocator && answer.outcome == ChildOutcome::kCrashed) {
    SUCCEED() << "ended by the sanitizer's allocator";
  } else {
    EXPECT_EQ(answer.outcome, ChildOutcome::kOutOfMemory);
  }
  // It did take memory, close to the limit but never far past it.
  EXPECT_GT(answer.peakBytes, std::size_t{128} << 20);
  EXPECT_LT(answer.peakBytes, std::size_t{600} << 20);
}

TEST(ChildProcess, ReadsOnlyTheGivenPaths) {
  const fs::path dir = fs::temp_directory_path() / ("kelvora-readable-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string model = (dir / "model.txt").string();
  std::ofstream(model) << "model";
  // The model's bytes, then whether /etc/passwd could be opened.
  const auto work = [&](int fd) {
    std::string read;
    std::ifstream(model) >> read;
    // A refused open must return an error and not end the child, as both runs are expected to
    // answer. Unrestricted, the answer would be "model+passwd" wherever that file is readable.
    read += ::open("/etc/passwd", O_RDONLY) >= 0 ? "+passwd" : "";
    WriteAll(fd, read.data(), read.size());
  };
  const ChildAnswer given = RunInChild(work, {10000, 1 << 10, kMemory}, {dir.string()});
  const ChildAnswer none = RunInChild(work, {10000, 1 << 10, kMemory});
  // Removed before any check, so neither a failure nor the skip below leaves the directory behind.
  fs::remove_all(dir);
  EXPECT_EQ(given.outcome, ChildOutcome::kAnswered);
  EXPECT_EQ(none.outcome, ChildOutcome::kAnswered);
  // The outcomes above are checked even without Landlock; only the contents depend on it.
  if (!testing::LandlockOffered()) GTEST_SKIP() << "the kernel (or emulator) offers no Landlock";
  EXPECT_EQ(std::string(given.bytes.begin(), given.bytes.end()), "model");
  EXPECT_EQ(std::string(none.bytes.begin(), none.bytes.end()), "");
}

// Whether `pid` names a process that has not ended (a zombie has).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself hold spaces or ')', so the search runs from the end. In "42
  // (a) b) R 1" the last ')' is at index 8 and the state letter at 10.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

TEST(ChildProcess, KilledParentLeavesNoChild) {
  // The child's pid comes back through shared memory: no descriptor of
  // ours is left open in it.
  void* page = ::mmap(nullptr, sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // Zero means the child has not reported yet; the wait below relies on that.
  auto* child = new (page) std::atomic<pid_t>(0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    RunInChild(
        [child](int) {
          // Never returns, so the child can't end by finishing its work.
          for (;;) child->store(::getpid());
        },
        {60000, 1 << 10, kMemory});
    ::_exit(0);
  }
  ASSERT_GT(parent, 0);
  for (const auto start = Clock::now(); child->load() == 0 && Clock::now() - start < std::chrono::seconds(20);)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Checked only after the parent is killed and reaped, because a failing ASSERT leaves the test
  // at once and would otherwise leave the parent running.
  const pid_t spinning = child->load();
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ASSERT_GT(spinning, 0) << "the child never started";
  const auto killed = Clock::now();
  // One second is far below the child's own 60000 ms limit, so that limit can't be what ends it.
  while (Running(spinning) && Clock::now() - killed < std::chrono::seconds(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Running(spinning)) << "the child outlived its parent by a second";
  // Reached even when the check above fails, so a surviving child doesn't keep spinning after the
  // test.
  if (Running(spinning)) ::kill(spinning, SIGKILL);
  ::munmap(page, sizeof(std::atomic<pid_t>));
}

}  // namespace
}  // namespace kelvora
