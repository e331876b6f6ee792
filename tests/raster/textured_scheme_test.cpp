#include "raster/textured_scheme.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelvora {
namespace {

constexpr TexturedRules kReciprocal{EdgeStepRule::kReciprocal255, SpanStepRule::kIntegerDivision,
                                  SpanStepRule::kSingleDivision, 0xF3};
constexpr TexturedRules kSingle{EdgeStepRule::kSingleDivision255, SpanStepRule::kSingleDivision,
                                SpanStepRule::kSingleDivision, 0xFF};
constexpr TexturedRules kInteger{EdgeStepRule::kIntegerDivision, SpanStepRule::kIntegerDivision,
                                 SpanStepRule::kIntegerDivision, 0xFF};

TexturedVertex Vertex(int x, int y, int depth, int q4) {
  return {{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(depth), 0, 0, static_cast<std::uint16_t>(q4), 0, 0, 0},
          static_cast<std::int16_t>(y)};
}

struct Steps {
  std::int32_t lane[kTexturedLanes];
};

template <TexturedRules kRules>
Steps StepsOf(const TexturedVertex& s, const TexturedVertex& e) {
  __m128i step[2];
  EdgeSteps<kRules>(s, e, step);
  Steps out;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lane), step[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lane) + 1, step[1]);
  return out;
}

// u from 0 to 100 over 10 rows: the coordinate advances by 255/256 of its
// difference (about 99.6 texels), x and depth by all of it.
TEST(TexturedEdgeSteps, CoordinatesAdvanceBy255Over256) {
  const Steps s = StepsOf<kReciprocal>(Vertex(0, 0, 0, 0), Vertex(100, 10, 50, 100));
  EXPECT_EQ(s.lane[kLaneX], 2560);
  EXPECT_EQ(s.lane[kLaneDepth], 1280);
  EXPECT_EQ(s.lane[4], 2550);  // 100 x fl(255 x fl(1/10))
  EXPECT_NEAR(10.0 * s.lane[4] / 256, 99.6, 0.05);
}

// Coordinate steps d x fl(255 x fl(1 / dy)), rounded to nearest, worked out
// in exact rational arithmetic. Each lies where a reciprocal estimate
// (error up to 1.5 x 2^-12) would move it, so only the true reciprocal
// gives them; the heights include one that wraps to a negative value.
TEST(TexturedEdgeSteps, CoordinateStepsUseTheTrueReciprocal) {
  struct Case {
    int y0, y1, q0, q1;
    std::int32_t step;
  };
  const Case cases[] = {
      {0, 10, 0, 1, 26},           {0, 3, 0, 65535, 5570475}, {0, 7, 0, 65535, 2387346},
      {0, 11, 65535, 0, -1519220}, {0, 674, 0, 510, 193},     {0, 3001, 0, 65535, 5569},
      {0, 97, 300, 0, -789},       {0, 113, 0, 4095, 9241},   {0, 29, 0, 511, 4493},
      {-32768, 32763, 0, 300, -15300},  // the height wraps to -5
  };
  for (const Case& c : cases) {
    const Steps s = StepsOf<kReciprocal>(Vertex(0, c.y0, 0, c.q0), Vertex(0, c.y1, 0, c.q1));
    EXPECT_EQ(s.lane[4], c.step) << "rows " << c.y0 << " to " << c.y1 << ", " << c.q0 << " to " << c.q1;
  }
}

TEST(TexturedEdgeSteps, SingleRuleUses255ForXAndDepthToo) {
  const Steps s = StepsOf<kSingle>(Vertex(7, 3, -2, 0), Vertex(107, 13, 98, 100));
  EXPECT_EQ(s.lane[kLaneX], 2550);
  EXPECT_EQ(s.lane[kLaneDepth], 2550);
  EXPECT_EQ(s.lane[4], 2550);
  // On row y0 + 9 the edge stands at column x0 + 89, not x0 + 90.
  EXPECT_EQ(FloorFixed8(7 * 256 + 9 * s.lane[kLaneX]), 7 + 89);
}

TEST(TexturedEdgeSteps, IntegerRuleTruncates) {
  const Steps s = StepsOf<kInteger>(Vertex(0, 0, 0, 20), Vertex(-10, 3, 1, 10));
  EXPECT_EQ(s.lane[kLaneX], -853);  // -2560 / 3
  EXPECT_EQ(s.lane[kLaneDepth], 85);
  EXPECT_EQ(s.lane[4], -853);
}

TEST(TexturedEdgeSteps, DifferencesOfXAndDepthAreSixteenBit) {
  // 32767 - (-32768) wraps to -1; the coordinate difference does not wrap.
  const Steps s = StepsOf<kSingle>(Vertex(-32768, 0, -32768, 0), Vertex(32767, 1, 32767, 65535));
  EXPECT_EQ(s.lane[kLaneX], -255);
  EXPECT_EQ(s.lane[kLaneDepth], -255);
  EXPECT_NEAR(s.lane[4], 65535 * 255, 1);
  // Under the integer rule every lane's difference is sixteen-bit.
  const Steps t = StepsOf<kInteger>(Vertex(0, 0, 0, 0), Vertex(0, 1, 0, 65535));
  EXPECT_EQ(t.lane[4], -256);
}

TEST(TexturedEdgeSteps, NoHeightNoSteps) {
  const Steps s = StepsOf<kReciprocal>(Vertex(0, 5, 0, 0), Vertex(100, 5, 50, 100));
  for (const std::int32_t v : s.lane) EXPECT_EQ(v, 0);
}

SpanEnd EndAt(std::int32_t column, std::int32_t depth, std::int32_t q4) {
  SpanEnd e{};
  e.column = column;
  e.lane[kLaneDepth] = depth;
  e.lane[4] = q4;
  return e;
}

TEST(TexturedSpanSetUp, DropsOrdersAndClips) {
  struct Case {
    std::int32_t y, first, second;
    bool drawn;
    std::int32_t left, right;
  };
  const Case cases[] = {
      {0, 10, 13, true, 10, 13},      // pixels 10, 11, 12
      {0, 13, 10, true, 10, 13},      // the ends ordered
      {-1, 10, 13, false, 0, 0},      // row above the screen
      {675, 10, 13, false, 0, 0},     // row below it
      {674, 10, 13, true, 10, 13},    // last row
      {0, 10, 10, false, 0, 0},       // zero width
      {0, 1200, 1300, false, 0, 0},   // wholly right
      {0, -50, 0, false, 0, 0},       // wholly left
      {0, 1199, 1300, true, 1199, 1200},
      {0, -50, 1, true, 0, 1},
      {0, -5, 1250, true, 0, 1200},
  };
  for (const Case& c : cases) {
    SpanSetup s;
    const bool drawn = SetUpTexturedSpan<kReciprocal>(c.y, EndAt(c.first, 0, 0), EndAt(c.second, 0, 0), s);
    EXPECT_EQ(drawn, c.drawn) << c.y << " " << c.first << " " << c.second;
    if (drawn && c.drawn) {
      EXPECT_EQ(s.left, c.left);
      EXPECT_EQ(s.right, c.right);
    }
  }
}

TEST(TexturedSpanSetUp, LeftClipAdvancesByStepsOverTheWholeWidth) {
  SpanSetup s;
  // Width 20, depth 0 .. 1000: step 50; u 0 .. 20 x 256 in single precision: 256.
  ASSERT_TRUE(SetUpTexturedSpan<kReciprocal>(0, EndAt(-10, 0, 0), EndAt(10, 1000, 20 * 256), s));
  EXPECT_EQ(s.step[kLaneDepth], 50);
  EXPECT_EQ(s.step[4], 256);
  EXPECT_EQ(s.left, 0);
  EXPECT_EQ(s.start[kLaneDepth], 500);
  EXPECT_EQ(s.start[4], 10 * 256);
}

TEST(TexturedSpanSetUp, DepthStepTruncatedOrRounded) {
  SpanSetup s;
  // Depth difference 3 over 2 pixels: 1 truncated, 2 rounded (1.5, ties to even).
  ASSERT_TRUE(SetUpTexturedSpan<kReciprocal>(0, EndAt(0, 0, 0), EndAt(2, 3, 0), s));
  EXPECT_EQ(s.step[kLaneDepth], 1);
  ASSERT_TRUE(SetUpTexturedSpan<kSingle>(0, EndAt(0, 0, 0), EndAt(2, 3, 0), s));
  EXPECT_EQ(s.step[kLaneDepth], 2);
  ASSERT_TRUE(SetUpTexturedSpan<kSingle>(0, EndAt(0, 0, 0), EndAt(2, 5, 0), s));
  EXPECT_EQ(s.step[kLaneDepth], 2);  // 2.5 to even
  ASSERT_TRUE(SetUpTexturedSpan<kInteger>(0, EndAt(0, 0, 0), EndAt(3, -5, -5), s));
  EXPECT_EQ(s.step[kLaneDepth], -1);
  EXPECT_EQ(s.step[4], -1);
}

}  // namespace
}  // namespace kelvora
