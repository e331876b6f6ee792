// Opening mesh files: the load error's reason line for every kind of
// failure, simplification to fit the store and its notice, opening while
// the program runs (a drop, Ctrl+O, open:PATH), and the watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>

#include "../../tools/chunk_writer.h"
#include "../mesh/mesh_fixtures.h"
#include "lighting/setup.h"
#include "mesh/read_library.h"
#include "mesh/simplify.h"
#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "run_binary.h"
#include "shell/overlay.h"
#include "shell/shell.h"
#include "shell/watch.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::RunKelvora;
using testing::ScratchDir;
using testing::WriteFile;

const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";

// The first frame's picture of a file as start-up prepares it, rendered
// here; with `counter` and `mode` set for the frame.
std::vector<Pixel> FrameOf(const std::string& path, int counter, int mode) {
  platform::HeadlessPlatform quiet({}, 1, false);
  EXPECT_FALSE(StartUp(quiet, path)) << path;
  FrameCounter = static_cast<std::uint8_t>(counter);
  RenderMode = mode;
  RenderFrame();
  std::vector<Pixel> frame(FrameBuffer, FrameBuffer + kFramePixels);
  ResetViewSettings();
  return frame;
}

class OpenFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetViewSettings();
    ResetOverlay();
    SimplifyLargeMeshes = true;
    WatchEnabled = false;
    FileMeshKept = false;
    KeptFileMesh = {};
  }
};

TEST_F(OpenFiles, ReasonLineForEachKindOfFailure) {
  const auto dir = ScratchDir("reasons");
  tools::ChunkWriter big;  // a 3DS object of 9000 vertices and one face
  big.Begin(0x4D4D);
  big.Begin(0x3D3D);
  big.Begin(0x4000);
  big.Name("Big");
  big.Begin(0x4100);
  big.Begin(0x4110);
  big.U16(9000);
  for (int i = 0; i < 9000 * 3; ++i) big.F32(static_cast<float>(i));
  big.End();
  big.Begin(0x4120);
  big.U16(1);
  for (int w : {0, 1, 2, 0}) big.U16(static_cast<std::uint16_t>(w));
  big.End();
  big.End();
  big.End();
  big.End();
  big.End();
  WriteFile(dir / "big.3ds", std::string(big.Bytes().begin(), big.Bytes().end()));
  WriteFile(dir / "cut.3ds", std::string("MM\x14\0\0\0garbage", 13));
  WriteFile(dir / "nolist.asc", "Named object: \"A\"\r\n");
  WriteFile(dir / "empty.asc", "Tri-mesh, Vertices: 0 Faces: 1\r\n");
  WriteFile(dir / "notes.txt", "just words\n");
  WriteFile(dir / "words.3ds", "just words\n");
  WriteFile(dir / "garbage.stl", std::string(50, '\x07'));
  TriangleMesh four;
  four.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  four.faces = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  WriteFile(dir / "corners.ply", testing::BinaryPly(four, 0));
  WriteFile(dir / "torus.ply", testing::BinaryPly(testing::Torus(100, 100)));
  WriteFile(dir / "torus.asc", testing::AscText(testing::OnGrid(testing::Torus(100, 100))));
  TriangleMesh bare;  // vertices beyond the store and no face
  bare.vertices.assign(9000, {1, 2, 3});
  WriteFile(dir / "bare.3ds", testing::Our3ds({bare}));
  WriteFile(dir / "lying.asc", "Tri-mesh, Vertices: 999999999 Faces: 999999999\r\nVertex list:\r\n"
                               "Vertex 0: X: 1 Y: 2 Z: 3\r\n");

  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string reason;
  };
  const Case cases[] = {
      {"missing.obj", {}, "cannot open it: No such file or directory"},
      {"", {}, "cannot open it: it is a directory"},
      {"cut.3ds", {}, "the chunk at offset 0 (length 20) runs past the end, at offset 13"},
      {"big.3ds", {"--no-simplify"},
       "too many vertices or faces: 9000 vertices and 1 face, the mesh store holds 8333 of each (--no-simplify)"},
      {"torus.asc", {"--no-simplify"},
       "too many vertices or faces: 10000 vertices and 20000 faces, the mesh store holds 8333 of each "
       "(--no-simplify)"},
      {"bare.3ds", {}, "empty mesh: no faces"},
      {"bare.3ds", {"--no-simplify"},
       "too many vertices or faces: 9000 vertices and 0 faces, the mesh store holds 8333 of each (--no-simplify)"},
      {"lying.asc", {}, "vertex 1 of 999999999 is missing or cut short"},
      {"nolist.asc", {}, "no vertex list found: the text has no \"Vertices\""},
      {"empty.asc", {}, "empty mesh: 0 vertices and 1 face"},
      {"notes.txt", {},
       "unknown format: not a 3DS file, no reader for its name, and as ASC text: no vertex list found: the text "
       "has no \"Vertices\""},
      {"words.3ds", {},
       "not a 3DS file (it does not begin with 4D 4D), and as ASC text: no vertex list found: the text has no "
       "\"Vertices\""},
      {"garbage.stl", {},
       "the library cannot read it: Failed to determine STL storage representation for " + (dir / "garbage.stl").string() +
           "."},
      {"corners.ply", {}, kImporterCrashed},
      {"torus.ply", {"--no-simplify"},
       "too many vertices or faces: 10000 vertices and 20000 faces, the mesh store holds 8333 of each "
       "(--no-simplify)"},
  };
  for (const Case& c : cases) {
    const std::string path = c.file.empty() ? dir.string() : (dir / c.file).string();
    std::vector<std::string> args = {"--headless", path, "--screenshot", (dir / "shot.png").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunKelvora(args, dir);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, "Not an 3d object file or read error.\n" + path + ": " + c.reason + "\n") << c.file;
    EXPECT_FALSE(fs::exists(dir / "shot.png")) << c.file;
  }
}

TEST_F(OpenFiles, ListFormatsPrintsEveryExtension) {
  const auto dir = ScratchDir("list-formats");
  testing::RunOptions options;
  options.captureStdout = true;
  const auto r = RunKelvora({"--list-formats"}, dir, options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const std::string& ext : MeshFileExtensions()) expected += ext + "\n";
  EXPECT_EQ(r.out, expected);
  for (const char* ext : {"\n3ds\n", "\nasc\n", "\nobj\n", "\nply\n", "\nstl\n", "\ngltf\n", "\nglb\n", "\noff\n"})
    EXPECT_NE(("\n" + r.out).find(ext), std::string::npos) << ext;
}

// A mesh beyond the store from any reader: the library's, our 3DS reader
// (two objects, the second's faces indexed past the first's vertices) and
// our ASC reader.
TEST_F(OpenFiles, LargeMeshesAreSimplifiedWithANotice) {
  const auto dir = ScratchDir("simplified");
  const std::vector<TriangleMesh> parts = {testing::Torus(100, 50), testing::OnGrid(testing::Torus(100, 50), 3)};
  const TriangleMesh grid = testing::OnGrid(testing::Torus(100, 100));
  struct Case {
    std::string file, bytes;
    const TriangleMesh* whole;  // for our readers: the mesh as the file holds it
  };
  const TriangleMesh joined = testing::Joined(parts);
  const Case cases[] = {
      {"torus.ply", testing::BinaryPly(testing::Torus(100, 100)), nullptr},
      {"torus.3ds", testing::Our3ds(parts), &joined},
      {"torus.asc", testing::AscText(grid), &grid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir / c.file;
    WriteFile(path, c.bytes);
    const auto r = RunKelvora({"--headless", path.string(), "--dump-frame", (dir / "frame.raw").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "kelvora: " + c.file + ": 20000 faces simplified to ", tail = " to fit the mesh store\n";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    ASSERT_GT(r.err.size(), head.size() + tail.size());
    ASSERT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    const std::string count = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << r.err;
    const int kept = std::stoi(count);
    EXPECT_LE(kept, kMaxFaces);
    EXPECT_GE(kept, 8000);

    if (c.whole) {
      // Our readers' mesh is simplified as it is, nothing joined or
      // dropped before: the Mesh is exactly the fitted whole mesh.
      std::string notice, why;
      ASSERT_TRUE(LoadMeshFile(path.string(), notice, why)) << why;
      TriangleMesh expected = *c.whole;
      Simplification report;
      ASSERT_TRUE(FitMeshToStore(expected, true, report, why));
      EXPECT_EQ(notice, c.file + ": 20000 faces simplified to " + std::to_string(kept) + " to fit the mesh store");
      ASSERT_EQ(FaceCount, expected.faces.size());
      ASSERT_EQ(VertexCount, expected.vertices.size());
      for (std::size_t i = 0; i < expected.vertices.size(); ++i) {
        const MeshVertex &v = MeshVertices[i], &e = expected.vertices[i];
        ASSERT_TRUE(std::bit_cast<std::uint32_t>(v.x) == std::bit_cast<std::uint32_t>(e.x) &&
                    std::bit_cast<std::uint32_t>(v.y) == std::bit_cast<std::uint32_t>(e.y) &&
                    std::bit_cast<std::uint32_t>(v.z) == std::bit_cast<std::uint32_t>(e.z))
            << "vertex " << i;
      }
      for (std::size_t j = 0; j < expected.faces.size(); ++j) {
        const MeshFace& f = MeshFaces[j];
        ASSERT_EQ((Triangle{f.a, f.b, f.c}), expected.faces[j]) << "face " << j;
      }
    }

    // The same load here: the Mesh holds what the notice says, and the
    // program drew it; cycling back to the file gives the same mesh again.
    const auto expected = FrameOf(path.string(), 0, kStartRenderMode);
    EXPECT_EQ(FaceCount, kept);
    EXPECT_LE(VertexCount, kMaxVertices);
    EXPECT_STREQ(StripMessage(Seconds()),
                 (c.file + ": 20000 faces simplified to " + std::to_string(kept) + " to fit the mesh store").c_str());
    EXPECT_TRUE(testing::ReadWords(dir / "frame.raw") == expected);
    const std::vector<MeshFace> faces(MeshFaces, MeshFaces + FaceCount);
    ObjectSource = kTetrahedronObject;
    LoadCurrentObject();
    ObjectSource = kLoadedFileObject;
    LoadCurrentObject();
    ASSERT_EQ(FaceCount, kept);
    EXPECT_EQ(std::memcmp(MeshFaces, faces.data(), faces.size() * sizeof(MeshFace)), 0);
  }
  // A file within the store loaded after them is read from its bytes again
  // when cycled back to.
  std::string notice, why;
  ASSERT_TRUE(LoadMeshFile(kSample, notice, why)) << why;
  EXPECT_EQ(notice, "");
  const std::vector<MeshFace> sample(MeshFaces, MeshFaces + FaceCount);
  ObjectSource = kTetrahedronObject;
  LoadCurrentObject();
  ObjectSource = kLoadedFileObject;
  LoadCurrentObject();
  ASSERT_EQ(FaceCount, sample.size());
  EXPECT_EQ(std::memcmp(MeshFaces, sample.data(), sample.size() * sizeof(MeshFace)), 0);
}

// Each file family the library reads reaches the picture the same way.
TEST_F(OpenFiles, LibraryFilesAreDrawnAsTheirMesh) {
  const auto dir = ScratchDir("library-files");
  const TriangleMesh torus = testing::Torus(30, 20);
  const std::pair<const char*, std::string> files[] = {
      {"torus.obj", testing::Obj(torus)}, {"torus.stl", testing::BinaryStl(torus)}, {"nodes.gltf", testing::TwoNodeGltf()}};
  for (const auto& [name, bytes] : files) {
    WriteFile(dir / name, bytes);
    const auto r = RunKelvora({"--headless", (dir / name).string(), "--script", "Space,Space,Space,Space",
                               "--dump-frame", (dir / "frame.raw").string()},
                              dir);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    const auto expected = FrameOf((dir / name).string(), 4, 1);
    std::vector<Pixel> shades = expected;
    std::sort(shades.begin(), shades.end());
    EXPECT_GT(std::unique(shades.begin(), shades.end()) - shades.begin(), 1) << name << ": nothing drawn";
    EXPECT_TRUE(testing::ReadWords(dir / "frame.raw") == expected) << name;
  }
}

TEST_F(OpenFiles, OpenedAtRunTimeItIsShownAndCycledFrom) {
  const auto dir = ScratchDir("open-run-time");
  const fs::path obj = dir / "torus.obj";
  WriteFile(obj, testing::Obj(testing::Torus(30, 20)));
  struct Case {
    std::string script;
    int counter;
    std::string shown;  // the file whose mesh the last frame shows
  };
  const Case cases[] = {
      {"Space,Space,Space,open:" + obj.string(), 4, obj.string()},
      {"Space,Space,Space,open:" + obj.string() + ",F2,F2,F2,F2", 8, obj.string()},
      {"Space,Space,Space,F2,F2,open:" + obj.string(), 6, obj.string()},
  };
  for (const Case& c : cases) {
    const auto r =
        RunKelvora({"--headless", kSample, "--script", c.script, "--dump-frame", (dir / "frame.raw").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.script;
    EXPECT_TRUE(testing::ReadWords(dir / "frame.raw") == FrameOf(c.shown, c.counter, 0)) << c.script;
  }
}

TEST_F(OpenFiles, RunTimeFailureKeepsTheCurrentMesh) {
  const auto dir = ScratchDir("open-fails");
  TriangleMesh four;
  four.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  four.faces = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  const fs::path bad = dir / "corners.ply";
  WriteFile(bad, testing::BinaryPly(four, 1));
  const auto r = RunKelvora({"--headless", kSample, "--script", "Space,Space,Space,open:" + bad.string(),
                             "--dump-frame", (dir / "frame.raw").string()},
                            dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Not an 3d object file or read error.\n" + bad.string() + ": " + kImporterCrashed + "\n");
  EXPECT_TRUE(testing::ReadWords(dir / "frame.raw") == FrameOf(kSample, 4, 0));
}

TEST_F(OpenFiles, RunTimeFailureInProcessKeepsMeshAndLoadedFile) {
  const auto dir = ScratchDir("open-fails-here");
  platform::HeadlessPlatform headless({}, 1, false);
  ASSERT_FALSE(StartUp(headless, kSample));
  const std::uint16_t sampleFaces = FaceCount;
  ObjectSource = kTetrahedronObject;
  LoadCurrentObject();
  const std::vector<MeshVertex> before(MeshVertices, MeshVertices + VertexCount);
  const std::vector<std::uint8_t> bytes = FileBytes;
  WriteFile(dir / "bad.asc", "Tri-mesh, Vertices: 3 Faces: 1\r\nVertex list:\r\nVertex 0: X: 1 Y: 2 Z: 3\r\n");
  for (const std::string& path : {(dir / "bad.asc").string(), (dir / "missing.ply").string()}) {
    OpenAtRunTime(headless, path, false);
    EXPECT_EQ(ObjectSource, kTetrahedronObject) << path;
    ASSERT_EQ(VertexCount, 4) << path;
    EXPECT_EQ(std::memcmp(MeshVertices, before.data(), 4 * sizeof(MeshVertex)), 0) << path;
    EXPECT_EQ(FileBytes, bytes) << path;
    EXPECT_EQ(LoadedFilePath, kSample) << path;
    EXPECT_EQ(std::string(StripMessage(Seconds())).rfind(FileName(path) + ": kept the current mesh: ", 0), 0u) << path;
  }
  // Cycling back still reaches the file loaded first.
  ObjectSource = kLatheObject;
  LoadCurrentObject();
  ObjectSource = kLoadedFileObject;
  LoadCurrentObject();
  EXPECT_EQ(FaceCount, sampleFaces);
}

// A headless run whose passes rewrite the watched file: first with
// garbage, once the program has seen it and kept its mesh with a good
// new mesh, and the run ends once that has been read.
class RewritingPlatform : public platform::HeadlessPlatform {
 public:
  RewritingPlatform(fs::path file, std::string broken, std::string good)
      : HeadlessPlatform({}, 1000000, true), file_(std::move(file)), broken_(std::move(broken)), good_(std::move(good)) {}

  bool PeekMessage() override {
    const std::int64_t now = NowMilliseconds();
    if (start_ == 0) start_ = now;
    if (now - start_ > 30000) {  // the watch failed: end the run anyway
      PostQuitMessage(3);
      return true;
    }
    const std::string_view notice = StripMessage(Seconds());
    if (step_ == 0 && now - start_ > 200) {
      WriteFile(file_, broken_);
      ++step_;
    } else if (step_ == 1 && notice.find("kept the last good mesh") != std::string_view::npos) {
      brokenNotice_ = std::string(notice);
      WriteFile(file_, good_);
      ++step_;
    } else if (step_ == 2 && notice.find("read again") != std::string_view::npos) {
      PostQuitMessage(0);
      return true;
    }
    return HeadlessPlatform::PeekMessage();
  }

  std::string brokenNotice_;

 private:
  fs::path file_;
  std::string broken_, good_;
  int step_ = 0;
  std::int64_t start_ = 0;
};

TEST_F(OpenFiles, WatchReadsTheRewrittenFileAndKeepsTheLastGoodMesh) {
  const auto dir = ScratchDir("watch");
  const fs::path file = dir / "model.obj";
  const TriangleMesh first = testing::Torus(12, 8), second = testing::Torus(20, 9);
  WriteFile(file, testing::Obj(first));
  WatchEnabled = true;
  RewritingPlatform platform(file, "v 0 0 0\nf 1 1 1\n", testing::Obj(second));
  EXPECT_EQ(RunProgram(platform, file.string()), 0);
  // As the strip shows it, cut to its 100 characters.
  EXPECT_EQ(platform.brokenNotice_,
            "model.obj: kept the last good mesh, the file cannot be read: empty mesh: the file holds no triangle ");
  EXPECT_STREQ(StripMessage(Seconds()), "model.obj: changed on disk, read again");
  EXPECT_EQ(VertexCount, 180);
  EXPECT_EQ(FaceCount, 360);
  EXPECT_EQ(ObjectSource, kLoadedFileObject);
}

}  // namespace
}  // namespace kelvora
