/*
 * Checks lines whose colour and depth are interpolated between two ends: pixel lists and values
 * worked out by hand, the face handler that takes its end colours from the LightMap, and random
 * lines compared between the two pixel loops. UseReferenceSpans picks the loop, so most hand-made
 * cases run once with each setting. Drawing goes to the shared FrameBuffer and DepthBuffer, which
 * the fixture clears around each test and which a test clears again between cases it judges
 * separately. The band test at the end checks the arithmetic of LineWalk alone.
 */
#include "raster/shaded_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/state.h"
#include "raster/face.h"
#include "raster/fixed_point.h"
#include "raster/line_test_support.h"

namespace kelvora {
namespace {

using test::Points;

// Drawn pixels here have byte 3 zero, so none can equal the all-ones untouched colour.
class ShadedLineTest : public test::LineTest<0xFFFFFFFFu> {
};

// The defaults give every pixel the colour 0x001E140A (c0 = 10 in the low byte) and the depth 100
// * 256 = 25600, so tests about position need not name either.
ShadedLineEnd End(int x, int y, int z = 100, int c0 = 10, int c1 = 20, int c2 = 30) {
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z),
          static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c2)};
}

// A line has as many pixels as its longer side, and the end away from the starting end P is left
// out: (10, 5) to (14, 5) stops at column 13. Swapping the ends must not change the pixels. One
// end off the screen drops the whole line; it is not clipped.
TEST_F(ShadedLineTest, PixelLists) {
  struct Case {
    int x0, y0, x1, y1;
    Points pixels;
  };
  // The truncated 8.8 step decides where a line changes row. From (0, 0) to (10, 2) the step is
  // 512 / 10 = 51, so pixel 5 is at 255 / 256, still row 0, and pixel 6 at 306 / 256 is in row 1.
  // The exact slope would already reach row 1 at pixel 5.
  const Case cases[] = {
      {10, 5, 14, 5, {{10, 5}, {11, 5}, {12, 5}, {13, 5}}},                  // horizontal
      {14, 5, 10, 5, {{10, 5}, {11, 5}, {12, 5}, {13, 5}}},                  // given the other way round
      {7, 2, 7, 5, {{7, 2}, {7, 3}, {7, 4}}},                                // vertical
      {7, 5, 7, 2, {{7, 2}, {7, 3}, {7, 4}}},                                //
      {0, 3, 3, 0, {{2, 1}, {1, 2}, {0, 3}}},                                // diagonal up from P = (0, 3)
      {3, 0, 0, 3, {{2, 1}, {1, 2}, {0, 3}}},                                //
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},                                // diagonal down
      {0, 0, 2, 6, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}}},        // steep, sx = 85
      {2, 6, 0, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}}},        //
      {0, 0, 10, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0},         // shallow, sy = 51
                     {6, 1}, {7, 1}, {8, 1}, {9, 1}}},                       //
      {4, 0, 0, 1, {{1, 0}, {2, 0}, {3, 0}, {0, 1}}},                        // shallow, sy = -64 from (0, 1)
      {5, 5, 5, 5, {}},                                                      // equal ends
      {1199, 674, 1196, 674, {{1196, 674}, {1197, 674}, {1198, 674}}},       // last row and column
      {1200, 5, 1190, 5, {}},                                                // x = 1200
      {10, 675, 10, 670, {}},                                                // y = 675
      {-1, 5, 3, 5, {}},                                                     // negative x
      {3, 5, 4, -1, {}},                                                     // negative y
      {-32768, -32768, 10, 10, {}},                                          // 16-bit extremes
      {32767, 32767, 0, 0, {}},                                              //
  };
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    for (const Case& c : cases) {
      // Drawn() reads the whole DepthBuffer, so pixels of the previous case would be counted.
      // Their depth would also reject this line, since all cases share z = 100.
      Clear();
      ShadedLine(End(c.x0, c.y0), End(c.x1, c.y1));
      EXPECT_EQ(Drawn(), c.pixels) << "(" << c.x0 << ", " << c.y0 << ") to (" << c.x1 << ", " << c.y1
                                   << "), reference " << reference;
    }
  }
}

// The return value is the index of the end the walk starts from, which tells the caller whose
// depth and colours to begin with. Here 2 columns over 6 rows give 512 / 6 = 85, while the long
// axis moves exactly one pixel, 256, each step.
TEST_F(ShadedLineTest, SteepStepIs85) {
  LineWalk walk;
  EXPECT_EQ(SetUpLineWalk(0, 0, 2, 6, walk), 0);
  EXPECT_EQ(walk.count, 6);
  EXPECT_EQ(walk.sx, 85);
  EXPECT_EQ(walk.sy, 256);
  EXPECT_EQ(SetUpLineWalk(2, 6, 0, 0, walk), 1);  // P is the top end, given second
  EXPECT_EQ(walk.sx, 85);
  EXPECT_EQ(walk.x, 0);
  EXPECT_EQ(walk.y, 0);
  // A steep walk starts at the top even when that end is on the right: x = 2 * 256 = 512, and the
  // column step turns negative.
  EXPECT_EQ(SetUpLineWalk(0, 6, 2, 0, walk), 1);  // towards the lower left
  EXPECT_EQ(walk.sx, -85);
  EXPECT_EQ(walk.x, 512);
  EXPECT_EQ(walk.y, 0);
}

// Channels and depth step in 8.8 fixed point and are truncated when stored. From 0 to 255 over 4
// pixels the step is 65280 / 4 = 16320, giving 16320 / 256 = 63, then 127 and 191. The end value
// 255 is never reached, because the last end is not drawn.
TEST_F(ShadedLineTest, ColoursDepthsAndTopByte) {
  struct Case {
    ShadedLineEnd a, b;
    std::vector<Pixel> pixels;  // along (10, 5) .. (13, 5)
    std::vector<std::int32_t> depths;
  };
  // In the extreme depth case 32767 - (-32768) = 65535 becomes -1 in 16 bits, so the step is -256
  // / 4 = -64 and the depth falls from -8388608 instead of rising.
  const Case cases[] = {
      // One channel from 0 to 255 over N = 4.
      {End(10, 5, 0, 0, 0, 0), End(14, 5, 4, 255, 0, 0), {0, 63, 127, 191}, {0, 256, 512, 768}},
      {End(10, 5, 0, 0, 0, 0), End(14, 5, 4, 0, 255, 0), {0, 63 << 8, 127 << 8, 191 << 8}, {0, 256, 512, 768}},
      {End(10, 5, 0, 0, 0, 0), End(14, 5, 4, 0, 0, 255), {0, 63 << 16, 127 << 16, 191 << 16}, {0, 256, 512, 768}},
      // The other way round: the colours run from the left end's.
      {End(14, 5, 4, 255, 0, 0), End(10, 5, 0, 0, 0, 0), {0, 63, 127, 191}, {0, 256, 512, 768}},
      // Falling channels and depth; all channels at 255 still leave byte 3 zero.
      {End(10, 5, 7, 255, 255, 255), End(14, 5, 3, 251, 255, 0),
       {0x00FFFFFF, 0x00BFFFFE, 0x007FFFFD, 0x003FFFFC}, {1792, 1536, 1280, 1024}},
      // 16-bit depth extremes: the difference wraps as every 16-bit difference does.
      {End(10, 5, -32768, 1, 2, 3), End(14, 5, 32767, 1, 2, 3),
       {0x00030201, 0x00030201, 0x00030201, 0x00030201}, {-8388608, -8388672, -8388736, -8388800}},
  };
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    for (std::size_t n = 0; n < std::size(cases); ++n) {
      const Case& c = cases[n];
      Clear();
      ShadedLine(c.a, c.b);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(At(10 + k, 5), c.pixels[k]) << "case " << n << ", pixel " << k << ", reference " << reference;
        EXPECT_EQ(DepthAt(10 + k, 5), c.depths[k]) << "case " << n << ", pixel " << k;
      }
      EXPECT_EQ(At(14, 5), kUntouched);
    }
  }
}

// The depth test is strictly less than: the line is at 25600, so a stored 25600 rejects it and
// 25601 lets it through. A rejected pixel keeps both its colour and its depth.
TEST_F(ShadedLineTest, EqualDepthIsNotDrawn) {
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    DepthBuffer[5 * kFrameWidth + 11] = 100 * 256;      // equal: kept
    DepthBuffer[5 * kFrameWidth + 12] = 100 * 256 + 1;  // one unit farther: drawn
    ShadedLine(End(10, 5), End(14, 5));
    EXPECT_EQ(At(10, 5), 0x001E140Au);
    EXPECT_EQ(At(11, 5), kUntouched);
    EXPECT_EQ(DepthAt(11, 5), 100 * 256);
    EXPECT_EQ(At(12, 5), 0x001E140Au);
    EXPECT_EQ(DepthAt(12, 5), 100 * 256);
  }
}

// Mode 9 takes its colours from the LightMap at the view normals of
// corners a and b; corner c plays no part.
class ShadedLineFaceTest : public ShadedLineTest {
 protected:
  // Only the three normals and the two LightMap texels that these tests overwrite are saved. A
  // test that writes another entry must add it here and in TearDown, or later tests will see the
  // change.
  void SetUp() override {
    ShadedLineTest::SetUp();
    std::copy(std::begin(ViewNormals), std::begin(ViewNormals) + 3, savedNormals_);
    savedMap_[0] = LightMap[255 * kMapSize + 255];
    savedMap_[1] = LightMap[0 * kMapSize + 510];
  }
  void TearDown() override {
    std::copy(savedNormals_, savedNormals_ + 3, std::begin(ViewNormals));
    LightMap[255 * kMapSize + 255] = savedMap_[0];
    LightMap[0 * kMapSize + 510] = savedMap_[1];
    ShadedLineTest::TearDown();
  }

  // The corner indices 0, 1 and 2 select the entries of ViewNormals. Corner c lies off the a to b
  // line, so an edge drawn to it would show up in Drawn().
  static FaceContext Face(int ax, int ay, int bx, int by) {
    FaceContext f{};
    f.corner[0] = FaceCorner{0, static_cast<std::int16_t>(ax), static_cast<std::int16_t>(ay), 50, 50.0f};
    f.corner[1] = FaceCorner{1, static_cast<std::int16_t>(bx), static_cast<std::int16_t>(by), 50, 50.0f};
    f.corner[2] = FaceCorner{2, 20, 20, 50, 50.0f};
    return f;
  }

 private:
  Vector savedNormals_[3]{};
  Pixel savedMap_[2]{};
};

// A normal component n maps to n * 255 + 255, so (1, -1) selects column 510 and row 0. Marking
// just these two texels ties each end's colour to its own lookup.
TEST_F(ShadedLineFaceTest, CornerColoursFromTheLightMap) {
  ViewNormals[0] = Vector{0, 0, 1};   // column 255, row 255
  ViewNormals[1] = Vector{1, -1, 0};  // column 510, row 0
  ViewNormals[2] = Vector{0, 0, 1};
  LightMap[255 * kMapSize + 255] = 0xAA000000u;  // byte 3 is not used
  LightMap[0 * kMapSize + 510] = 0xAAFF80FFu;
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    ShadedLineFace(Face(10, 5, 14, 5));
    EXPECT_EQ(Drawn(), (Points{{10, 5}, {11, 5}, {12, 5}, {13, 5}}));
    // Channels 0 -> 255, 0 -> 128, 0 -> 255 over four pixels.
    EXPECT_EQ(At(10, 5), 0x00000000u);
    // The middle channel ends at 128, so it steps by 32768 / 4 = 8192, which is 32 or 0x20 per
    // pixel. The outer channels step as from 0 to 255 and give 0x3F, 0x7F and 0xBF.
    EXPECT_EQ(At(11, 5), 0x003F203Fu);
    EXPECT_EQ(At(12, 5), 0x007F407Fu);
    EXPECT_EQ(At(13, 5), 0x00BF60BFu);
    EXPECT_EQ(DepthAt(12, 5), 50 * 256);
  }
}

// Neither face may leave a pixel, so the buffers need no clearing between the two and one check at
// the end covers both.
TEST_F(ShadedLineFaceTest, NormalOutsideTheMapDropsTheFace) {
  ViewNormals[0] = Vector{0, 0, 1};
  ViewNormals[1] = Vector{std::numeric_limits<float>::quiet_NaN(), 0, 0};
  ShadedLineFace(Face(10, 5, 14, 5));
  // 1.5 * 255 + 255 = 637.5 rounds to the even 638, past the last column 511.
  ViewNormals[1] = Vector{1.5f, 0, 0};  // column 638
  ShadedLineFace(Face(10, 5, 14, 5));
  EXPECT_TRUE(Drawn().empty());
}

// Thousands of random lines through both pixel loops leave identical
// buffers: on and off the screen, short and long, all 16-bit extremes,
// over a DepthBuffer that some pixels pass and some fail.
TEST_F(ShadedLineTest, RunMatchesReferenceOnRandomLines) {
  // The fixed seed makes a failing batch repeatable.
  std::mt19937 rng(20240605);
  const auto any16 = [&] { return static_cast<int>(static_cast<std::int16_t>(rng())); };
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Eleven entries, picked by index 0 to 10 below; the pick range has to follow when the list
  // grows.
  const int extremes[] = {-32768, -32767, -1, 0, 1, 1199, 1200, 674, 675, 32766, 32767};
  for (int batch = 0; batch < 8; ++batch) {
    std::vector<std::pair<ShadedLineEnd, ShadedLineEnd>> lines;
    for (int n = 0; n < 3000; ++n) {
      ShadedLineEnd e[2];
      // Batches 0 to 3 keep both ends within 40 pixels of a common centre for short lines; batches
      // 4 to 7 reach 1300 pixels, so many ends fall off the screen.
      const int cx = pick(0, 1199), cy = pick(0, 674), reach = batch < 4 ? 40 : 1300;
      for (ShadedLineEnd& end : e) {
        const int kind = pick(0, 9);
        int x = pick(cx - reach, cx + reach), y = pick(cy - reach, cy + reach);
        if (kind == 0) x = extremes[pick(0, 10)];
        if (kind == 1) y = extremes[pick(0, 10)];
        if (kind == 2) x = any16();
        const int z = kind == 3 ? extremes[pick(0, 10)] : pick(-2000, 3000);
        end = End(std::clamp(x, -32768, 32767), std::clamp(y, -32768, 32767), z, pick(0, 255), pick(0, 255),
                  pick(0, 255));
      }
      if (pick(0, 7) == 0) e[1].x = e[0].x;  // vertical
      if (pick(0, 7) == 0) e[1].y = e[0].y;  // horizontal
      // The cast wraps the sum to 16 bits, so a far end still gives a legal coordinate, though not
      // a true diagonal.
      if (pick(0, 7) == 0) e[1].y = static_cast<std::int16_t>(e[0].y + (e[1].x - e[0].x));  // diagonal
      lines.emplace_back(e[0], e[1]);
    }
    // The lines are made beforehand because the callback runs twice, once per loop, and must draw
    // the same list both times. The wrapper is needed because a failed ASSERT in the helper
    // returns only from the helper.
    ASSERT_NO_FATAL_FAILURE(test::ExpectLinesAgree(rng, batch, [&] {
      for (const auto& [a, b] : lines) ShadedLine(a, b);
    }));
  }
}

// The pixels a band keeps are exactly those of the whole walk whose rows
// lie in it, in the same order, and the walk resumes where the whole walk
// stood.
TEST(LineWalkBands, ClipKeepsExactlyTheBandsRows) {
  // Rows change in one direction along a walk, so the steps inside a band are consecutive, and a
  // first index with a count can describe them.
  std::mt19937 rng(11);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 20000; ++n) {
    LineWalk whole;
    const int x0 = pick(0, 1199), y0 = pick(0, 674);
    const int reach = n % 2 ? 30 : 1300;
    const int x1 = std::clamp(x0 + pick(-reach, reach), 0, 1199), y1 = std::clamp(y0 + pick(-reach, reach), 0, 674);
    SetUpLineWalk(x0, y0, x1, y1, whole);
    // The ranges include bands above and below the screen and, when the second pick is 0, empty
    // bands that must keep nothing.
    const int top = pick(-5, 680), bottom = top + pick(0, n % 3 ? 40 : 700);
    LineWalk band = whole;
    // The return value is the number of steps skipped, so step k of the band is step first + k of
    // the whole walk.
    const std::int32_t first = ClipLineWalk(band, RowBand{top, bottom});
    std::vector<int> expected;
    for (int k = 0; k < whole.count; ++k) {
      // Each step is tested on its own row, independent of how the clip finds its limits; top is
      // included and bottom is not.
      const int row = FloorFixed8(whole.y + k * whole.sy);
      if (row >= top && row < bottom) expected.push_back(k);
    }
    std::vector<int> kept;
    for (int k = 0; k < band.count; ++k) {
      // Comparing positions exactly in 8.8 shows that the clip keeps the fraction. A walk
      // restarted at a whole pixel would drift from the full line.
      ASSERT_EQ(band.x + k * band.sx, whole.x + (first + k) * whole.sx);
      ASSERT_EQ(band.y + k * band.sy, whole.y + (first + k) * whole.sy);
      kept.push_back(first + k);
    }
    ASSERT_EQ(kept, expected) << "(" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << "), rows " << top
                              << " to " << bottom;
  }
}

}  // namespace
}  // namespace kelvora
