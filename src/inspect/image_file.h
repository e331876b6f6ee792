// Loading a picture or buffer to compare: a RAW dump (the raw 32-bit
// little-endian words --dump-frame, --dump-depth and --dump-map write) or
// a PNG. Which one a file is comes from its first bytes, not its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora {

inline constexpr std::int64_t kImageFileMaxBytes = std::int64_t{256} << 20;  // 256 MiB
inline constexpr int kPngMaxSide = 16384;

struct ImageFile {
  enum class Kind { kRaw, kPng };
  Kind kind = Kind::kRaw;
  // A RAW dump's shape follows from its size: 1200 x 675 words (a
  // FrameBuffer or DepthBuffer) or 512 x 512 (a map).
  int width = 0, height = 0;
  // Row by row. A RAW dump's words as written; a PNG's pixels in our
  // layout (byte 0 blue, 1 green, 2 red, byte 3 0), converted to 8-bit RGB
  // from any colour type and bit depth (16-bit channels keep their high
  // byte, alpha is dropped, no gamma is applied).
  std::vector<std::uint32_t> words;
};

const char* KindName(ImageFile::Kind kind);  // "a RAW dump", "a PNG"

// Loads `path` into `image`; on failure returns false with a reason that
// names the file in `error`.
bool LoadImageFile(const std::string& path, ImageFile& image, std::string& error);

}  // namespace kelvora
