#include "raster/triangle_scheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "raster/fixed_point.h"

namespace kelvora {
namespace {

using DepthOnly = FixedAttributes<1>;
using V = SchemeVertex<DepthOnly>;

struct Row {
  std::int32_t y;
  std::int16_t xa, xb;  // long edge's column, short edge's column
  std::int32_t za, zb;
  bool operator==(const Row&) const = default;
};

std::vector<Row> Walk(V a, V b, V c, const RowBand& band = {}) {
  std::vector<Row> rows;
  WalkTriangle(a, b, c, band,
               [&rows](std::int32_t y, std::int16_t xa, const DepthOnly::Value& qa, std::int16_t xb,
                       const DepthOnly::Value& qb) { rows.push_back({y, xa, xb, qa.Lane(0), qb.Lane(0)}); });
  return rows;
}

V Vtx(int x, int y, int z = 0) {
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), {{static_cast<std::int16_t>(z)}}};
}

TEST(FixedPoint, Conversions) {
  EXPECT_EQ(ToFixed8(3), 768);
  EXPECT_EQ(ToFixed8(-32768), -8388608);
  EXPECT_EQ(FloorFixed8(-1), -1);  // toward minus infinity
  EXPECT_EQ(FloorFixed8(-256), -1);
  EXPECT_EQ(FloorFixed8(-257), -2);
  EXPECT_EQ(FloorFixed8(511), 1);
  EXPECT_EQ(ToFixed16(2), 131072);
  EXPECT_EQ(FloorFixed16(-65537), -2);
  EXPECT_EQ(Slope8(-1, 3), -85);  // truncated, not floored
  EXPECT_EQ(Slope16(1, 3), 21845);
  EXPECT_EQ(TruncDiv(7, 0), 0);
  EXPECT_EQ(TruncDiv(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(WrapAdd(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(WrapMul(0x10000, 0x10000), 0);
}

// The two-lane double division must give the integer quotient for every
// numerator and every divisor a slope or span width can have.
TEST(FixedPoint, DoubleDivisionIsExact) {
  std::mt19937 rng(7);
  const std::int32_t numerators[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, -1, 0, 1, 65535 * 256, -65536};
  const std::int32_t divisors[] = {1, -1, 2, -3, 7, 1199, 32767, -32768, 65535, -65535};
  for (std::int32_t n : numerators) {
    for (std::int32_t d : divisors) EXPECT_EQ(TruncDivOne(n, d), TruncDiv(n, d)) << n << " / " << d;
  }
  for (int i = 0; i < 200000; ++i) {
    const std::int32_t d = static_cast<std::int32_t>(rng() % 131071) - 65535;
    if (d == 0) continue;
    // Exact multiples and their neighbours are where rounding would show.
    const std::int32_t q = static_cast<std::int32_t>(rng()) / (d < 0 ? -d : d);
    const std::int32_t n = i % 2 ? static_cast<std::int32_t>(rng())
                                 : WrapAdd(WrapMul(q, d), static_cast<std::int32_t>(rng() % 3) - 1);
    const std::int32_t num[3] = {n, WrapSub(0, n), WrapAdd(n, 1)};
    std::int32_t out[3];
    TruncDivAll(num, d, out);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(out[k], TruncDiv(num[k], d)) << num[k] << " / " << d;
  }
  // Textured spans divide by widths up to 2^25; any 32-bit divisor works.
  const std::int32_t wide[] = {65537, 1 << 20, (1 << 25) - 1, INT32_MAX, INT32_MIN, -(1 << 24) - 3};
  for (std::int32_t n : numerators) {
    for (std::int32_t d : wide) EXPECT_EQ(TruncDivOne(n, d), TruncDiv(n, d)) << n << " / " << d;
  }
  for (int i = 0; i < 200000; ++i) {
    const std::int32_t d = static_cast<std::int32_t>(rng()) >> (rng() % 31);
    if (d == 0) continue;
    const std::int32_t q = static_cast<std::int32_t>(rng() % 4096) - 2048;
    const std::int32_t n = i % 2 ? static_cast<std::int32_t>(rng())
                                 : WrapAdd(WrapMul(q, d), static_cast<std::int32_t>(rng() % 3) - 1);
    const __m128i got = TruncDivQuad(_mm_setr_epi32(n, WrapSub(0, n), WrapAdd(n, 1), INT32_MIN), d);
    alignas(16) std::int32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), got);
    const std::int32_t num[4] = {n, WrapSub(0, n), WrapAdd(n, 1), INT32_MIN};
    for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k], TruncDiv(num[k], d)) << num[k] << " / " << d;
  }
}

TEST(TriangleScheme, RowsRunFromTopToBottomExcluded) {
  const std::vector<Row> rows = Walk(Vtx(0, 2), Vtx(10, 6), Vtx(0, 10));
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows.front().y, 2);
  EXPECT_EQ(rows.back().y, 9);
}

// The long edge goes from the top to the bottom vertex; its x steps by
// the truncated slope and its column is the floor.
TEST(TriangleScheme, EdgesStepByTruncatedSlopes) {
  // Long edge (0, 0) -> (-1, 300): slope -256 / 300 truncates to 0.
  for (const Row& r : Walk(Vtx(0, 0), Vtx(40, 150), Vtx(-1, 300))) EXPECT_EQ(r.xa, 0) << r.y;
  // Long edge (0, 0) -> (-10, 4): slope -640; row 1 at -2.5 has column -3.
  const std::vector<Row> rows = Walk(Vtx(0, 0), Vtx(40, 2), Vtx(-10, 4));
  const std::int16_t expected[] = {0, -3, -5, -8};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i].xa, expected[i]);
}

// Short edge: vertex 0 to 1 above the middle row, restarting exactly at
// vertex 1 below it; the long edge runs on.
TEST(TriangleScheme, ShortEdgeRestartsAtTheMiddleVertex) {
  // Short edge 0->1 with slope 2560 / 3 = 853: rows 0, 1, 2 at 0, 853,
  // 1706; then it restarts at 10 x 256 however far it got.
  const std::vector<Row> rows = Walk(Vtx(0, 0, 0), Vtx(10, 3, 30), Vtx(0, 6, 60));
  ASSERT_EQ(rows.size(), 6u);
  const std::int16_t shortColumns[] = {0, 3, 6, 10, 6, 3};
  const std::int32_t shortDepths[] = {0, 2560, 5120, 7680, 10240, 12800};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[i].xb, shortColumns[i]) << i;
    EXPECT_EQ(rows[i].zb, shortDepths[i]) << i;
    EXPECT_EQ(rows[i].za, 2560 * i) << i;  // long edge depth, 24.8, untruncated
  }
}

// Differences of 16-bit values wrap: from x -20000 to 20000 is -25536.
TEST(TriangleScheme, SixteenBitDifferencesAreSignExtended) {
  const std::vector<Row> rows = Walk(Vtx(-20000, 0), Vtx(0, 10), Vtx(20000, 10));
  ASSERT_EQ(rows.size(), 10u);
  // slope (-25536 x 256) / 10 = -653721; row 1: -5120000 - 653721.
  EXPECT_EQ(rows[1].xa, FloorFixed8(-20000 * 256 - 653721));
  EXPECT_EQ(rows[1].xa, -22554);
}

// Equal y are never swapped: the first of two top vertices given starts
// the long edge.
TEST(TriangleScheme, SortKeepsTies) {
  const std::vector<Row> first = Walk(Vtx(10, 5), Vtx(50, 20), Vtx(30, 5));
  const std::vector<Row> second = Walk(Vtx(30, 5), Vtx(50, 20), Vtx(10, 5));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first[0].xa, 10);
  EXPECT_EQ(first[0].xb, 30);
  EXPECT_EQ(second[0].xa, 30);
  EXPECT_EQ(second[0].xb, 10);
}

struct RejectCase {
  const char* name;
  V a, b, c;
  bool drawn;
};

TEST(TriangleScheme, WholeTriangleRejection) {
  const RejectCase cases[] = {
      {"all x negative", Vtx(-1, 10), Vtx(-5, 20), Vtx(-3, 30), false},
      {"all y negative", Vtx(10, -1), Vtx(20, -5), Vtx(30, -3), false},
      {"some x negative", Vtx(-1, 10), Vtx(-5, 20), Vtx(0, 30), true},
      {"some y negative", Vtx(10, -1), Vtx(20, -5), Vtx(30, 3), true},
      {"three on one row", Vtx(10, 7), Vtx(20, 7), Vtx(30, 7), false},
  };
  for (const RejectCase& c : cases) EXPECT_EQ(!Walk(c.a, c.b, c.c).empty(), c.drawn) << c.name;
}

// Rows off the screen never reach the span; the edges still arrive where
// row-by-row stepping would have taken them.
TEST(TriangleScheme, OffScreenRowsAreSkippedExactly) {
  const std::vector<Row> rows = Walk(Vtx(0, -30000), Vtx(700, 20000), Vtx(1100, 30000));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrameHeight));
  EXPECT_EQ(rows.front().y, 0);
  EXPECT_EQ(rows.back().y, kFrameHeight - 1);
  const std::int32_t longSlope = TruncDiv(1100 * 256, Diff16(30000, -30000));
  const std::int32_t shortSlope = TruncDiv(700 * 256, Diff16(20000, -30000));
  EXPECT_EQ(rows.front().xa, FloorFixed8(WrapMul(longSlope, 30000)));
  EXPECT_EQ(rows.front().xb, FloorFixed8(WrapMul(shortSlope, 30000)));
}

struct CutCase {
  int y, xa, xb;
  bool kept;
  int left, right, width, skipped;
};

TEST(TriangleScheme, SpanCutting) {
  const CutCase cases[] = {
      {5, 10, 13, true, 10, 13, 3, 0},        {5, 13, 10, true, 10, 13, 3, 0},
      {5, 10, 10, false, 0, 0, 0, 0},         {-1, 10, 13, false, 0, 0, 0, 0},
      {675, 10, 13, false, 0, 0, 0, 0},       {674, 10, 13, true, 10, 13, 3, 0},
      {0, 1199, 1300, true, 1199, 1200, 101, 0}, {0, 1200, 1300, false, 0, 0, 0, 0},
      {0, -7, 1, true, 0, 1, 8, 7},           {0, -7, 0, false, 0, 0, 0, 0},
      {0, -32768, 32767, true, 0, 1200, -1, 32768},
  };
  for (const CutCase& c : cases) {
    SpanCut cut{};
    const bool kept =
        CutSpan(c.y, static_cast<std::int16_t>(c.xa), static_cast<std::int16_t>(c.xb), cut);
    EXPECT_EQ(kept, c.kept) << c.y << " " << c.xa << " " << c.xb;
    if (!kept || !c.kept) continue;
    EXPECT_EQ(cut.left, c.left);
    EXPECT_EQ(cut.right, c.right);
    EXPECT_EQ(cut.width, c.width);
    EXPECT_EQ(cut.skipped, c.skipped);
    EXPECT_EQ(cut.swapped, c.xb < c.xa);
  }
}

}  // namespace
}  // namespace kelvora

namespace kelvora {
namespace {

// A triangle walked band by band gives exactly the rows of the whole walk:
// each band steps its edges straight to its first row with Skip.
TEST(TriangleScheme, BandsTogetherGiveTheWholeWalk) {
  std::mt19937 rng(77);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto coord = [&](int size) {
    const int kind = pick(0, 9);
    if (kind < 6) return pick(-100, size + 100);
    if (kind < 8) return pick(-32768, 32767);
    return kind == 8 ? -32768 : 32767;
  };
  for (int n = 0; n < 3000; ++n) {
    const V a = Vtx(coord(kFrameWidth), coord(kFrameHeight), pick(-32768, 32767));
    const V b = Vtx(coord(kFrameWidth), coord(kFrameHeight), pick(-32768, 32767));
    const V c = Vtx(coord(kFrameWidth), coord(kFrameHeight), pick(-32768, 32767));
    const std::vector<Row> whole = Walk(a, b, c);
    // Cuts at random rows, single-row bands among them.
    std::vector<int> cuts = {0, kFrameHeight};
    for (int k = pick(1, 12); k > 0; --k) cuts.push_back(pick(1, kFrameHeight - 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<Row> banded;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::vector<Row> part = Walk(a, b, c, RowBand{cuts[i], cuts[i + 1]});
      for (const Row& r : part) {
        ASSERT_GE(r.y, cuts[i]);
        ASSERT_LT(r.y, cuts[i + 1]);
      }
      banded.insert(banded.end(), part.begin(), part.end());
    }
    ASSERT_EQ(banded, whole) << "triangle " << n;
  }
}

}  // namespace
}  // namespace kelvora
