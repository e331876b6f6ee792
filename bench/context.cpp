/*
 * Gathers what a bench run's figures depend on and renders it as JSON or as text. ReadContext
 * fills one Context from small files under a root directory, from the running system and from the
 * build's definitions, and ContextJson and PrintContext both work from that filled record. What
 * cannot be read becomes "unknown", 0 or an empty optional instead of an error, so a missing file
 * does not stop a run.
 */
#include "bench/context.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "pipeline/processors.h"

// The build's own facts, passed by CMake to this file alone: the commit in
// a header the build writes, the flags and the build type as definitions.
#include "kelvora_commit.h"
#if !defined(KELVORA_COMMIT) || !defined(KELVORA_BUILD_FLAGS) || !defined(KELVORA_BUILD_TYPE)
#error "KELVORA_COMMIT, KELVORA_BUILD_FLAGS and KELVORA_BUILD_TYPE come from CMakeLists.txt"
#endif

namespace kelvora::bench {

namespace {

std::string Trimmed(const std::string& s) {
  // For an all-blank string the early return is needed, as substr would throw when given npos as
  // its start. Otherwise " a b\n" has first 1 and last 3, so three characters are kept.
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A whole small file, or none when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // Copied up to end of file instead of by size, since files under /proc report a size of 0.
  text << in.rdbuf();
  // An empty file passes this test and gives an empty string; only one that fails to open or read
  // gives none.
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The first line of a sysfs file, trimmed; none when missing or empty.
std::optional<std::string> ReadSysfsWord(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadSmallFile(path);
  if (!text) return std::nullopt;
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string word = Trimmed(text->substr(0, text->find('\n')));
  if (word.empty()) return std::nullopt;
  return word;
}

// The value of the first "key : value" line of /proc/cpuinfo with this key
// (the first processor's); empty when there is none.
std::string CpuinfoField(const std::string& cpuinfo, const std::string& key) {
  std::istringstream lines(cpuinfo);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    // Split at the first colon, so a value may hold colons itself. "CPU part\t: 0xd0c" gives the
    // key "CPU part" and the value "0xd0c". The key must match whole, and a matching line with no
    // value ends the search with an empty string.
    if (colon != std::string::npos && Trimmed(line.substr(0, colon)) == key) return Trimmed(line.substr(colon + 1));
  }
  return "";
}

// ARM's implementer and part codes, the ones most machines show, named as
// lscpu names them.
struct ArmPart {
  // A part code has meaning only beside its implementer, so a lookup compares both.
  unsigned implementer, part;
  const char* name;
};
constexpr ArmPart kArmParts[] = {
    {0x41, 0xd03, "ARM Cortex-A53"},   {0x41, 0xd04, "ARM Cortex-A35"},    {0x41, 0xd05, "ARM Cortex-A55"},
    {0x41, 0xd07, "ARM Cortex-A57"},   {0x41, 0xd08, "ARM Cortex-A72"},    {0x41, 0xd09, "ARM Cortex-A73"},
    {0x41, 0xd0a, "ARM Cortex-A75"},   {0x41, 0xd0b, "ARM Cortex-A76"},    {0x41, 0xd0c, "ARM Neoverse-N1"},
    {0x41, 0xd0d, "ARM Cortex-A77"},   {0x41, 0xd40, "ARM Neoverse-V1"},   {0x41, 0xd41, "ARM Cortex-A78"},
    {0x41, 0xd44, "ARM Cortex-X1"},    {0x41, 0xd46, "ARM Cortex-A510"},   {0x41, 0xd47, "ARM Cortex-A710"},
    {0x41, 0xd48, "ARM Cortex-X2"},    {0x41, 0xd49, "ARM Neoverse-N2"},   {0x41, 0xd4f, "ARM Neoverse-V2"},
    {0xc0, 0xac3, "Ampere Ampere-1"},  {0xc0, 0xac4, "Ampere Ampere-1a"},
};

// A code as cpuinfo writes it ("0x41"); none unless it is hexadecimal.
std::optional<unsigned> HexCode(const std::string& text) {
  // "0x" and one to eight digits: at most 32 bits, so the cast below loses nothing. The empty
  // string of a missing field is refused here too.
  if (text.size() < 3 || text.size() > 10 || text.compare(0, 2, "0x") != 0) return std::nullopt;
  // Checked beforehand because strtoul stops quietly at the first bad character and would read
  // "0x4g" as 4. The cast matters: isxdigit is undefined for negative char values.
  if (!std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return static_cast<unsigned>(std::strtoul(text.c_str() + 2, nullptr, 16));
}

// Clang defines __GNUC__ as well, so its own macro has to be tested first; otherwise a Clang build
// would be named GCC.
std::string Compiler() {
#if defined(__clang__)
  return "Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32];
  // The text takes 20 characters and its terminator; strftime returns 0 when the buffer is too
  // small.
  if (!::gmtime_r(&now, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return "unknown";
  return text;
}

std::string LoadText(const std::optional<LoadAverage>& load) {
  if (!load) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", (*load)[0], (*load)[1], (*load)[2]);
  return text;
}

}  // namespace

std::string CpuModel(const std::string& cpuinfo) {
  if (std::string name = CpuinfoField(cpuinfo, "model name"); !name.empty()) return name;
  // Both codes must parse before either is used, in the table as in the fallback text. A pair
  // missing from the table, such as 0x41 and 0xd99, goes on to "Hardware" and then to "implementer
  // 0x41 part 0xd99".
  const std::optional<unsigned> implementer = HexCode(CpuinfoField(cpuinfo, "CPU implementer"));
  const std::optional<unsigned> part = HexCode(CpuinfoField(cpuinfo, "CPU part"));
  if (implementer && part) {
    for (const ArmPart& p : kArmParts)
      if (p.implementer == *implementer && p.part == *part) return p.name;
  }
  if (std::string hardware = CpuinfoField(cpuinfo, "Hardware"); !hardware.empty()) return hardware;
  if (implementer && part) {
    char codes[64];
    std::snprintf(codes, sizeof codes, "implementer 0x%02x part 0x%03x", *implementer, *part);
    return codes;
  }
  return "unknown";
}

std::optional<LoadAverage> ReadLoadAverage(const std::filesystem::path& root) {
  const std::optional<std::string> text = ReadSmallFile(root / "proc/loadavg");
  if (!text) return std::nullopt;
  LoadAverage load{};
  const char* at = text->c_str();
  // Each number is read from where the last one ended; strtod skips the space between. "0.52 0.48
  // 0.40 1/234 5678" gives the first three and the rest is ignored.
  for (double& value : load) {
    char* end = nullptr;
    value = std::strtod(at, &end);
    // end == at means no number was there. strtod also accepts "nan" and "inf", which isfinite
    // turns away.
    if (end == at || !std::isfinite(value) || value < 0) return std::nullopt;
    at = end;
  }
  return load;
}

Context ReadContext(const std::filesystem::path& root) {
  Context c;
  // The paths joined to root have no leading slash: with one, the / operator would drop root and
  // read the real machine's files.
  const std::optional<std::string> cpuinfo = ReadSmallFile(root / "proc/cpuinfo");
  c.cpu = cpuinfo ? CpuModel(*cpuinfo) : "unknown";
  // sysconf gives -1 on failure, which becomes 0.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  c.processors = online > 0 ? static_cast<int>(online) : 0;
  c.processorsAllowed = AllowedProcessors(std::numeric_limits<int>::max());
  c.compiler = Compiler();
  c.flags = KELVORA_BUILD_FLAGS;
  c.buildType = KELVORA_BUILD_TYPE;
  c.commit = KELVORA_COMMIT;
  c.version = KELVORA_VERSION;
  c.date = UtcNow();
  // Sampled during this call, so ReadContext has to run before the timing for this to be the load
  // at start.
  c.loadStart = ReadLoadAverage(root);
  // The two turbo files have opposite senses: "0" in no_turbo means on, "0" in boost means off.
  // boost is consulted only when no_turbo holds neither "0" nor "1"; if both fail, turbo stays
  // empty.
  const std::filesystem::path cpu = root / "sys/devices/system/cpu";
  c.governor = ReadSysfsWord(cpu / "cpu0/cpufreq/scaling_governor");
  // intel_pstate says whether turbo is forbidden; other drivers whether
  // boost is allowed.
  if (const auto noTurbo = ReadSysfsWord(cpu / "intel_pstate/no_turbo"); noTurbo == "0" || noTurbo == "1")
    c.turbo = *noTurbo == "0";
  else if (const auto boost = ReadSysfsWord(cpu / "cpufreq/boost"); boost == "0" || boost == "1")
    c.turbo = *boost == "1";
  return c;
}

// ordered_json keeps the keys as inserted; the plain json type would sort them, so the order of
// the entries below is the order written.
nlohmann::ordered_json ContextJson(const Context& c) {
  using Json = nlohmann::ordered_json;
  // Both branches are wrapped in Json because the conditional operator needs one common type.
  const auto load = [](const std::optional<LoadAverage>& l) { return l ? Json(*l) : Json(nullptr); };
  return Json{
      {"cpu", c.cpu},
      {"processors", c.processors},
      {"processors_allowed", c.processorsAllowed},
      {"threads", c.threads},
      {"compiler", c.compiler},
      {"flags", c.flags},
      {"build_type", c.buildType},
      {"commit", c.commit},
      {"version", c.version},
      {"date", c.date},
      {"load_start", load(c.loadStart)},
      {"load_end", load(c.loadEnd)},
      {"governor", c.governor ? Json(*c.governor) : Json(nullptr)},
      {"turbo", c.turbo ? Json(*c.turbo ? "on" : "off") : Json(nullptr)},
      {"spans", c.referenceSpans ? "reference" : "sse2"},
      {"frames", c.frames},
      {"repeat", c.repeat},
  };
}

void PrintContext(const Context& c, std::FILE* out) {
  std::string threads;
  for (const int t : c.threads) threads += (threads.empty() ? "" : ", ") + std::to_string(t);
  std::fprintf(out, "cpu: %s; %d processors online, %d allowed; threads timed: %s\n", c.cpu.c_str(), c.processors,
               c.processorsAllowed, threads.c_str());
  std::fprintf(out, "power: governor %s, turbo %s\n", c.governor ? c.governor->c_str() : "unknown",
               c.turbo ? (*c.turbo ? "on" : "off") : "unknown");
  std::fprintf(out, "load: %s at start, %s at end (1, 5, 15 minutes)\n", LoadText(c.loadStart).c_str(),
               LoadText(c.loadEnd).c_str());
  std::fprintf(out, "build: kelvora %s, commit %s, %s, %s\n", c.version.c_str(), c.commit.c_str(),
               c.compiler.c_str(), c.buildType.c_str());
  std::fprintf(out, "flags: %s\n", c.flags.c_str());
  // The second newline leaves a blank line between this block and what is printed next.
  std::fprintf(out, "run: %s, %d frames a mode x %d repetition%s\n\n", c.date.c_str(), c.frames, c.repeat,
               c.repeat == 1 ? "" : "s");
}

}  // namespace kelvora::bench
