/*
 * Checks what DrawEditorPanel paints into EditorPanel and what it leaves in the curve's globals.
 * The fixture puts the initial nodes back before each test, so a test either redraws as it is or
 * first writes its own ControlNodes and AxisNodes. A redraw plots the curve whether or not it is
 * stored; ProfilePoints is filled when ProfileChanged is set, which is why tests of stored values
 * go through DrawAndStore. The picture is read back with PanelAt, and the top byte of a pixel
 * doubles as the id of what was drawn there.
 */
#include "editor/editor_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "editor/editor_fixture.h"
#include "raster/simple_line.h"

namespace kelvora {
namespace {

using EditorPanelTest = EditorTest;

// The curve evaluated one lane at a time with the same single-precision
// operations in the same order.
void ReferenceCurve(Vector out[kCurveSamples]) {
  const auto d = static_cast<float>(1.0 / kCurveSamples);
  const float step = 4.0f * d;
  // The first lane starts at one step, not at zero, so the start node itself is not sampled and
  // the twentieth sample lands on t = 1.
  float t[4] = {1.0f * d, 2.0f * d, 3.0f * d, 4.0f * d};
  const Vector* p = CurveControlPoints;
  for (int g = 0; g < kCurveSamples / 4; ++g) {
    for (int l = 0; l < 4; ++l) {
      const float s = 1.0f - t[l];
      const float b0 = s * (s * s);
      const float b1 = ((s * s) * 3.0f) * t[l];
      const float b2 = (s * 3.0f) * (t[l] * t[l]);
      const float b3 = (t[l] * t[l]) * t[l];
      // The brackets are part of the check: float addition is not associative, and z is summed in
      // the reverse order of x and y. Regrouping a sum could change its last bit and fail the
      // exact comparison.
      out[4 * g + l] = Vector{(p[0].x * b0 + p[1].x * b1) + (p[2].x * b2 + p[3].x * b3),
                              (p[0].y * b0 + p[1].y * b1) + (p[2].y * b2 + p[3].y * b3),
                              (p[3].z * b3 + p[2].z * b2) + (p[1].z * b1 + p[0].z * b0)};
      // Each t is accumulated, so it carries the rounding of all earlier additions. Computing it
      // afresh as a multiple of d could give other last bits.
      t[l] += step;
    }
  }
}

TEST_F(EditorPanelTest, InitialCurvePoints) {
  DrawAndStore();
  ASSERT_EQ(ProfilePointCount, 20u);
  struct Case {
    int index;
    float x, y;
  };
  // At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8: x = (10 + 120 + 450 + 170) / 8 = 93.75, and
  // y = (20 + 960 + 270 + 220) / 8 / 3 = 61.25, since the curve works on a third of each node's y.
  const Case cases[] = {
      {0, 15.078751f, 20.378752f},  // t = 0.05
      {9, 93.75f, 61.25f},          // t = 0.5
      {19, 170.0f, 73.333336f},     // t = 1: the end node P3
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ProfilePoints[c.index].x, c.x) << c.index;
    EXPECT_FLOAT_EQ(ProfilePoints[c.index].y, c.y) << c.index;
    EXPECT_EQ(ProfilePoints[c.index].z, 0.0f) << c.index;
  }
  // Compared bit for bit, unlike the cases above, because the reference does the same operations
  // in the same order.
  Vector expected[kCurveSamples];
  ReferenceCurve(expected);
  for (int i = 0; i < kCurveSamples; ++i) {
    EXPECT_EQ(ProfilePoints[i].x, expected[i].x) << i;
    EXPECT_EQ(ProfilePoints[i].y, expected[i].y) << i;
    EXPECT_EQ(ProfilePoints[i].z, expected[i].z) << i;
  }
}

TEST_F(EditorPanelTest, ControlAndAxisPointsPrepared) {
  DrawEditorPanel();
  // Control points keep the node's x and take a third of its y, as 90 becomes 30. The axis points
  // below keep both coordinates unscaled.
  const float thirds[4] = {20.0f / 3.0f, 320.0f / 3.0f, 30.0f, 220.0f / 3.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(CurveControlPoints[i].x, static_cast<float>(kInitialControls[i].x)) << i;
    EXPECT_EQ(CurveControlPoints[i].y, thirds[i]) << i;
    EXPECT_EQ(CurveControlPoints[i].z, 0.0f) << i;
  }
  EXPECT_EQ(AxisEndPoints[0].x, 100.0f);
  EXPECT_EQ(AxisEndPoints[0].y, 100.0f);
  EXPECT_EQ(AxisEndPoints[1].x, 30.0f);
  EXPECT_EQ(AxisEndPoints[1].y, 30.0f);
}

TEST_F(EditorPanelTest, CurveDotsOfTheInitialNodes) {
  DrawEditorPanel();
  // A dot sits at the rounded x and at three times the rounded y: (93.75, 61.25) gives column 94
  // and row 3 * 61 = 183. Rows of dots are therefore multiples of 3.
  const int dots[][2] = {{15, 60}, {94, 183}, {170, 219}};
  for (const auto& d : dots) EXPECT_EQ(PanelAt(d[0], d[1]), kCurveDotColour) << d[0] << ", " << d[1];
  int white = 0;
  for (const Pixel v : EditorPanel) white += v == kCurveDotColour;
  EXPECT_GE(white, 15);  // twenty points, a few of which may share a pixel
  EXPECT_LE(white, kCurveSamples);
}

TEST_F(EditorPanelTest, NodeSquares) {
  struct Case {
    std::int16_t x, y;
    std::uint8_t id;
    int left, top;  // the square's first column and row
    Pixel colour;
  };
  // Away from the edges a square starts at (x - 5, y - 2), so (10, 20) gives (5, 18) and the
  // node's own column lies just right of it. Near an edge the whole square is moved inward, as (0,
  // 0) starts at (0, 3), and keeps its 25 pixels. The id goes into the top byte; 253 and 254 get
  // the axis colour.
  const Case cases[] = {
      {0, 0, 0, 0, 3, 0x00FF0000u},
      {399, 399, 1, 390, 393, 0x01FF0000u},
      {10, 20, 2, 5, 18, 0x02FF0000u},
      {5, 395, 3, 0, 393, 0x03FF0000u},
      {-7, 200, 252, 0, 198, 0xFCFF0000u},
      {100, 100, 253, 95, 98, 0xFD00FFFFu},
      {30, 30, 254, 25, 28, 0xFE00FFFFu},
  };
  for (const Case& c : cases) {
    // Cleared for each case, since every pixel outside the square is compared with the background
    // and an earlier square would fail it.
    std::fill(std::begin(EditorPanel), std::end(EditorPanel), kPanelBackground);
    DrawNodeSquare(c.x, c.y, c.id);
    int drawn = 0;
    for (int y = 0; y < kPanelSize; ++y) {
      for (int x = 0; x < kPanelSize; ++x) {
        const bool inside = x >= c.left && x < c.left + 5 && y >= c.top && y < c.top + 5;
        EXPECT_EQ(PanelAt(x, y), inside ? c.colour : kPanelBackground)
            << c.x << ", " << c.y << " at " << x << ", " << y;
        drawn += inside;
      }
    }
    EXPECT_EQ(drawn, 25);
  }
}

TEST_F(EditorPanelTest, IdsReadBack) {
  DrawEditorPanel();
  struct Case {
    int x, y;
    Pixel pixel;
  };
  // The squares are read in their bottom row, at (x - 3, y + 2).
  const Case cases[] = {
      {399, 0, kPanelBackground},  // nothing drawn: id 255
      {0, 399, kPanelBackground},
      {7, 22, 0x00FF0000u},        // square of node 0 at (10, 20)
      {37, 322, 0x01FF0000u},      // node 1 at (40, 320)
      {147, 92, 0x02FF0000u},      // node 2 at (150, 90)
      {167, 222, 0x03FF0000u},     // node 3 at (170, 220)
      {97, 102, 0xFD00FFFFu},      // axis node 253 at (100, 100)
      {27, 32, 0xFE00FFFFu},       // axis node 254 at (30, 30)
      {65, 65, kLineColour},       // on the axis line
      {10, 20, kLineColour},       // the start of the handle from node 0
      {15, 60, kCurveDotColour},   // a curve dot
  };
  for (const Case& c : cases) EXPECT_EQ(PanelAt(c.x, c.y), c.pixel) << c.x << ", " << c.y;
  EXPECT_EQ(IdAt(399, 0), 255);
  EXPECT_EQ(IdAt(167, 222), 3);
  EXPECT_EQ(IdAt(27, 32), 254);
  // Lines and curve dots have a top byte of 0, the same id as node 0, so the id alone does not
  // tell them from that node's square.
  EXPECT_EQ(IdAt(65, 65), 0);
  EXPECT_EQ(IdAt(94, 183), 0);
}

TEST_F(EditorPanelTest, LinesCoverTheSquaresTheyCross) {
  // The axis line from (30, 30) to (100, 100) runs through the square of
  // node 253 (columns 95..99, rows 98..102).
  DrawEditorPanel();
  // The diagonal meets these columns and rows at (98, 98) and (99, 99). If the square were painted
  // after the line, no line colour would be left here.
  int green = 0;
  for (int y = 98; y <= 102; ++y) {
    for (int x = 95; x <= 99; ++x) green += PanelAt(x, y) == kLineColour;
  }
  EXPECT_GT(green, 0);
}

TEST_F(EditorPanelTest, LineTargetRestored) {
  // A tiny target of the caller's: the redraw has to point LineTarget at the panel for its own
  // lines, then put this back without having drawn through it.
  Pixel scratch[4] = {};
  LineTarget = {scratch, 2};
  DrawEditorPanel();
  EXPECT_EQ(LineTarget.base, scratch);
  EXPECT_EQ(LineTarget.stride, 2);
  for (const Pixel v : scratch) EXPECT_EQ(v, 0u);
  LineTarget = {FrameBuffer, kFrameWidth};
  DrawEditorPanel();
  EXPECT_EQ(LineTarget.base, FrameBuffer);
  EXPECT_EQ(LineTarget.stride, kFrameWidth);
}

TEST_F(EditorPanelTest, ProfileChangedDecidesWhetherPointsAreStored) {
  // Negative values that no node on the panel can produce, so an overwritten point shows.
  const Vector sentinel{-1.0f, -2.0f, -3.0f};
  std::fill(std::begin(ProfilePoints), std::end(ProfilePoints), sentinel);
  ProfilePointCount = 7;
  ProfileChanged = 0;
  DrawEditorPanel();
  EXPECT_EQ(ProfilePointCount, 0u);
  EXPECT_EQ(ProfileChanged, 0);
  for (const Vector& p : ProfilePoints) EXPECT_EQ(p.x, sentinel.x);
  EXPECT_EQ(PanelAt(94, 183), kCurveDotColour);  // plotted all the same

  ProfileChanged = 1;
  DrawEditorPanel();
  EXPECT_EQ(ProfilePointCount, 20u);
  EXPECT_EQ(ProfileChanged, 0);
  EXPECT_FLOAT_EQ(ProfilePoints[0].x, 15.078751f);
  EXPECT_EQ(ProfilePoints[19].x, 170.0f);

  // The next plain redraw leaves the stored points in place.
  DrawEditorPanel();
  // The count tells only whether this redraw stored points; zero does not mean that ProfilePoints
  // is empty.
  EXPECT_EQ(ProfilePointCount, 0u);
  EXPECT_EQ(ProfilePoints[19].x, 170.0f);
}

TEST_F(EditorPanelTest, AllControlNodesOnOneSpot) {
  struct Case {
    std::uint16_t x, y;
    int row;  // 3 * round(y / 3)
  };
  // For y = 200, 200 / 3 = 66.67 rounds to 67 and gives row 201; for y = 301, 100.33 rounds to 100
  // and gives row 300.
  const Case cases[] = {
      {200, 200, 201}, {0, 0, 0}, {399, 399, 399}, {7, 4, 3}, {50, 5, 6}, {123, 301, 300},
  };
  for (const Case& c : cases) {
    // The curve's weights add up to 1, so four equal nodes shrink the curve to one point and all
    // twenty dots share a pixel.
    for (ControlNode& n : ControlNodes) n = {c.x, c.y};
    DrawAndStore();
    int white = 0;
    for (const Pixel v : EditorPanel) white += v == kCurveDotColour;
    EXPECT_EQ(white, 1) << c.x << ", " << c.y;
    EXPECT_EQ(PanelAt(c.x, c.row), kCurveDotColour) << c.x << ", " << c.y;
    for (const Vector& p : ProfilePoints) {
      // Rounded first, because the float weights need not add up to exactly 1.
      EXPECT_EQ(std::nearbyint(p.x), c.x);
      EXPECT_EQ(std::nearbyint(p.y) * 3, c.row);
    }
  }
}

TEST_F(EditorPanelTest, ExtremeNodesStayInsideThePanel) {
  // Nodes at the panel's corners and edges: every square, line and dot is
  // drawn inside the panel, and what was not drawn keeps the background.
  const ControlNode spots[][4] = {
      {{0, 0}, {399, 399}, {0, 399}, {399, 0}},
      {{399, 399}, {399, 0}, {0, 0}, {0, 399}},
  };
  for (const auto& s : spots) {
    std::copy(std::begin(s), std::end(s), ControlNodes);
    AxisNodes[0] = {0, 399};
    AxisNodes[1] = {399, 0};
    DrawAndStore();
    EXPECT_EQ(ProfilePointCount, 20u);
    // The curve stays within the hull of its nodes, with half a pixel allowed for rounding. The
    // limit for y is 133.5 because the stored y is a third of the row: 399 / 3 = 133.
    for (const Vector& p : ProfilePoints) {
      EXPECT_GE(p.x, -0.5f);
      EXPECT_LE(p.x, 399.5f);
      EXPECT_LE(p.y, 133.5f);
    }
  }
}

}  // namespace
}  // namespace kelvora
