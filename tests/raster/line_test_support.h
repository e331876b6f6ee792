// Shared by the line renderers' tests: a fixture that fills the buffers
// with an "untouched" picture and restores the span choice, the pixels a
// line wrote, and the comparison of random lines drawn by the four-pixel
// loops and by the one-pixel references.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/state.h"

namespace kelvora::test {

using Points = std::vector<std::pair<int, int>>;

// Every test starts and ends with FrameBuffer all `Untouched` and the
// integer depth clear value.
template <Pixel Untouched>
class LineTest : public ::testing::Test {
 protected:
  static constexpr Pixel kUntouched = Untouched;

  void SetUp() override {
    savedReference_ = UseReferenceSpans;
    Clear();
  }
  void TearDown() override {
    UseReferenceSpans = savedReference_;
    Clear();
  }

  static void Clear() {
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), kUntouched);
    std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), kDepthClearInt);
  }

  // Pixels whose depth entry was written, row by row.
  static Points Drawn() {
    Points p;
    for (int y = 0; y < kFrameHeight; ++y) {
      for (int x = 0; x < kFrameWidth; ++x) {
        if (DepthBuffer[y * kFrameWidth + x] != kDepthClearInt) p.emplace_back(x, y);
      }
    }
    return p;
  }

  static Pixel At(int x, int y) { return FrameBuffer[y * kFrameWidth + x]; }
  static std::int32_t DepthAt(int x, int y) { return DepthBuffer[y * kFrameWidth + x]; }

 private:
  bool savedReference_ = false;
};

// Fills a random picture and a DepthBuffer that some pixels pass and some
// fail from `rng`, draws `drawAll` over it with the four-pixel loops and
// again with the one-pixel references, and expects identical buffers that
// differ from the start. Call through ASSERT_NO_FATAL_FAILURE.
template <class DrawAll>
void ExpectLinesAgree(std::mt19937& rng, int batch, DrawAll&& drawAll) {
  std::vector<Pixel> frame(kFramePixels);
  std::vector<std::int32_t> depth(kFramePixels);
  std::generate(frame.begin(), frame.end(), [&] { return static_cast<Pixel>(rng()); });
  std::generate(depth.begin(), depth.end(),
                [&] { return std::uniform_int_distribution<int>(-1000, 2500)(rng) * 256; });

  std::copy(frame.begin(), frame.end(), FrameBuffer);
  std::copy(depth.begin(), depth.end(), DepthBuffer);
  UseReferenceSpans = false;
  drawAll();
  const std::vector<Pixel> fastFrame(FrameBuffer, FrameBuffer + kFramePixels);
  const std::vector<std::int32_t> fastDepth(DepthBuffer, DepthBuffer + kFramePixels);

  std::copy(frame.begin(), frame.end(), FrameBuffer);
  std::copy(depth.begin(), depth.end(), DepthBuffer);
  UseReferenceSpans = true;
  drawAll();
  ASSERT_TRUE(std::equal(fastFrame.begin(), fastFrame.end(), FrameBuffer)) << "batch " << batch;
  ASSERT_TRUE(std::equal(fastDepth.begin(), fastDepth.end(), DepthBuffer)) << "batch " << batch;
  ASSERT_FALSE(std::equal(frame.begin(), frame.end(), FrameBuffer)) << "batch " << batch << " drew nothing";
}

}  // namespace kelvora::test
