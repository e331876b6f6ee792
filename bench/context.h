// What a bench run's figures depend on besides the code timed: the
// machine, its load and power settings, the build, the run's own options.
// Printed above the table and written as the JSON's "context".
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvora::bench {

using LoadAverage = std::array<double, 3>;  // 1, 5 and 15 minutes

struct Context {
  std::string cpu;              // the processor's model, or "unknown"
  int processors = 0;           // online
  int processorsAllowed = 0;    // its affinity mask, lowered by a cgroup CPU quota
  std::vector<int> threads;     // the thread counts timed
  std::string compiler;         // "GCC 12.2.0", "Clang 16.0.6"
  std::string flags;            // the C++ compile flags of the build
  std::string buildType;        // "Release", ...
  std::string commit;           // git describe at configure time, or "unknown"
  std::string version;          // the program's
  std::string date;             // the run's start, UTC, ISO 8601
  std::optional<LoadAverage> loadStart, loadEnd;  // none when unknown
  std::optional<std::string> governor;            // cpu0's frequency governor
  std::optional<bool> turbo;                      // on, off, or unknown
  bool referenceSpans = false;  // the one-pixel spans rather than the 4-lane ones
  int frames = 0, repeat = 1;
};

// The machine and the build as they are now, with the load at start; the
// files read (/proc/cpuinfo, /proc/loadavg, /sys/devices/system/cpu/...)
// are looked up under `root`. The processor counts come from the running
// system whatever the root. The run's own fields (threads, spans, frames,
// repeat, loadEnd) are left for the caller.
Context ReadContext(const std::filesystem::path& root = "/");

// The 1, 5 and 15 minute load averages in root/proc/loadavg; none when
// the file is missing or does not start with three numbers >= 0.
std::optional<LoadAverage> ReadLoadAverage(const std::filesystem::path& root = "/");

// The processor's model from /proc/cpuinfo's text: its "model name"; on
// ARM, where there is none, the core named from "CPU implementer" and
// "CPU part" (as lscpu names them), else "Hardware", else the two codes;
// "unknown" when none of these is there.
std::string CpuModel(const std::string& cpuinfo);

// The JSON's "context" object, its fields in the documented order (null
// for what is unknown).
nlohmann::ordered_json ContextJson(const Context& context);

// The header block above the table, a few "what: ..." lines.
void PrintContext(const Context& context, std::FILE* out);

}  // namespace kelvora::bench
