#include "mesh/normals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/state.h"

namespace kelvora {
namespace {

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Exact values (a zero may carry either sign).
void ExpectVector(const Vector& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

// The Mesh and its normals are shared by every test in the binary.
class NormalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::copy(std::begin(MeshVertices), std::end(MeshVertices), vertices_);
    std::copy(std::begin(MeshFaces), std::end(MeshFaces), faces_);
    std::copy(std::begin(FaceNormals), std::end(FaceNormals), faceNormals_);
    std::copy(std::begin(VertexNormals), std::end(VertexNormals), vertexNormals_);
    vertexCount_ = VertexCount;
    faceCount_ = FaceCount;
  }
  void TearDown() override {
    std::copy(std::begin(vertices_), std::end(vertices_), MeshVertices);
    std::copy(std::begin(faces_), std::end(faces_), MeshFaces);
    std::copy(std::begin(faceNormals_), std::end(faceNormals_), FaceNormals);
    std::copy(std::begin(vertexNormals_), std::end(vertexNormals_), VertexNormals);
    VertexCount = vertexCount_;
    FaceCount = faceCount_;
  }

 private:
  static inline MeshVertex vertices_[kMaxVertices + 1];
  static inline MeshFace faces_[kMaxFaces + 1];
  static inline Vector faceNormals_[kMaxFaces];
  static inline Vector vertexNormals_[kMaxVertices];
  std::uint16_t vertexCount_ = 0, faceCount_ = 0;
};

TEST(VectorOps, SubIsSecondMinusFirst) {
  ExpectVector(VecSub({1, 2, 3}, {4, 6, 8}), 3, 4, 5);
  // Rounded once to a float.
  ExpectVector(VecSub({1.0f, 0, 0}, {1.0e-8f, 0, 0}), 1.0e-8f - 1.0f, 0, 0);
}

TEST(VectorOps, Cross) {
  ExpectVector(VecCross({1, 0, 0}, {0, 1, 0}), 0, 0, 1);
  ExpectVector(VecCross({1, 2, 3}, {4, 5, 6}), -3, 6, -3);
  // The two products are formed exactly and their difference rounded once:
  // (1 + 2^-12)^2 - 1 = 2^-11 + 2^-24 fits a float exactly.
  const float a = 1.0f + 0x1p-12f;
  ExpectVector(VecCross({0, a, 1}, {0, 1, a}), static_cast<float>(0x1p-11 + 0x1p-24), 0, 0);
}

TEST(VectorOps, Normalise) {
  struct Case {
    Vector in;
    float x, y, z;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, 0, 0},
      {{3, 0, 4}, 0.6f, 0, 0.8f},
      {{0, -2, 0}, 0, -1, 0},
      {{1, 1, 0}, static_cast<float>(1 / std::sqrt(2.0)), static_cast<float>(1 / std::sqrt(2.0)), 0},
  };
  for (const Case& c : cases) {
    Vector v = c.in;
    VecNormalise(v);
    ExpectVector(v, c.x, c.y, c.z);
  }
}

TEST(VectorOps, DotIsUnrounded) {
  EXPECT_EQ(VecDot({1, 2, 3}, {4, 5, 6}), 32.0);
  // 1 + 2^-30 is no float, but the dot product keeps it.
  EXPECT_EQ(VecDot({1, 0x1p-15f, 0}, {1, 0x1p-15f, 0}), 1.0 + 0x1p-30);
}

TEST_F(NormalsTest, FaceNormals) {
  VertexCount = 4;
  MeshVertices[0] = {0, 0, 0};
  MeshVertices[1] = {1, 0, 0};
  MeshVertices[2] = {0, 1, 0};
  MeshVertices[3] = {2, 0, 0};
  const MeshFace faces[] = {{0, 1, 2}, {0, 2, 1}, {0, 1, 1}, {0, 1, 3}, {2, 2, 2}, {0, 1, 4}, {65535, 1, 2}};
  FaceCount = 7;
  std::copy(std::begin(faces), std::end(faces), MeshFaces);
  ComputeFaceNormals();
  ExpectVector(FaceNormals[0], 0, 0, 1);
  ExpectVector(FaceNormals[1], 0, 0, -1);  // the corner order decides the side
  ExpectVector(FaceNormals[2], 0, 0, 0);   // two equal corners
  ExpectVector(FaceNormals[3], 0, 0, 0);   // collinear
  ExpectVector(FaceNormals[4], 0, 0, 0);   // one point
  ExpectVector(FaceNormals[5], 0, 0, 0);   // a corner beyond VertexCount
  ExpectVector(FaceNormals[6], 0, 0, 0);
}

TEST_F(NormalsTest, VertexNormalIsTheMeanOfItsFaces) {
  VertexCount = 6;
  FaceCount = 4;
  // Vertex 0: faces 0 and 1; vertex 3: face 2 and the degenerate face 3;
  // vertex 5: no face.
  MeshFaces[0] = {0, 1, 2};
  MeshFaces[1] = {1, 0, 2};
  MeshFaces[2] = {3, 4, 1};
  MeshFaces[3] = {3, 3, 4};
  FaceNormals[0] = {0, 0, 1};
  FaceNormals[1] = {1, 0, 0};
  FaceNormals[2] = {0, 1, 0};
  FaceNormals[3] = {0, 0, 0};
  ComputeVertexNormals();
  const float half = static_cast<float>(0.5 / std::sqrt(0.5));  // 0.7071068
  ExpectVector(VertexNormals[0], half, 0, half);
  ExpectVector(VertexNormals[3], 0, 1, 0);  // (0, 0.5, 0) before normalising
  ExpectVector(VertexNormals[4], 0, 1, 0);
  ExpectVector(VertexNormals[5], 0, 0, 0);
  EXPECT_NEAR(half, 0.7071068f, 1e-7f);
}

// Every cross-product component and every quotient is rounded to a float
// before it is used again. The bit patterns were worked out apart from this
// code, in exact arithmetic with one rounding per stored float; an
// optimiser that carries an unrounded double on (GCC 12 at -O3 did, in
// faces 0 and 3) moves them by a unit in the last place.
TEST_F(NormalsTest, PinnedBitsOfAnAwkwardFan) {
  const MeshVertex vertices[] = {{0.1f, 0.2f, 0.3f},
                                 {0.9f, -0.35f, 0.125f},
                                 {-0.4f, 0.77f, -0.6f},
                                 {0.33f, 0.66f, 0.99f},
                                 {-0.71f, -0.29f, 0.5f}};
  const MeshFace faces[] = {{0, 1, 2}, {0, 2, 3}, {1, 3, 4}, {2, 4, 0}};
  std::copy(std::begin(vertices), std::end(vertices), MeshVertices);
  std::copy(std::begin(faces), std::end(faces), MeshFaces);
  VertexCount = 5;
  FaceCount = 4;
  ComputeFaceNormals();
  ComputeVertexNormals();
  const std::uint32_t faceBits[4][3] = {{0x3f156763, 0x3f4ad8fc, 0x3e35df3b},
                                        {0x3f66e4d6, 0x3e1de04a, 0xbece8dfe},
                                        {0x3e26b500, 0xbf165269, 0x3f4afbd2},
                                        {0xbe933423, 0x3f3a97cf, 0x3f1f10c2}};
  const std::uint32_t vertexBits[5][3] = {{0x3f123b55, 0x3f4c80bf, 0x3e411d56},
                                          {0x3f19ebcc, 0x3e293e73, 0x3f48229a},
                                          {0x3f123b55, 0x3f4c80bf, 0x3e411d56},
                                          {0x3f60985a, 0xbeb6aedc, 0x3ea45055},
                                          {0xbdb300ca, 0x3dcb5f00, 0x3f7dc004}};
  const auto expectBits = [](const Vector& v, const std::uint32_t (&bits)[3], const char* what, int i) {
    EXPECT_EQ(Bits(v.x), bits[0]) << what << " " << i << " x";
    EXPECT_EQ(Bits(v.y), bits[1]) << what << " " << i << " y";
    EXPECT_EQ(Bits(v.z), bits[2]) << what << " " << i << " z";
  };
  for (int i = 0; i < 4; ++i) expectBits(FaceNormals[i], faceBits[i], "face", i);
  for (int i = 0; i < 5; ++i) expectBits(VertexNormals[i], vertexBits[i], "vertex", i);
}

TEST_F(NormalsTest, OnePassMatchesTheVertexByFaceScan) {
  std::mt19937 rng(20240611);
  struct Size {
    int vertices, faces;
  };
  // Small meshes repeat corners often; the last is the largest Mesh.
  const Size sizes[] = {{1, 1}, {3, 40}, {8, 200}, {50, 3000}, {700, 9}, {kMaxVertices, kMaxFaces}};
  for (const Size& s : sizes) {
    VertexCount = static_cast<std::uint16_t>(s.vertices);
    FaceCount = static_cast<std::uint16_t>(s.faces);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    for (int v = 0; v < s.vertices; ++v) MeshVertices[v] = {coord(rng), coord(rng), coord(rng)};
    for (int f = 0; f < s.faces; ++f) {
      // Corners drawn from a few vertices, so faces name one vertex twice
      // or three times; now and then an index beyond VertexCount.
      auto corner = [&] {
        const auto r = rng();
        if (r % 97 == 0) return static_cast<std::uint16_t>(s.vertices + r % 3);
        return static_cast<std::uint16_t>(r % static_cast<std::uint32_t>(s.vertices));
      };
      MeshFaces[f] = {corner(), corner(), corner()};
      if (rng() % 5 == 0) MeshFaces[f].c = MeshFaces[f].a;
    }
    ComputeFaceNormals();
    ComputeVertexNormalsReference();
    Vector expected[kMaxVertices];
    std::copy(VertexNormals, VertexNormals + s.vertices, expected);
    std::fill(VertexNormals, VertexNormals + s.vertices, Vector{9, 9, 9});
    ComputeVertexNormals();
    for (int v = 0; v < s.vertices; ++v) {
      ASSERT_EQ(Bits(VertexNormals[v].x), Bits(expected[v].x)) << s.vertices << " vertex " << v;
      ASSERT_EQ(Bits(VertexNormals[v].y), Bits(expected[v].y)) << s.vertices << " vertex " << v;
      ASSERT_EQ(Bits(VertexNormals[v].z), Bits(expected[v].z)) << s.vertices << " vertex " << v;
    }
  }
}

}  // namespace
}  // namespace kelvora
