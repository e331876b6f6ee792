// The processors the program may draw on: cgroup quotas read from trees
// written here, the affinity mask narrowed in a child, and the note a
// thread count beyond them is shown with.
#include "pipeline/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// The result is quota over period rounded up, so 250000/100000 = 2.5 gives 3 and 1000/100000 gives
// 1. It cannot round down to 0, because 0 is kept for "no quota": max, a missing field, a zero or
// negative number, or trailing text. A huge but readable ratio stops at INT_MAX, while a number
// too long for 64 bits counts as unreadable.
TEST(CgroupQuota, CpuMaxTexts) {
  const struct {
    const char* text;
    int processors;
  } cases[] = {
      {"250000 100000\n", 3},      {"200000 100000\n", 2},  {"100000 100000", 1},   {"1000 100000\n", 1},
      {"max 100000\n", 0},         {"max", 0},              {"", 0},                {"250000\n", 0},
      {"250000 0\n", 0},           {"0 100000\n", 0},       {"-5 100000\n", 0},     {"abc 100000\n", 0},
      {"25x000 100000\n", 0},      {"2.5 1\n", 0},          {"250000 100000 1\n", 0},
      {"99999999999999999999 1", 0},  // beyond 64 bits
      {"9223372036854775807 1\n", INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuMaxProcessors(c.text), c.processors) << '"' << c.text << '"';
}

// Here quota and period come from two files, so each can be empty or broken by itself.
// 150000/100000 = 1.5 rounds up to 2. A quota of -1 is how the kernel writes "unlimited", and it
// gives 0 like the unreadable texts do.
TEST(CgroupQuota, CfsQuotaTexts) {
  const struct {
    const char* quota;
    const char* period;
    int processors;
  } cases[] = {
      {"150000\n", "100000\n", 2}, {"50000\n", "100000\n", 1}, {"400000", "100000", 4}, {"-1\n", "100000\n", 0},
      {"-2\n", "100000\n", 0},     {"0\n", "100000\n", 0},     {"", "100000\n", 0},     {"150000\n", "", 0},
      {"150000\n", "0\n", 0},      {"150000\n", "-1\n", 0},    {"1 2\n", "100000\n", 0}, {"x\n", "100000\n", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CfsQuotaProcessors(c.quota, c.period), c.processors) << '"' << c.quota << "\" \"" << c.period << '"';
}

// A tree standing for /: proc/self/cgroup, proc/self/mountinfo and the
// quota files under the mount points.
class CgroupTree : public ::testing::Test {
 protected:
  // The process id and test name keep tests running side by side out of each other's tree.
  // Removing the directory first clears what an interrupted run with the same id may have left,
  // and it is no error when nothing is there.
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("kelvora-cgroup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The path must not begin with a slash: appending an absolute path to root_ would replace root_
  // and write into the real file system. An existing file is truncated, so a second Write of the
  // same path replaces its text. The temporary stream closes at the end of its statement, so the
  // text is on disk before the next read.
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  // The two paths after the device number are the mount's top within its hierarchy and the mount
  // point. The file system type comes after the lone dash, since the number of optional fields
  // such as shared:4 varies.
  static constexpr const char* kV2Mount =
      "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  static constexpr const char* kV1CpuMount =
      "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
  // None of these carries a CPU quota, yet each is easy to mistake for one that does: the tmpfs
  // has the same mount point as kV2Mount, and cpuset starts with the letters cpu.
  static constexpr const char* kOtherMounts =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "36 22 0:32 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
      "38 36 0:34 / /sys/fs/cgroup/cpuset rw,relatime shared:10 - cgroup cgroup rw,cpuset\n";

  fs::path root_;
};

TEST_F(CgroupTree, V2QuotaOfTheOwnCgroupRoundedUp) {
  Write("proc/self/cgroup", "0::/user.slice/app.scope\n");
  Write("proc/self/mountinfo", std::string(kOtherMounts) + kV2Mount);
  Write("sys/fs/cgroup/user.slice/app.scope/cpu.max", "250000 100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 3);
  Write("sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 0);
}

// A limit on a parent binds all cgroups below it, so the walk has to go on past a "max". First c
// has none, b allows 8 and a allows 1.5, rounded up to 2, so 2 wins. Then half a processor on c
// gives 1.
TEST_F(CgroupTree, V2SmallestQuotaOfTheCgroupAndItsAncestorsWins) {
  Write("proc/self/cgroup", "0::/a/b/c\n");
  Write("proc/self/mountinfo", kV2Mount);
  Write("sys/fs/cgroup/a/b/c/cpu.max", "max 100000\n");
  Write("sys/fs/cgroup/a/b/cpu.max", "800000 100000\n");
  Write("sys/fs/cgroup/a/cpu.max", "150000 100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 2);
  Write("sys/fs/cgroup/a/b/c/cpu.max", "50000 100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 1);
  // A sibling's quota is not an ancestor's.
  Write("sys/fs/cgroup/a/b/c/cpu.max", "max 100000\n");
  // Now b's 800000/100000 = 8 is the one limit left on the path. If x were counted, its tenth of a
  // processor would turn the answer into 1.
  Write("sys/fs/cgroup/a/cpu.max", "max 100000\n");
  Write("sys/fs/cgroup/a/x/cpu.max", "10000 100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 8);
}

// The path must come from the line whose controller list names cpu, not from the cpuset line
// before it. 350000/100000 = 3.5 gives 4. The "0::/" line adds nothing, as no cgroup2 mount is
// listed.
TEST_F(CgroupTree, V1CpuControllerQuota) {
  Write("proc/self/cgroup", "5:cpuset:/\n4:cpu,cpuacct:/batch/job\n0::/\n");
  Write("proc/self/mountinfo", std::string(kOtherMounts) + kV1CpuMount);
  Write("sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "350000\n");
  Write("sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 4);
  Write("sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "-1\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 0);
  // With the job itself unlimited, the 1 can only come from its parent, so version 1 paths are
  // walked upwards as well.
  Write("sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "100000\n");
  Write("sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 1);
}

// A container's mount shows its own cgroup as the mount's top; a mount
// point with a space is escaped in mountinfo.
TEST_F(CgroupTree, V1MountOfTheCgroupItself) {
  Write("proc/self/cgroup", "2:cpu:/docker/f00d\n");
  // The mount's top equals the process's cgroup path, so nothing is left to append and the quota
  // files lie right at the mount point. The doubled backslash puts the four characters \040, an
  // octal space, into the file, while the directory written below has a real space.
  Write("proc/self/mountinfo",
        "40 36 0:35 /docker/f00d /sys/fs/cgroup/my\\040cpu ro,nosuid - cgroup cgroup ro,cpu\n");
  Write("sys/fs/cgroup/my cpu/cpu.cfs_quota_us", "200000\n");
  Write("sys/fs/cgroup/my cpu/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 2);
}

// Each hierarchy wins once: first 5 from version 1 against 6, then 3 from version 2 against 5.
// Reading just one of them would fail one of the two checks.
TEST_F(CgroupTree, BothHierarchiesTheSmallerQuotaWins) {
  Write("proc/self/cgroup", "1:cpu:/a\n0::/b\n");
  Write("proc/self/mountinfo", std::string(kV1CpuMount) + kV2Mount);
  Write("sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "500000\n");
  Write("sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000\n");
  Write("sys/fs/cgroup/b/cpu.max", "600000 100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 5);
  Write("sys/fs/cgroup/b/cpu.max", "300000 100000\n");
  EXPECT_EQ(CgroupQuotaProcessors(root_), 3);
}

// Whatever is missing or broken counts as no quota.
TEST_F(CgroupTree, MissingOrBrokenFilesAreNoQuota) {
  EXPECT_EQ(CgroupQuotaProcessors(root_), 0);  // nothing at all
  EXPECT_EQ(CgroupQuotaProcessors(root_ / "absent"), 0);
  const std::string quota = "sys/fs/cgroup/app/cpu.max";
  // A null pointer leaves that file out of the tree. Except in the two rows whose cpu.max is
  // itself unreadable, a good quota of one processor is in place, so the 0 must come from the
  // other two files.
  const struct {
    const char* cgroup;
    const char* mountinfo;
    const char* cpuMax;
  } cases[] = {
      {nullptr, kV2Mount, "100000 100000\n"},                            // no cgroup file
      {"0::/app\n", nullptr, "100000 100000\n"},                         // no mountinfo
      {"0::/app\n", kOtherMounts, "100000 100000\n"},                    // no cgroup2 mount
      {"1:cpuset:/app\n", kV2Mount, "100000 100000\n"},                  // no v2 line
      {"0:/app\n", kV2Mount, "100000 100000\n"},                         // one colon
      {"0::app\n", kV2Mount, "100000 100000\n"},                         // not a path
      {"0::/../app\n", kV2Mount, "100000 100000\n"},                     // climbs out
      {"0::/app\n", "30 24 0:26 / /sys/fs/cgroup rw - cgroup2\n", "100000 100000\n"},  // fields cut short
      {"0::/app\n", "30 24 0:26 /other /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "100000 100000\n"},
      {"0::/app\n", kV2Mount, "lots\n"},
      {"0::/app\n", kV2Mount, "\x01\xff 7\n"},
      {"\n\n:::\n", "-\n - - -\n", "100000 100000\n"},
  };
  for (const auto& c : cases) {
    // Without this, a file from the row before would stand in for one this row leaves out.
    fs::remove_all(root_);
    if (c.cgroup) Write("proc/self/cgroup", c.cgroup);
    if (c.mountinfo) Write("proc/self/mountinfo", c.mountinfo);
    Write(quota, c.cpuMax);
    EXPECT_EQ(CgroupQuotaProcessors(root_), 0) << (c.cgroup ? c.cgroup : "(none)") << " | "
                                               << (c.mountinfo ? c.mountinfo : "(none)") << " | " << c.cpuMax;
  }
  // The same tree whole has its quota.
  fs::remove_all(root_);
  Write("proc/self/cgroup", "0::/app\n");
  Write("proc/self/mountinfo", kV2Mount);
  Write(quota, "100000 100000\n");
  // This is the control for the rows above: with the same paths undamaged the answer is 1, so
  // their zeros come from the damage.
  EXPECT_EQ(CgroupQuotaProcessors(root_), 1);
}

// The processors of this process's mask, in order.
std::vector<int> MaskProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  // On failure the list stays empty, which makes the parent skip the test and the child report
  // that it could not narrow its mask.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// In a child narrowed to the first one and two processors of the mask:
// AllowedProcessors, "auto" and F11's cycle follow the mask (or the
// quota, where that is smaller).
TEST(AllowedProcessors, FollowTheAffinityMask) {
  const std::vector<int> cpus = MaskProcessors();
  if (cpus.size() < 2) GTEST_SKIP() << "one processor allowed: no narrower mask to set";
  // The child stays in the parent's cgroup, so a quota read here holds for it too.
  const int quota = CgroupQuotaProcessors();
  // This exit code has to differ from 0 (results written) and 1 (write failed), as the parent
  // tells the three apart.
  constexpr int kSkip = 77;
  for (const int want : {1, 2}) {
    SCOPED_TRACE(want);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      cpu_set_t set;
      CPU_ZERO(&set);
      // The processors are taken from the parent's own mask, whose numbers need not start at 0 or
      // be consecutive.
      for (int i = 0; i < want; ++i) CPU_SET(cpus[static_cast<std::size_t>(i)], &set);
      // An emulator may refuse the mask or not show it back.
      if (::sched_setaffinity(0, sizeof set, &set) != 0 || MaskProcessors().size() != static_cast<std::size_t>(want))
        ::_exit(kSkip);
      std::vector<int> counts;
      std::string error;
      const bool parsed = ParseThreadCounts("auto", false, counts, error);
      // A failed parse, or anything but a single count, is sent as -1, which can never equal the
      // expected 1 or 2. The values go through the pipe because a failed expectation in the child
      // would not reach the parent's test result.
      const int got[4] = {AffinityProcessors(), AllowedProcessors(), parsed && counts.size() == 1 ? counts[0] : -1,
                          NextThreadCount(1, AllowedProcessors())};
      const bool written = ::write(fds[1], got, sizeof got) == static_cast<ssize_t>(sizeof got);
      ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    int got[4] = {};
    // The parent has closed its own write end by now, so a child that exits without writing ends
    // this read with 0 bytes instead of leaving it blocked.
    const ssize_t n = ::read(fds[0], got, sizeof got);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // This comes before the check of n, because a child that skips has written nothing.
    if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "the affinity mask cannot be narrowed here (an emulator?)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
    // With a quota of 1 and a mask of 2, for example, 1 is expected, while AffinityProcessors
    // still reports 2.
    const int allowed = quota > 0 ? std::min(want, quota) : want;
    EXPECT_EQ(got[0], want);
    EXPECT_EQ(got[1], allowed);
    EXPECT_EQ(got[2], allowed);
    EXPECT_EQ(got[3], allowed == 1 ? 1 : 2);  // 1 -> 2 at two, back to 1 at one
  }
}

// The argument is a cap on the result, and INT_MAX in effect lifts it. Even a cap of 0 gives 1, so
// the result can be used as a thread count without a check.
TEST(AllowedProcessors, WithinOneAndTheCap) {
  const int all = AllowedProcessors(INT_MAX);
  EXPECT_GE(all, 1);
  EXPECT_LE(all, AffinityProcessors());
  EXPECT_EQ(AllowedProcessors(), std::min(all, kMaxRenderThreads));
  EXPECT_EQ(AllowedProcessors(1), 1);
  EXPECT_EQ(AllowedProcessors(0), 1);
}

TEST(ProcessorNote, OnlyBeyondTheProcessorsAllowed) {
  const struct {
    int threads, allowed;
    const char* note;
  } cases[] = {
      {15, 5, "15 threads on 5 processors"}, {2, 1, "2 threads on 1 processor"},
      {64, 63, "64 threads on 63 processors"}, {5, 5, ""}, {1, 1, ""}, {3, 8, ""}, {64, 64, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessorNote(c.threads, c.allowed), c.note) << c.threads << " on " << c.allowed;
    char note[kProcessorNoteBytes];
    // The buffer starts uninitialised, so an empty note must still write its terminator. The
    // longest text here has 27 characters and needs 28 bytes.
    FormatProcessorNote(c.threads, c.allowed, note);
    EXPECT_STREQ(note, c.note);
  }
}

}  // namespace
}  // namespace kelvora
