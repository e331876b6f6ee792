// Shared by the tests of the textured-triangle renderers (bump, bump and
// texture, double texture, Gouraud texture), on top of the triangle tests'
// fixture, accessors and random source: drawn pixels told by depth, span
// ends built lane by lane, random inputs over the whole 16- and 32-bit
// ranges, and the comparison of a drawing made with the four-pixel spans
// against the one-pixel references.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "core/state.h"
#include "raster/textured_scheme.h"
#include "raster/triangle_test_util.h"

namespace kelvora::test {

// The maps and per-vertex arrays are kept across each test by RasterTest;
// the buffers start black with the integer depth clear value. Drawn
// pixels are told by their depth entries here.
class TexturedTest : public RasterTest {
 protected:
  static void Clear() { ClearBuffers(kDepthClearInt); }

  // Columns of row y whose depth entry was written.
  static std::vector<int> DrawnColumns(int y) {
    std::vector<int> columns;
    for (int x = 0; x < kFrameWidth; ++x)
      if (DepthEntry(x, y) != kDepthClearInt) columns.push_back(x);
    return columns;
  }
  static int DrawnCount() {
    return static_cast<int>(std::count_if(std::begin(DepthBuffer), std::end(DepthBuffer),
                                          [](std::int32_t d) { return d != kDepthClearInt; }));
  }
};

// A span end at `column` with the given lanes set (the others 0).
inline SpanEnd End(std::int32_t column, std::initializer_list<std::pair<int, std::int32_t>> lanes) {
  SpanEnd e{};
  e.column = column;
  e.lane[kLaneX] = column * 256;
  for (const auto& [lane, value] : lanes) e.lane[lane] = value;
  return e;
}

class Random : public RandomBits {
 public:
  using RandomBits::RandomBits;

  // A screen coordinate: mostly on and around the screen, some small
  // shapes, 16-bit extremes and values anywhere.
  std::int16_t Coord(int size) {
    const int kind = Int(0, 99);
    int v;
    if (kind < 55) v = Int(-60, size + 60);
    else if (kind < 75) v = last_ + Int(-12, 12);  // small and degenerate triangles
    else if (kind < 85) v = Int(-32768, 32767);
    else if (kind < 92) v = kCoordExtremes[Int(0, 6)];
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
  std::int32_t Wide() { return WideAround(-1000, 140000); }
  // A span column: on the screen, around it, or far out.
  std::int32_t Column() {
    const int kind = Int(0, 9);
    if (kind < 6) return Int(-20, 1220);
    if (kind < 9) return Int(-5000, 5000);
    return Int(-(1 << 23), (1 << 23) - 1);
  }
};

// Fills every map with random texels and heights (each height masked by
// `heights`: 0x7F keeps every slope within the BumpMap's 16-bit table).
inline void RandomMaps(std::uint32_t seed, std::uint8_t heights = 0xFF) {
  std::mt19937 rng(seed);
  for (Pixel& p : EnvMap) p = static_cast<Pixel>(rng());
  for (Pixel& p : SurfaceTexture) p = static_cast<Pixel>(rng());
  for (Pixel& p : LightMap) p = static_cast<Pixel>(rng());
  for (std::uint8_t& h : BumpMap.Write()) h = static_cast<std::uint8_t>(rng() & heights);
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

// ExpectSameAsReference for the batches 0 .. batches - 1, each drawing
// drawOne(r, reference) `draws` times from a Random seeded with
// seedBase + batch.
template <class DrawOne>
void ExpectSameOverBatches(std::uint32_t batches, std::uint32_t seedBase, int draws, DrawOne&& drawOne) {
  for (std::uint32_t batch = 0; batch < batches; ++batch) {
    ExpectSameAsReference(batch, [&](bool reference) {
      Random r(batch + seedBase);
      for (int k = 0; k < draws; ++k) drawOne(r, reference);
    });
  }
}

// The same for a span routine and its one-pixel reference, given
// RandomSpanEnds.
template <class Span, class Reference>
void ExpectRandomSpansSame(std::uint32_t batches, std::uint32_t seedBase, int draws, Span span,
                           Reference spanReference) {
  ExpectSameOverBatches(batches, seedBase, draws, [&](Random& r, bool reference) {
    std::int32_t y;
    SpanEnd a, b;
    RandomSpanEnds(r, y, a, b);
    if (reference) spanReference(y, a, b);
    else span(y, a, b);
  });
}

}  // namespace kelvora::test
