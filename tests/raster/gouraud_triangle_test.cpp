/*
 * Checks triangles whose three colour channels are interpolated between the corners, with no
 * texture. Span tests call both routines directly through kSpans, while triangle tests choose one
 * through the global UseReferenceSpans; both clear the shared buffers before a drawing. Small
 * spans with worked values fix the rounding, the left clip and the limiting of channels, and
 * random input then compares the two routines where no values are worked out.
 */
#include "raster/gouraud_triangle.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "raster/triangle_test_util.h"

namespace kelvora {
namespace {

using test::DepthEntry;
using test::FramePixel;

using GouraudSpanFn = void (*)(std::int16_t, const GouraudEnd&, const GouraudEnd&);
struct SpanRoutine {
  const char* name;
  GouraudSpanFn span;
};
const SpanRoutine kSpans[] = {{"four-lane", GouraudSpan}, {"reference", GouraudSpanReference}};

class GouraudTriangleTest : public test::RasterTest {};

int Channel(Pixel p, int k) { return static_cast<int>((p >> (8 * k)) & 0xFF); }

// Depth is given at the depth buffer's own scale, 256 to a unit of vertex depth, while channels
// are whole levels that the span scales by 256 itself.
GouraudEnd End(int x, std::int32_t z, int c0, int c1, int c2) {
  return {static_cast<std::int16_t>(x),
          z,
          {static_cast<std::int16_t>(c0), static_cast<std::int16_t>(c1), static_cast<std::int16_t>(c2)}};
}

// A channel from 0 to 255 over four pixels steps by 255 x 256 / 4; the
// right end's own value is never drawn.
TEST_F(GouraudTriangleTest, WidthFourSpan) {
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kDepthClearInt);
    r.span(4, End(10, 0, 0, 255, 0), End(14, 0, 255, 0, 255));
    // The step is 16320 in 256ths, or 63.75 levels, so the exact values 63.75, 127.5 and 191.25
    // lose their fractions.
    const int rising[] = {0, 63, 127, 191};
    const int falling[] = {255, 191, 127, 63};  // 255 - 63.75 i, floored
    for (int i = 0; i < 4; ++i) {
      const Pixel p = FramePixel(10 + i, 4);
      EXPECT_EQ(Channel(p, 0), rising[i]) << r.name << " " << i;
      EXPECT_EQ(Channel(p, 1), falling[i]) << r.name << " " << i;
      EXPECT_EQ(Channel(p, 2), rising[i]) << r.name << " " << i;
      EXPECT_EQ(Channel(p, 3), 255) << r.name;
    }
    EXPECT_EQ(FramePixel(14, 4), 0u) << r.name;
  }
}

// Ends 10 -> 0 over columns -5..95: dc = -2560 / 100 = -25, the clip adds
// floor(-25 x 5 / 256) = -1, so column 0 starts at 9 and the channel falls
// to -46 / 256 at column 94; the byte written there is 0 (limited), not
// 255. The depth starts at z_left + dz x 5.
TEST_F(GouraudTriangleTest, LeftClipStartsAtTheFlooredChannel) {
  struct Column {
    int x, value;
  };
  // In 256ths the channel at column x is 9 x 256 - 25x: 2279 at column 1 shows as 8, and 1054 at
  // column 50 as 4. Column 92 still holds 4, and column 93 is the first below zero, at -21, where
  // limiting begins to matter.
  const Column columns[] = {{0, 9}, {1, 8}, {10, 8}, {50, 4}, {82, 0}, {92, 0}, {93, 0}, {94, 0}};
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kDepthClearInt);
    r.span(20, End(-5, 0, 10, 10, 10), End(95, 10000, 0, 0, 0));
    for (const Column& c : columns) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Channel(FramePixel(c.x, 20), k), c.value) << r.name << " x " << c.x;
      }
    }
    EXPECT_EQ(DepthEntry(0, 20), 500) << r.name;  // dz = 100
    // 500 + 94 x 100 = 9900, one step short of the right end's 10000, which belongs to the
    // excluded column 95.
    EXPECT_EQ(DepthEntry(94, 20), 9900) << r.name;
    EXPECT_EQ(FramePixel(95, 20), 0u) << r.name;
  }
}

TEST_F(GouraudTriangleTest, OneColourTriangleIsFilledWithIt) {
  for (bool reference : {false, true}) {
    UseReferenceSpans = reference;
    test::ClearBuffers(kDepthClearInt);
    const GouraudVertex a{100, 100, 1000, {12, 34, 56}}, b{300, 150, 1000, {12, 34, 56}},
        c{180, 400, 1000, {12, 34, 56}};
    GouraudTriangle(a, b, c);
    int drawn = 0;
    for (Pixel p : FrameBuffer) {
      // A drawn pixel has byte 3 set and so cannot be 0, which makes 0 a sure sign of background
      // here. The expected colour holds 12, 34 and 56 as 0x0C, 0x22 and 0x38, from byte 0 up.
      if (p == 0) continue;
      ++drawn;
      ASSERT_EQ(p, 0xFF38220Cu);
    }
    EXPECT_GT(drawn, 20000);
  }
}

// The handler takes bytes 0..2 of each corner's LightMap entry; byte 3 of
// the entry is ignored and byte 3 of the pixel is 255.
TEST_F(GouraudTriangleTest, HandlerUsesTheLightMapBytes) {
  LightMap[255 * kMapSize + 255] = 0x7F405060u;
  for (int k = 0; k < 3; ++k) ViewNormals[k] = {0, 0, 1};
  FaceContext face{};
  const std::int16_t xy[3][2] = {{50, 50}, {150, 60}, {90, 160}};
  for (int k = 0; k < 3; ++k) face.corner[k] = {static_cast<std::uint16_t>(k), xy[k][0], xy[k][1], 1000, 1000};
  GouraudShadingFace(face);
  EXPECT_EQ(FramePixel(90, 90), 0xFF405060u);
  EXPECT_EQ(DepthEntry(90, 90), 1000 * 256);
}

TEST_F(GouraudTriangleTest, RandomSpansMatchTheReference) {
  // Random values are taken before the flag is read, so neither routine changes how much of the
  // random stream is used. Channels outside 0..255 exercise the limiting.
  const int changed = test::SpansAgreeOverBatches(303, 40, 100, [](test::RandomInput& s) {
    const std::int16_t y = static_cast<std::int16_t>(s.Chance(90) ? s.Int(0, 674) : s.Coord(675));
    GouraudEnd e[2];
    for (GouraudEnd& end : e) {
      end.x = s.Coord(kFrameWidth);
      end.z = s.Chance(70) ? s.Int(900 * 256, 1100 * 256) : s.Wide();
      for (std::int16_t& c : end.c) {
        c = static_cast<std::int16_t>(s.Chance(70) ? s.Int(0, 255) : s.Int(-32768, 32767));
      }
    }
    (UseReferenceSpans ? GouraudSpanReference : GouraudSpan)(y, e[0], e[1]);
  });
  EXPECT_GT(changed, 10000);
}

TEST_F(GouraudTriangleTest, RandomTrianglesMatchTheReference) {
  const int changed = test::SpansAgreeOverBatches(404, 40, 50, [](test::RandomInput& s) {
    GouraudVertex v[3];
    // Chosen once per triangle, so out-of-range channels come at all three corners together and
    // the other triangles keep plain byte levels.
    const bool anyChannel = s.Chance(10);
    for (GouraudVertex& c : v) {
      c = {s.Coord(kFrameWidth), s.Coord(kFrameHeight), s.Depth(), {}};
      for (std::int16_t& ch : c.c) {
        ch = static_cast<std::int16_t>(anyChannel ? s.Int(-32768, 32767) : s.Int(0, 255));
      }
    }
    GouraudTriangle(v[0], v[1], v[2]);
  });
  EXPECT_GT(changed, 100000);
}

}  // namespace
}  // namespace kelvora
