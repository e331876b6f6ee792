// The counting pass: hand-counted triangles, lines and nodes, overlapping
// faces in both orders, faces off the screen or without area, and the
// counts of real frames against an independent count made with RenderFrame
// alone; the buffers as they were, on one thread or four.
#include "inspect/frame_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

OverdrawCount Overdraw[kFramePixels];

// A corner placed on the screen: at ProjectionScale 1 and FrameCounter 0
// a vertex projects to (x + 600, y + 337) with depth z + 1000.
struct ScreenPoint {
  int x, y, z;
};

void ExpectCounts(const FrameCounts& c, const FrameCounts& e) {
  EXPECT_EQ(c.faces, e.faces);
  EXPECT_EQ(c.drawn, e.drawn);
  EXPECT_EQ(c.offScreen, e.offScreen);
  EXPECT_EQ(c.noPixel, e.noPixel);
  EXPECT_EQ(c.facingAway, e.facingAway);
  EXPECT_EQ(c.spans, e.spans);
  EXPECT_EQ(c.tested, e.tested);
  EXPECT_EQ(c.passed, e.passed);
  EXPECT_EQ(c.failed, e.failed);
  EXPECT_EQ(c.written, e.written);
}

class FrameCountsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::HeadlessPlatform quiet({}, 1, false);
    ASSERT_FALSE(StartUp(quiet, std::string(KELVORA_DATA_DIR) + "/sample.3ds"));
  }
  static void TearDownTestSuite() {
    SetRenderThreads(1);
    ResetViewSettings();
    LoadCurrentObject();
  }
  void SetUp() override {
    ResetViewSettings();
    SetRenderThreads(1);
    UseReferenceSpans = false;
  }
  void TearDown() override {
    SetRenderThreads(1);
    UseReferenceSpans = false;
  }

  // One vertex per point (normal towards the viewer unless given, texture
  // corner 0 unless given) and the faces, at scale 1 and FrameCounter 0.
  static void SetPoints(const std::vector<ScreenPoint>& points, const std::vector<MeshFace>& faces,
                        const std::vector<Vector>& normals = {}, const std::vector<TexCoord>& uv = {}) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      const ScreenPoint& p = points[i];
      MeshVertices[i] = {static_cast<float>(p.x - kScreenCentreX), static_cast<float>(p.y - kScreenCentreY),
                         static_cast<float>(p.z - kDepthOffset)};
      VertexNormals[i] = i < normals.size() ? normals[i] : Vector{0, 0, -1};
      TexCoords[i] = i < uv.size() ? uv[i] : TexCoord{0, 0};
    }
    VertexCount = static_cast<std::uint16_t>(points.size());
    WriteVertexEndMarker(VertexCount);
    std::copy(faces.begin(), faces.end(), MeshFaces);
    FaceCount = static_cast<std::uint16_t>(faces.size());
    WriteFaceEndMarker(FaceCount);
    ProjectionScale = 1;
    FrameCounter = 0;
  }

  // The points and faces, drawn once in `mode`.
  static void DrawPoints(int mode, const std::vector<ScreenPoint>& points, const std::vector<MeshFace>& faces) {
    SetPoints(points, faces);
    RenderMode = mode;
    RenderFrame();
  }

  static int OverdrawAbove(int level) {
    return static_cast<int>(std::count_if(std::begin(Overdraw), std::end(Overdraw),
                                          [level](OverdrawCount n) { return n > level; }));
  }
};

// The triangle (100, 100), (200, 100), (100, 200): its long edge stays at
// x = 100, the short one runs from 200 to 101 over rows 100 .. 199, so row
// 100 + k spans columns 100 .. 199 - k: 100 spans of 100 .. 1 pixels, 5050
// in all, the pixels with x + y <= 299. Every triangle mode but the
// bump-and-texture one (which steps its edges by 255/256 of the width)
// draws exactly these; either winding, clockwise on the screen facing away.
TEST_F(FrameCountsTest, RightTriangleCountedByHand) {
  for (const int mode : {1, 2, 3, 4, 5, 6, 7, 10}) {
    for (const bool clockwise : {true, false}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (clockwise ? ", clockwise" : ", anticlockwise"));
      const MeshFace face = clockwise ? MeshFace{0, 1, 2} : MeshFace{0, 2, 1};
      DrawPoints(mode, {{100, 100, 500}, {200, 100, 500}, {100, 200, 500}}, {face});
      const FrameCounts c = CountLastFrame(Overdraw);
      ExpectCounts(c, {.faces = 1, .drawn = 1, .offScreen = 0, .noPixel = 0, .facingAway = clockwise ? 1 : 0,
                       .spans = 100, .tested = 5050, .passed = 5050, .failed = 0, .written = 5050});
      EXPECT_DOUBLE_EQ(c.MeanSpanLength(), 50.5);
      int wrong = 0;
      for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
          wrong += Overdraw[y * kFrameWidth + x] != (y >= 100 && y < 200 && x >= 100 && x + y <= 299 ? 1 : 0);
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Two such triangles, the second 50 columns right of the first: they share
// rows 100 .. 149, 50 .. 1 pixels, 1275 in all. Drawn nearer second, the
// shared pixels pass twice; nearer first, the farther one fails there.
TEST_F(FrameCountsTest, OverlapInBothOrders) {
  for (const bool nearerSecond : {true, false}) {
    SCOPED_TRACE(nearerSecond ? "nearer second" : "nearer first");
    const int first = nearerSecond ? 600 : 400, second = nearerSecond ? 400 : 600;
    DrawPoints(1,
               {{100, 100, first}, {200, 100, first}, {100, 200, first}, {150, 100, second}, {250, 100, second},
                {150, 200, second}},
               {{0, 1, 2}, {3, 4, 5}});
    const FrameCounts c = CountLastFrame(Overdraw);
    const int passed = nearerSecond ? 10100 : 10100 - 1275;
    ExpectCounts(c, {.faces = 2, .drawn = 2, .offScreen = 0, .noPixel = 0, .facingAway = 2, .spans = 200,
                     .tested = 10100, .passed = passed, .failed = 10100 - passed, .written = passed});
    EXPECT_EQ(OverdrawAbove(0), 10100 - 1275);
    EXPECT_EQ(OverdrawAbove(1), nearerSecond ? 1275 : 0);
    EXPECT_EQ(OverdrawAbove(2), 0);
    for (const int overlap : {100 * kFrameWidth + 150, 149 * kFrameWidth + 150, 100 * kFrameWidth + 199})
      EXPECT_EQ(Overdraw[overlap], nearerSecond ? 2 : 1) << overlap;
  }
}

// Wholly left of, right of, above and below the screen; no area; a vertex
// the Mesh does not hold (not a face at all); and the triangle.
TEST_F(FrameCountsTest, FacesOffTheScreenWithoutAreaOrInvalid) {
  for (const int mode : {0, 1, 10, 12, 13}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    DrawPoints(mode,
               {{-300, 100, 500}, {-200, 100, 500}, {-300, 200, 500}, {1300, 100, 500}, {1400, 100, 500},
                {1300, 200, 500}, {100, -300, 500}, {200, -300, 500}, {100, -200, 500}, {100, 700, 500},
                {200, 700, 500}, {100, 800, 500}, {300, 300, 500}, {301, 300, 500}, {302, 300, 500},
                {100, 100, 500}, {200, 100, 500}, {100, 200, 500}},
               {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}, {15, 16, 99}, {15, 16, 17}});
    const FrameCounts c = CountLastFrame(nullptr);
    EXPECT_EQ(c.faces, 6);
    EXPECT_EQ(c.offScreen, 4);
    // A face without area has no rows, but its corners are plotted and
    // its first edge is a line one pixel long.
    const bool triangles = mode == 1 || mode == 10;
    EXPECT_EQ(c.noPixel, triangles ? 1 : 0);
    EXPECT_EQ(c.drawn, triangles ? 1 : 2);
    EXPECT_EQ(c.facingAway, 1);
  }
}

// Lines run from the first corner to the second: the simple line (no depth
// test) along row 100, columns 100 .. 199, and down column 100, rows 100 ..
// 150, one pixel a row; the depth-tested lines draw columns 100 .. 199 and
// rows 100 .. 149 (the pixel at the far end is not drawn). The nodes mode
// plots the three corners, in two rows, without a test.
TEST_F(FrameCountsTest, LinesAndNodes) {
  const struct {
    int mode;
    ScreenPoint to;
    std::int64_t spans, tested, written;
  } cases[] = {
      {13, {200, 100, 500}, 1, 0, 100},  {13, {100, 150, 500}, 51, 0, 51},  {9, {200, 100, 500}, 1, 100, 100},
      {9, {100, 150, 500}, 50, 50, 50},  {11, {200, 100, 500}, 1, 100, 100}, {12, {100, 150, 500}, 50, 50, 50},
      {0, {200, 100, 500}, 2, 0, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.mode) + " to " + std::to_string(k.to.x) + "," + std::to_string(k.to.y));
    DrawPoints(k.mode, {{100, 100, 500}, k.to, {100, 200, 500}}, {{0, 1, 2}});
    const FrameCounts c = CountLastFrame(Overdraw);
    ExpectCounts(c, {.faces = 1, .drawn = 1, .offScreen = 0, .noPixel = 0, .facingAway = k.to.y == 100 ? 1 : 0,
                     .spans = k.spans, .tested = k.tested, .passed = k.tested, .failed = 0, .written = k.written});
    EXPECT_EQ(OverdrawAbove(0), k.written);
  }
}

// An independent count of the frame RenderFrame last drew, from whole
// frames drawn again with the same vertices: each face alone (the pixels
// whose depth it changes over the cleared buffer were tested; in the modes
// without a depth test the pixels it changes in the cleared frame were
// written) and each prefix of faces 0 .. f (the pixels whose depth face f
// changed after faces 0 .. f - 1 passed). On the sample's objects no
// stepped depth reaches the cleared value, so against it every test passes.
struct Independent {
  FrameCounts counts;
  std::vector<OverdrawCount> overdraw = std::vector<OverdrawCount>(kFramePixels, 0);
};

Independent CountByFrames() {
  const std::vector<MeshFace> faces(MeshFaces, MeshFaces + FaceCount);
  const std::uint16_t faceCount = FaceCount;
  Independent r;
  const std::int32_t clear = static_cast<std::int32_t>(CurrentDepthClear());
  std::vector<std::int32_t> before(kFramePixels, clear), alone(kFramePixels);
  std::vector<Pixel> aloneFrame(kFramePixels);
  for (int f = 0; f < faceCount; ++f) {
    MeshFaces[0] = faces[static_cast<std::size_t>(f)];
    FaceCount = 1;
    RenderFrame();
    std::copy(std::begin(DepthBuffer), std::end(DepthBuffer), alone.begin());
    std::copy(std::begin(FrameBuffer), std::end(FrameBuffer), aloneFrame.begin());
    std::copy(faces.begin(), faces.begin() + f + 1, MeshFaces);
    FaceCount = static_cast<std::uint16_t>(f + 1);
    RenderFrame();
    std::int64_t reached = 0;
    for (int y = 0; y < kFrameHeight; ++y) {
      bool row = false;
      for (int x = 0; x < kFrameWidth; ++x) {
        const int i = y * kFrameWidth + x;
        const bool tested = alone[static_cast<std::size_t>(i)] != clear;
        const bool passed = DepthBuffer[i] != before[static_cast<std::size_t>(i)];
        const bool written = tested ? passed : aloneFrame[static_cast<std::size_t>(i)] != 0;
        r.counts.tested += tested;
        r.counts.passed += passed;
        r.counts.failed += tested && !passed;
        r.counts.written += written;
        r.overdraw[static_cast<std::size_t>(i)] += written;
        reached += tested || written;
        row |= tested || written;
      }
      r.counts.spans += row;
    }
    std::copy(std::begin(DepthBuffer), std::end(DepthBuffer), before.begin());
    ++r.counts.faces;
    FaceContext face;
    EXPECT_TRUE(LastFrameFace(f, face));
    const FaceCorner* c = face.corner;
    const bool left = std::max({c[0].x, c[1].x, c[2].x}) < 0;
    const bool right = std::min({c[0].x, c[1].x, c[2].x}) >= kFrameWidth;
    const bool above = std::max({c[0].y, c[1].y, c[2].y}) < 0;
    const bool below = std::min({c[0].y, c[1].y, c[2].y}) >= kFrameHeight;
    if (left || right || above || below) {
      EXPECT_EQ(reached, 0) << "face " << f;
      ++r.counts.offScreen;
    } else if (reached == 0) {
      ++r.counts.noPixel;
    } else {
      ++r.counts.drawn;
      // Twice the signed area by the shoelace sum, y down.
      std::int64_t twice = 0;
      for (int k = 0; k < 3; ++k)
        twice += std::int64_t{c[k].x} * c[(k + 1) % 3].y - std::int64_t{c[(k + 1) % 3].x} * c[k].y;
      r.counts.facingAway += twice > 0;
    }
  }
  return r;
}

// Twenty-five faces scattered over the screen and past its sides, at
// random depths, normals and texture corners, one of them with a corner
// beyond the 16-bit range (projected to -32768), and one very tall, in a
// mode of each kind of walk; the tetrahedron in every mode.
TEST_F(FrameCountsTest, RealFramesMatchAnIndependentCount) {
  std::uint32_t seed = 12345;
  const auto next = [&seed](int lo, int hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  std::vector<ScreenPoint> points;
  std::vector<Vector> normals;
  std::vector<TexCoord> uv;
  std::vector<MeshFace> faces;
  for (int f = 0; f < 25; ++f) {
    const int cx = next(-100, 1300), cy = next(-100, 775), z = next(200, 900);
    for (int k = 0; k < 3; ++k) {
      points.push_back({cx + next(-150, 150), cy + next(-150, 150), z + next(-100, 100)});
      normals.push_back({static_cast<float>(next(-50, 50)) / 100, static_cast<float>(next(-50, 50)) / 100, -1});
      uv.push_back({static_cast<std::uint16_t>(next(0, 511)), static_cast<std::uint16_t>(next(0, 511))});
    }
    const auto v = static_cast<std::uint16_t>(3 * f);
    faces.push_back({v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 2)});
  }
  points[0] = {-1000000, 300, 500};
  // 20000 rows tall and 40 columns wide: the bump-and-texture walk steps its
  // long edge by 40 x 255 / 20000 rounded, one 256th a row, and reaches
  // some 36 columns past the box of the corners on the screen.
  for (const ScreenPoint p : {ScreenPoint{500, -19400, 500}, {500, 600, 500}, {540, 600, 500}}) {
    points.push_back(p);
    normals.push_back({0, 0, -1});
    uv.push_back({100, 100});
  }
  faces.push_back({75, 76, 77});
  for (const int mode : {0, 1, 8, 9, 10, 13}) {
    SCOPED_TRACE("scattered faces, mode " + std::to_string(mode));
    SetPoints(points, faces, normals, uv);
    RenderMode = mode;
    RenderFrame();
    FaceContext wide;
    ASSERT_TRUE(LastFrameFace(0, wide));
    EXPECT_EQ(wide.corner[0].x, -32768);
    const FrameCounts c = CountLastFrame(Overdraw);
    const Independent r = CountByFrames();
    ExpectCounts(c, r.counts);
    EXPECT_TRUE(std::equal(r.overdraw.begin(), r.overdraw.end(), std::begin(Overdraw)));
    EXPECT_GT(c.drawn, 10);
    EXPECT_GT(c.offScreen, 0);
    if (mode == 0 || mode == 13) {
      EXPECT_EQ(c.tested, 0);
    } else {
      EXPECT_EQ(c.written, c.passed);
    }
    if (mode == 1 || mode == 8 || mode == 10) {
      EXPECT_GT(c.failed, 0);
    }
  }
  ObjectSource = kTetrahedronObject;
  LoadCurrentObject();
  for (int mode = 0; mode < kModeCount; ++mode) {
    SCOPED_TRACE("tetrahedron, mode " + std::to_string(mode));
    RenderMode = mode;
    FrameCounter = 37;
    RenderFrame();
    const FrameCounts c = CountLastFrame(Overdraw);
    const Independent r = CountByFrames();
    ExpectCounts(c, r.counts);
    EXPECT_TRUE(std::equal(r.overdraw.begin(), r.overdraw.end(), std::begin(Overdraw)));
  }
}

// After the pass the buffers are the frame's, bit for bit, with the trail
// on (a frame the faces alone would not give) and off, and the span choice
// is back as it was.
TEST_F(FrameCountsTest, LeavesTheFrameAsItWas) {
  ObjectSource = kLoadedFileObject;
  LoadCurrentObject();
  for (const int mode : {0, 1, 4, 8, 9, 10, 12, 13}) {
    for (const bool reference : {false, true}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      RenderMode = mode;
      TrailOn = reference ? 255 : 0;
      UseReferenceSpans = reference;
      FrameCounter = static_cast<std::uint8_t>(5 * mode);
      RenderFrame();
      RenderFrame();
      const std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
      const std::vector<std::int32_t> depth(std::begin(DepthBuffer), std::end(DepthBuffer));
      const FrameCounts c = CountLastFrame(Overdraw);
      EXPECT_GT(c.drawn, 0);
      EXPECT_EQ(UseReferenceSpans, reference);
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), std::begin(FrameBuffer)));
      EXPECT_TRUE(std::equal(depth.begin(), depth.end(), std::begin(DepthBuffer)));
    }
  }
}

// A frame drawn on four threads leaves the same projection, and so the
// same counts, as on one.
TEST_F(FrameCountsTest, ThreadedFrameCountsTheSame) {
  ObjectSource = kLoadedFileObject;
  LoadCurrentObject();
  for (const int mode : {0, 1, 8, 10, 12, 13}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    RenderMode = mode;
    FrameCounter = 77;
    SetRenderThreads(1);
    RenderFrame();
    const FrameCounts one = CountLastFrame(Overdraw);
    const std::vector<OverdrawCount> map(std::begin(Overdraw), std::end(Overdraw));
    std::vector<FaceContext> corners(static_cast<std::size_t>(LastFrameFaces()));
    for (int f = 0; f < LastFrameFaces(); ++f) ASSERT_TRUE(LastFrameFace(f, corners[static_cast<std::size_t>(f)]));
    SetRenderThreads(4);
    FrameCounter = 0;
    RenderFrame();  // another pose first, so that the threaded frame must project its own
    FrameCounter = 77;
    RenderFrame();
    for (int f = 0; f < LastFrameFaces(); ++f) {
      FaceContext face;
      ASSERT_TRUE(LastFrameFace(f, face));
      for (int k = 0; k < 3; ++k) {
        const FaceCorner &a = face.corner[k], &b = corners[static_cast<std::size_t>(f)].corner[k];
        ASSERT_TRUE(a.vertex == b.vertex && a.x == b.x && a.y == b.y && a.z == b.z && a.zf == b.zf) << "face " << f;
      }
      ASSERT_EQ(face.band.top, 0);
      ASSERT_EQ(face.band.bottom, kFrameHeight);
    }
    const FrameCounts four = CountLastFrame(Overdraw);
    ExpectCounts(four, one);
    EXPECT_TRUE(std::equal(map.begin(), map.end(), std::begin(Overdraw)));
    EXPECT_GT(one.drawn, 100);
  }
}

}  // namespace
}  // namespace kelvora
