/*
 * Checks the lathe object, made by sweeping the stored profile around the axis in 19 rings of 20
 * vertices, joined by 722 faces. The profile has to be stored before vertices are built, by
 * DrawAndStore or ShowLatheObject; the faces depend on neither profile nor axis. BuildLatheMesh
 * puts both into the Mesh globals and fits them to unit size, and DragRebuild stores and builds
 * again after a node has moved. The fixture restores nodes and profile but not the mesh, so each
 * test that reads the mesh builds it first.
 */
#include "editor/lathe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "editor/editor_fixture.h"
#include "lighting/textures.h"

namespace kelvora {
namespace {

using LatheTest = EditorTest;

std::vector<MeshVertex> MeshCopy() { return {MeshVertices, MeshVertices + VertexCount}; }

// Compares bytes, so even 0 and -0 count as different. The sizes are compared first to keep memcmp
// within both arrays.
bool SameVertices(const std::vector<MeshVertex>& a, const std::vector<MeshVertex>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MeshVertex)) == 0;
}

TEST_F(LatheTest, FacesInOrder) {
  MeshFace faces[kLatheFaceCount];
  BuildLatheFaces(faces);
  struct Case {
    int index;
    std::uint16_t a, b, c;
  };
  // Two neighbouring rings are joined by 38 faces, two for each step along the profile, so face 38
  // starts the strip from ring 1 to ring 2. The 18 strips give 684 faces. The last 38 close the
  // object from ring 18 (vertices 360 to 379) back to ring 0, with their corners in another order.
  const Case cases[] = {
      {0, 0, 20, 1},     {1, 20, 1, 21},    {2, 1, 21, 2},      {3, 21, 2, 22},
      {37, 38, 19, 39},  {38, 20, 40, 21},  {683, 378, 359, 379},
      {684, 0, 1, 360},  {685, 360, 1, 361}, {721, 378, 19, 379},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(faces[c.index].a, c.a) << c.index;
    EXPECT_EQ(faces[c.index].b, c.b) << c.index;
    EXPECT_EQ(faces[c.index].c, c.c) << c.index;
  }
}

TEST_F(LatheTest, EveryIndexInRangeAndEveryVertexUsed) {
  MeshFace faces[kLatheFaceCount];
  BuildLatheFaces(faces);
  std::vector<int> uses(kLatheVertexCount, 0);
  for (const MeshFace& f : faces) {
    for (const std::uint16_t v : {f.a, f.b, f.c}) {
      // An assertion that stops the test, because v indexes uses on the next line.
      ASSERT_LT(v, kLatheVertexCount);
      ++uses[v];
    }
  }
  for (int v = 0; v < kLatheVertexCount; ++v) EXPECT_GT(uses[v], 0) << v;
}

TEST_F(LatheTest, RingZeroAndRingFiveOfTheLastProfilePoint) {
  DrawAndStore();
  MeshVertex v[kLatheVertexCount];
  BuildLatheVertices(v);
  // The axis runs along the diagonal through the origin, and ring 0 is a quarter turn away from
  // the profile. The point (170, 73.33) has its foot on the axis at (170 + 73.33) / 2 = 121.67 in
  // x and y, and its distance from the axis, 48.33 * 1.4142 = 68.35, becomes z.
  const MeshVertex& ring0 = v[19];
  EXPECT_FLOAT_EQ(ring0.x, 121.666656f);
  EXPECT_FLOAT_EQ(ring0.y, 121.666656f);
  EXPECT_FLOAT_EQ(ring0.z, 68.353653f);
  const MeshVertex& ring5 = v[5 * 20 + 19];  // the profile itself
  EXPECT_NEAR(ring5.x, 170.0f, 1e-5);
  EXPECT_NEAR(ring5.y, 73.333336f, 1e-5);
  EXPECT_NEAR(ring5.z, 0.0f, 1e-5);
}

TEST_F(LatheTest, RingFiveIsTheProfile) {
  DrawAndStore();
  MeshVertex v[kLatheVertexCount];
  BuildLatheVertices(v);
  for (int j = 0; j < kLatheRingVertices; ++j) {
    // Rings are 18 degrees apart, so ring 5, which starts at vertex 100, has turned the 90 degrees
    // back to the profile.
    EXPECT_NEAR(v[100 + j].x, ProfilePoints[j].x, 2e-5) << j;
    EXPECT_NEAR(v[100 + j].y, ProfilePoints[j].y, 2e-5) << j;
    EXPECT_NEAR(v[100 + j].z, 0.0f, 2e-5) << j;
  }
}

TEST_F(LatheTest, ZeroAxisScalesEachRingBySine) {
  // Both axis nodes on one spot leave the axis without a direction. What remains of the rotation
  // is the profile times the sine of the ring's angle: 0 at ring 0, 1 at ring 5.
  AxisNodes[0] = {60, 60};
  AxisNodes[1] = {60, 60};
  DrawAndStore();
  MeshVertex v[kLatheVertexCount];
  BuildLatheVertices(v);
  for (int j = 0; j < kLatheRingVertices; ++j) {
    EXPECT_EQ(v[j].x, 0.0f);  // ring 0 collapses onto the origin
    EXPECT_EQ(v[j].y, 0.0f);
    EXPECT_EQ(v[j].z, 0.0f);
  }
  const double pi = std::acos(-1.0);
  for (int k = 0; k < kLatheRings; ++k) {
    const double q = std::sin(2.0 * pi / 20.0 * k);
    for (int j = 0; j < kLatheRingVertices; ++j) {
      const MeshVertex& p = v[20 * k + j];
      EXPECT_NEAR(p.x, q * ProfilePoints[j].x, 1e-4) << k << " " << j;
      EXPECT_NEAR(p.y, q * ProfilePoints[j].y, 1e-4) << k << " " << j;
      EXPECT_EQ(p.z, 0.0f);
      // From ring 11 on the sine is negative, as sin(198 degrees) = -0.31, and the profile's x is
      // positive. Ring 10 is left out because its sine is about zero and could round to either
      // sign.
      if (k >= 11) {
        EXPECT_LT(p.x, 0.0f) << k << " " << j;  // mirrored through the origin
      }
    }
  }
}

TEST_F(LatheTest, BuildReplacesTheMesh) {
  DrawAndStore();
  BuildLatheMesh();
  ASSERT_EQ(VertexCount, 380);
  ASSERT_EQ(FaceCount, 722);
  // The element just past the last one holds a marker. It is copied out because reading a struct
  // through an integer pointer would break the aliasing rules.
  std::uint32_t marker = 0;
  std::memcpy(&marker, &MeshVertices[380], sizeof marker);
  EXPECT_EQ(marker, kEndMarker);
  std::memcpy(&marker, &MeshFaces[722], sizeof marker);
  EXPECT_EQ(marker, kEndMarker);

  MeshFace faces[kLatheFaceCount];
  BuildLatheFaces(faces);
  EXPECT_EQ(std::memcmp(faces, MeshFaces, sizeof faces), 0);

  // Fitted into the unit box, touching it on the longest axis.
  float extent = 0.0f;
  for (int i = 0; i < VertexCount; ++i) {
    for (const float c : {MeshVertices[i].x, MeshVertices[i].y, MeshVertices[i].z}) {
      EXPECT_LE(std::fabs(c), 1.0f);
      extent = std::fmax(extent, std::fabs(c));
    }
  }
  EXPECT_FLOAT_EQ(extent, 1.0f);

  // Normals and TexCoords belong to the new Mesh.
  for (int i = 0; i < VertexCount; ++i) {
    const Vector& n = VertexNormals[i];
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5) << i;
  }
  // Copied before MakeTexCoords overwrites the array; the two agree only if the build made its
  // coordinates from the present mesh.
  std::vector<TexCoord> built(TexCoords, TexCoords + VertexCount);
  MakeTexCoords();
  for (int i = 0; i < VertexCount; ++i) {
    EXPECT_EQ(built[i].u, TexCoords[i].u) << i;
    EXPECT_EQ(built[i].v, TexCoords[i].v) << i;
  }
}

TEST_F(LatheTest, BuildUsesTheStoredProfileAfterAPlainRedraw) {
  DrawAndStore();
  BuildLatheMesh();
  const auto before = MeshCopy();
  DrawEditorPanel();  // a frame's redraw: ProfilePointCount is 0 again
  ASSERT_EQ(ProfilePointCount, 0u);
  // The builder must take its twenty points whatever ProfilePointCount says, or the mesh would
  // vanish after any plain redraw.
  BuildLatheMesh();
  EXPECT_EQ(VertexCount, 380);
  EXPECT_EQ(FaceCount, 722);
  EXPECT_TRUE(SameVertices(MeshCopy(), before));
}

TEST_F(LatheTest, ShowLatheObjectStoresTheProfileAndBuilds) {
  // Cleared so that counts left by an earlier test cannot pass for this build's.
  VertexCount = 0;
  FaceCount = 0;
  ProfilePointCount = 0;
  ShowLatheObject();
  EXPECT_EQ(ProfilePointCount, 20u);
  EXPECT_EQ(ProfileChanged, 0);
  EXPECT_EQ(VertexCount, 380);
  EXPECT_EQ(FaceCount, 722);
  EXPECT_EQ(PanelAt(94, 183), kCurveDotColour);
  EXPECT_FLOAT_EQ(ProfilePoints[9].x, 93.75f);
}

TEST_F(LatheTest, DragKeepsTheCountsAndChangesTheMesh) {
  ShowLatheObject();
  struct Case {
    int id;
    ControlNode to;
  };
  const Case cases[] = {
      {0, {60, 10}}, {1, {200, 380}}, {2, {250, 40}}, {3, {300, 300}}, {253, {120, 40}}, {254, {0, 399}},
  };
  // The moves add up, so each mesh is compared with the one just before it, not with the initial
  // one.
  for (const Case& c : cases) {
    const auto before = MeshCopy();
    ControlNode& node = c.id < kFirstAxisNodeId ? ControlNodes[c.id] : AxisNodes[c.id - kFirstAxisNodeId];
    node = c.to;
    DragRebuild();
    EXPECT_EQ(VertexCount, 380) << c.id;
    EXPECT_EQ(FaceCount, 722) << c.id;
    EXPECT_EQ(ProfilePointCount, 20u) << c.id;
    EXPECT_EQ(ProfileChanged, 0) << c.id;
    EXPECT_FALSE(SameVertices(MeshCopy(), before)) << c.id;
  }
  // The last profile point follows node 3.
  EXPECT_FLOAT_EQ(ProfilePoints[19].x, 300.0f);
  EXPECT_FLOAT_EQ(ProfilePoints[19].y, 100.0f);
}

}  // namespace
}  // namespace kelvora
