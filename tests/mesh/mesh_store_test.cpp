#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mesh/mesh.h"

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
  };
  for (const Case& c : cases) {
    std::vector<MeshVertex> v = c.vertices;
    FitToUnitSize(v.data(), c.n);
    EXPECT_TRUE(SameBits(v.data(), c.vertices.data(), v.size())) << c.name;
  }
}

}  // namespace
}  // namespace kelvora
