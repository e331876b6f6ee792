#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <set>

#include "mesh/simplify.h"
#include "mesh_fixtures.h"
#include "shell/run_binary.h"
#include "shell/shell.h"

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

// The mesh as our own readers hand it over: three vertices of its own for
// every face.
TriangleMesh Unjoined(const TriangleMesh& mesh) {
  TriangleMesh out;
  for (const Triangle& t : mesh.faces) {
    const auto base = static_cast<std::uint32_t>(out.vertices.size());
    for (std::uint32_t i : t) out.vertices.push_back(mesh.vertices[i]);
    out.faces.push_back({base, base + 1, base + 2});
  }
  return out;
}

// The unjoined mesh, then every face again on vertices of its own.
TriangleMesh TwiceUnjoined(const TriangleMesh& mesh) {
  TriangleMesh twice = Unjoined(mesh);
  const TriangleMesh copy = twice;
  const auto base = static_cast<std::uint32_t>(copy.vertices.size());
  twice.vertices.insert(twice.vertices.end(), copy.vertices.begin(), copy.vertices.end());
  for (const Triangle& t : copy.faces) twice.faces.push_back({t[0] + base, t[1] + base, t[2] + base});
  return twice;
}

// `copies` of one triangle.
TriangleMesh CopiesOfOneTriangle(int copies) {
  TriangleMesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.faces.assign(static_cast<std::size_t>(copies), {0, 1, 2});
  return mesh;
}

// `pages` faces that all share the edge from (0,0,0) to (0,0,1).
TriangleMesh Book(int pages) {
  TriangleMesh mesh;
  mesh.vertices = {{0, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < pages; ++i) {
    const double a = 2 * M_PI * i / pages;
    mesh.vertices.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.5f});
    mesh.faces.push_back({0, 1, static_cast<std::uint32_t>(i + 2)});
  }
  return mesh;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// `fitted` holds exactly the faces `kept` names in `original` (three
// indices a face), in their order, corner by corner.
void ExpectFacesOf(const TriangleMesh& fitted, const TriangleMesh& original, const std::vector<unsigned>& kept) {
  ASSERT_EQ(fitted.faces.size() * 3, kept.size());
  for (std::size_t f = 0; f < fitted.faces.size(); ++f)
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(SameBits(fitted.vertices[fitted.faces[f][k]], original.vertices[kept[3 * f + k]]))
          << "face " << f << ", corner " << k;
}

std::vector<unsigned> Indices(const TriangleMesh& mesh) {
  std::vector<unsigned> indices;
  for (const Triangle& t : mesh.faces) indices.insert(indices.end(), t.begin(), t.end());
  return indices;
}

TEST(Simplify, MeshWithinTheStoreIsLeftAlone) {
  // The last holds every face twice: within the store, nothing is dropped.
  TriangleMesh twice = testing::Torus(40, 40);
  const std::vector<Triangle> faces = twice.faces;
  twice.faces.insert(twice.faces.end(), faces.begin(), faces.end());
  for (const TriangleMesh& mesh : {testing::Torus(50, 83), testing::Torus(83, 50), LooseTriangles(2777), twice}) {
    ASSERT_TRUE(FitsMeshStore(mesh));
    TriangleMesh copy = mesh;
    Simplification report;
    std::string why;
    ASSERT_TRUE(FitMeshToStore(copy, true, report, why));
    EXPECT_FALSE(report.simplified);
    EXPECT_EQ(report.duplicatesDropped, 0u);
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

// The simplifier's child hands back exactly what the same attempts give
// in-process, renumbered; this is also what was stored before it ran in a
// child.
TEST(Simplify, ChildKeepsTheFacesOfAnInProcessRun) {
  const TriangleMesh torus = testing::Torus(100, 100);
  const std::vector<unsigned> kept = SimplifyForStore(Indices(torus), torus.vertices.data(), torus.vertices.size());
  ASSERT_FALSE(kept.empty());
  TriangleMesh mesh = torus;
  Simplification report;
  std::string why;
  ASSERT_TRUE(FitMeshToStore(mesh, true, report, why)) << why;
  EXPECT_EQ(report.duplicatesDropped, 0u);
  EXPECT_EQ(report.facesBefore, 20000u);
  EXPECT_EQ(report.facesAfter, kept.size() / 3);
  ExpectFacesOf(mesh, torus, kept);
  ExpectCompactSubset(mesh, torus);
}

// A face whose corner positions, in the same cyclic order, are an earlier
// face's is dropped, the first kept; the reversed winding is another face.
// Positions count, not indices, and -0 is 0. What is left fits here, and
// is stored as it is, the unused vertices dropped.
TEST(Simplify, DuplicateFacesAreDroppedBeforeSimplifying) {
  struct Case {
    const char* name;
    TriangleMesh mesh, expected;
  };
  std::vector<Case> cases;
  cases.push_back({"160 000 copies of one triangle", CopiesOfOneTriangle(160000), CopiesOfOneTriangle(1)});
  {
    const TriangleMesh torus = testing::Torus(40, 40);
    Case c{"rotated copies dropped, reversed kept", {torus.vertices, {}}, {torus.vertices, {}}};
    for (const auto& [a, b, v] : torus.faces) {
      c.mesh.faces.insert(c.mesh.faces.end(), {{a, b, v}, {b, v, a}, {a, v, b}, {v, a, b}, {v, b, a}});
      c.expected.faces.insert(c.expected.faces.end(), {{a, b, v}, {a, v, b}});
    }
    cases.push_back(std::move(c));
  }
  {
    // Three copies, each on vertices of its own, the second with -0 for
    // every 0 and the third rotated.
    const TriangleMesh first = Unjoined(testing::Torus(30, 30));
    TriangleMesh mesh = first, negated = first, rotated = first;
    for (MeshVertex& v : negated.vertices)
      for (float* c : {&v.x, &v.y, &v.z}) *c = *c == 0 ? -0.0f : *c;
    ASSERT_NE(std::count_if(negated.vertices.begin(), negated.vertices.end(),
                            [](const MeshVertex& v) { return std::signbit(v.y) && v.y == 0; }),
              0);
    for (Triangle& t : rotated.faces) t = {t[1], t[2], t[0]};
    for (const TriangleMesh* copy : {&negated, &rotated}) {
      const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.insert(mesh.vertices.end(), copy->vertices.begin(), copy->vertices.end());
      for (const Triangle& t : copy->faces) mesh.faces.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    cases.push_back({"unjoined copies, -0 as 0", std::move(mesh), first});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(FitsMeshStore(c.mesh));
    TriangleMesh mesh = c.mesh;
    Simplification report;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(FitMeshToStore(mesh, true, report, why)) << why;
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_TRUE(report.simplified);
    EXPECT_EQ(report.duplicatesDropped, c.mesh.faces.size() - c.expected.faces.size());
    EXPECT_EQ(report.facesBefore, 0u);
    EXPECT_EQ(report.facesAfter, 0u);
    EXPECT_EQ(mesh.faces, c.expected.faces);
    ASSERT_EQ(mesh.vertices.size(), c.expected.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
      ASSERT_TRUE(SameBits(mesh.vertices[i], c.expected.vertices[i])) << "vertex " << i;
  }
}

// Dropping the copies is not enough when what is left still uses too many
// vertices: the simplifier gets the faces left, over the same vertices.
TEST(Simplify, DuplicatesDroppedThenSimplified) {
  const TriangleMesh twice = TwiceUnjoined(testing::Torus(40, 40));  // 19 200 vertices, 9600 used once
  std::vector<unsigned> firstHalf = Indices(twice);
  firstHalf.resize(9600);
  const std::vector<unsigned> kept = SimplifyForStore(firstHalf, twice.vertices.data(), twice.vertices.size());
  ASSERT_FALSE(kept.empty());
  TriangleMesh mesh = twice;
  Simplification report;
  std::string why;
  ASSERT_TRUE(FitMeshToStore(mesh, true, report, why)) << why;
  EXPECT_TRUE(report.simplified);
  EXPECT_EQ(report.duplicatesDropped, 3200u);
  EXPECT_EQ(report.facesBefore, 3200u);
  EXPECT_EQ(report.facesAfter, mesh.faces.size());
  EXPECT_TRUE(FitsMeshStore(mesh));
  ExpectFacesOf(mesh, twice, kept);
}

// Every face of the book around one edge costs the simplifier time in
// proportion to all the others: 80 000 of them took 4.7 s in the program
// itself before being refused. In the child they end at its time limit.
TEST(Simplify, SimplifierEndsAtItsTimeLimit) {
  const TriangleMesh book = Book(80000);
  TriangleMesh mesh = book;
  Simplification report;
  std::string why;
  const ChildLimits limits{1000, kSimplifyLimits.maxBytes, kSimplifyLimits.memoryBytes};
  const auto start = std::chrono::steady_clock::now();
  const bool fitted = FitMeshToStore(mesh, true, report, why, limits);
  EXPECT_LT(SecondsSince(start), 3.5);
  if (fitted) {
    EXPECT_TRUE(FitsMeshStore(mesh));
  } else {
    EXPECT_TRUE(why == "the simplifier did not finish within 1 s" ||
                why == "too many vertices or faces: 80002 vertices and 80000 faces, the mesh store holds 8333 of "
                       "each, and it cannot be simplified to fit")
        << why;
    EXPECT_FALSE(report.simplified);
    EXPECT_EQ(mesh.faces.size(), 80000u);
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

// The notice names what was done to fit: duplicates dropped (one in the
// singular), then simplified. Our 3DS reader hands the mesh over as the
// file holds it.
TEST(Simplify, NoticeNamesTheDuplicatesDropped) {
  const auto dir = testing::ScratchDir("simplify-notice");
  TriangleMesh one = testing::Torus(50, 83);  // 8300 faces
  for (int f = 0; f < 33; ++f) {
    const Triangle t = one.faces[static_cast<std::size_t>(f)];
    one.faces.push_back({t[0], t[2], t[1]});
  }
  const Triangle again = one.faces[7];
  one.faces.push_back(again);
  const TriangleMesh both = TwiceUnjoined(testing::Torus(40, 40));
  struct Case {
    const char* file;
    const TriangleMesh& mesh;
    bool simplified;  // the notice then ends in the count kept
    const char* notice;
  };
  const Case cases[] = {
      {"one.3ds", one, false, "one.3ds: 1 duplicate face dropped to fit the mesh store"},
      {"both.3ds", both, true, "both.3ds: 3200 duplicate faces dropped, then 3200 faces simplified to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = dir / c.file;
    testing::WriteFile(path, testing::Our3ds({c.mesh}));
    std::string notice, why;
    ASSERT_TRUE(LoadMeshFile(path.string(), notice, why)) << why;
    if (c.simplified) {
      EXPECT_LE(FaceCount, kMaxFaces);
      EXPECT_EQ(notice, c.notice + std::to_string(FaceCount) + " to fit the mesh store");
    } else {
      EXPECT_EQ(FaceCount, 8333);
      EXPECT_EQ(notice, c.notice);
    }
  }
  FileMeshKept = false;
  KeptFileMesh = {};
}

// The whole program on an OBJ file of 160 000 copies of one triangle,
// which kept it in the simplifier for half a minute.
TEST(Simplify, ProgramDropsCopiesOfOneTriangle) {
  const auto dir = testing::ScratchDir("simplify-copies");
  std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < 160000; ++i) obj += "f 1 2 3\n";
  testing::WriteFile(dir / "copies.obj", obj);
  testing::RunOptions options;
  options.timeoutMs = 60000;
  const auto r = testing::RunKelvora({"--headless", (dir / "copies.obj").string()}, dir, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kelvora: copies.obj: 159999 duplicate faces dropped to fit the mesh store\n");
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
