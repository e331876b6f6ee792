// The BumpMap: 512 x 512 heights and, baked from them, the slope pair of
// every texel, so that a bump-mapped pixel reads one word instead of four
// heights. When every slope of the map fits in a signed byte (as those of
// the smoothed maps the program makes do), the pairs are also kept in 16
// bits each: half the table, which with the EnvMap beside it stays in the
// cache far better.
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

  // True when every gx and gy of the map lies in -128 .. 127; then
  // NarrowSlopes(t) holds gx in its low byte and gy in its high byte, both
  // signed. (Otherwise the narrow table is not kept up to date.)
  bool Narrow() const { return narrow_; }
  std::uint16_t NarrowSlopes(std::uint32_t t) const { return narrow_slopes_[t & kIndexMask]; }
  const std::uint16_t* NarrowTable() const { return narrow_slopes_; }
  static std::int32_t NarrowSlopeX(std::uint16_t slopes) { return static_cast<std::int8_t>(slopes & 0xFF); }
  static std::int32_t NarrowSlopeY(std::uint16_t slopes) { return static_cast<std::int8_t>(slopes >> 8); }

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
    bool narrow = true;
    for (std::uint32_t t = 0; t < kTexels; ++t) {
      const int gx = height_[(t - 1) & kIndexMask] - height_[(t + 1) & kIndexMask];
      const int gy = height_[(t - kSize) & kIndexMask] - height_[(t + kSize) & kIndexMask];
      slopes_[t] = static_cast<std::int32_t>(static_cast<std::uint32_t>(gy) << 16 | (static_cast<std::uint32_t>(gx) & 0xFFFF));
      narrow = narrow && gx >= -128 && gx <= 127 && gy >= -128 && gy <= 127;
      narrow_slopes_[t] = static_cast<std::uint16_t>((static_cast<std::uint32_t>(gy) & 0xFF) << 8 |
                                                     (static_cast<std::uint32_t>(gx) & 0xFF));
    }
    narrow_ = narrow;
  }

  alignas(64) std::uint8_t height_[kTexels] = {};
  alignas(64) std::int32_t slopes_[kTexels] = {};
  alignas(64) std::uint16_t narrow_slopes_[kTexels] = {};
  bool narrow_ = true;
};

}  // namespace kelvora
