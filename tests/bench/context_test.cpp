// The bench's context: what it reads from a machine's /proc and /sys files
// (a tree the test writes), the processor's model from cpuinfo texts, the
// build's own facts and the JSON object.
#include "bench/context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/run_binary.h"

namespace kelvora::bench {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent directories, so a test can name a deep path such as
// sys/devices/system/cpu/cpu0 at once; directories already there are no error. Opening the stream
// empties an earlier file, and the temporary is closed at the end of the statement, so the text is
// on disk before a reader opens the path.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The two processors carry different model names, so a reader that kept the last one instead of
// the first would fail. ReadsTheTreeAndTheBuild uses the same text as a whole cpuinfo file.
const char* const kX86Cpuinfo =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz\n"
    "flags\t\t: fpu sse2\n\nprocessor\t: 1\nmodel name\t: Another Model\n";

TEST(BenchContext, CpuModelFromCpuinfoTexts) {
  const struct {
    const char* text;
    const char* model;
  } cases[] = {
      {kX86Cpuinfo, "Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz"},
      // ARM: no model name; the core named from its codes, the first
      // processor's on a machine of two kinds of cores.
      {"processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: 0x3\n"
       "CPU part\t: 0xd0c\n\nprocessor\t: 1\nCPU implementer\t: 0x41\nCPU part\t: 0xd05\n",
       "ARM Neoverse-N1"},
      {"CPU implementer\t: 0x41\nCPU part\t: 0xd05\nHardware\t: Some Board\n", "ARM Cortex-A55"},
      // A part we cannot name: the board's hardware line, else the codes.
      {"CPU implementer\t: 0x41\nCPU part\t: 0xfff\nHardware\t: BCM2835\n", "BCM2835"},
      {"CPU implementer\t: 0x51\nCPU part\t: 0x802\n", "implementer 0x51 part 0x802"},
      {"CPU implementer\t: 0x41\nCPU part\t: d0c\n", "unknown"},  // not a hexadecimal code
      {"Hardware\t: Allwinner sun8i\n", "Allwinner sun8i"},
      {"model name\t:   \nHardware\t: board\n", "board"},  // an empty model name says nothing
      {"", "unknown"},
      {"processor : 0\nflags : fpu\n", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuModel(c.text), c.model) << c.text;
}

TEST(BenchContext, LoadAverageNeedsThreeNumbersNotBelowZero) {
  const auto root = testing::ScratchDir("context-load");
  // Has to come before the loop below, which creates proc/loadavg and leaves it there.
  EXPECT_FALSE(ReadLoadAverage(root)) << "no file";
  const struct {
    const char* text;
    std::optional<LoadAverage> load;
  } cases[] = {
      {"0.52 1.25 12.00 2/345 6789\n", LoadAverage{0.52, 1.25, 12.0}},
      {"0.00 0.00 0.00 1/1 1", LoadAverage{0, 0, 0}},
      {"0.52 1.25\n", std::nullopt},
      {"0.52 -1.25 3.00 1/1 1\n", std::nullopt},
      {"busy\n", std::nullopt},
      {"", std::nullopt},
  };
  // Each case overwrites the same file. An empty optional equals only another empty one, so "0.52
  // 1.25" must give no value at all, not a load with a zero filled in, while three zeros must give
  // a value.
  for (const auto& c : cases) {
    WriteFile(root / "proc/loadavg", c.text);
    EXPECT_EQ(ReadLoadAverage(root), c.load) << c.text;
  }
}

// The governor as written; turbo from intel_pstate's no_turbo (1: off),
// else from cpufreq's boost (1: on); unknown when neither says 0 or 1.
TEST(BenchContext, GovernorAndTurboFromSysfs) {
  // A null pointer and an empty line are separate inputs: with null the file is not created, with
  // "\n" it exists but names no governor. Both must read as no governor.
  const struct {
    const char* governor;  // null: no file
    const char* noTurbo;
    const char* boost;
    std::optional<std::string> expectGovernor;
    std::optional<bool> expectTurbo;
  } cases[] = {
      {"performance\n", "0\n", nullptr, "performance", true},
      {"powersave\n", "1\n", "1\n", "powersave", false},
      {"schedutil", nullptr, "1\n", "schedutil", true},
      {nullptr, nullptr, "0\n", std::nullopt, false},
      {"\n", "maybe\n", "1\n", std::nullopt, true},  // no_turbo unreadable as 0 or 1: boost decides
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, "2\n", "yes\n", std::nullopt, std::nullopt},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(k);
    // A directory for each case, since a file left by an earlier case would stand in for one that
    // this case wants absent. The trace above has already taken the number, so the increment here
    // does not change what a failure prints.
    const auto root = testing::ScratchDir("context-sysfs-" + std::to_string(k++));
    const fs::path cpu = root / "sys/devices/system/cpu";
    if (c.governor) WriteFile(cpu / "cpu0/cpufreq/scaling_governor", c.governor);
    if (c.noTurbo) WriteFile(cpu / "intel_pstate/no_turbo", c.noTurbo);
    if (c.boost) WriteFile(cpu / "cpufreq/boost", c.boost);
    const Context context = ReadContext(root);
    EXPECT_EQ(context.governor, c.expectGovernor);
    EXPECT_EQ(context.turbo, c.expectTurbo);
  }
}

// A whole tree read, and the facts that come from the running system and
// the build whatever the root.
TEST(BenchContext, ReadsTheTreeAndTheBuild) {
  const auto root = testing::ScratchDir("context-tree");
  WriteFile(root / "proc/cpuinfo", kX86Cpuinfo);
  WriteFile(root / "proc/loadavg", "3.50 2.25 1.00 4/500 1234\n");
  WriteFile(root / "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "ondemand\n");
  const Context c = ReadContext(root);
  EXPECT_EQ(c.cpu, "Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz");
  // The parentheses around the value keep the macro from splitting it at the commas inside the
  // braces.
  EXPECT_EQ(c.loadStart, (LoadAverage{3.5, 2.25, 1.0}));
  EXPECT_EQ(c.governor, "ondemand");
  EXPECT_EQ(c.turbo, std::nullopt);
  // Only a lower bound can be pinned, as both counts depend on the machine that runs the test and
  // not on the two processors in the tree's cpuinfo.
  EXPECT_GE(c.processors, 1);
  EXPECT_GE(c.processorsAllowed, 1);
  unsigned major = 0, minor = 0, patch = 0;
  int end = 0;
  // %n stores how many characters were read and is not counted in the result, so 3 means that all
  // three numbers were found. For "GCC 12.2.0" end becomes 10, the whole length; text after the
  // version would leave end short of the size and fail.
  EXPECT_TRUE((std::sscanf(c.compiler.c_str(), "GCC %u.%u.%u%n", &major, &minor, &patch, &end) == 3 ||
               std::sscanf(c.compiler.c_str(), "Clang %u.%u.%u%n", &major, &minor, &patch, &end) == 3) &&
              end == static_cast<int>(c.compiler.size()))
      << c.compiler;
  EXPECT_FALSE(c.commit.empty());
  EXPECT_FALSE(c.buildType.empty());
  EXPECT_NE(c.flags.find("-ffp-contract=off"), std::string::npos) << c.flags;
  EXPECT_EQ(c.version, KELVORA_VERSION);
  std::tm when{};
  const char* rest = ::strptime(c.date.c_str(), "%Y-%m-%dT%H:%M:%SZ", &when);
  // strptime returns null on a mismatch, else the place where it stopped, which must be the end.
  // It also accepts fields without their leading zero, so the length of 20 is what demands two
  // digits in each. The fields in `when` are used next, hence an ASSERT.
  ASSERT_TRUE(rest && *rest == '\0' && c.date.size() == 20) << c.date;
  // timegm reads the fields as UTC, which the Z promises, so the machine's time zone does not
  // matter. The minute leaves room for the time between ReadContext and this line.
  EXPECT_LE(std::abs(std::difftime(::timegm(&when), std::time(nullptr))), 60.0) << c.date;

  // With no files under the root the reading still succeeds: the processor's model falls back to
  // the word "unknown", the optional facts stay empty.
  const Context empty = ReadContext(testing::ScratchDir("context-empty"));
  EXPECT_EQ(empty.cpu, "unknown");
  EXPECT_EQ(empty.loadStart, std::nullopt);
  EXPECT_EQ(empty.governor, std::nullopt);
}

TEST(BenchContext, JsonHasEveryFieldInOrderAndNullForTheUnknown) {
  Context c;
  c.cpu = "cpu";
  c.processors = 8;
  c.processorsAllowed = 4;
  c.threads = {1, 4};
  c.compiler = "GCC 12.2.0";
  c.flags = "-O3";
  c.buildType = "Release";
  c.commit = "abc1234-dirty";
  c.version = "0.1.0";
  c.date = "2030-01-02T03:04:05Z";
  c.loadStart = LoadAverage{0.5, 0.25, 0.125};
  c.turbo = false;
  c.referenceSpans = true;
  c.frames = 256;
  c.repeat = 3;
  // An ordered_json keeps its keys in the order of insertion, so comparing the dumped text pins
  // the order as well as the values. The loads are exact binary fractions and print without a tail
  // of digits. The end load and the governor were never set, hence their nulls.
  const nlohmann::ordered_json j = ContextJson(c);
  EXPECT_EQ(j.dump(),
            "{\"cpu\":\"cpu\",\"processors\":8,\"processors_allowed\":4,\"threads\":[1,4],\"compiler\":\"GCC 12.2.0\","
            "\"flags\":\"-O3\",\"build_type\":\"Release\",\"commit\":\"abc1234-dirty\",\"version\":\"0.1.0\","
            "\"date\":\"2030-01-02T03:04:05Z\",\"load_start\":[0.5,0.25,0.125],\"load_end\":null,\"governor\":null,"
            "\"turbo\":\"off\",\"spans\":\"reference\",\"frames\":256,\"repeat\":3}");
  // The first object showed turbo off and the reference spans; this one turns both flags round and
  // fills in the governor, so each of the two words and a known governor are seen.
  c.turbo = true;
  c.referenceSpans = false;
  c.governor = "performance";
  const nlohmann::ordered_json k = ContextJson(c);
  EXPECT_EQ(k["turbo"], "on");
  EXPECT_EQ(k["spans"], "sse2");
  EXPECT_EQ(k["governor"], "performance");
}

}  // namespace
}  // namespace kelvora::bench
