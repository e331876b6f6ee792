// The processors the program may draw on: those of its affinity mask
// (taskset, a container's cpuset), fewer where a cgroup CPU quota grants
// less time than that. `--threads auto`, F11's cycle and the bench's
// defaults take this count; more threads than it still run, time-sliced,
// and the strip and the bench say so.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pipeline/frame.h"

namespace kelvora {

// The processors in this process's affinity mask: at least 1; the
// machine's hardware threads when the mask cannot be read.
int AffinityProcessors();

// A cgroup CPU quota as whole processors, rounded up (a quota of 2.5
// processors' time lets 3 threads run at once), at least 1; 0 for no
// quota and for text that is not one. cgroup v2's cpu.max holds
// "QUOTA PERIOD", or "max PERIOD" for none; v1's cpu.cfs_quota_us holds
// the quota (-1 for none), cpu.cfs_period_us the period.
int CpuMaxProcessors(std::string_view cpuMax);
int CfsQuotaProcessors(std::string_view quota, std::string_view period);

// The smallest quota of this process's cgroup and its ancestors, in the
// v2 hierarchy and in v1's cpu controller, as CpuMaxProcessors counts
// it; 0 when there is none. Everything is read under `root`, which stands
// for /: root/proc/self/cgroup names the cgroups, root/proc/self/mountinfo
// where each hierarchy is mounted. A missing or broken file counts as no
// quota.
int CgroupQuotaProcessors(const std::filesystem::path& root = "/");

// The affinity mask's count lowered by the quota, 1 to `most`. Read anew
// at each call (files and a system call: not for a frame's path).
int AllowedProcessors(int most = kMaxRenderThreads);

// What a thread count beyond `allowed` processors is shown with,
// "15 threads on 5 processors"; empty when `threads` <= `allowed`.
// FormatProcessorNote allocates nothing.
inline constexpr int kProcessorNoteBytes = 48;
void FormatProcessorNote(int threads, int allowed, char (&note)[kProcessorNoteBytes]);
std::string ProcessorNote(int threads, int allowed);

}  // namespace kelvora
