#include "pipeline/processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace kelvora {

namespace {

namespace fs = std::filesystem;

// The most processors a mask is asked for; no kernel is built for more.
constexpr int kMostMaskProcessors = 1 << 16;
// Files larger than this are not the kernel's and count as broken.
constexpr std::streamoff kMostFileBytes = std::streamoff{4} << 20;

// A whole small file; empty when it cannot be read.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad() || text.tellp() > kMostFileBytes) return "";
  return text.str();
}

// The words of `text` between blanks and line ends.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<std::int64_t> Integer(std::string_view word) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Quota over period, rounded up.
int WholeProcessors(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return 0;
  const std::int64_t n = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<std::int64_t>(n, INT_MAX));
}

// Whether the comma-separated `list` holds `item`.
bool HasItem(std::string_view list, std::string_view item) {
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(',', at);
    if (list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at) == item) return true;
    if (comma == std::string_view::npos) return false;
    at = comma + 1;
  }
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A mountinfo field with its octal escapes (\040 for a space) undone.
std::string Unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// One hierarchy: the cgroup as /proc/self/cgroup names it, and where the
// hierarchy is mounted (`top`: the cgroup the mount point shows).
struct Hierarchy {
  std::string cgroup;
  std::string top, mountPoint;
};

// The v2 hierarchy ("0::/path", a cgroup2 mount) or v1's cpu controller
// ("N:cpu,cpuacct:/path", a cgroup mount with the cpu option).
std::optional<Hierarchy> FindHierarchy(std::string_view cgroups, std::string_view mountinfo, bool v2) {
  Hierarchy h;
  bool named = false;
  for (const std::string_view line : Lines(cgroups)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    if (v2 ? id == "0" && controllers.empty() : HasItem(controllers, "cpu")) {
      h.cgroup = line.substr(second + 1);
      named = true;
      break;
    }
  }
  if (!named) return std::nullopt;
  // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
  for (const std::string_view line : Lines(mountinfo)) {
    const std::vector<std::string_view> f = Words(line);
    const auto dash = std::find(f.begin() + std::min<std::ptrdiff_t>(std::ssize(f), 6), f.end(), "-");
    if (f.end() - dash < 4) continue;
    const std::string_view type = dash[1], options = dash[3];
    if (v2 ? type == "cgroup2" : type == "cgroup" && HasItem(options, "cpu")) {
      h.top = Unescaped(f[3]);
      h.mountPoint = Unescaped(f[4]);
      return h;
    }
  }
  return std::nullopt;
}

// The smallest quota of the hierarchy's cgroup and its ancestors up to
// the mount's top; 0 when none, or the cgroup lies outside the mount.
int SmallestQuota(const fs::path& root, const Hierarchy& h, bool v2) {
  std::string_view below = h.cgroup;
  std::string_view top = h.top;
  if (top == "/") top = {};
  if (!below.starts_with(top)) return 0;
  below.remove_prefix(top.size());
  if (!below.empty() && below.front() != '/') return 0;
  if (h.mountPoint.empty() || h.mountPoint.front() != '/') return 0;
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < below.size();) {
    const std::size_t slash = std::min(below.find('/', at), below.size());
    if (slash > at) parts.push_back(below.substr(at, slash - at));
    at = slash + 1;
  }
  // A path that would climb out of the mount is not the kernel's.
  if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p == "." || p == ".."; })) return 0;
  fs::path dir = root / fs::path(h.mountPoint).relative_path();
  int smallest = 0;
  for (std::size_t depth = 0;; ++depth) {
    const int quota = v2 ? CpuMaxProcessors(ReadSmallFile(dir / "cpu.max"))
                         : CfsQuotaProcessors(ReadSmallFile(dir / "cpu.cfs_quota_us"),
                                              ReadSmallFile(dir / "cpu.cfs_period_us"));
    if (quota > 0 && (smallest == 0 || quota < smallest)) smallest = quota;
    if (depth == parts.size()) break;
    dir /= std::string(parts[depth]);
  }
  return smallest;
}

}  // namespace

int AffinityProcessors() {
  // A fixed cpu_set_t holds 1024 processors; on a larger machine the
  // kernel answers EINVAL and a larger set is tried.
  for (int size = CPU_SETSIZE; size <= kMostMaskProcessors; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const int got = ::sched_getaffinity(0, bytes, set);
    const int error = errno;
    const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0 && count > 0) return count;
    if (got == 0 || error != EINVAL) break;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int CpuMaxProcessors(std::string_view cpuMax) {
  const std::vector<std::string_view> w = Words(cpuMax);
  if (w.size() != 2 || w[0] == "max") return 0;
  return WholeProcessors(Integer(w[0]), Integer(w[1]));
}

int CfsQuotaProcessors(std::string_view quota, std::string_view period) {
  const std::vector<std::string_view> q = Words(quota), p = Words(period);
  if (q.size() != 1 || p.size() != 1) return 0;
  return WholeProcessors(Integer(q[0]), Integer(p[0]));
}

int CgroupQuotaProcessors(const fs::path& root) {
  const std::string cgroups = ReadSmallFile(root / "proc/self/cgroup");
  const std::string mountinfo = ReadSmallFile(root / "proc/self/mountinfo");
  int smallest = 0;
  for (const bool v2 : {true, false}) {
    const std::optional<Hierarchy> h = FindHierarchy(cgroups, mountinfo, v2);
    const int quota = h ? SmallestQuota(root, *h, v2) : 0;
    if (quota > 0 && (smallest == 0 || quota < smallest)) smallest = quota;
  }
  return smallest;
}

int AllowedProcessors(int most) {
  int n = AffinityProcessors();
  if (const int quota = CgroupQuotaProcessors(); quota > 0) n = std::min(n, quota);
  return std::clamp(n, 1, std::max(most, 1));
}

void FormatProcessorNote(int threads, int allowed, char (&note)[kProcessorNoteBytes]) {
  note[0] = '\0';
  if (threads <= allowed) return;
  std::snprintf(note, sizeof note, "%d thread%s on %d processor%s", threads, threads == 1 ? "" : "s", allowed,
                allowed == 1 ? "" : "s");
}

std::string ProcessorNote(int threads, int allowed) {
  char note[kProcessorNoteBytes];
  FormatProcessorNote(threads, allowed, note);
  return note;
}

}  // namespace kelvora
