#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "mesh/child_process.h"

namespace kelvora {
namespace {

TEST(ChildProcess, AnswerComesBackWhole) {
  std::string sent(300000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  const ChildAnswer answer = RunInChild([&](int fd) { WriteAll(fd, sent.data(), sent.size()); }, {10000, 1 << 20});
  EXPECT_EQ(answer.outcome, ChildOutcome::kAnswered);
  EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), sent);
}

TEST(ChildProcess, FaultsEndInTheChild) {
  struct Case {
    const char* name;
    void (*work)(int fd);
    ChildOutcome outcome;
  };
  const Case cases[] = {
      {"abort", [](int) { std::abort(); }, ChildOutcome::kCrashed},
      {"segfault", [](int) { std::raise(SIGSEGV); }, ChildOutcome::kCrashed},
      {"exit 3", [](int) { ::_exit(3); }, ChildOutcome::kCrashed},
      {"throws", [](int) { throw 1; }, ChildOutcome::kCrashed},
      {"partial, then abort",
       [](int fd) {
         WriteAll(fd, "abc", 3);
         std::abort();
       },
       ChildOutcome::kCrashed},
      {"hangs", [](int) { ::pause(); }, ChildOutcome::kTimedOut},
      {"closes, then hangs",
       [](int fd) {
         ::close(fd);
         ::pause();
       },
       ChildOutcome::kTimedOut},
      {"floods",
       [](int fd) {
         const std::string block(65536, 'x');
         for (;;) WriteAll(fd, block.data(), block.size());
       },
       ChildOutcome::kTooLarge},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const ChildAnswer answer = RunInChild(c.work, {300, 1 << 20});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.outcome, c.outcome) << c.name;
    EXPECT_TRUE(answer.bytes.empty()) << c.name;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
  }
}

TEST(ChildProcess, SizeBoundIsExact) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{1001}}) {
    const std::string sent(size, 'k');
    const ChildAnswer answer = RunInChild([&](int fd) { WriteAll(fd, sent.data(), sent.size()); }, {10000, 1000});
    EXPECT_EQ(answer.outcome, size <= 1000 ? ChildOutcome::kAnswered : ChildOutcome::kTooLarge) << size;
    EXPECT_EQ(answer.bytes.size(), size <= 1000 ? size : 0u) << size;
  }
}

}  // namespace
}  // namespace kelvora
