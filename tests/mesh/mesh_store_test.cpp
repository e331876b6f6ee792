#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mesh/mesh.h"
#include "mesh_fixtures.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

bool VertexMarkerAt(int slot) { return std::memcmp(&MeshVertices[slot], &kEndMarker, 4) == 0; }
bool FaceMarkerAt(int slot) { return std::memcmp(&MeshFaces[slot], &kEndMarker, 4) == 0; }

bool SameBits(const MeshVertex* a, const MeshVertex* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(MeshVertex)) == 0;
}

TEST(MeshStore, BuiltInTablesEndWithTheMarker) {
  EXPECT_EQ(BuiltInVertexTable[kBuiltInVertexCount * 3], -1);
  EXPECT_EQ(BuiltInVertexTable[kBuiltInVertexCount * 3 + 1], -1);
  EXPECT_EQ(BuiltInFaceTable[kBuiltInFaceCount * 3], 0xFFFF);
  EXPECT_EQ(BuiltInFaceTable[kBuiltInFaceCount * 3 + 1], 0xFFFF);
}

TEST(MeshStore, BuiltInObjectLoadsWholeAndEveryVertexIsUsed) {
  LoadTetrahedron();
  LoadBuiltInObject();
  ASSERT_EQ(VertexCount, 76);
  ASSERT_EQ(FaceCount, 108);
  EXPECT_TRUE(VertexMarkerAt(76));
  EXPECT_TRUE(FaceMarkerAt(108));

  for (int i = 0; i < 76; ++i) {
    EXPECT_EQ(MeshVertices[i].x, BuiltInVertexTable[i * 3]) << i;
    EXPECT_EQ(MeshVertices[i].y, BuiltInVertexTable[i * 3 + 1]) << i;
    EXPECT_EQ(MeshVertices[i].z, BuiltInVertexTable[i * 3 + 2]) << i;
  }
  EXPECT_EQ(MeshVertices[12].z, -20.0f);
  EXPECT_EQ(MeshVertices[75].x, 150.0f);
  EXPECT_EQ(MeshVertices[75].y, 240.0f);
  EXPECT_EQ(MeshVertices[75].z, -125.0f);

  std::vector<bool> used(76, false);
  for (int i = 0; i < 108; ++i) {
    const MeshFace f = MeshFaces[i];
    EXPECT_EQ(f.a, BuiltInFaceTable[i * 3]);
    EXPECT_EQ(f.b, BuiltInFaceTable[i * 3 + 1]);
    EXPECT_EQ(f.c, BuiltInFaceTable[i * 3 + 2]);
    for (std::uint16_t index : {f.a, f.b, f.c}) {
      ASSERT_LT(index, 76) << "face " << i;
      used[index] = true;
    }
  }
  EXPECT_EQ(MeshFaces[0].a, 0);
  EXPECT_EQ(MeshFaces[0].c, 12);
  EXPECT_EQ(MeshFaces[107].a, 69);
  EXPECT_EQ(MeshFaces[107].c, 75);
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

TEST(MeshStore, TetrahedronLoads) {
  LoadBuiltInObject();
  LoadTetrahedron();
  ASSERT_EQ(VertexCount, 4);
  ASSERT_EQ(FaceCount, 4);
  const MeshVertex v[4] = {{-1, -1, 1}, {1, -1, 1}, {0, 1, 0}, {0, -1, -1}};
  EXPECT_TRUE(SameBits(MeshVertices, v, 4));
  const MeshFace f[4] = {{0, 2, 1}, {3, 2, 0}, {1, 2, 3}, {0, 1, 3}};
  EXPECT_EQ(std::memcmp(MeshFaces, f, sizeof f), 0);
  EXPECT_TRUE(VertexMarkerAt(4));
  EXPECT_TRUE(FaceMarkerAt(4));
}

struct Extents {
  float lo[3], hi[3];
};

Extents Measure(const MeshVertex* v, int n) {
  Extents e{{v[0].x, v[0].y, v[0].z}, {v[0].x, v[0].y, v[0].z}};
  for (int i = 1; i < n; ++i) {
    const float c[3] = {v[i].x, v[i].y, v[i].z};
    for (int a = 0; a < 3; ++a) {
      e.lo[a] = std::min(e.lo[a], c[a]);
      e.hi[a] = std::max(e.hi[a], c[a]);
    }
  }
  return e;
}

TEST(FitToUnitSize, BuiltInObjectFillsTheUnitBox) {
  LoadBuiltInObject();
  FitToUnitSize(MeshVertices, VertexCount);
  const Extents e = Measure(MeshVertices, VertexCount);
  // x: 50..380 about 215, the largest half-extent 165, so r = 1/165;
  // y: 100..350 about 225 (125 r); z: -125..150 about 12.5 (137.5 r).
  EXPECT_EQ(e.lo[0], -0x1.fffffep-1f);  // -165 r = -0.99999994
  EXPECT_EQ(e.hi[0], 0x1.fffffep-1f);
  EXPECT_EQ(e.lo[1], -0x1.83e0f8p-1f);  // -125 r = -0.75757575
  EXPECT_EQ(e.hi[1], 0x1.83e0f8p-1f);
  EXPECT_EQ(e.lo[2], -0x1.aaaaaap-1f);  // -137.5 r = -0.8333333
  EXPECT_EQ(e.hi[2], 0x1.aaaaaap-1f);
  EXPECT_EQ(MeshVertices[14].x, (175.0f - 215.0f) * (1.0f / 165.0f));
}

TEST(FitToUnitSize, TetrahedronIsAlreadyFitted) {
  LoadTetrahedron();
  MeshVertex before[4];
  std::memcpy(before, MeshVertices, sizeof before);
  FitToUnitSize(MeshVertices, VertexCount);
  EXPECT_TRUE(SameBits(MeshVertices, before, 4));
}

TEST(FitToUnitSize, PositiveSideMeshIsCentredThenScaled) {
  MeshVertex v[3] = {{2, 3, 4}, {6, 5, 8}, {4, 4, 6}};
  FitToUnitSize(v, 3);
  const MeshVertex expected[3] = {{-1, -0.5f, -1}, {1, 0.5f, 1}, {0, 0, 0}};
  EXPECT_TRUE(SameBits(v, expected, 3));
}

// 1 + (2^24 + 2) rounds to 2^24 + 4 in single precision, so the centre is
// 2^23 + 2; the centred extremes are -(2^23 + 1) and 2^23, and m is the
// signed largest (2^23), not the largest magnitude.
TEST(FitToUnitSize, ScaleComesFromTheLargestSignedCoordinate) {
  MeshVertex v[2] = {{1.0f, 7.0f, -3.0f}, {16777218.0f, 7.0f, -3.0f}};
  FitToUnitSize(v, 2);
  EXPECT_EQ(v[0].x, -0x1.000002p+0f);
  EXPECT_EQ(v[1].x, 1.0f);
  EXPECT_EQ(v[0].y, 0.0f);
  EXPECT_EQ(v[1].z, 0.0f);
}

TEST(FitToUnitSize, DegenerateInputIsLeftUntouched) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<MeshVertex> vertices;
    std::uint32_t n;
  };
  const Case cases[] = {
      {"no vertex", {{5, 6, 7}}, 0},
      {"one vertex", {{5, 6, 7}}, 1},
      {"all in one point", {{5, 6, 7}, {5, 6, 7}, {5, 6, 7}}, 3},
      {"all at the origin", {{0, 0, 0}, {0, 0, 0}}, 2},
      {"negative zero and zero", {{-0.0f, 0, 0}, {0, -0.0f, 0}}, 2},
      {"infinite extent", {{0, 0, 0}, {inf, 1, 1}}, 2},
      {"infinite centre", {{-inf, 0, 0}, {inf, 1, 1}}, 2},
      {"NaN first", {{nan, 0, 0}, {1, 1, 1}}, 2},
      // The sum of the x extremes overflows; a NaN leaves no scale either.
      {"NaN beside coordinates near the largest float", {{3e38f, 0, 0}, {nan, 0, 0}, {3.3e38f, 1, 1}}, 3},
      // A plane at 1e38 whose thickness, the smallest subnormal, is lost
      // at any scale that keeps 1e38 finite.
      {"too thin beside its distance from the origin", {{1e38f, 0, 0}, {1e38f, 0x1p-149f, 0}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<MeshVertex> v = c.vertices;
    FitToUnitSize(v.data(), c.n);
    EXPECT_TRUE(SameBits(v.data(), c.vertices.data(), v.size())) << c.name;
  }
}

// The vertices times 2^k, checked to be exact: scaled back they are the
// same bits.
std::vector<MeshVertex> TimesPowerOfTwo(const std::vector<MeshVertex>& vertices, int k) {
  std::vector<MeshVertex> scaled;
  for (const MeshVertex& v : vertices) {
    scaled.push_back({std::ldexp(v.x, k), std::ldexp(v.y, k), std::ldexp(v.z, k)});
    const MeshVertex& s = scaled.back();
    const MeshVertex back{std::ldexp(s.x, -k), std::ldexp(s.y, -k), std::ldexp(s.z, -k)};
    EXPECT_TRUE(SameBits(&back, &v, 1)) << "2^" << k << " is not exact on " << v.x << " " << v.y << " " << v.z;
  }
  return scaled;
}

float LargestMagnitude(const std::vector<MeshVertex>& vertices) {
  float largest = 0.0f;
  for (const MeshVertex& v : vertices) largest = std::max({largest, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  return largest;
}

// A mesh scaled by a power of two fits to the very bits of the mesh itself:
// near the largest float, where the sum of two extremes overflows, and at
// an extent near 1e-39, where the reciprocal of m does (both drew nothing
// or NaNs before), as within the range. The fixtures are integers of up to
// 24 bits, so that every scaling is exact.
TEST(FitToUnitSize, ScaledByAPowerOfTwoFitsToTheSameBits) {
  const std::vector<MeshVertex> far = {
      {14790000, 15000001, 16270000}, {16270000, 14790000, 15500003}, {15333333, 16270000, 14790000},
      {14801234, 15999999, 16012345}, {16111111, 15222223, 14999999}, {15500000, 15500000, 15500000}};
  std::vector<MeshVertex> negative, farInX;
  for (const MeshVertex& v : far) {
    negative.push_back({-v.x, -v.y, -v.z});
    farInX.push_back({v.x, v.y - 15500000, 15500000 - v.z});
  }
  const std::vector<MeshVertex> small = {{0, 0, 0}, {1000, 3, 17}, {250, 999, 500}, {777, 1, 1000}, {5, 600, 333}};
  const struct {
    const char* name;
    std::vector<MeshVertex> mesh;
    int k;
    float lo, hi;  // the range of the largest scaled magnitude
  } cases[] = {
      {"3e38 to 3.3e38", far, 104, 3.29e38f, 3.3e38f},
      {"-3.3e38 to -3e38", negative, 104, 3.29e38f, 3.3e38f},
      {"x from 3e38 to 3.3e38, y and z near the origin", farInX, 104, 3.29e38f, 3.3e38f},
      {"an extent of 7e-40", small, -140, 7e-40f, 7.2e-40f},
      {"within the range, large", far, 60, 1e25f, 2e25f},
      {"within the range, small", small, -100, 7e-28f, 8e-28f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MeshVertex> expected = c.mesh;
    FitToUnitSize(expected.data(), static_cast<std::uint32_t>(expected.size()));
    for (const MeshVertex& v : expected) ASSERT_TRUE(std::fabs(v.x) <= 1 && std::fabs(v.y) <= 1 && std::fabs(v.z) <= 1);
    std::vector<MeshVertex> scaled = TimesPowerOfTwo(c.mesh, c.k);
    const float largest = LargestMagnitude(scaled);
    EXPECT_TRUE(largest >= c.lo && largest <= c.hi) << largest;
    FitToUnitSize(scaled.data(), static_cast<std::uint32_t>(scaled.size()));
    EXPECT_TRUE(SameBits(scaled.data(), expected.data(), expected.size()));
  }
}

// Where the fit stays finite it keeps its result, even where that is not
// the result at a moderate size.
TEST(FitToUnitSize, FiniteFitsKeepTheirBits) {
  // -H to H, H = 14790000 * 2^104 (about 3e38): hi - lo would overflow,
  // but the fit never forms it. m = H, whose reciprocal is below the normal
  // range: 2378930 * 2^-149, so the ends land on 1 + 2^-23, not on 1.
  const float h = std::ldexp(14790000.0f, 104);
  MeshVertex spanning[2] = {{-h, 0, 0}, {h, 0, 0}};
  FitToUnitSize(spanning, 2);
  const MeshVertex fitted[2] = {{-0x1.000002p+0f, 0, 0}, {0x1.000002p+0f, 0, 0}};
  EXPECT_TRUE(SameBits(spanning, fitted, 2));

  // Subnormal coordinates 0 and (2^22 + 1) * 2^-149: their centre, a tie,
  // rounds to 2^-128 and m = (2^21 + 1) * 2^-149, whose reciprocal is
  // finite; so the ends land on -(1 - 2^-21) and 1.
  MeshVertex tiny[2] = {{0, 5, 5}, {0x1.000004p-127f, 5, 5}};
  FitToUnitSize(tiny, 2);
  const MeshVertex tinyFitted[2] = {{-0x1.fffffp-1f, 0, 0}, {1, 0, 0}};
  EXPECT_TRUE(SameBits(tiny, tinyFitted, 2));
}

// Through the program: a torus of 24-bit integers far from the origin, and
// the same torus times 2^104 (3.08e38 to 3.22e38) in binary STL, which
// holds the floats exactly, draw the same frame.
TEST(FitToUnitSize, FileNearTheLargestFloatDrawsAsAtAModerateSize) {
  const auto dir = testing::ScratchDir("fit-near-float-max");
  TriangleMesh torus = testing::Torus(24, 12);
  for (MeshVertex& v : torus.vertices) {
    v = {15530000 + std::round(v.x * 250000), 15530000 + std::round(v.y * 250000), 15530000 + std::round(v.z * 250000)};
  }
  TriangleMesh far = torus;
  far.vertices = TimesPowerOfTwo(torus.vertices, 104);
  EXPECT_GE(LargestMagnitude(far.vertices), 3.2e38f);
  testing::WriteFile(dir / "torus.stl", testing::BinaryStl(torus));
  testing::WriteFile(dir / "far.stl", testing::BinaryStl(far));
  const auto frameOf = [&](const char* mesh) {
    const auto run = testing::RunKelvora({"--headless", mesh, "--dump-frame", "frame.raw"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    return testing::ReadWords(dir / "frame.raw");
  };
  const std::vector<std::uint32_t> moderate = frameOf("torus.stl");
  ASSERT_EQ(moderate.size(), std::size_t{kFramePixels});
  EXPECT_NE(std::count(moderate.begin(), moderate.end(), moderate[0]), std::ptrdiff_t{kFramePixels}) << "draws nothing";
  EXPECT_TRUE(frameOf("far.stl") == moderate);
}

}  // namespace
}  // namespace kelvora
