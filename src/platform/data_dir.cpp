/*
 * Picks the data directory from the executable's own location, with a compiled-in path when that
 * fails.
 */
#include "platform/data_dir.h"

#include <filesystem>
#include <system_error>

namespace kelvora {

std::string DataDir() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    // /opt/bin/app gives /opt/share/kelvora.
    const fs::path installed = (exe.parent_path().parent_path() / "share" / "kelvora").lexically_normal();
    if (fs::is_regular_file(installed / "sample.3ds", error)) return installed.string();
  }
  return KELVORA_DATA_DIR;
}

}  // namespace kelvora
