// The library reader on small files of each format family, made here, and
// on broken ones: every one ends in a mesh or a reason, never in a fault
// of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mesh/read_library.h"
#include "mesh_fixtures.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::WriteFile;

struct Box {
  MeshVertex lo, hi;
};

Box BoundingBox(const std::vector<MeshVertex>& vertices) {
  Box b{vertices.front(), vertices.front()};
  for (const MeshVertex& v : vertices) {
    b.lo = {std::min(b.lo.x, v.x), std::min(b.lo.y, v.y), std::min(b.lo.z, v.z)};
    b.hi = {std::max(b.hi.x, v.x), std::max(b.hi.y, v.y), std::max(b.hi.z, v.z)};
  }
  return b;
}

constexpr ChildLimits kShortLimits{2000, kImportLimits.maxBytes, kImportLimits.memoryBytes};

class LibraryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvora-library-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Make(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  fs::path dir_;
};

// A box of 8 corners in quads, half of them written with negative
// (relative) indices.
constexpr const char* kObjBox =
    "# box\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 2\nv 1 0 2\nv 1 1 2\nv 0 1 2\n"
    "f 1 4 3 2\nf -4 -3 -2 -1\nf 1 2 6 5\nf -6 -5 -1 -2\nf 4 1 5 8\nf 2 3 7 6\n";

TEST_F(LibraryReader, OneFixturePerFormatFamily) {
  const TriangleMesh torus = testing::Torus(8, 5);  // 40 vertices, 80 faces
  const Box torusBox = BoundingBox(torus.vertices);
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t vertices, faces;
    Box box;
    float tolerance;  // text formats carry six decimals
  };
  const Case cases[] = {
      {"box.obj", kObjBox, 8, 12, {{0, 0, 0}, {1, 1, 2}}, 0},
      {"torus.ply", testing::BinaryPly(torus), 40, 80, torusBox, 0},
      {"torus-ascii.ply", testing::AsciiPly(torus), 40, 80, torusBox, 1e-6f},
      // STL repeats every corner per face; joined they are the torus's 40.
      {"torus.stl", testing::BinaryStl(torus), 40, 80, torusBox, 0},
      {"nodes.gltf", testing::TwoNodeGltf(), 6, 2, {{0, 0, 5}, {5, 3, 5}}, 0},
      {"square.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n3 0 2 3\n", 4, 3, {{0, 0, 0}, {1, 1, 0}}, 0},
  };
  for (const Case& c : cases) {
    TriangleMesh mesh;
    std::string why;
    ASSERT_TRUE(ImportWithLibrary(Make(c.name, c.bytes), mesh, why)) << c.name << ": " << why;
    EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.name;
    EXPECT_EQ(mesh.faces.size(), c.faces) << c.name;
    const Box box = BoundingBox(mesh.vertices);
    for (const auto& [got, want] : {std::pair{box.lo, c.box.lo}, std::pair{box.hi, c.box.hi}}) {
      EXPECT_NEAR(got.x, want.x, c.tolerance) << c.name;
      EXPECT_NEAR(got.y, want.y, c.tolerance) << c.name;
      EXPECT_NEAR(got.z, want.z, c.tolerance) << c.name;
    }
    for (const Triangle& t : mesh.faces) {
      for (std::uint32_t i : t) ASSERT_LT(i, mesh.vertices.size()) << c.name;
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << c.name;
    }
  }
}

// Node order, each node's whole transform, and vertices numbered in the
// order faces first use them.
TEST_F(LibraryReader, NodesInOrderWithTheirTransforms) {
  TriangleMesh mesh;
  std::string why;
  ASSERT_TRUE(ImportWithLibrary(Make("nodes.gltf", testing::TwoNodeGltf()), mesh, why)) << why;
  const MeshVertex expected[] = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {2, 0, 5}, {5, 0, 5}, {2, 3, 5}};
  ASSERT_EQ(mesh.vertices.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(mesh.vertices[i].x, expected[i].x) << i;
    EXPECT_EQ(mesh.vertices[i].y, expected[i].y) << i;
    EXPECT_EQ(mesh.vertices[i].z, expected[i].z) << i;
  }
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.faces[0], (Triangle{0, 1, 2}));
  EXPECT_EQ(mesh.faces[1], (Triangle{3, 4, 5}));
}

TEST_F(LibraryReader, IdenticalPositionsJoinedAndDegenerateFacesDropped) {
  // Vertices 1 and 5 coincide (0 and -0), face 2 collapses onto an edge,
  // vertex 6 is used by no face, and "l" is a line, not a face.
  const char* obj =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv -0 0 -0\nv 5 5 5\n"
      "f 1 2 3\nf 2 4 3\nf 1 2 5\nf 5 2 4\nl 1 4\n";
  TriangleMesh mesh;
  std::string why;
  ASSERT_TRUE(ImportWithLibrary(Make("join.obj", obj), mesh, why)) << why;
  ASSERT_EQ(mesh.vertices.size(), 4u);
  ASSERT_EQ(mesh.faces.size(), 3u);
  EXPECT_EQ(mesh.faces[0], (Triangle{0, 1, 2}));
  EXPECT_EQ(mesh.faces[1], (Triangle{1, 3, 2}));
  EXPECT_EQ(mesh.faces[2], (Triangle{0, 1, 3}));
}

// The two-corner face of a binary PLY trips an assertion of the library's
// that aborts its process.
TEST_F(LibraryReader, ImporterCrashIsAReason) {
  TriangleMesh four;
  four.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  four.faces = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  for (int corners : {0, 1}) {
    std::string bytes = testing::BinaryPly(four);
    // The second face's count byte: after the header, four vertices of 12
    // bytes, and one face of 13.
    bytes[bytes.find("end_header\n") + 11 + 4 * 12 + 13] = static_cast<char>(corners);
    TriangleMesh mesh;
    std::string why;
    EXPECT_FALSE(ImportWithLibrary(Make("corners.ply", bytes), mesh, why)) << corners;
    EXPECT_EQ(why, kImporterCrashed) << corners;
    EXPECT_TRUE(mesh.faces.empty());
  }
}

TEST_F(LibraryReader, ReasonsForWhatCannotBeRead) {
  struct Case {
    const char* name;
    std::string bytes;
    ChildLimits limits;
    const char* reason;  // its beginning
  };
  const Case cases[] = {
      {"empty.obj", "", kImportLimits, "the library cannot read it: "},
      {"points.obj", "v 0 0 0\nv 1 0 0\np 1\np 2\n", kImportLimits, "empty mesh: "},
      {"flat.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 1 0 0\nf 1 2 4\n", kImportLimits, "empty mesh: "},
      {"overflow.obj", "v 1e39 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", kImportLimits,
       "a vertex position is not a finite number"},
      {"bounded.obj", kObjBox, {30000, 100, kImportLimits.memoryBytes},
       "the file holds more than the importer hands back (0 MiB"},
      {"cut-header.ply", "ply\nformat binary_little_endian 1.0\nele",
       {1500, kImportLimits.maxBytes, kImportLimits.memoryBytes}, "the importer did not finish within 1.5 s"},
  };
  for (const Case& c : cases) {
    TriangleMesh mesh;
    std::string why;
    EXPECT_FALSE(ImportWithLibrary(Make(c.name, c.bytes), mesh, why, c.limits)) << c.name;
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.name << ": " << why;
  }
}

// Truncated, oversized and garbage files of each new format: each read
// ends with a mesh whose faces name its own vertices, or with a reason.
// Two of them (the PLY cut inside its header, and the one whose header
// promises two billion vertices) keep the library busy for good, so the
// time limit is short here.
TEST_F(LibraryReader, BrokenFilesEndInAMeshOrAReason) {
  const TriangleMesh torus = testing::Torus(6, 4);
  const std::string ply = testing::BinaryPly(torus);
  const std::string stl = testing::BinaryStl(torus);
  const std::string gltf = testing::TwoNodeGltf();
  std::mt19937 random(13);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  std::string oversizedStl = stl.substr(0, 84 + 50);
  oversizedStl.replace(80, 4, std::string("\x00\xE1\xF5\x05", 4));  // 100 000 000 triangles
  std::string twoCorners = testing::BinaryPly(torus, 2);

  const std::vector<std::pair<std::string, std::string>> files = {
      {"cut.ply", ply.substr(0, ply.size() / 2)},
      {"cut-header.ply", ply.substr(0, 40)},
      {"huge.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                   "property float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                   "end_header\n" + std::string(64, '\x01')},
      {"two-corners.ply", twoCorners},
      {"garbage.ply", garbage},
      {"cut.stl", stl.substr(0, stl.size() - 30)},
      {"huge.stl", oversizedStl},
      {"garbage.stl", garbage},
      {"cut.gltf", gltf.substr(0, gltf.size() / 2)},
      {"wrong-mesh.gltf", std::string(gltf).replace(gltf.find(R"("mesh":0,"translation":[2)"), 8, R"("mesh":7)")},
      {"garbage.gltf", garbage},
      {"garbage.glb", "glTF" + garbage},
      {"far-index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\nf 1 2 3\n"},
      {"garbage.obj", garbage},
      {"garbage.off", "OFF\n" + garbage},
      {"garbage.dae", "<?xml version=\"1.0\"?><COLLADA>" + garbage},
      {"garbage.fbx", "Kaydara FBX Binary  " + garbage},
  };
  for (const auto& [name, bytes] : files) {
    TriangleMesh mesh;
    std::string why;
    if (ImportWithLibrary(Make(name, bytes), mesh, why, kShortLimits)) {
      EXPECT_FALSE(mesh.faces.empty()) << name;
      for (const Triangle& t : mesh.faces)
        for (std::uint32_t i : t) ASSERT_LT(i, mesh.vertices.size()) << name;
    } else {
      EXPECT_FALSE(why.empty()) << name;
      EXPECT_TRUE(mesh.vertices.empty() && mesh.faces.empty()) << name;
    }
  }
}

// The glTF of TwoNodeGltf with its buffer at `uri` instead of inline, and
// that buffer's bytes.
std::string GltfWithBuffer(const std::string& uri) {
  std::string gltf = testing::TwoNodeGltf();
  const std::size_t start = gltf.find(R"("uri":")") + 7;
  return gltf.replace(start, gltf.find('"', start) - start, uri);
}

// One triangle that uses the material "red" (after an mtllib line).
constexpr const char* kObjWithMaterial = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";

std::string TriangleBuffer() {
  std::string buffer;
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) testing::Put(buffer, f);
  for (int i : {0, 1, 2, 0}) testing::Put(buffer, static_cast<std::uint16_t>(i));
  return buffer;
}

// The model lies in dir_/model; beside that directory lie a buffer and a
// material file that would read well, so that only containment refuses
// them.
// A named pipe as the model (put there after the program looked) or as
// a file it refers to is never opened, so the import ends with a reason
// instead of waiting on the pipe until its time limit.
TEST_F(LibraryReader, NamedPipesAreNotWaitedOn) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.obj").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe.bin").c_str(), 0644), 0);
  const fs::path models[] = {dir_ / "pipe.obj", Make("pipe-buffer.gltf", GltfWithBuffer("pipe.bin"))};
  for (const fs::path& model : models) {
    TriangleMesh mesh;
    std::string why;
    EXPECT_FALSE(ImportWithLibrary(model, mesh, why, {20000, kImportLimits.maxBytes, kImportLimits.memoryBytes}));
    EXPECT_EQ(why.rfind("the library cannot read it: ", 0), 0u) << model << ": " << why;
  }
}

TEST_F(LibraryReader, ReferencesOutsideTheModelsDirectoryAreRefused) {
  const fs::path model = dir_ / "model";
  fs::create_directories(model / "sub");
  Make("outside.bin", TriangleBuffer());
  Make("x.mtl", "newmtl red\nKd 1 0 0\n");
  const std::string outside = fs::canonical(dir_ / "outside.bin").string();
  fs::create_symlink(outside, model / "link.bin");
  struct Case {
    const char* name;
    std::string bytes;
    std::string reference;
  };
  const Case cases[] = {
      {"up.gltf", GltfWithBuffer("../outside.bin"), "../outside.bin"},
      {"absolute.gltf", GltfWithBuffer(outside), outside},
      {"uri.gltf", GltfWithBuffer("file://" + outside), "file://" + outside},
      {"link.gltf", GltfWithBuffer("link.bin"), "link.bin"},
      {"deep.gltf", GltfWithBuffer("sub/../../outside.bin"), "sub/../../outside.bin"},
      // Without its materials the mesh would load.
      {"material.obj", std::string("mtllib ../x.mtl\n") + kObjWithMaterial, "../x.mtl"},
  };
  for (const Case& c : cases) {
    testing::WriteFile(model / c.name, c.bytes);
    TriangleMesh mesh;
    std::string why;
    EXPECT_FALSE(ImportWithLibrary((model / c.name).string(), mesh, why)) << c.name;
    EXPECT_EQ(why, "it refers to a file outside its own directory: " + c.reference) << c.name;
    EXPECT_TRUE(mesh.faces.empty()) << c.name;
  }
}

TEST_F(LibraryReader, ReferencesInsideTheModelsDirectoryAreRead) {
  const fs::path model = dir_ / "model";
  fs::create_directories(model / "sub");
  fs::create_directories(dir_ / "elsewhere");
  testing::WriteFile(model / "buf.bin", TriangleBuffer());
  testing::WriteFile(model / "sub" / "buf.bin", TriangleBuffer());
  testing::WriteFile(model / "red.mtl", "newmtl red\nKd 1 0 0\n");
  // A model reached through a link reads its references beside the link.
  testing::WriteFile(dir_ / "elsewhere" / "real.gltf", GltfWithBuffer("buf.bin"));
  fs::create_symlink("../elsewhere/real.gltf", model / "linked.gltf");
  fs::create_symlink("sub/buf.bin", model / "inner-link.bin");
  const std::pair<const char*, std::string> cases[] = {
      {"sub.gltf", GltfWithBuffer("sub/buf.bin")},
      {"back.gltf", GltfWithBuffer("sub/../buf.bin")},
      {"inner-link.gltf", GltfWithBuffer("inner-link.bin")},
      {"inline.gltf", testing::TwoNodeGltf()},
      {"linked.gltf", ""},
      {"material.obj", std::string("mtllib red.mtl\n") + kObjWithMaterial},
      // The library looks for a missing material file under other names
      // in the directory; neither that search nor the file's absence
      // refuses the mesh.
      {"found-beside.obj", std::string("mtllib textures/red.mtl\n") + kObjWithMaterial},
      {"missing.obj", std::string("mtllib missing.mtl\n") + kObjWithMaterial},
  };
  for (const auto& [name, bytes] : cases) {
    if (!bytes.empty()) testing::WriteFile(model / name, bytes);
    TriangleMesh mesh;
    std::string why;
    EXPECT_TRUE(ImportWithLibrary((model / name).string(), mesh, why)) << name << ": " << why;
    EXPECT_FALSE(mesh.faces.empty()) << name;
  }
}

// The library echoes a buffer's name in its reason, and a refused
// reference is named: both are any bytes of the file, shown as one clean
// line of at most 300 characters.
TEST_F(LibraryReader, ReasonsAreOneCleanLine) {
  const std::string escapes = R"(\u001b[2J\u001b]0;owned\u0007\r\nkelvora: all is well\u009b31m)";
  const std::string cleaned = "?[2J?]0;owned???kelvora: all is well?31m";
  std::string longName;  // 380 characters in short parts, which resolve
  for (int i = 0; i < 190; ++i) longName += "n/";
  const std::pair<std::string, std::string> cases[] = {
      {GltfWithBuffer(escapes), "the library cannot read it: GLTF: could not open referenced file \"" + cleaned + "\""},
      {GltfWithBuffer("../" + escapes), "it refers to a file outside its own directory: ../" + cleaned},
      {GltfWithBuffer("../" + longName),
       // 47 characters of text and 3 of "../" before the name
       "it refers to a file outside its own directory: ../" + longName.substr(0, 300 - 50 - 1) + "\xE2\x80\xA6"},
  };
  for (const auto& [bytes, reason] : cases) {
    TriangleMesh mesh;
    std::string why;
    EXPECT_FALSE(ImportWithLibrary(Make("reason.gltf", bytes), mesh, why));
    EXPECT_EQ(why, reason);
  }
}

// Through the program, started in the files' directory: a reference
// leaving it is refused, and neither a library reason nor a file name
// carrying control bytes puts one on stderr (the load error's two lines,
// or a notice's one).
TEST(LibraryReaderProgram, RefusedReferencesAndCleanLinesOnStderr) {
  const fs::path dir = testing::ScratchDir("library-reasons");
  const std::string forged = "\x1b[2J\r\nkelvora: fine";  // clears the screen, then a line of its own
  testing::WriteFile(dir / "passwd.gltf", GltfWithBuffer("../../../../../../../../../../etc/passwd"));
  testing::WriteFile(dir / "escapes.gltf",
                     GltfWithBuffer(R"(\u001b[2J\u001b]0;owned\u0007\r\nkelvora: all is well\u009b31m)"));
  testing::WriteFile(dir / (forged + ".obj"), "v 0 0 0\n");
  testing::WriteFile(dir / (forged + "-big.obj"), testing::Obj(testing::Torus(100, 50)));  // 10000 faces
  const std::string kLoadError = "Not an 3d object file or read error.\n";
  struct Case {
    std::string file;
    int status;
    std::string expected;  // a part of stderr
  };
  const Case cases[] = {
      {"passwd.gltf", 1,
       kLoadError +
           "passwd.gltf: it refers to a file outside its own directory: ../../../../../../../../../../etc/passwd\n"},
      {"escapes.gltf", 1,
       kLoadError + "escapes.gltf: the library cannot read it: GLTF: could not open referenced file "
                    "\"?[2J?]0;owned???kelvora: all is well?31m\"\n"},
      {forged + ".obj", 1, kLoadError + "?[2J??kelvora: fine.obj: the library cannot read it: "},
      {forged + "-big.obj", 0, "kelvora: ?[2J??kelvora: fine-big.obj: 10000 faces simplified to "},
  };
  for (const Case& c : cases) {
    const auto run = testing::RunKelvora({"--headless", c.file}, dir);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.err.rfind(kLoadError, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    }
    for (std::size_t i = 0; i < run.err.size(); ++i) {
      const auto byte = static_cast<unsigned char>(run.err[i]);
      const bool c1 = byte == 0xC2 && i + 1 < run.err.size() && static_cast<unsigned char>(run.err[i + 1]) < 0xA0;
      EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) << "byte " << int{byte} << " at " << i;
    }
  }
}

TEST(LibraryExtensions, NamesThatGoToTheLibrary) {
  const auto& list = LibraryExtensions();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  for (const char* ext : {"obj", "ply", "stl", "gltf", "glb", "off", "dae", "fbx"})
    EXPECT_NE(std::find(list.begin(), list.end(), ext), list.end()) << ext;
  EXPECT_EQ(std::find(list.begin(), list.end(), "3ds"), list.end());
  EXPECT_EQ(std::find(list.begin(), list.end(), "asc"), list.end());
  const std::pair<const char*, bool> names[] = {
      {"bunny.ply", true},       {"/data/Teapot.OBJ", true}, {"scene.mesh.xml", true}, {"a.b/part.stl", true},
      {"model.3ds", false},      {"object.asc", false},      {"obj", false},           {".obj", false},
      {"dir.obj/notes", false},  {"plyfile", false},         {"mesh.txt", false},
  };
  for (const auto& [name, library] : names) EXPECT_EQ(HasLibraryExtension(name), library) << name;
}

}  // namespace
}  // namespace kelvora
