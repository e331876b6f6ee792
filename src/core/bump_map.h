// The BumpMap: 512 x 512 heights and, baked from them, the slope pair of
// every texel, so that a bump-mapped pixel reads one word instead of four
// heights.
//
// The heights can be read anywhere; they can only be changed through a
// Writer, and the slopes are baked again when the Writer goes away. There
// is no other way to reach the heights for writing, so no change can leave
// the slopes stale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

class BumpMapStore {
 public:
  static constexpr int kSize = 512;
  static constexpr int kTexels = kSize * kSize;
  static constexpr std::uint32_t kIndexMask = kTexels - 1;

  std::uint8_t operator[](std::size_t i) const { return height_[i]; }
  const std::uint8_t* begin() const { return height_; }
  const std::uint8_t* end() const { return height_ + kTexels; }
  const std::uint8_t* data() const { return height_; }
  static constexpr std::size_t size() { return kTexels; }

  // The slopes at texel t, taken in the index modulo 262144:
  // gx = h[t - 1] - h[t + 1] in the low 16 bits, gy = h[t - 512] -
  // h[t + 512] in the high 16 bits, both signed (-255 to 255).
  std::int32_t Slopes(std::uint32_t t) const { return slopes_[t & kIndexMask]; }
  const std::int32_t* SlopeTable() const { return slopes_; }
  static std::int32_t SlopeX(std::int32_t slopes) { return static_cast<std::int16_t>(slopes & 0xFFFF); }
  static std::int32_t SlopeY(std::int32_t slopes) { return slopes >> 16; }

  // Write access to the heights; the slopes follow when it ends.
  class Writer {
   public:
    explicit Writer(BumpMapStore& map) : map_(map) {}
    ~Writer() { map_.Bake(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    std::uint8_t& operator[](std::size_t i) { return map_.height_[i]; }
    std::uint8_t* begin() { return map_.height_; }
    std::uint8_t* end() { return map_.height_ + kTexels; }
    std::uint8_t* data() { return map_.height_; }

   private:
    BumpMapStore& map_;
  };
  Writer Write() { return Writer(*this); }

 private:
  void Bake() {
    for (std::uint32_t t = 0; t < kTexels; ++t) {
      const int gx = height_[(t - 1) & kIndexMask] - height_[(t + 1) & kIndexMask];
      const int gy = height_[(t - kSize) & kIndexMask] - height_[(t + kSize) & kIndexMask];
      slopes_[t] = static_cast<std::int32_t>(static_cast<std::uint32_t>(gy) << 16 | (static_cast<std::uint32_t>(gx) & 0xFFFF));
    }
  }

  alignas(64) std::uint8_t height_[kTexels] = {};
  alignas(64) std::int32_t slopes_[kTexels] = {};
};

}  // namespace kelvora
