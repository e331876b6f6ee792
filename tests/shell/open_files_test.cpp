// Opening mesh files: the load error's reason line for every kind of
// failure, simplification to fit the store and its notice, opening while
// the program runs (a drop, Ctrl+O, open:PATH), and the watch.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>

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

// Files that are not mesh files by their kind or size, made in `dir`:
// named pipes under each reader's extension, a directory, a device, and
// sparse files beyond the size limit under the library's extension and
// ours. Each with the reason it is refused for.
std::vector<std::pair<std::string, std::string>> UnreadableFiles(const fs::path& dir) {
  const std::string pipe = "cannot open it: not a regular file";
  for (const char* name : {"pipe.obj", "pipe.asc", "pipe.3ds"}) EXPECT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
  fs::create_directory(dir / "folder.obj");
  const std::string tooLarge = "too large: 107374182400 bytes, a mesh file may hold at most 256 MiB";
  for (const char* name : {"huge.obj", "huge.3ds"}) {
    WriteFile(dir / name, "");
    fs::resize_file(dir / name, std::uintmax_t{100} << 30);  // sparse: no block written
  }
  WriteFile(dir / "over.asc", "");
  fs::resize_file(dir / "over.asc", (std::uintmax_t{256} << 20) + 1);
  return {{(dir / "pipe.obj").string(), pipe},
          {(dir / "pipe.asc").string(), pipe},
          {(dir / "pipe.3ds").string(), pipe},
          {(dir / "folder.obj").string(), "cannot open it: it is a directory"},
          {"/dev/zero", pipe},
          {(dir / "huge.obj").string(), tooLarge},
          {(dir / "huge.3ds").string(), tooLarge},
          {(dir / "over.asc").string(), "too large: 268435457 bytes, a mesh file may hold at most 256 MiB"}};
}

// Such a file is refused at once, by every route that loads a mesh at
// start-up; none waits on the pipe or reaches for the memory.
TEST_F(OpenFiles, PipesDevicesAndHugeFilesAreRefusedAtStartUp) {
  const auto dir = ScratchDir("unreadable");
  const auto files = UnreadableFiles(dir);
  const std::string sheet = (dir / "sheet.png").string(), shot = (dir / "shot.png").string();
  const std::vector<std::vector<std::string>> routes = {
      {"--headless", "MESH", "--screenshot", shot}, {"--headless", "MESH", "--watch", "--screenshot", shot}};
  for (const auto& [path, reason] : files) {
    for (const auto& route : routes) {
      std::vector<std::string> args = route;
      std::replace(args.begin(), args.end(), std::string("MESH"), path);
      const auto r = RunKelvora(args, dir, {.timeoutMs = 60000});
      EXPECT_FALSE(r.timedOut) << path;
      EXPECT_EQ(r.status, 1) << path;
      EXPECT_EQ(r.err, std::string(kLoadErrorText) + "\n" + path + ": " + reason + "\n") << path;
    }
  }
  // The bench and the contact sheet load their mesh the same way.
  const std::string huge = (dir / "huge.obj").string(), pipe = (dir / "pipe.obj").string();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--contact-sheet", sheet, huge}, {"--contact-sheet", sheet, pipe}, {"--bench", huge}, {"--bench", pipe}}) {
    const auto r = RunKelvora(args, dir, {.timeoutMs = 60000});
    EXPECT_FALSE(r.timedOut) << args[1];
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err.rfind(std::string(kLoadErrorText) + "\n" + args.back() + ": ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(fs::exists(sheet));
  EXPECT_FALSE(fs::exists(shot));
}

// The same files opened while the program runs (a script's open:, as a
// drop or Ctrl+O opens them): each says why, and the run goes on with the
// current mesh, drawing what it draws without them.
TEST_F(OpenFiles, PipesDevicesAndHugeFilesOpenedAtRunTimeKeepTheMesh) {
  const auto dir = ScratchDir("unreadable-run-time");
  const auto files = UnreadableFiles(dir);
  std::string opening = "Space,Space,Space", waiting = opening, errors;
  for (const auto& [path, reason] : files) {
    opening += ",open:" + path;
    waiting += ",wait";
    errors += std::string(kLoadErrorText) + "\n" + path + ": " + reason + "\n";
  }
  const auto withOpens = RunKelvora({"--headless", kSample, "--script", opening + ",F2,F2,F2,F2", "--dump-frame",
                                     (dir / "opened.raw").string()},
                                    dir, {.timeoutMs = 60000});
  EXPECT_FALSE(withOpens.timedOut);
  ASSERT_EQ(withOpens.status, 0) << withOpens.err;
  EXPECT_EQ(withOpens.err, errors);
  const auto without = RunKelvora({"--headless", kSample, "--script", waiting + ",F2,F2,F2,F2", "--dump-frame",
                                   (dir / "waited.raw").string()},
                                  dir);
  ASSERT_EQ(without.status, 0) << without.err;
  const auto frame = testing::ReadWords(dir / "opened.raw");
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(kFramePixels));
  EXPECT_TRUE(frame == testing::ReadWords(dir / "waited.raw"));
}

// A library file's bytes are not read here (its mesh is kept for cycling
// back), and a file that begins with 4D 4D is our 3DS reader's whatever
// its name.
TEST_F(OpenFiles, OnlyOurReadersKeepTheFilesBytes) {
  const auto dir = ScratchDir("kept-bytes");
  const std::string sample = testing::ReadText(kSample);
  WriteFile(dir / "sample.obj", sample);
  const TriangleMesh torus = testing::Torus(30, 20);
  WriteFile(dir / "torus.obj", testing::Obj(torus));
  std::string notice, why;
  ASSERT_TRUE(LoadMeshFile(kSample, notice, why)) << why;
  const std::vector<MeshFace> sampleFaces(MeshFaces, MeshFaces + FaceCount);

  ASSERT_TRUE(LoadMeshFile((dir / "torus.obj").string(), notice, why)) << why;
  EXPECT_TRUE(FileBytes.empty());
  EXPECT_EQ(FileBytes.capacity(), 0u);
  ASSERT_EQ(FaceCount, torus.faces.size());
  const std::vector<MeshFace> torusFaces(MeshFaces, MeshFaces + FaceCount);
  ObjectSource = kTetrahedronObject;
  LoadCurrentObject();
  ObjectSource = kLoadedFileObject;
  LoadCurrentObject();
  ASSERT_EQ(FaceCount, torusFaces.size());
  EXPECT_EQ(std::memcmp(MeshFaces, torusFaces.data(), torusFaces.size() * sizeof(MeshFace)), 0);

  ASSERT_TRUE(LoadMeshFile((dir / "sample.obj").string(), notice, why)) << why;
  EXPECT_EQ(FileIsAsc, 0);
  EXPECT_FALSE(FileMeshKept);
  EXPECT_EQ(std::string(FileBytes.begin(), FileBytes.end()), sample);
  ASSERT_EQ(FaceCount, sampleFaces.size());
  EXPECT_EQ(std::memcmp(MeshFaces, sampleFaces.data(), sampleFaces.size() * sizeof(MeshFace)), 0);
}

// Memory running out while a file is read, or while a reader takes its
// mesh, fails that load with its reason and leaves the Mesh and the loaded
// file as they were. Each load runs in a child of this process limited to
// its address space now and some headroom.
TEST_F(OpenFiles, RunningOutOfMemoryIsALoadError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
#else
  const auto dir = ScratchDir("out-of-memory");
  // The largest file allowed, none of it written: its bytes do not fit.
  WriteFile(dir / "at-limit.asc", "");
  fs::resize_file(dir / "at-limit.asc", std::uintmax_t{256} << 20);
  // Bytes that fit, and counts beyond the store that the text reader makes
  // room for before it reads a record.
  WriteFile(dir / "counts.asc", "Tri-mesh, Vertices: 99999999 Faces: 99999999\r\nVertex list:\r\n");
  fs::resize_file(dir / "counts.asc", std::uintmax_t{100} << 20);
  platform::HeadlessPlatform quiet({}, 1, false);
  ASSERT_FALSE(StartUp(quiet, kSample));
  const std::vector<MeshVertex> vertices(MeshVertices, MeshVertices + VertexCount);
  const std::vector<MeshFace> faces(MeshFaces, MeshFaces + FaceCount);
  const std::vector<std::uint8_t> bytes = FileBytes;

  const std::pair<const char*, std::size_t> cases[] = {{"at-limit.asc", 64}, {"counts.asc", 160}};
  for (const auto& [name, headroomMiB] : cases) {
    SCOPED_TRACE(name);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::ifstream statm("/proc/self/statm");
      std::size_t pages = 0;
      statm >> pages;
      rlimit limit{};
      ::getrlimit(RLIMIT_AS, &limit);
      limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (headroomMiB << 20);
      std::string report;
      void* probe = MAP_FAILED;
      if (::setrlimit(RLIMIT_AS, &limit) == 0)
        probe = ::mmap(nullptr, std::size_t{512} << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (probe != MAP_FAILED) {
        report = "no limit";  // the emulator of the cross build maps past it
      } else {
        std::string notice, why;
        const bool loaded = LoadMeshFile((dir / name).string(), notice, why);
        const bool same = std::size_t{VertexCount} == vertices.size() && std::size_t{FaceCount} == faces.size() &&
                          std::memcmp(MeshVertices, vertices.data(), vertices.size() * sizeof(MeshVertex)) == 0 &&
                          std::memcmp(MeshFaces, faces.data(), faces.size() * sizeof(MeshFace)) == 0 &&
                          FileBytes == bytes && LoadedFilePath == kSample;
        report = (loaded ? "loaded " : "") + why + (same ? "" : " (the Mesh or the loaded file changed)");
      }
      [[maybe_unused]] const ssize_t n = ::write(answer[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(answer[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (report == "no limit") GTEST_SKIP() << "an address-space limit does not hold here";
    EXPECT_EQ(report, kNotEnoughMemory);
  }
#endif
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

// A headless run whose passes break the watched file (`breakFile`: write
// garbage over it, or put something else in its place), once the program
// has seen it and kept its mesh write a good new mesh in its place, and
// end the run once that has been read.
class RewritingPlatform : public platform::HeadlessPlatform {
 public:
  RewritingPlatform(fs::path file, std::function<void()> breakFile, std::string good)
      : HeadlessPlatform({}, 1000000, true),
        file_(std::move(file)),
        breakFile_(std::move(breakFile)),
        good_(std::move(good)) {}

  bool PeekMessage() override {
    const std::int64_t now = NowMilliseconds();
    if (start_ == 0) start_ = now;
    if (now - start_ > 30000) {  // the watch failed: end the run anyway
      PostQuitMessage(3);
      return true;
    }
    const std::string_view notice = StripMessage(Seconds());
    if (step_ == 0 && now - start_ > 200) {
      breakFile_();
      ++step_;
    } else if (step_ == 1 && notice.find("kept the last good mesh") != std::string_view::npos) {
      brokenNotice_ = std::string(notice);
      brokenVertices_ = VertexCount;
      fs::remove_all(file_);
      WriteFile(file_, good_);
      ++step_;
    } else if (step_ == 2 && notice.find("read again") != std::string_view::npos) {
      PostQuitMessage(0);
      return true;
    }
    return HeadlessPlatform::PeekMessage();
  }

  std::string brokenNotice_;
  int brokenVertices_ = 0;  // the Mesh's, when the broken file was seen

 private:
  fs::path file_;
  std::function<void()> breakFile_;
  std::string good_;
  int step_ = 0;
  std::int64_t start_ = 0;
};

TEST_F(OpenFiles, WatchReadsTheRewrittenFileAndKeepsTheLastGoodMesh) {
  const auto dir = ScratchDir("watch");
  const fs::path file = dir / "model.obj";
  const TriangleMesh first = testing::Torus(12, 8), second = testing::Torus(20, 9);
  WriteFile(file, testing::Obj(first));
  WatchEnabled = true;
  RewritingPlatform platform(file, [&] { WriteFile(file, "v 0 0 0\nf 1 1 1\n"); }, testing::Obj(second));
  EXPECT_EQ(RunProgram(platform, file.string()), 0);
  // Whole: the strip wraps or shortens what it cannot show on one line.
  EXPECT_EQ(platform.brokenNotice_,
            "model.obj: kept the last good mesh, the file cannot be read: empty mesh: the file holds no triangle "
            "with three distinct corners");
  EXPECT_STREQ(StripMessage(Seconds()), "model.obj: changed on disk, read again");
  EXPECT_EQ(VertexCount, 180);
  EXPECT_EQ(FaceCount, 360);
  EXPECT_EQ(ObjectSource, kLoadedFileObject);
}

// The watched file replaced by a named pipe or by a file beyond the size
// limit: the watch neither waits on the pipe nor reaches for the memory,
// keeps the mesh and says why, and reads the good file put back later.
TEST_F(OpenFiles, WatchedFileReplacedByAPipeOrAHugeFileKeepsTheMesh) {
  const auto dir = ScratchDir("watch-unreadable");
  const fs::path file = dir / "model.obj";
  const TriangleMesh first = testing::Torus(12, 8), second = testing::Torus(20, 9);
  struct Case {
    const char* name;
    std::function<void()> replace;
    std::string reason;
  };
  const Case cases[] = {
      {"named pipe",
       [&] {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       },
       "cannot open it: not a regular file"},
      {"huge file",
       [&] {
         fs::remove(file);
         WriteFile(file, "");
         fs::resize_file(file, std::uintmax_t{100} << 30);
       },
       "too large: 107374182400 bytes, a mesh file may hold at most 256 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    WriteFile(file, testing::Obj(first));
    WatchEnabled = true;
    RewritingPlatform platform(file, c.replace, testing::Obj(second));
    ::testing::internal::CaptureStderr();
    const int code = RunProgram(platform, file.string());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "kelvora: model.obj: kept the last good mesh, the file cannot be read: " + c.reason +
                       "\nkelvora: model.obj: changed on disk, read again\n");
    EXPECT_EQ(platform.brokenVertices_, 96);
    EXPECT_EQ(VertexCount, 180);
    EXPECT_EQ(ObjectSource, kLoadedFileObject);
  }
}

}  // namespace
}  // namespace kelvora
