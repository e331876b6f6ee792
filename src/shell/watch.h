// --watch: the loaded file is read again when it changes on disk. It is
// looked at about once a second, and read only once it has stopped
// changing: when one look finds it changed and the next finds it as the
// last one did.
#pragma once

#include <cstdint>
#include <string>

namespace kelvora {

inline constexpr std::int64_t kWatchIntervalMilliseconds = 1000;

// Milliseconds of a steady clock, the watch's time base.
std::int64_t NowMilliseconds();

// What a look at the file sees: identity, size and modification time, or
// that it is not there.
struct FileSignature {
  bool present = false;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modifiedNanoseconds = 0;
  bool operator==(const FileSignature&) const = default;
};

// One look at the file (a stat call; allocates nothing).
FileSignature LookAtFile(const char* path);

inline bool WatchEnabled = false;

// Starts watching `path` from how it is now, the first look due one
// interval after `now`.
void WatchFile(const std::string& path, std::int64_t now);

// Called every pass. Looks at the file when an interval has passed since
// the last look; true when the file has changed since it was last read
// (or found settled) and this look finds it as the previous look did. It
// then counts as read: a file that stays broken is reported once.
// Allocates nothing.
bool WatchedFileSettled(std::int64_t now);

// The path being watched.
const std::string& WatchedPath();

}  // namespace kelvora
