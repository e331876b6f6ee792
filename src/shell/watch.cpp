/*
 * Polls one path with stat and reports a change once two looks in a row agree on it. WatchFile
 * sets the baseline in the shared Watch record, and WatchedFileSettled compares later looks with
 * it, so until WatchFile has been given a path there is nothing to report.
 */
#include "shell/watch.h"

#include <sys/stat.h>

#include <chrono>

namespace kelvora {

namespace {

struct WatchState {
  std::string path;
  FileSignature known;    // as last read, or last found settled
  FileSignature pending;  // a change seen by the last look
  bool changing = false;  // `pending` holds a change not yet settled
  std::int64_t nextLook = 0;
};
WatchState Watch;

}  // namespace

std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FileSignature LookAtFile(const char* path) {
  struct stat info {};
  // A failed stat gives the default signature, so a file that has gone is a state like another and
  // can settle too.
  if (::stat(path, &info) != 0) return {};
  return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void WatchFile(const std::string& path, std::int64_t now) {
  Watch.path = path;
  Watch.known = LookAtFile(path.c_str());
  Watch.changing = false;
  Watch.nextLook = now + kWatchIntervalMilliseconds;
}

bool WatchedFileSettled(std::int64_t now) {
  if (Watch.path.empty() || now < Watch.nextLook) return false;
  Watch.nextLook = now + kWatchIntervalMilliseconds;
  const FileSignature seen = LookAtFile(Watch.path.c_str());
  if (seen == Watch.known) {
    Watch.changing = false;
    return false;
  }
  // A write seen at 1000 becomes pending, another seen at 2000 replaces it, and a look at 3000
  // that finds no further change returns true.
  if (!Watch.changing || !(seen == Watch.pending)) {
    Watch.pending = seen;
    Watch.changing = true;
    return false;
  }
  Watch.known = seen;
  Watch.changing = false;
  return true;
}

const std::string& WatchedPath() { return Watch.path; }

}  // namespace kelvora
