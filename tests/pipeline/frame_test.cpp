/*
 * Checks the frame pipeline stage by stage, rotation, projection, clearing and the plotting of
 * nodes, comparing bit for bit where rounding matters. A test loads a small mesh with SetMesh,
 * sets the global view settings, then calls one stage or the whole RenderFrame. Results are read
 * back from ViewVertices, FrameBuffer and DepthBuffer, or from the faces that Capture records once
 * it is put in ModeHandlers. FaceLoop projects whatever ViewVertices holds, while RenderFrame
 * rotates the mesh into it first, so a test that writes view vectors by hand must call FaceLoop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "core/state.h"
#include "pipeline/frame.h"

namespace kelvora {
namespace {

// Faces a test handler has been given, in call order.
FaceContext Seen[16];
// Goes on counting past the 16 stored faces, so a surplus shows in the count without a write
// beyond Seen. Tests assert the count before they read the entries.
int SeenCount = 0;
void Capture(const FaceContext& face) {
  if (SeenCount < 16) Seen[SeenCount] = face;
  ++SeenCount;
}

float Bits(std::uint32_t b) { return std::bit_cast<float>(b); }
// Comparing bits also tells +0 from -0, which == on floats treats as equal.
std::uint32_t BitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

// The globals are shared by every test in the binary: each test starts
// from the start-up settings and leaves them, the counts and the handler
// table as it found them.
class PipelineTest : public ::testing::Test {
 protected:
  // The mesh arrays and the two buffers are not saved, so a test must load or fill the ones it
  // depends on.
  void SetUp() override {
    std::copy(std::begin(ModeHandlers), std::end(ModeHandlers), savedHandlers_);
    savedVertices_ = VertexCount;
    savedFaces_ = FaceCount;
    ResetViewSettings();
    SeenCount = 0;
  }
  void TearDown() override {
    std::copy(std::begin(savedHandlers_), std::end(savedHandlers_), ModeHandlers);
    VertexCount = savedVertices_;
    FaceCount = savedFaces_;
    ResetViewSettings();
  }

  // Vertices double as their own normals.
  static void SetMesh(std::initializer_list<MeshVertex> vertices, std::initializer_list<MeshFace> faces) {
    // With normals equal to vertices, one table of expected values serves for both ViewVertices
    // and ViewNormals.
    int i = 0;
    for (const MeshVertex& v : vertices) {
      MeshVertices[i] = v;
      VertexNormals[i] = v;
      ++i;
    }
    VertexCount = static_cast<std::uint16_t>(i);
    // The count and the end marker get the same i, so both agree on where the vertices end. The
    // faces below follow the same rule, and a new mesh size must update both.
    WriteVertexEndMarker(i);
    i = 0;
    for (const MeshFace& f : faces) MeshFaces[i++] = f;
    FaceCount = static_cast<std::uint16_t>(i);
    WriteFaceEndMarker(i);
  }

  // Often used in pairs: when the counts of the drawn value and of 0 add up to kFramePixels, no
  // pixel holds a third value.
  static int CountFrame(Pixel value) {
    return static_cast<int>(std::count(std::begin(FrameBuffer), std::end(FrameBuffer), value));
  }

 private:
  ModeHandler savedHandlers_[kModeCount];
  std::uint16_t savedVertices_ = 0, savedFaces_ = 0;
};

TEST(ModeNameTable, FourteenNamesPaddedToThirtySix) {
  const char* names[kModeCount] = {
      "Nodes of object",
      "Flat Shading",
      "Gouraud Shading",
      "Spherical Environment Mapping",
      "Bump Mapping",
      "Texture Maping",
      "Gouraud Shading and Texture Mapping",
      "Double Texture Mapping",
      "Bump and Texture Mapping Pararell",
      "Gouraud Shaded Line",
      "Flat Shading with Float zBuffer",
      "Textured Line - Env. Mapping",
      "Textured Line",
      "Simple line without z coord. interp.",
  };
  for (int m = 0; m < kModeCount; ++m) {
    std::string padded = names[m];
    // Names are compared byte for byte, spelling included. "Flat Shading" has 12 characters and
    // gets 24 spaces, while the last name fills all 36 and gets none. The strlen check also
    // requires the terminator straight after the padding.
    padded.resize(kModeNameLength, ' ');
    EXPECT_EQ(std::strlen(ModeNameTable[m]), 36u) << m;
    EXPECT_EQ(std::string(ModeNameTable[m]), padded) << m;
  }
}

// ---- Rotation ------------------------------------------------------------

TEST_F(PipelineTest, CounterZeroLeavesVerticesUnturnedExceptForTheBuiltInObject) {
  // At angle 0 the cosine is 1 and the sine 0, so the rotation must hand back the very same bits,
  // not merely close values.
  SetMesh({{0.5f, -0.25f, 0.125f}, {-0.75f, 0.3f, -0.9f}, {0.1f, 0.2f, 0.3f}}, {{0, 1, 2}});
  for (int source : {0, 2, 3}) {
    ObjectSource = source;
    FrameCounter = 0;
    RotateVertices();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(0, std::memcmp(&ViewVertices[i], &MeshVertices[i], sizeof(Vector))) << source << " " << i;
      EXPECT_EQ(0, std::memcmp(&ViewNormals[i], &VertexNormals[i], sizeof(Vector))) << source << " " << i;
    }
  }
}

// The two axis vectors read the tilt's factors out directly: (0, 1, 0) becomes (0, c, -s) and (0,
// 0, 1) becomes (0, s, c). The first vertex checks the rounding of the sums, and its x must pass
// through unchanged.
TEST_F(PipelineTest, BuiltInObjectIsTiltedTenDegrees) {
  // With cos 10 = 0x3F7C1C5C and sin 10 = 0x3E31D0D4:
  // (0.5, 0.75, -0.375) -> y' = 0.75 c + -0.375 s, z' = -0.375 c - 0.75 s.
  SetMesh({{0.5f, 0.75f, -0.375f}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
  ObjectSource = 1;
  FrameCounter = 0;
  RotateVertices();
  const std::uint32_t expected[3][3] = {{BitsOf(0.5f), 0x3F2C69B1, 0xBEFFC394},
                                        {0, 0x3F7C1C5C, 0xBE31D0D4},
                                        {0, 0x3E31D0D4, 0x3F7C1C5C}};
  for (int i = 0; i < 3; ++i) {
    for (const Vector* view : {ViewVertices, ViewNormals}) {
      EXPECT_EQ(BitsOf(view[i].x), expected[i][0]) << i;
      EXPECT_EQ(BitsOf(view[i].y), expected[i][1]) << i;
      EXPECT_EQ(BitsOf(view[i].z), expected[i][2]) << i;
    }
  }
}

// The vertex (1, 0, 0) is untouched by the tilt, so it shows c1 and s1 alone. The second needs
// both turns, and its x'' and z'' move by one last-place bit if z' is not rounded to float between
// them.
TEST_F(PipelineTest, TurnAboutYStartsFromTheStoredTiltedValues) {
  // Counter 20: c1 = 0x3F61C598, s1 = 0x3EF15AE9. Taking z' unrounded would
  // give x'' 0xBF03AB51 and z'' 0xBF64D90E for the second vertex.
  SetMesh({{1, 0, 0}, {-0.875f, -0.84375f, -0.703125f}}, {{0, 1, 1}});
  ObjectSource = 1;
  FrameCounter = 20;
  RotateVertices();
  const std::uint32_t expected[2][3] = {{0x3F61C598, 0, 0x3EF15AE9}, {0xBF03AB50, 0xBF73F9A3, 0xBF64D90F}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(BitsOf(ViewVertices[i].x), expected[i][0]) << i;
    EXPECT_EQ(BitsOf(ViewVertices[i].y), expected[i][1]) << i;
    EXPECT_EQ(BitsOf(ViewVertices[i].z), expected[i][2]) << i;
  }
}

// A turn about Y leaves y exactly alone and keeps the distance from the axis, here about 0.7068.
// That distance gets a tolerance because x and z are each rounded to float.
TEST_F(PipelineTest, BuiltInObjectTurnsAboutTheYAxisOnly) {
  SetMesh({{0.5f, 0.75f, -0.375f}}, {{0, 0, 0}});
  ObjectSource = 1;
  const float tiltedY = Bits(0x3F2C69B1);
  const double radius = std::hypot(0.5, double(Bits(0xBEFFC394)));
  for (int k = 0; k < 256; k += 5) {
    FrameCounter = static_cast<std::uint8_t>(k);
    RotateVertices();
    EXPECT_EQ(ViewVertices[0].y, tiltedY) << k;
    EXPECT_NEAR(std::hypot(double(ViewVertices[0].x), double(ViewVertices[0].z)), radius, 1e-6) << k;
  }
}

// The double-angle formulas tie the X turn to the Y turn without trusting a second angle. At
// counter 64 the Y turn is a quarter: c1 = 0 and s1 = 1, so c2 = -1 and s2 = 0, a half turn.
TEST_F(PipelineTest, XAngleRunsTwiceAsFastAsYAngle) {
  // (1,0,0) turns to (c1, 0, s1); (0,1,0) has y = c2; (0,0,1) has y = s2.
  SetMesh({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
  for (int k : {1, 17, 64, 100, 200, 255}) {
    FrameCounter = static_cast<std::uint8_t>(k);
    RotateVertices();
    const double c1 = ViewVertices[0].x, s1 = ViewVertices[0].z;
    const double c2 = ViewVertices[1].y, s2 = ViewVertices[2].y;
    const double alpha = k * 2 * std::numbers::pi / 256;
    EXPECT_NEAR(c1, std::cos(alpha), 1e-6) << k;
    EXPECT_NEAR(s1, std::sin(alpha), 1e-6) << k;
    EXPECT_NEAR(c2, 2 * c1 * c1 - 1, 1e-6) << k;
    EXPECT_NEAR(s2, 2 * s1 * c1, 1e-6) << k;
  }
}

TEST_F(PipelineTest, AngleIsTheCounterTimesTheRoundedDownStepInDouble) {
  // At counter 255 the step 0x3CC90FDA and the nearest 0x3CC90FDB give
  // different sines; the stored values are those of the former.
  SetMesh({{1, 0, 0}, {0, 0, 1}}, {{0, 1, 1}});
  FrameCounter = 255;
  RotateVertices();
  const double alpha = 255 * double(Bits(0x3CC90FDA));
  const double nearest = 255 * double(Bits(0x3CC90FDB));
  EXPECT_EQ(ViewVertices[0].x, static_cast<float>(std::cos(alpha)));
  EXPECT_EQ(ViewVertices[0].z, static_cast<float>(std::sin(alpha)));
  EXPECT_EQ(ViewVertices[1].y, static_cast<float>(std::sin(2 * alpha)));
  // The two steps differ by 2^-29, which 255 steps stretch to about 4.7e-7. The sine is near
  // -0.0245 here, where floats are fine enough to show that; the cosine, near 1, would hide it.
  EXPECT_NE(ViewVertices[0].z, static_cast<float>(std::sin(nearest)));
}

TEST_F(PipelineTest, PoseRepeatsAfter256Frames) {
  SetMesh({{0.5f, -0.25f, 0.125f}, {-0.75f, 0.3f, -0.9f}}, {{0, 1, 1}});
  for (int source : {0, 1}) {
    ObjectSource = source;
    FrameCounter = 37;
    RotateVertices();
    const Vector first[2] = {ViewVertices[0], ViewVertices[1]};
    // The 8-bit counter wraps, 37 + 256 coming back to 37. Identical bits afterwards show that the
    // pose depends on the counter alone and gathers no drift from frame to frame.
    for (int k = 0; k < 256; ++k) ++FrameCounter;
    RotateVertices();
    EXPECT_EQ(FrameCounter, 37);
    EXPECT_EQ(0, std::memcmp(first, ViewVertices, sizeof first)) << source;
  }
}

// ---- Projection ----------------------------------------------------------

TEST_F(PipelineTest, ProjectionRoundsTiesToEvenAndMarksOutOfRange) {
  // Expected values are 600 + x * scale, 337 + y * scale and 1000 + z * scale, rounded to 16 bits
  // with ties to even. A result that does not fit becomes -32768: -32769.5 rounds to -32770 and is
  // marked, while -32766.5 rounds to -32766 and is kept. zf holds the unrounded depth even then.
  const struct {
    float x, y, z, scale;
    std::int16_t sx, sy, sz;
    float zf;
  } cases[] = {
      {1, -1, 2, 337, 937, 0, 1674, 1674},
      {0.5f, 0.5f, 0.5f, 1, 600, 338, 1000, 1000.5f},  // 600.5, 337.5, 1000.5
      {1.5f, -0.5f, 1.5f, 1, 602, 336, 1002, 1001.5f},  // 601.5, 336.5, 1001.5
      {0.5f + 0x1p-24f, 0, 0, 1, 601, 337, 1000, 1000},  // the sum in double is above the tie
      {32167, 32430, 31767, 1, 32767, 32767, 32767, 32767},
      {32167.5f, 32430.5f, 31767.5f, 1, -32768, -32768, -32768, 32767.5f},  // 32767.5 rounds to 32768
      {1, 1, 1, 100000, -32768, -32768, -32768, 101000},
      {-33366.5f, -33103.5f, -33766.5f, 1, -32766, -32766, -32766, -32766.5f},
      {-33369.5f, -33106.5f, -33769.5f, 1, -32768, -32768, -32768, -32769.5f},
      {-1, -1, -1, 100000, -32768, -32768, -32768, -99000},
  };
  ModeHandlers[RenderMode] = Capture;
  for (const auto& c : cases) {
    // SetMesh supplies one face using vertex 0 three times, so all three corners must agree. The
    // view vector is written by hand afterwards, since FaceLoop does no rotation.
    SetMesh({{0, 0, 0}}, {{0, 0, 0}});
    ViewVertices[0] = {c.x, c.y, c.z};
    ProjectionScale = c.scale;
    SeenCount = 0;
    FaceLoop();
    ASSERT_EQ(SeenCount, 1);
    for (const FaceCorner& corner : Seen[0].corner) {
      EXPECT_EQ(corner.vertex, 0);
      EXPECT_EQ(corner.x, c.sx) << c.x << " x " << c.scale;
      EXPECT_EQ(corner.y, c.sy) << c.y << " x " << c.scale;
      EXPECT_EQ(corner.z, c.sz) << c.z << " x " << c.scale;
      EXPECT_EQ(corner.zf, c.zf) << c.z << " x " << c.scale;
    }
  }
}

// The second face names vertex 3 twice and must still reach the handler. At scale 100, vertex 1
// lands on x = 600 + 100 = 700 and vertex 3 gets depth 1100; these values assume an unturned mesh.
TEST_F(PipelineTest, FacesGoToTheHandlerInOrderWithCornersAThenBThenC) {
  SetMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{2, 0, 1}, {3, 3, 0}, {1, 2, 3}});
  RenderMode = 7;
  ModeHandlers[7] = Capture;
  ProjectionScale = 100;
  RenderFrame();
  ASSERT_EQ(SeenCount, 3);
  const int vertex[3][3] = {{2, 0, 1}, {3, 3, 0}, {1, 2, 3}};
  const int sx[4] = {600, 700, 600, 600}, sy[4] = {337, 337, 437, 337}, sz[4] = {1000, 1000, 1000, 1100};
  for (int f = 0; f < 3; ++f) {
    for (int k = 0; k < 3; ++k) {
      const FaceCorner& c = Seen[f].corner[k];
      const int v = vertex[f][k];
      EXPECT_EQ(c.vertex, v);
      EXPECT_EQ(c.x, sx[v]);
      EXPECT_EQ(c.y, sy[v]);
      EXPECT_EQ(c.z, sz[v]);
      EXPECT_EQ(c.zf, float(sz[v]));
    }
  }
}

// With two vertices, index 2 is the first invalid one. The whole face is dropped and the loop goes
// on, so the second face seen is the third in the mesh.
TEST_F(PipelineTest, FaceNamingAMissingVertexIsSkipped) {
  SetMesh({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {0, 2, 1}, {1, 1, 0}});
  ModeHandlers[RenderMode] = Capture;
  FaceLoop();
  ASSERT_EQ(SeenCount, 2);
  EXPECT_EQ(Seen[0].corner[1].vertex, 1);
  EXPECT_EQ(Seen[1].corner[0].vertex, 1);
}

TEST_F(PipelineTest, NullHandlerDrawsNothing) {
  SetMesh({{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}}, {{0, 1, 2}});
  RenderMode = 5;
  ModeHandlers[5] = nullptr;
  // A nonzero fill makes the zeros below prove that the frame is still cleared when the mode has
  // no handler.
  std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), 0x12345678u);
  RenderFrame();
  EXPECT_EQ(CountFrame(0), kFramePixels);
}

// ---- Clears --------------------------------------------------------------

TEST_F(PipelineTest, DepthClearValueFollowsTheMode) {
  EXPECT_EQ(Bits(kDepthClearFloatBits), 6000.10009765625f);
  const struct {
    int mode;
    std::uint32_t bits;
  } cases[] = {{10, 0x45BB80CD}, {0, 0x13880000}, {1, 0x13880000}, {11, 0x13880000}, {13, 0x13880000}};
  // No faces and no handler, so only the clear writes to the depth buffer. The fill with -1
  // exposes any entry it misses, and the comparison is on raw bits because mode 10 keeps floats in
  // the same words.
  SetMesh({{0, 0, 0}}, {});
  for (const auto& c : cases) {
    std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), -1);
    RenderMode = c.mode;
    ModeHandlers[c.mode] = nullptr;
    RenderFrame();
    const auto wrong = std::count_if(std::begin(DepthBuffer), std::end(DepthBuffer),
                                     [&](std::int32_t e) { return std::uint32_t(e) != c.bits; });
    EXPECT_EQ(wrong, 0) << c.mode;
  }
}

TEST_F(PipelineTest, FrameIsClearedWithTrailOffAndFadedWithTrailOn) {
  SetMesh({{0, 0, 0}}, {});
  std::vector<Pixel> picture(kFramePixels);
  // Multiplying by an odd constant modulo 2^32 gives each pixel a different value, so a fade that
  // mixes up pixels or skips some would show.
  for (int i = 0; i < kFramePixels; ++i) picture[i] = Pixel(i) * 2654435761u;

  std::copy(picture.begin(), picture.end(), FrameBuffer);
  RenderFrame();
  EXPECT_EQ(CountFrame(0), kFramePixels);

  std::copy(picture.begin(), picture.end(), FrameBuffer);
  TrailPassReference();
  const std::vector<Pixel> faded(std::begin(FrameBuffer), std::end(FrameBuffer));
  // The reference pass changed the frame in place, so the same picture is loaded again before
  // RenderFrame fades it.
  std::copy(picture.begin(), picture.end(), FrameBuffer);
  TrailOn = 255;
  RenderFrame();
  EXPECT_TRUE(std::equal(faded.begin(), faded.end(), FrameBuffer));
}

// ---- Mode 0 --------------------------------------------------------------

struct Corner {
  std::int16_t x, y;
};

// Corners are tested in the order a, b, c, and the first one outside columns 1 to 1199 or rows 1
// to 674 ends the face. In the second case b is on column 0, so c at (7, 7) stays unplotted
// although it is on the screen.
TEST_F(PipelineTest, NodesStopAtTheFirstCornerOffTheScreen) {
  const struct {
    Corner corner[3];
    int plotted;  // corners plotted, from a on
  } cases[] = {
      {{{1, 1}, {1199, 674}, {600, 337}}, 3},
      {{{5, 5}, {0, 9}, {7, 7}}, 1},          // column 0
      {{{5, 0}, {6, 6}, {7, 7}}, 0},          // row 0
      {{{5, 5}, {6, 6}, {1200, 7}}, 2},       // past the right edge
      {{{5, 5}, {6, 675}, {7, 7}}, 1},        // past the bottom
      {{{-32768, 5}, {6, 6}, {7, 7}}, 0},     // out of 16-bit range
      {{{5, -3}, {6, 6}, {7, 7}}, 0},
  };
  // An arbitrary mark, counted again at the end: plotting nodes must not write depth.
  std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), 77);
  for (const auto& c : cases) {
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), 0u);
    FaceContext face{};
    for (int k = 0; k < 3; ++k) face.corner[k] = {0, c.corner[k].x, c.corner[k].y, 0, 0};
    PlotNodes(face);
    for (int k = 0; k < c.plotted; ++k)
      EXPECT_EQ(FrameBuffer[c.corner[k].y * kFrameWidth + c.corner[k].x], 0xFFFFFFFFu) << k;
    EXPECT_EQ(CountFrame(0xFFFFFFFFu), c.plotted);
    EXPECT_EQ(CountFrame(0), kFramePixels - c.plotted);
  }
  EXPECT_EQ(std::count(std::begin(DepthBuffer), std::end(DepthBuffer), 77), kFramePixels);
}

// Face 0 plots vertices 0 and 1 at (10, 7) and (610, 357), then stops at vertex 2 on column 0.
// Face 2 plots the same two pixels again, so just two are white in the end.
TEST_F(PipelineTest, ModeZeroPlotsOnlyVerticesOfFaces) {
  // Scale 1: a vertex (x, y) lands on pixel (x + 600, y + 337).
  SetMesh({{-590, -330, 0}, {10, 20, 0}, {-600, 5, 0}, {30, 40, 0}, {100, 100, 0}},
          {{0, 1, 2}, {2, 3, 0}, {1, 0, 1}});
  RenderMode = 0;
  ProjectionScale = 1;
  RenderFrame();
  // Face 1 starts on column 0 and draws nothing; vertex 3 is only on it,
  // vertex 4 on no face.
  EXPECT_EQ(FrameBuffer[7 * kFrameWidth + 10], 0xFFFFFFFFu);
  EXPECT_EQ(FrameBuffer[357 * kFrameWidth + 610], 0xFFFFFFFFu);
  EXPECT_EQ(CountFrame(0xFFFFFFFFu), 2);
  EXPECT_EQ(CountFrame(0), kFramePixels - 2);
  EXPECT_EQ(std::count(std::begin(DepthBuffer), std::end(DepthBuffer), kDepthClearInt), kFramePixels);
}

}  // namespace
}  // namespace kelvora
