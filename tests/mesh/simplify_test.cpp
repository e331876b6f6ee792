#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>

#include "mesh/simplify.h"
#include "mesh_fixtures.h"

namespace kelvora {
namespace {

bool SameBits(const MeshVertex& a, const MeshVertex& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

// `n` triangles that share no corner: 3n vertices.
TriangleMesh LooseTriangles(int n) {
  TriangleMesh mesh;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i % 100), y = static_cast<float>(i / 100);
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back({x, y, 0});
    mesh.vertices.push_back({x + 0.5f, y, 0});
    mesh.vertices.push_back({x, y + 0.5f, 0.25f});
    mesh.faces.push_back({base, base + 1, base + 2});
  }
  return mesh;
}

// Every face names a vertex of the mesh, has three distinct corners, and
// every vertex is used; the vertices are the original's in their order.
void ExpectCompactSubset(const TriangleMesh& fitted, const TriangleMesh& original) {
  std::vector<bool> used(fitted.vertices.size());
  for (const Triangle& t : fitted.faces) {
    for (std::uint32_t i : t) {
      ASSERT_LT(i, fitted.vertices.size());
      used[i] = true;
    }
    EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
  std::size_t at = 0;
  for (const MeshVertex& v : fitted.vertices) {
    while (at < original.vertices.size() && !SameBits(original.vertices[at], v)) ++at;
    ASSERT_LT(at, original.vertices.size()) << "a vertex not of the original, or out of its order";
    ++at;
  }
}

TEST(Simplify, MeshWithinTheStoreIsLeftAlone) {
  for (const TriangleMesh& mesh : {testing::Torus(50, 83), testing::Torus(83, 50), LooseTriangles(2777)}) {
    ASSERT_TRUE(FitsMeshStore(mesh));
    TriangleMesh copy = mesh;
    Simplification report;
    std::string why;
    ASSERT_TRUE(FitMeshToStore(copy, true, report, why));
    EXPECT_FALSE(report.simplified);
    EXPECT_EQ(copy.faces, mesh.faces);
    ASSERT_EQ(copy.vertices.size(), mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) EXPECT_TRUE(SameBits(copy.vertices[i], mesh.vertices[i]));
  }
}

TEST(Simplify, LargeMeshesAreBroughtWithinTheStore) {
  struct Case {
    const char* name;
    TriangleMesh mesh;
    std::size_t atLeast;  // faces kept
  };
  const Case cases[] = {
      {"20000-face torus", testing::Torus(100, 100), 8000},
      {"8400 faces, 4200 vertices", testing::Torus(100, 42), 8000},
      {"9000 vertices, 8 faces each", testing::Torus(300, 30), 8000},
      {"3000 loose triangles: 9000 vertices", LooseTriangles(3000), 2500},
      {"9000 loose triangles", LooseTriangles(9000), 2500},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(FitsMeshStore(c.mesh)) << c.name;
    TriangleMesh mesh = c.mesh;
    Simplification report;
    std::string why;
    ASSERT_TRUE(FitMeshToStore(mesh, true, report, why)) << c.name << ": " << why;
    EXPECT_TRUE(report.simplified) << c.name;
    EXPECT_EQ(report.facesBefore, c.mesh.faces.size()) << c.name;
    EXPECT_EQ(report.facesAfter, mesh.faces.size()) << c.name;
    EXPECT_TRUE(FitsMeshStore(mesh)) << c.name << ": " << mesh.vertices.size() << " vertices, " << mesh.faces.size();
    EXPECT_GE(mesh.faces.size(), c.atLeast) << c.name;
    ExpectCompactSubset(mesh, c.mesh);
  }
}

TEST(Simplify, RefusedWithTheCountsWhenNotAllowed) {
  TriangleMesh mesh = testing::Torus(100, 100);
  Simplification report;
  std::string why;
  EXPECT_FALSE(FitMeshToStore(mesh, false, report, why));
  EXPECT_EQ(why, "too many vertices or faces: 10000 vertices and 20000 faces, the mesh store holds 8333 of each "
                 "(--no-simplify)");
  EXPECT_FALSE(report.simplified);
  EXPECT_EQ(mesh.faces.size(), 20000u);
}

// Vertices beyond the store and no face: nothing to simplify or draw,
// and under --no-simplify the counts as for any mesh beyond it.
TEST(Simplify, VerticesWithoutFacesAreRefused) {
  TriangleMesh mesh;
  mesh.vertices.assign(9000, {1, 2, 3});
  for (const bool allowed : {true, false}) {
    TriangleMesh copy = mesh;
    Simplification report;
    std::string why;
    EXPECT_FALSE(FitMeshToStore(copy, allowed, report, why)) << allowed;
    EXPECT_EQ(why, allowed ? "empty mesh: no faces"
                           : "too many vertices or faces: 9000 vertices and 0 faces, the mesh store holds 8333 of "
                             "each (--no-simplify)");
    EXPECT_FALSE(report.simplified);
    EXPECT_EQ(copy.vertices.size(), 9000u);
  }
}

TEST(TriangleMesh, JoinKeepsFaceOrderAndNumbersByFirstUse) {
  TriangleMesh mesh;
  mesh.vertices = {{9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {-0.0f, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  mesh.faces = {{2, 1, 3}, {4, 5, 1}, {4, 6, 2}, {3, 5, 6}};
  JoinIdenticalPositions(mesh);
  // Vertex 0 is unused; 3 and 4 are one position, and so are 1 and 5;
  // face 1 then has two equal corners.
  ASSERT_EQ(mesh.vertices.size(), 4u);
  const MeshVertex expected[] = {{0, 1, 0}, {1, 0, 0}, {-0.0f, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBits(mesh.vertices[i], expected[i])) << i;
  EXPECT_EQ(mesh.faces, (std::vector<Triangle>{{0, 1, 2}, {2, 3, 0}, {2, 1, 3}}));
}

TEST(TriangleMesh, StoreWritesTheMeshAndItsEndMarkers) {
  const TriangleMesh mesh = testing::Torus(3, 4);
  StoreMesh(mesh);
  ASSERT_EQ(VertexCount, 12);
  ASSERT_EQ(FaceCount, 24);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(SameBits(MeshVertices[i], mesh.vertices[i]));
  for (int j = 0; j < 24; ++j) {
    EXPECT_EQ(MeshFaces[j].a, mesh.faces[j][0]);
    EXPECT_EQ(MeshFaces[j].c, mesh.faces[j][2]);
  }
  std::uint32_t marker = 0;
  std::memcpy(&marker, &MeshVertices[12], 4);
  EXPECT_EQ(marker, kEndMarker);
  std::memcpy(&marker, &MeshFaces[24], 4);
  EXPECT_EQ(marker, kEndMarker);
}

}  // namespace
}  // namespace kelvora
