// Shared by the tests of the textured-triangle renderers (bump, bump and
// texture, double texture, Gouraud texture): a fixture that keeps the maps
// and per-vertex arrays it changes, span ends built lane by lane, random
// inputs over the whole 16- and 32-bit ranges, and the comparison of a
// drawing made with the four-pixel spans against the one-pixel references.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>

#include "core/state.h"
#include "raster/textured_scheme.h"

namespace kelvora::test {

inline Pixel& PixelAt(int x, int y) { return FrameBuffer[y * kFrameWidth + x]; }
inline std::int32_t& DepthAt(int x, int y) { return DepthBuffer[y * kFrameWidth + x]; }

// Maps and arrays are kept across each test; the buffers start black with
// the integer depth clear value.
class TexturedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference_ = UseReferenceSpans;
    std::copy(std::begin(EnvMap), std::end(EnvMap), env_);
    std::copy(std::begin(SurfaceTexture), std::end(SurfaceTexture), texture_);
    std::copy(std::begin(LightMap), std::end(LightMap), light_);
    std::copy(std::begin(BumpMap), std::end(BumpMap), bump_);
    std::copy(std::begin(ViewNormals), std::end(ViewNormals), normals_);
    std::copy(std::begin(TexCoords), std::end(TexCoords), texCoords_);
    Clear();
  }
  void TearDown() override {
    UseReferenceSpans = reference_;
    std::copy(std::begin(env_), std::end(env_), EnvMap);
    std::copy(std::begin(texture_), std::end(texture_), SurfaceTexture);
    std::copy(std::begin(light_), std::end(light_), LightMap);
    std::copy(std::begin(bump_), std::end(bump_), BumpMap);
    std::copy(std::begin(normals_), std::end(normals_), ViewNormals);
    std::copy(std::begin(texCoords_), std::end(texCoords_), TexCoords);
  }

  static void Clear() {
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
    std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), kDepthClearInt);
  }

  // Columns of row y whose depth entry was written.
  static std::vector<int> DrawnColumns(int y) {
    std::vector<int> columns;
    for (int x = 0; x < kFrameWidth; ++x)
      if (DepthAt(x, y) != kDepthClearInt) columns.push_back(x);
    return columns;
  }
  static int DrawnCount() {
    return static_cast<int>(std::count_if(std::begin(DepthBuffer), std::end(DepthBuffer),
                                          [](std::int32_t d) { return d != kDepthClearInt; }));
  }

 private:
  bool reference_ = false;
  static inline Pixel env_[kMapTexels], texture_[kMapTexels], light_[kMapTexels];
  static inline std::uint8_t bump_[kMapTexels];
  static inline Vector normals_[kMaxVertices];
  static inline TexCoord texCoords_[kMaxVertices];
};

// A span end at `column` with the given lanes set (the others 0).
inline SpanEnd End(std::int32_t column, std::initializer_list<std::pair<int, std::int32_t>> lanes) {
  SpanEnd e{};
  e.column = column;
  e.lane[kLaneX] = column * 256;
  for (const auto& [lane, value] : lanes) e.lane[lane] = value;
  return e;
}

class Random {
 public:
  explicit Random(std::uint32_t seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::uint32_t Bits() { return static_cast<std::uint32_t>(rng_()); }
  bool Chance(int percent) { return Int(0, 99) < percent; }

  // A screen coordinate: mostly on and around the screen, some small
  // shapes, 16-bit extremes and values anywhere.
  std::int16_t Coord(int size) {
    static constexpr int kExtremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
    const int kind = Int(0, 99);
    int v;
    if (kind < 55) v = Int(-60, size + 60);
    else if (kind < 75) v = last_ + Int(-12, 12);  // small and degenerate triangles
    else if (kind < 85) v = Int(-32768, 32767);
    else if (kind < 92) v = kExtremes[Int(0, 6)];
    else v = size - 1 + Int(-1, 2);
    v = std::clamp(v, -32768, 32767);
    last_ = v;
    return static_cast<std::int16_t>(v);
  }
  std::int16_t Depth() { return static_cast<std::int16_t>(Chance(85) ? Int(900, 1100) : Int(-32768, 32767)); }
  // A texture or sphere coordinate: in the map, at its rim, or anything.
  std::uint16_t MapCoord() {
    const int kind = Int(0, 9);
    if (kind < 7) return static_cast<std::uint16_t>(Int(0, 512));
    if (kind < 8) return static_cast<std::uint16_t>(Int(0, 1) ? 0 : 512);
    return static_cast<std::uint16_t>(Int(0, 65535));
  }
  // A 32-bit lane value: near the mesh's ranges, anything, or an extreme.
  std::int32_t Wide() {
    static constexpr std::int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    const int kind = Int(0, 9);
    if (kind < 5) return Int(-1000, 140000);
    if (kind < 8) return static_cast<std::int32_t>(Bits());
    return kExtremes[Int(0, 6)];
  }
  // A span column: on the screen, around it, or far out.
  std::int32_t Column() {
    const int kind = Int(0, 9);
    if (kind < 6) return Int(-20, 1220);
    if (kind < 9) return Int(-5000, 5000);
    return Int(-(1 << 23), (1 << 23) - 1);
  }
  std::mt19937& Engine() { return rng_; }

 private:
  std::mt19937 rng_;
  int last_ = 0;
};

// Fills every map with random texels and heights.
inline void RandomMaps(std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (Pixel& p : EnvMap) p = static_cast<Pixel>(rng());
  for (Pixel& p : SurfaceTexture) p = static_cast<Pixel>(rng());
  for (Pixel& p : LightMap) p = static_cast<Pixel>(rng());
  for (std::uint8_t& h : BumpMap) h = static_cast<std::uint8_t>(rng());
}

// A picture and a depth buffer of mixed depths (about as near as the
// random triangles), the same for both drawings of a comparison.
inline void PatternBuffers(std::uint32_t seed) {
  std::uint32_t s = seed | 1;
  for (int i = 0; i < kFramePixels; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    FrameBuffer[i] = s;
    DepthBuffer[i] = (s & 7) == 0 ? kDepthClearInt : static_cast<std::int32_t>(900 * 256 + (s >> 8) % (200 * 256));
  }
}

// Draws `draw` once with the four-pixel spans and once with the one-pixel
// references from the same start and expects identical buffers.
template <class Draw>
void ExpectSameAsReference(std::uint32_t seed, Draw&& draw) {
  static Pixel frame[kFramePixels];
  static std::int32_t depth[kFramePixels];
  PatternBuffers(seed);
  UseReferenceSpans = false;
  draw(false);
  std::copy(std::begin(FrameBuffer), std::end(FrameBuffer), frame);
  std::copy(std::begin(DepthBuffer), std::end(DepthBuffer), depth);
  PatternBuffers(seed);
  UseReferenceSpans = true;
  draw(true);
  UseReferenceSpans = false;
  const auto frameAt = std::mismatch(std::begin(frame), std::end(frame), std::begin(FrameBuffer));
  ASSERT_EQ(frameAt.first, std::end(frame)) << "seed " << seed << ": first differing pixel "
                                            << (frameAt.first - std::begin(frame));
  const auto depthAt = std::mismatch(std::begin(depth), std::end(depth), std::begin(DepthBuffer));
  ASSERT_EQ(depthAt.first, std::end(depth)) << "seed " << seed << ": first differing depth "
                                            << (depthAt.first - std::begin(depth));
}

// Random span ends for the span routines themselves: any columns, any
// lane values, rows on and off the screen.
inline void RandomSpanEnds(Random& r, std::int32_t& y, SpanEnd& a, SpanEnd& b) {
  y = r.Chance(90) ? r.Int(0, kFrameHeight - 1) : r.Int(-3, kFrameHeight + 2);
  a = SpanEnd{};
  b = SpanEnd{};
  a.column = r.Column();
  b.column = r.Chance(10) ? a.column + r.Int(-8, 8) : r.Column();
  for (int k = kLaneDepth; k < kTexturedLanes; ++k) {
    a.lane[k] = r.Wide();
    b.lane[k] = r.Chance(20) ? a.lane[k] : r.Wide();
  }
  // Depths mostly near the pattern's, so that groups pass in part.
  if (r.Chance(80)) {
    a.lane[kLaneDepth] = r.Int(880 * 256, 1120 * 256);
    b.lane[kLaneDepth] = r.Int(880 * 256, 1120 * 256);
  }
}

}  // namespace kelvora::test
