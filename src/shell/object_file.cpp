#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "shell/shell.h"

namespace kelvora {

namespace {

// Reads the whole file; on failure returns false with errno's reason.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return false;
  }
  bytes.assign(static_cast<std::size_t>(info.st_size), 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? std::strerror(errno) : "file shrank while being read";
      ::close(fd);
      bytes.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

OpenResult OpenObjectFile(platform::Platform& platform, const std::optional<std::string>& path) {
  std::optional<std::string> chosen = path;
  if (!chosen) chosen = platform.ChooseObjectFile();
  if (!chosen) return OpenResult::kCancelled;

  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(*chosen, bytes, why)) {
    std::fprintf(stderr, "kelvora: cannot read %s: %s\n", chosen->c_str(), why.c_str());
    platform.ShowMessageBox(kLoadErrorText);
    return OpenResult::kFailed;
  }
  // Only the first word decides: 4D 4D is a 3DS file, anything else text.
  FileIsAsc = bytes.size() >= 2 && bytes[0] == 0x4D && bytes[1] == 0x4D ? 0 : 1;
  FileBytes = std::move(bytes);
  LoadedFileStem = std::filesystem::path(*chosen).stem().string();
  platform.InvalidateClient();
  return OpenResult::kLoaded;
}

}  // namespace kelvora
