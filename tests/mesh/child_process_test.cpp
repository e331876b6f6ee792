#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "mesh/child_process.h"

namespace kelvora {
namespace {

constexpr std::size_t kMemory = std::size_t{256} << 20;

TEST(ChildProcess, AnswerComesBackWhole) {
  std::string sent(300000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  const ChildAnswer answer = RunInChild([&](int fd) { WriteAll(fd, sent.data(), sent.size()); }, {10000, 1 << 20, kMemory});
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
    EXPECT_TRUE(answer.bytes.empty()) << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(c.milliseconds == kLong ? kLong / 2 : kLong)) << c.name;
    if (c.outcome == ChildOutcome::kTimedOut) {
      EXPECT_GE(took, std::chrono::milliseconds(c.milliseconds)) << c.name;
    }
  }
}

TEST(ChildProcess, SizeBoundIsExact) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{1001}}) {
    const std::string sent(size, 'k');
    const ChildAnswer answer = RunInChild([&](int fd) { WriteAll(fd, sent.data(), sent.size()); }, {10000, 1000, kMemory});
    EXPECT_EQ(answer.outcome, size <= 1000 ? ChildOutcome::kAnswered : ChildOutcome::kTooLarge) << size;
    EXPECT_EQ(answer.bytes.size(), size <= 1000 ? size : 0u) << size;
  }
}

}  // namespace
}  // namespace kelvora
