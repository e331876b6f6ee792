// Shared by the triangle renderers' tests (and, through
// textured_test_support.h, the textured ones): a fixture that starts from
// cleared buffers and restores what it changes, pixel accessors, random
// inputs reaching every corner of the 16-bit ranges, and the comparison
// of the four-lane spans with their one-pixel references.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/numeric.h"
#include "core/state.h"

namespace kelvora::test {

inline Pixel& FramePixel(int x, int y) { return FrameBuffer[y * kFrameWidth + x]; }
inline std::int32_t& DepthEntry(int x, int y) { return DepthBuffer[y * kFrameWidth + x]; }

inline void ClearBuffers(std::int32_t depth) {
  std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
  std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), depth);
}

// The columns of row y that hold a non-zero pixel.
inline std::vector<int> DrawnColumns(int y) {
  std::vector<int> columns;
  for (int x = 0; x < kFrameWidth; ++x) {
    if (FramePixel(x, y) != 0) columns.push_back(x);
  }
  return columns;
}

inline int DrawnCount() {
  return static_cast<int>(std::count_if(std::begin(FrameBuffer), std::end(FrameBuffer),
                                        [](Pixel p) { return p != 0; }));
}

// Saves and restores the globals the raster tests change; every test
// starts from a black FrameBuffer and the integer depth clear value.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference_ = UseReferenceSpans;
    std::copy(std::begin(ViewNormals), std::end(ViewNormals), normals_);
    std::copy(std::begin(TexCoords), std::end(TexCoords), texCoords_);
    std::copy(std::begin(LightMap), std::end(LightMap), lightMap_);
    std::copy(std::begin(EnvMap), std::end(EnvMap), envMap_);
    std::copy(std::begin(SurfaceTexture), std::end(SurfaceTexture), texture_);
    std::copy(std::begin(BumpMap), std::end(BumpMap), bump_);
    ClearBuffers(kDepthClearInt);
  }
  void TearDown() override {
    UseReferenceSpans = reference_;
    std::copy(std::begin(normals_), std::end(normals_), ViewNormals);
    std::copy(std::begin(texCoords_), std::end(texCoords_), TexCoords);
    std::copy(std::begin(lightMap_), std::end(lightMap_), LightMap);
    std::copy(std::begin(envMap_), std::end(envMap_), EnvMap);
    std::copy(std::begin(texture_), std::end(texture_), SurfaceTexture);
    std::copy(std::begin(bump_), std::end(bump_), BumpMap.Write().begin());
  }

 private:
  bool reference_ = false;
  static inline Vector normals_[kMaxVertices];
  static inline TexCoord texCoords_[kMaxVertices];
  static inline Pixel lightMap_[kMapTexels], envMap_[kMapTexels], texture_[kMapTexels];
  static inline std::uint8_t bump_[kMapTexels];
};

// The random source the input generators share.
class RandomBits {
 public:
  explicit RandomBits(std::uint32_t seed) : rng_(seed) {}

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::uint32_t Bits() { return static_cast<std::uint32_t>(rng_()); }
  bool Chance(int percent) { return Int(0, 99) < percent; }
  std::mt19937& Engine() { return rng_; }

  // A 32-bit value: in [lo, hi], anything, or an extreme.
  std::int32_t WideAround(int lo, int hi) {
    static constexpr std::int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1,
                                                 INT32_MAX};
    const int kind = Int(0, 9);
    if (kind < 5) return Int(lo, hi);
    if (kind < 8) return static_cast<std::int32_t>(Bits());
    return kExtremes[Int(0, 6)];
  }

 protected:
  static constexpr int kCoordExtremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  int last_ = 0;  // the last coordinate, repeated for degenerate shapes

 private:
  std::mt19937 rng_;
};

// Random inputs: mostly on and around the screen, with a share of 16-bit
// extremes, values anywhere in the range, and repeats of the last value
// (degenerate shapes).
class RandomInput : public RandomBits {
 public:
  using RandomBits::RandomBits;

  // A screen coordinate for an axis of `size` pixels.
  std::int16_t Coord(int size) {
    const int kind = Int(0, 99);
    int v;
    if (kind < 60) {
      v = Int(-40, size + 40);
    } else if (kind < 72) {
      v = Int(-32768, 32767);
    } else if (kind < 82) {
      v = kCoordExtremes[Int(0, 6)];
    } else if (kind < 90) {
      v = size - 1 + Int(-1, 2);  // around the last column or row
    } else {
      v = last_;
    }
    last_ = v;
    return static_cast<std::int16_t>(v);
  }

  // An integer depth: mostly where the mesh lies, sometimes anywhere.
  std::int16_t Depth() {
    return static_cast<std::int16_t>(Chance(80) ? Int(900, 1100) : Int(-32768, 32767));
  }

  // A 32-bit value: small, anything, or an extreme.
  std::int32_t Wide() { return WideAround(-300000, 300000); }
};

// Depths the integer modes start from: near the random faces' depths, so
// that the test passes and fails often, with exact ties among them.
inline void RandomIntegerDepths(RandomInput& in) {
  for (std::int32_t& d : DepthBuffer) d = in.Chance(90) ? in.Int(950 * 256, 1050 * 256) : kDepthClearInt;
}

// Runs `draw` (which must draw the same thing every time it is called)
// once with the reference spans and once with the four-lane spans, from
// the same starting buffers, and expects identical buffers. Returns how
// many pixels the reference run changed, so that a caller can tell that
// the cases drew something at all.
template <class Draw>
int ExpectSpansAgree(Draw&& draw) {
  static std::vector<Pixel> startFrame, referenceFrame;
  static std::vector<std::int32_t> startDepth, referenceDepth;
  startFrame.assign(std::begin(FrameBuffer), std::end(FrameBuffer));
  startDepth.assign(std::begin(DepthBuffer), std::end(DepthBuffer));
  UseReferenceSpans = true;
  draw();
  referenceFrame.assign(std::begin(FrameBuffer), std::end(FrameBuffer));
  referenceDepth.assign(std::begin(DepthBuffer), std::end(DepthBuffer));
  std::copy(startFrame.begin(), startFrame.end(), FrameBuffer);
  std::copy(startDepth.begin(), startDepth.end(), DepthBuffer);
  UseReferenceSpans = false;
  draw();
  const auto frameDiff = std::mismatch(referenceFrame.begin(), referenceFrame.end(), FrameBuffer);
  const auto depthDiff = std::mismatch(referenceDepth.begin(), referenceDepth.end(), DepthBuffer);
  if (frameDiff.first != referenceFrame.end()) {
    const auto i = frameDiff.first - referenceFrame.begin();
    ADD_FAILURE() << "first FrameBuffer difference at (" << i % kFrameWidth << ", " << i / kFrameWidth
                  << "): reference " << std::hex << *frameDiff.first << ", four-lane " << *frameDiff.second;
  }
  if (depthDiff.first != referenceDepth.end()) {
    const auto i = depthDiff.first - referenceDepth.begin();
    ADD_FAILURE() << "first DepthBuffer difference at (" << i % kFrameWidth << ", " << i / kFrameWidth
                  << "): reference " << std::hex << *depthDiff.first << ", four-lane " << *depthDiff.second;
  }
  int changed = 0;
  for (std::size_t i = 0; i < startFrame.size(); ++i) changed += startFrame[i] != referenceFrame[i];
  return changed;
}

// Runs `batches` comparisons of ExpectSpansAgree from the generator seeded
// with `seed`: before each, `startDepths` fills the DepthBuffer from it and
// it gives the seed of that batch, whose `draws` draws `drawOne` makes
// from a generator of their own. Stops at the first failing batch and
// returns how many pixels the reference runs changed.
template <class StartDepths, class DrawOne>
int SpansAgreeOverBatches(std::uint32_t seed, int batches, int draws, StartDepths&& startDepths,
                          DrawOne&& drawOne) {
  RandomInput in(seed);
  int changed = 0;
  for (int batch = 0; batch < batches; ++batch) {
    startDepths(in);
    const std::uint32_t batchSeed = in.Bits();
    changed += ExpectSpansAgree([&] {
      RandomInput s(batchSeed);
      for (int i = 0; i < draws; ++i) drawOne(s);
    });
    if (::testing::Test::HasFailure()) break;
  }
  return changed;
}

// The same over integer depths near the random faces'.
template <class DrawOne>
int SpansAgreeOverBatches(std::uint32_t seed, int batches, int draws, DrawOne&& drawOne) {
  return SpansAgreeOverBatches(seed, batches, draws, RandomIntegerDepths, std::forward<DrawOne>(drawOne));
}

}  // namespace kelvora::test
