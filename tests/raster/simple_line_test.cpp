/*
 * Checks the single-colour line, which writes one run of pixels per row to whatever buffer
 * LineTarget names. Expected pixels come from hand-made lists, from the whole line when only a
 * band of rows is drawn, and from the rectangle between the ends. The last tests go through the
 * face handler, which draws just the a to b edge. The tests share LineTarget and the FrameBuffer,
 * and Drawn() relies on the latter being zero before each line.
 */
#include "raster/simple_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {
namespace {

using Points = std::vector<std::pair<int, int>>;

// LineTarget is restored after each test because one test points it at a local array that no
// longer exists once the test returns.
class SimpleLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LineTarget;
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
  }
  void TearDown() override {
    LineTarget = saved_;
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
  }

  // Every FrameBuffer pixel set, row by row; each must be the line colour.
  static Points Drawn(int rows = kFrameHeight) {
    // Zero means not drawn, which works because the line colour is not zero. The colour check is a
    // non-fatal EXPECT, so the scan still returns the full list after a wrong colour.
    Points p;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < kFrameWidth; ++x) {
        const Pixel v = FrameBuffer[y * kFrameWidth + x];
        if (v == 0) continue;
        EXPECT_EQ(v, kLineColour) << x << ", " << y;
        p.emplace_back(x, y);
      }
    }
    return p;
  }

 private:
  LineTargetSettings saved_{};
};

// The stride counts pixels, not bytes, and equals the width of a FrameBuffer row.
TEST_F(SimpleLineTest, DefaultTargetIsTheFrameBuffer) {
  EXPECT_EQ(LineTarget.base, FrameBuffer);
  EXPECT_EQ(LineTarget.stride, 1200);
}

// Both end rows are drawn, but the right-hand column bound of the line is left out when the ends
// differ in x: (10, 5) to (14, 5) stops at 13. A row whose run would be empty still gets one
// pixel, so equal ends draw a single pixel and a vertical line fills rows 2 to 5.
TEST_F(SimpleLineTest, PixelLists) {
  struct Case {
    int x0, y0, x1, y1;
    Points pixels;
  };
  // From (0, 0) to (10, 2) three rows share ten columns, 3.33 each. The bounds 3.33 and 6.67 round
  // to 3 and 7, giving runs of 3, 4 and 3 pixels.
  const Case cases[] = {
      {10, 5, 14, 5, {{10, 5}, {11, 5}, {12, 5}, {13, 5}}},
      {14, 5, 10, 5, {{10, 5}, {11, 5}, {12, 5}, {13, 5}}},
      {0, 0, 1, 0, {{0, 0}}},
      {0, 0, 0, 0, {{0, 0}}},
      {7, 2, 7, 5, {{7, 2}, {7, 3}, {7, 4}, {7, 5}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {1, 2}, {2, 3}}},
      {3, 3, 0, 0, {{0, 0}, {1, 1}, {1, 2}, {2, 3}}},
      {0, 0, 10, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 2}, {8, 2}, {9, 2}}},
      {5, 0, 0, 3, {{4, 0}, {2, 1}, {3, 1}, {1, 2}, {0, 3}}},
      {0, 0, 1, 1, {{0, 0}, {0, 1}}},
      {1199, 674, 1199, 674, {{1199, 674}}},  // the last pixel of the buffer
  };
  for (const Case& c : cases) {
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
    SimpleLine(static_cast<std::uint32_t>(c.x0), static_cast<std::uint32_t>(c.y0), static_cast<std::uint32_t>(c.x1),
               static_cast<std::uint32_t>(c.y1));
    EXPECT_EQ(Drawn(), c.pixels) << "(" << c.x0 << ", " << c.y0 << ") to (" << c.x1 << ", " << c.y1 << ")";
  }
}

// A band draws the whole line's pixels of its rows and nothing else.
TEST_F(SimpleLineTest, BandsDrawTheirRowsOfTheWholeLine) {
  const int lines[][4] = {{10, 5, 14, 5}, {7, 2, 7, 40}, {0, 0, 33, 12}, {50, 30, 3, 1}, {900, 600, 10, 3}, {5, 9, 5, 9}};
  // The bands 0 to 3, 3 to 4, 4 to 11 and 11 to 675 tile the screen without overlap. The band from
  // 700 to 800 lies below it and must draw nothing.
  const RowBand bands[] = {{0, 675}, {0, 3}, {3, 4}, {4, 11}, {11, 675}, {30, 31}, {600, 601}, {700, 800}};
  for (const auto& l : lines) {
    const auto x0 = static_cast<std::uint32_t>(l[0]), y0 = static_cast<std::uint32_t>(l[1]);
    const auto x1 = static_cast<std::uint32_t>(l[2]), y1 = static_cast<std::uint32_t>(l[3]);
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
    SimpleLine(x0, y0, x1, y1);
    // Drawn() lists pixels row by row, so filtering this list by row keeps the order that a band's
    // own list will have.
    const Points whole = Drawn();
    for (const RowBand& band : bands) {
      std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
      SimpleLine(x0, y0, x1, y1, band);
      Points expected;
      for (const auto& p : whole)
        if (p.second >= band.top && p.second < band.bottom) expected.push_back(p);
      EXPECT_EQ(Drawn(), expected) << "(" << l[0] << ", " << l[1] << ") to (" << l[2] << ", " << l[3] << "), rows "
                                   << band.top << " to " << band.bottom;
    }
  }
}

TEST_F(SimpleLineTest, StaysInsideTheEndPointRectangle) {
  for (int x0 = 0; x0 < 40; x0 += 3) {
    for (int x1 = 0; x1 < 40; x1 += 5) {
      for (int y1 = 0; y1 < 30; y1 += 4) {
        // These lines stay in rows 0 to 28, so clearing and scanning 60 rows is enough and keeps
        // the many combinations quick.
        std::fill(FrameBuffer, FrameBuffer + 60 * kFrameWidth, Pixel{0});
        SimpleLine(static_cast<std::uint32_t>(x0), 10, static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y1));
        const Points p = Drawn(60);
        const int rows = std::abs(y1 - 10) + 1;
        // At least one pixel per row, counting both end rows.
        ASSERT_GE(p.size(), static_cast<std::size_t>(rows));
        for (const auto& [x, y] : p) {
          ASSERT_GE(x, std::min(x0, x1));
          ASSERT_LE(x, std::max(x0, x1));
          ASSERT_GE(y, std::min(10, y1));
          ASSERT_LE(y, std::max(10, y1));
        }
      }
    }
  }
}

// With the stride of 7, row y starts at target[y * 7]. The row bounds 1.2, 2.4, 3.6 and 4.8 round
// to 1, 2, 4 and 5, which is why row 2 alone has two pixels.
TEST_F(SimpleLineTest, RedirectedTarget) {
  Pixel target[5 * 7];
  std::fill(std::begin(target), std::end(target), 0xFFFFFFFFu);
  LineTarget = LineTargetSettings{target, 7};
  SimpleLine(0, 0, 6, 4);
  // Rows 0..4, step 6 * 65536 / 5 = 78643: runs [0, 1), [1, 2), [2, 4),
  // [4, 5), [5, 6).
  const std::pair<int, int> expected[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}};
  for (const auto& [x, y] : expected) EXPECT_EQ(target[y * 7 + x], kLineColour) << x << ", " << y;
  // The count proves that nothing beyond the six expected pixels was written into the array.
  EXPECT_EQ(std::count(std::begin(target), std::end(target), kLineColour), 6);
  EXPECT_TRUE(std::all_of(std::begin(FrameBuffer), std::end(FrameBuffer), [](Pixel p) { return p == 0; }));
}

FaceContext Face(int ax, int ay, int bx, int by, int cx, int cy) {
  FaceContext f{};
  f.corner[0].x = static_cast<std::int16_t>(ax);
  f.corner[0].y = static_cast<std::int16_t>(ay);
  f.corner[1].x = static_cast<std::int16_t>(bx);
  f.corner[1].y = static_cast<std::int16_t>(by);
  f.corner[2].x = static_cast<std::int16_t>(cx);
  f.corner[2].y = static_cast<std::int16_t>(cy);
  return f;
}

TEST_F(SimpleLineTest, ModeThirteenDropsFacesWithAnEndOffTheScreen) {
  struct Case {
    int ax, ay, bx, by;
  };
  // Each of the two ends is put just past each screen edge in turn, with -32768 as the extreme.
  // The buffer is not cleared between cases, since none may draw.
  const Case dropped[] = {
      {1200, 10, 20, 20}, {10, 675, 20, 20}, {-1, 10, 20, 20}, {10, -1, 20, 20},
      {10, 10, 1200, 20}, {10, 10, 20, 675}, {10, 10, -5, 20}, {10, 10, 20, -32768},
  };
  for (const Case& c : dropped) {
    SimpleLineFace(Face(c.ax, c.ay, c.bx, c.by, 30, 30));
    EXPECT_TRUE(Drawn().empty()) << c.ax << ", " << c.ay << " / " << c.bx << ", " << c.by;
  }
}

TEST_F(SimpleLineTest, ModeThirteenDrawsOnlyTheAToBLine) {
  // This line uses the outermost legal columns and rows, 1199 and 674, so it also shows that the
  // face handler accepts them.
  SimpleLine(1199, 0, 0, 674);
  const Points expected = Drawn();
  std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0});
  // Corner c far away: its edges would show elsewhere.
  SimpleLineFace(Face(1199, 0, 0, 674, 1199, 674));
  EXPECT_EQ(Drawn(), expected);
  for (const auto& [x, y] : Drawn()) EXPECT_EQ(FrameBuffer[y * kFrameWidth + x] >> 24, 0u);
}

}  // namespace
}  // namespace kelvora
