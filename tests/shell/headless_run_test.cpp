// End-to-end runs of the real binary on scripts; their dumps and
// screenshots are checked against frames rendered here directly.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "editor/lathe.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "pipeline/frame.h"
#include "run_binary.h"
#include "shell/overlay.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

using testing::ReadText;
using testing::ReadWords;
using testing::RunKelvora;
using testing::ScratchDir;

// Runs the program on a mesh with a script of keys and pointer events, then reads back its raw
// dumps, PNG screenshots, stderr and exit status. Frames are compared word for word with one that
// ReferenceFrame draws in this process, or with a second run whose script takes as many frames, so
// that both end on the same FrameCounter. Frame 0 comes before the first script item; after it an
// item takes one frame and wait:n takes n. Drawing in this process goes through the program's
// global state, which ReferenceFrame sets up anew on each call. Each test has a scratch directory
// of its own, where the program's own files such as object.asc also land.
const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";

// The client area of a screenshot, in our pixel layout (byte 3 zero).
std::vector<Pixel> ReadScreenshot(const std::filesystem::path& path) {
  // The result is empty when the file cannot be opened, cannot be decoded or is not of the client
  // area's size, so a caller has to check the size before it indexes.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<Pixel> pixels;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
  image.format = PNG_FORMAT_BGRA;
  // PNG_IMAGE_SIZE counts bytes, four to a pixel in this format, hence the division.
  pixels.resize(PNG_IMAGE_SIZE(image) / 4);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  if (image.width != kClientWidth || image.height != kClientHeight) pixels.clear();
  // Frame words may have byte 3 set, so callers mask them with 0x00FFFFFF before they compare them
  // with these pixels.
  for (Pixel& p : pixels) p &= 0x00FFFFFF;
  return pixels;
}

// Renders one frame here, with the settings set directly.
std::vector<Pixel> ReferenceFrame(int source, int counter, int mode, float scale) {
  // The file's bytes, ObjectSource and FileIsAsc have to be in place before LoadCurrentObject,
  // which takes no arguments and works from these globals.
  FileBytes.clear();
  std::ifstream in(kSample, std::ios::binary);
  FileBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  FileIsAsc = 0;
  // Reset first and set afterwards: the values assigned below must be the last word before
  // RenderFrame, and nothing an earlier test left may show in the picture.
  ResetViewSettings();
  ObjectSource = source;
  LoadCurrentObject();
  // The counter is a byte and wraps at 256, so the 300th frame, number 299, is drawn with 43.
  FrameCounter = static_cast<std::uint8_t>(counter);
  RenderMode = mode;
  ProjectionScale = scale;
  RenderFrame();
  // Copied out before anything else can draw, since FrameBuffer is shared by every call.
  std::vector<Pixel> frame(FrameBuffer, FrameBuffer + kFramePixels);
  ResetViewSettings();
  return frame;
}

// One script and the settings its last frame must have been drawn with. The mode is not among them
// because each script in the table ends in mode 0: the program starts in mode 11 of 14, and three
// steps on give (11 + 3) % 14 = 0.
struct ScriptCase {
  // Used both as the scratch directory and as the end of the test's name, so it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  const char* script;
  // The value for --frames. A longer script prolongs the run: with 1 here, three keys still lead
  // to frame 3. Escape and close end it early: with 100 here, the last frame is number 4.
  int frames;
  int lastCounter;  // FrameCounter of the last frame drawn
  // The ObjectSource after the script: 0 is the mesh file, 1 the built-in object.
  int source;
  // The exact float, since frames are compared bit for bit. F3 and then F4 do not cancel out: 337
  // becomes 0.96 * 337, about 323.52.
  float scale;
};

// Space three times reaches mode 0, where the vertices show.
const ScriptCase kScripts[] = {
    {"mode0", "Space,Space,Space", 1, 3, 0, 337.0f},
    {"revolution", "Space,Space,Space", 300, 299 % 256, 0, 337.0f},
    {"builtin", "Space,Space,Space,F2", 1, 4, 1, 337.0f},
    // F2 goes built-in object, tetrahedron, lathe, and back to the file.
    {"f2_four_times", "Space,Space,Space,F2,F2,F2,F2", 1, 7, 0, 337.0f},
    {"zoom_in_out", "Space,Space,Space,F3,F4", 1, 5, 0, 323.52001953125f},
    {"trail_twice", "Space,Space,Space,F1,F1", 1, 5, 0, 337.0f},
    {"wait", "Space,Space,Space,wait:10", 1, 13, 0, 337.0f},
    {"escape", "Space,Space,Space,Escape", 100, 4, 0, 337.0f},
    {"close", "Space,Space,Space,close", 100, 4, 0, 337.0f},
    // Shift+Space steps back: eleven times from mode 11 is mode 0.
    {"shift_space", "Shift+Space,Shift+Space,Shift+Space,Shift+Space,Shift+Space,Shift+Space,Shift+Space,"
                    "Shift+Space,Shift+Space,Shift+Space,Shift+Space", 1, 11, 0, 337.0f},
    // P after frame 3 holds the counter at 4 while frames 4-9 are drawn;
    // P again lets it go on: frames 10, 11, 12 show 4, 5, 6.
    {"pause", "Space,Space,Space,P,wait:5", 1, 4, 0, 337.0f},
    {"pause_resume", "Space,Space,Space,P,wait:5,P,wait:2", 1, 6, 0, 337.0f},
    // Keys that change no FrameBuffer word.
    {"help_figures_spans", "Space,Space,Space,H,Z,F9,F9,H,Z", 1, 9, 0, 337.0f},
};

// GoogleTest finds this overload by the argument's type and uses it to describe a failing case, in
// place of a dump of the struct's bytes.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name << ": " << c.script; }

// Adds nothing to the parameter: a case keeps its state in its scratch directory and in the
// globals that ReferenceFrame sets.
class ScriptRun : public ::testing::TestWithParam<ScriptCase> {};

// The program draws the case in its own process first, then ReferenceFrame draws the same settings
// here without any keys, so a key handler that leaves a wrong setting behind shows up as a
// differing frame.
TEST_P(ScriptRun, LastFrameIsTheFrameOfItsSettings) {
  const ScriptCase& c = GetParam();
  const auto dir = ScratchDir(c.name);
  const auto r = RunKelvora({"--headless", kSample, "--frames", std::to_string(c.frames), "--script", c.script,
                             "--dump-frame", (dir / "frame.raw").string(), "--screenshot",
                             (dir / "shot.png").string()},
                            dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frame = ReadWords(dir / "frame.raw");
  // The size is settled before the comparison, because std::mismatch below reads as many words
  // from the expected frame as the dump holds.
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(kFramePixels));
  const auto expected = ReferenceFrame(c.source, c.lastCounter, 0, c.scale);
  // Two blank frames would also be equal. More than 40 pure white words show that the vertices of
  // mode 0 were really drawn.
  EXPECT_GT(std::count(expected.begin(), expected.end(), 0xFFFFFFFFu), 40);
  // A plain truth test, so that a failure prints the first differing index and not two whole
  // frames.
  EXPECT_TRUE(frame == expected) << "first difference at "
                                 << std::mismatch(frame.begin(), frame.end(), expected.begin()).first - frame.begin();

  // The screenshot shows that frame stretched below a blackened caption
  // strip, with the mode name box at (10, 10).
  const auto shot = ReadScreenshot(dir / "shot.png");
  ASSERT_EQ(shot.size(), static_cast<std::size_t>(kClientWidth * kClientHeight));
  EXPECT_EQ(shot[0], 0u);
  // Row 29 is the strip's last one; the picture starts at row 30.
  EXPECT_EQ(shot[29 * kClientWidth + 1199], 0u);
  // White text background; no text in a build without the font renderer.
  EXPECT_EQ(shot[12 * kClientWidth + 10], KELVORA_DESKTOP ? 0x00FFFFFFu : 0u);
  // The picture's first row, one from the middle and one far down are enough to fix the vertical
  // scale.
  for (int row : {30, 400, 704}) {
    // The source row under the centre of a screen row, with 675 rows spread over 705: row 30 shows
    // 0, row 400 shows 741 * 675 / 1410 = 354 and row 704 shows 645. Integer division rounds down,
    // and sampling at the row's edge instead would pick other rows.
    const int sy = static_cast<int>((2L * (row - 30) + 1) * 675 / 1410);
    for (int x = 0; x < kClientWidth; ++x)
      ASSERT_EQ(shot[row * kClientWidth + x], expected[sy * kFrameWidth + x] & 0x00FFFFFF) << row << "," << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Headless, ScriptRun, ::testing::ValuesIn(kScripts),
                         [](const auto& param) { return std::string(param.param.name); });

// From the starting mode 11, thirteen steps through the 14 modes give (11 + 13) % 14 = 10.
TEST(HeadlessRun, ThirteenSpacesReachTheFloatDepthMode) {
  const auto dir = ScratchDir("space13");
  std::string script = "Space";
  for (int i = 1; i < 13; ++i) script += ",Space";
  const auto r = RunKelvora({"--headless", kSample, "--script", script, "--dump-depth", (dir / "depth.raw").string(),
                             "--screenshot", (dir / "shot.png").string()},
                            dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto depth = ReadWords(dir / "depth.raw");
  ASSERT_EQ(depth.size(), static_cast<std::size_t>(kFramePixels));
  // Mode 10 keeps float depths: the float clear value where nothing was
  // drawn, nearer floats where the object is.
  const auto cleared = std::count(depth.begin(), depth.end(), kDepthClearFloatBits);
  // The two bounds together say that the buffer was cleared and that something was then drawn into
  // it, though on less than half of it.
  EXPECT_GT(cleared, kFramePixels / 2);
  EXPECT_LT(cleared, kFramePixels);
  // Holds for cleared and drawn words alike. A zero word fails the lower bound, and a NaN fails
  // both comparisons.
  EXPECT_TRUE(std::all_of(depth.begin(), depth.end(), [](std::uint32_t w) {
    const float f = std::bit_cast<float>(w);
    return f > 0.0f && f <= 6000.10009765625f;
  }));
  // Ties the limit used above to the clear value itself, so that the two cannot drift apart.
  EXPECT_EQ(std::bit_cast<float>(kDepthClearFloatBits), 6000.10009765625f);

  // The first frame, before any key: window-background grey around the name.
  const auto first = ScratchDir("first");
  // A run without a script stays in mode 11, which keeps integer depths, so the same option now
  // has to dump the integer clear value.
  ASSERT_EQ(RunKelvora({"--headless", kSample, "--screenshot", (first / "shot.png").string(), "--dump-depth",
                        (first / "depth.raw").string()},
                       first)
                .status,
            0);
  const auto shot = ReadScreenshot(first / "shot.png");
  ASSERT_FALSE(shot.empty());
  // The corner of the strip and a point in its last row, both away from the name. After a key
  // these places are black instead, as ScriptRun checks.
  EXPECT_EQ(shot[0], platform::kWindowBackground);
  EXPECT_EQ(shot[29 * kClientWidth + 600], platform::kWindowBackground);
  // Word 12345 is row 10, column 345 of a 1200-pixel-wide frame, near the top, where the first
  // frame draws nothing.
  EXPECT_EQ(ReadWords(first / "depth.raw")[12345], static_cast<std::uint32_t>(kDepthClearInt));
}

// One F1 turns the trail on and a second turns it off again, as the trail_twice script shows.
// Forty frames let it build up before the two rows are looked at.
TEST(HeadlessRun, TrailKeepsRowsZeroAnd672Black) {
  const auto dir = ScratchDir("trail");
  const auto r = RunKelvora({"--headless", kSample, "--frames", "40", "--script", "Space,Space,Space,F1",
                             "--dump-frame", (dir / "frame.raw").string()},
                            dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frame = ReadWords(dir / "frame.raw");
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(kFramePixels));
  // Frame 39 drawn without a trail must look different, or the black rows would prove nothing
  // about the trail.
  EXPECT_NE(frame, ReferenceFrame(0, 39, 0, 337.0f));
  for (int row : {0, 672})
    for (int x = 0; x < kFrameWidth; ++x) ASSERT_EQ(frame[row * kFrameWidth + x], 0u) << row;
}

// Writes the built-in object out as text from this process and gives that file to the program as
// its mesh, so the formatter and the reader are tested against each other.
TEST(HeadlessRun, TextMeshLoadsAndF2ReParsesItsBytes) {
  const auto dir = ScratchDir("asc");
  LoadBuiltInObject();
  const std::string text = FormatAscMesh();
  std::ofstream(dir / "builtin.asc", std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  const std::string mesh = (dir / "builtin.asc").string();
  // Uses EXPECT inside the lambda, as it returns a value and ASSERT would need a void function.
  // The size check that stops the test follows the calls.
  auto frameAfter = [&](const char* script, const char* name) {
    const auto raw = dir / name;
    const auto r = RunKelvora({"--headless", mesh, "--script", script, "--dump-frame", raw.string()}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadWords(raw);
  };
  // wait:4 takes the place of the four F2 presses, so both runs end on frame 7. The four presses
  // go once round the objects and return to the file, which must give the same mesh as the first
  // load.
  const auto direct = frameAfter("Space,Space,Space,wait:4", "direct.raw");
  const auto cycled = frameAfter("Space,Space,Space,F2,F2,F2,F2", "cycled.raw");
  ASSERT_EQ(direct.size(), static_cast<std::size_t>(kFramePixels));
  EXPECT_GT(std::count(direct.begin(), direct.end(), 0xFFFFFFFFu), 40);
  EXPECT_TRUE(direct == cycled);
}

// Compares a run that drags a node with one that merely waits, then checks both halves of the
// window: the panel on the right and the squeezed picture on the left.
TEST(HeadlessRun, DraggingANodeReshapesTheLathe) {
  const auto dir = ScratchDir("lathe");
  auto run = [&](const std::string& script, const std::string& name) {
    const auto r = RunKelvora({"--headless", kSample, "--script", script, "--dump-frame", (dir / (name + ".raw")).string(),
                               "--screenshot", (dir / (name + ".png")).string()},
                              dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::pair(ReadWords(dir / (name + ".raw")), ReadScreenshot(dir / (name + ".png")));
  };
  // Node 2 starts at panel (150, 90); its square covers columns 145-149.
  const auto [still, stillShot] = run("Space,Space,Space,F2,F2,F2,wait:3", "still");
  // In panel coordinates the press is at (147, 90), inside the node's square, and the release at
  // (200, 95). The node lands on the pointer itself: the 3 pixels between the press and the node's
  // place are not carried along. The three pointer events take as many frames as wait:3 above, so
  // the frames differ by the lathe's shape and not by its rotation.
  const auto [dragged, shot] =
      run("Space,Space,Space,F2,F2,F2,down:947:395,move:1000:400,up:1000:400", "dragged");
  ASSERT_EQ(dragged.size(), static_cast<std::size_t>(kFramePixels));
  ASSERT_EQ(shot.size(), static_cast<std::size_t>(kClientWidth * kClientHeight));
  EXPECT_GT(std::count(dragged.begin(), dragged.end(), 0xFFFFFFFFu), 40);
  EXPECT_FALSE(still == dragged);

  // The panel as drawn here with the node at (200, 95), shown unscaled.
  const ControlNode saved = ControlNodes[2];
  // The node is moved in this process just long enough to draw EditorPanel and is then put back,
  // so that a later test finds the nodes as they were.
  ControlNodes[2] = {200, 95};
  ShowLatheObject();
  ControlNodes[2] = saved;
  // One panel pixel to one screen pixel: the panel is not stretched as the picture is.
  for (int y = 0; y < kPanelSize; ++y)
    for (int x = 0; x < kPanelSize; ++x)
      ASSERT_EQ(shot[(kPanelTop + y) * kClientWidth + kPanelLeft + x], EditorPanel[y * kPanelSize + x] & 0x00FFFFFF)
          << x << "," << y;
  // The picture squeezed into 800 columns: column x shows floor((2x+1) * 1200 / 1600).
  for (int x = 0; x < kPanelLeft; ++x) {
    // Column centres again, now 1200 columns into 800: column 0 shows 0, column 1 shows 3 * 1200 /
    // 1600 = 2 and column 799 shows 1199.
    const int sx = (2 * x + 1) * 1200 / 1600;
    ASSERT_EQ(shot[400 * kClientWidth + x], dragged[354 * kFrameWidth + sx] & 0x00FFFFFF) << x;  // row 400 shows 354
  }
}

// The map keys, seen in the maps dumped after the last frame.
TEST(HeadlessRun, MapKeysRebuildTheirMaps) {
  const auto dir = ScratchDir("maps");
  // Returns the map's raw bytes after the script, or an empty vector if no file was written.
  auto dump = [&](const std::string& script, const std::string& map) {
    const auto raw = dir / (map + ".raw");
    std::vector<std::string> args = {"--headless", kSample, "--dump-map", map, raw.string()};
    // Without a script the option is left out altogether, because an empty script is refused as a
    // bad command line.
    if (!script.empty()) args.insert(args.end(), {"--script", script});
    const auto r = RunKelvora(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(raw, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // changes says whether the map must differ from that of a run without keys. The rows with false
  // matter as much: they show that a key leaves the maps of other keys alone, or that two presses
  // of F7 lead back to the first texture.
  struct Case {
    const char* script;
    const char* map;
    bool changes;
  } cases[] = {
      {"Tab", "lightmap", true},   {"Tab", "envmap", true},      {"F7", "texture", true},
      {"F7,F7", "texture", false}, {"F6", "bumpmap", true},
      {"F6,F6", "bumpmap", true},  // back to noise, drawn afresh from the generator
      {"F5", "texture", false},    {"Space,F2", "lightmap", false},
  };
  for (const Case& c : cases) {
    // The comparison run is made anew for each case, and both dumps come from fresh processes, so
    // no case depends on the one before it.
    const auto before = dump("", c.map);
    const auto after = dump(c.script, c.map);
    // The bump map has one byte per texel and the others have four. The check also rules out two
    // empty dumps, which would pass as unchanged.
    ASSERT_EQ(before.size(), std::string(c.map) == "bumpmap" ? 512u * 512 : 512u * 512 * 4);
    EXPECT_EQ(before != after, c.changes) << c.script << " / " << c.map;
  }
}

// Exit status 1 stands for a mesh that cannot be read or a file that cannot be written, 2 for a
// command line that is refused. In either case no output may appear, not even a partial or
// temporary one.
TEST(HeadlessRun, FailuresExitNonZeroAndWriteNothing) {
  const auto dir = ScratchDir("failures");
  const std::string shot = (dir / "shot.png").string();
  {
    // The length is given because the text contains zero bytes, where a plain C string would end.
    // The chunk header claims 16 bytes and the file has 13.
    const std::string junk("MM\x10\0\0\0garbage", 13);  // main chunk longer than the file
    std::ofstream(dir / "junk.3ds", std::ios::binary).write(junk.data(), static_cast<std::streamsize>(junk.size()));
    // This text has no counts at all. The counts.asc below claims 65539 vertices and 65537 faces
    // but lists 3 and 1, which is just what is left of those numbers in 16 bits (65539 - 65536 =
    // 3). A reader that cut them short would therefore accept the file.
    std::ofstream(dir / "text.asc") << "not a mesh at all";
    // A count beyond the store, a coordinate beyond the float range.
    std::ofstream(dir / "counts.asc") << "Vertices: 65539 Faces: 65537\nVertex list:\nVertex 0: X: 0 Y: 0 Z: 0\n"
                                         "Vertex 1: X: 1 Y: 0 Z: 0\nVertex 2: X: 0 Y: 1 Z: 0\n"
                                         "Face list:\nFace 0: A:0 B:1 C:2\n";
    // The coordinate is a 1 with 60 zeros, and a float ends near 3.4e38. The rest of the file is
    // well formed, so this number alone has to cause the refusal.
    std::ofstream(dir / "huge.asc") << "Vertices: 3 Faces: 1\nVertex list:\nVertex 0: X: 0 Y: 0 Z: 0\n"
                                       "Vertex 1: X: 1" + std::string(60, '0') + " Y: 0 Z: 0\n"
                                       "Vertex 2: X: 0 Y: 1 Z: 0\nFace list:\nFace 0: A:0 B:1 C:2\n";
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    // Looked for anywhere in stderr, so a part of the message is enough.
    const char* message;
  } cases[] = {
      {{"--headless", (dir / "missing.3ds").string(), "--screenshot", shot}, 1, "Not an 3d object file or read error."},
      {{"--headless", dir.string(), "--screenshot", shot}, 1, "Not an 3d object file or read error."},
      {{"--headless", (dir / "junk.3ds").string(), "--screenshot", shot}, 1, "Not an 3d object file or read error."},
      {{"--headless", (dir / "text.asc").string(), "--screenshot", shot}, 1, "Not an 3d object file or read error."},
      {{"--headless", (dir / "counts.asc").string(), "--screenshot", shot}, 1, "Not an 3d object file or read error."},
      {{"--headless", (dir / "huge.asc").string(), "--screenshot", shot}, 1, "Not an 3d object file or read error."},
      {{"--headless", kSample, "--script", "Space,Jump", "--screenshot", shot}, 2, "bad script item \"Jump\""},
      {{"--headless", kSample, "--frames", "0", "--screenshot", shot}, 2, "--frames"},
      {{"--headless", "--screenshot", shot}, 2, "a headless run needs the MESH file\n"},
      {{"--stats", kSample}, 2, "--stats"},
      {{"--headless", kSample, "--dump-map", "sky", shot}, 2, "unknown map"},
      {{"--no-such-flag"}, 2, "no-such-flag"},
      {{"--headless", kSample, "--screenshot", (dir / "no-dir" / "shot.png").string()}, 1, "cannot"},
      {{"--headless", kSample, "--screenshot", ""}, 2, "--screenshot: an empty file name"},
      {{"--headless", kSample, "--dump-frame", ""}, 2, "--dump-frame: an empty file name"},
      {{"--headless", kSample, "--dump-depth", ""}, 2, "--dump-depth: an empty file name"},
      {{"--headless", kSample, "--dump-map", "envmap", ""}, 2, "--dump-map: an empty file name"},
      {{"--contact-sheet", ""}, 2, "--contact-sheet: an empty file name"},
      {{"--headless", kSample, "--dump-map", "lightmap"}, 2, "--dump-map: needs a map NAME and a RAW file"},
      {{"--headless", kSample, "--dump-map", "lightmap", (dir / "light.raw").string(), "--dump-map", "envmap"},
       2,
       "--dump-map: needs a map NAME and a RAW file"},
      {{"--bench", "--micro", "--micro-filter", "("}, 2, "--micro-filter \"(\" selects no micro-benchmark"},
      {{"--bench", "--micro", "--micro-filter", "NoSuchBench"}, 2, "\"NoSuchBench\" selects no micro-benchmark"},
  };
  for (const Case& c : cases) {
    const auto r = RunKelvora(c.args, dir);
    // The label is the second argument where there is one; a command line with a single argument
    // falls back to that one.
    EXPECT_EQ(r.status, c.status) << c.args[c.args.size() > 1 ? 1 : 0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Checked after each run, so that a failure points to the command line that wrote the file.
    EXPECT_FALSE(std::filesystem::exists(shot)) << c.message;
  }
  // The listing must hold the four input files and stderr.txt and nothing more. It also catches
  // light.raw, whose option was complete when the second --dump-map spoilt the command line.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"counts.asc", "huge.asc", "junk.3ds", "stderr.txt", "text.asc"}))
      << "wrote or left a file";
}

// Binary mode keeps the bytes as they are, zeros included. A missing file gives an empty string,
// which cannot equal a frame whose size was checked.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Outputs other than a new file: a named pipe and stdout on a pipe or a
// device are written straight into, a link to a file has that file
// replaced, the longest name a directory takes is written, and under a
// file-size limit a write fails whole, for the command line's outputs and
// for F8's export. /dev/fd/1 stands for /dev/stdout (both lead into
// /proc/self/fd), so that a wrong rename cannot replace anything in /dev.
TEST(HeadlessRun, OutputsOntoPipesDevicesLinksAndLimits) {
  const auto dir = ScratchDir("outputs");
  // A dump into an ordinary new file is the pattern for all the other kinds of output.
  ASSERT_EQ(RunKelvora({"--headless", kSample, "--dump-frame", (dir / "plain.raw").string()}, dir).status, 0);
  const std::string frame = ReadAll(dir / "plain.raw");
  ASSERT_EQ(frame.size(), 4u * kFramePixels);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // With a reader already there, the program's open for writing does not wait either. The
  // close-on-exec flag keeps this descriptor out of the program, which opens the pipe by its name.
  const int fifoReader = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // open both ways: never waits
  ASSERT_GE(fifoReader, 0);
  // The old content shows whether the write went through the link: afterwards target.raw must hold
  // the frame and link.raw must still be a link.
  std::ofstream(dir / "target.raw") << "old";
  // The target is a relative name, which the system resolves from the link's own directory.
  std::filesystem::create_symlink("target.raw", dir / "link.raw");
  // 251 letters and the 4 of the extension make 255, and the next name has one more. At 255 there
  // is no room for a temporary name that merely adds to the final one.
  const auto longest = dir / (std::string(251, 'f') + ".raw");  // 255 characters
  const auto tooLong = dir / (std::string(252, 'f') + ".raw");
  const auto limited = dir / "limited.raw";
  const auto limitedShot = dir / "limited.png";
  // A named string, because the options keep just a pointer to its characters and it has to
  // outlive the loop.
  const std::string redirected = (dir / "redirected.raw").string();

  // Each case says where the frame must be found afterwards, if anywhere, and what must not be
  // there. The limited sizes lie far below what is to be written, so those writes break off part
  // of the way.
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after --headless and the mesh
    testing::RunOptions options;
    // A failed export by F8 is reported but does not end the run, so its status is 0, while a
    // failed dump or screenshot gives 1.
    int status;
    // Empty also means that stderr has to stay empty.
    std::string message;              // in stderr, if any
    std::filesystem::path frameFile;  // holds the frame afterwards, if any
    // When false, nothing at all may have been captured.
    bool frameOut;                    // RunResult::out holds it
    std::filesystem::path absent;     // must not exist afterwards, if any
  } cases[] = {
      {"named pipe", {"--dump-frame", fifo.string()}, {.readFrom = fifoReader}, 0, "", {}, true, {}},
      {"stdout on a pipe", {"--dump-frame", "/dev/fd/1"}, {.captureStdout = true}, 0, "", {}, true, {}},
      {"stdout on /dev/null", {"--dump-frame", "/dev/fd/1"}, {}, 0, "", {}, false, {}},
      {"stdout on a file",
       {"--dump-frame", "/dev/fd/1"},
       {.stdoutPath = redirected.c_str()},
       0, "", redirected, false, {}},
      {"link to a file", {"--dump-frame", (dir / "link.raw").string()}, {}, 0, "", dir / "target.raw", false, {}},
      {"longest name", {"--dump-frame", longest.string()}, {}, 0, "", longest, false, {}},
      {"name too long", {"--dump-frame", tooLong.string()}, {}, 1, "File name too long", {}, false, {}},
      {"dump beyond the file-size limit",
       {"--dump-frame", limited.string()},
       {.fileSizeLimit = 100000},
       1, "kelvora: cannot write " + limited.string() + ": File too large\n", {}, false, limited},
      {"screenshot beyond the file-size limit",
       {"--screenshot", limitedShot.string()},
       {.fileSizeLimit = 1000},
       1, "kelvora: cannot write " + limitedShot.string() + ": File too large\n", {}, false, limitedShot},
      {"F8 beyond the file-size limit",
       {"--script", "F8"},
       {.fileSizeLimit = 1000},
       0, "kelvora: export failed: cannot write object.asc: File too large\n", {}, false, dir / "object.asc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--headless", kSample};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunKelvora(args, dir, c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Works both ways: a case without a message must be silent, and one with a message must have
    // said something.
    EXPECT_EQ(c.message.empty(), r.err.empty()) << r.err;
    EXPECT_TRUE(c.frameFile.empty() || ReadAll(c.frameFile) == frame);
    EXPECT_TRUE(c.frameOut ? r.out == frame : r.out.empty()) << r.out.size() << " bytes";
    EXPECT_TRUE(c.absent.empty() || !std::filesystem::exists(c.absent));
    // Temporary files start with .kelvora- and must be gone after success and failure alike. rfind
    // with position 0 tests the start of the name only.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_NE(entry.path().filename().string().rfind(".kelvora-", 0), 0u) << "left " << entry.path();
  }
  ::close(fifoReader);
  // A rename over any of these would have left a regular file in its place, even if the bytes had
  // arrived correctly.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.raw"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
}

TEST(HeadlessRun, HelpAndVersion) {
  const auto dir = ScratchDir("help");
  const auto help = RunKelvora({"--help"}, dir, {.captureStdout = true});
  EXPECT_EQ(help.status, 0);
  // The help panel in the window is built from the same list, so a key described there must be
  // described here too.
  for (const char* line : kKeyHelp) EXPECT_NE(help.out.find(line), std::string::npos) << line;
  EXPECT_EQ(RunKelvora({"--version"}, dir).status, 0);
}

// One headless run in `dir`; its FrameBuffer and screenshot.
struct Shot {
  // Raw words with byte 3 as it was drawn, unlike the screenshot's pixels below.
  std::vector<std::uint32_t> frame;
  std::vector<Pixel> shot;
  std::string err;
};
// Both files take their name from the run, so a later run of the same name in the same directory
// replaces them. The status is checked with EXPECT since the function returns a value; callers
// check the sizes before they index.
Shot RunShot(const std::filesystem::path& dir, const std::string& name, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--headless", kSample, "--dump-frame", (dir / (name + ".raw")).string(),
                                   "--screenshot", (dir / (name + ".png")).string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto r = RunKelvora(args, dir);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  return {ReadWords(dir / (name + ".raw")), ReadScreenshot(dir / (name + ".png")), r.err};
}

// True for index i of a screenshot if it lies in the caption strip at column 400 or beyond, the
// part right of the mode's name.
bool InStripArea(int i) { return i / kClientWidth < kCaptionHeight && i % kClientWidth >= 400; }

// The three scripts have four items each, so the pictures agree and only the strip can differ. Z
// is pressed in a run that starts with the figures on, and so switches them off.
TEST(HeadlessRun, FiguresOnlyWithStatsAndOnlyRightOfTheName) {
  const auto dir = ScratchDir("stats");
  const auto plain = RunShot(dir, "plain", {"--script", "Space,Space,Space,wait"});
  const auto stats = RunShot(dir, "stats", {"--stats", "--script", "Space,Space,Space,wait"});
  const auto off = RunShot(dir, "off", {"--stats", "--script", "Space,Space,Space,Z"});
  ASSERT_EQ(plain.shot.size(), static_cast<std::size_t>(kClientWidth * kClientHeight));
  ASSERT_EQ(stats.shot.size(), plain.shot.size());
  EXPECT_EQ(stats.frame, plain.frame);
  int differing = 0;
  for (std::size_t i = 0; i < plain.shot.size(); ++i) {
    const int at = static_cast<int>(i);
    // Without --stats the strip is the blackened strip and the name only.
    if (InStripArea(at)) {
      ASSERT_EQ(plain.shot[i], 0u) << at % kClientWidth << "," << at / kClientWidth;
      differing += stats.shot[i] != plain.shot[i];
    } else {
      // Everywhere else the two screenshots must match exactly, so the figures may not spill into
      // the picture or over the name.
      ASSERT_EQ(stats.shot[i], plain.shot[i]) << at % kClientWidth << "," << at / kClientWidth;
    }
  }
  if (KELVORA_DESKTOP) {  // no text without the font renderer
    // More than 500 changed pixels means a line of text and not a stray dot.
    EXPECT_GT(differing, 500);
  }
  EXPECT_TRUE(off.shot == plain.shot);  // Z cleared the area again
}

// Each run that switches is compared with one that began in the kind it switched to. The two kinds
// are not compared with each other here.
TEST(HeadlessRun, F9MidScriptDrawsAsTheOtherSpanKindFromTheStart) {
  const auto dir = ScratchDir("f9");
  // Mode 2 (Gouraud) and mode 8 (bump and texture), with the switch in the
  // middle and from the start either way.
  for (const char* modes : {"Space,Space,Space,Space,Space", "Space,Space,Space,Space,Space,Space,Space,Space,Space,Space,Space"}) {
    // Five steps from mode 11 give 16 % 14 = 2, and eleven give 22 % 14 = 8. wait stands in for F9
    // where nothing is switched, to keep the frame number equal.
    const std::string s = modes;
    const auto switched = RunShot(dir, "switched", {"--frames", "3", "--script", s + ",F9"});
    const auto reference = RunShot(dir, "reference", {"--reference-spans", "--frames", "3", "--script", s + ",wait"});
    const auto back = RunShot(dir, "back", {"--reference-spans", "--frames", "3", "--script", s + ",F9"});
    const auto lanes = RunShot(dir, "lanes", {"--frames", "3", "--script", s + ",wait"});
    ASSERT_EQ(switched.frame.size(), static_cast<std::size_t>(kFramePixels));
    // Keeps two nearly empty frames from passing as equal: the object has to cover more than 10000
    // pixels.
    EXPECT_GT(std::count_if(switched.frame.begin(), switched.frame.end(), [](std::uint32_t p) { return p != 0; }), 10000);
    EXPECT_TRUE(switched.frame == reference.frame) << modes;
    EXPECT_TRUE(back.frame == lanes.frame) << modes;
  }
}

// Number 0002 is taken before the run starts, so the second F12 has to skip it and use 0003. The
// m11 in the names is the starting mode, which no key changes here.
TEST(HeadlessRun, F12TwiceWritesTwoFilesAndNeverReplacesOne) {
  const auto dir = ScratchDir("f12");
  std::ofstream(dir / "kelvora-sample-m11-0002.png") << "keep";
  const auto first = RunShot(dir, "first", {});  // frame 0 only
  const auto run = RunShot(dir, "run", {"--script", "F12,F12"});
  EXPECT_EQ(ReadText(dir / "kelvora-sample-m11-0002.png"), "keep");
  EXPECT_NE(run.err.find("kelvora: saved kelvora-sample-m11-0001.png\nkelvora: saved kelvora-sample-m11-0003.png\n"),
            std::string::npos)
      << run.err;
  // The first F12 came after frame 0: it holds that frame's client area.
  EXPECT_TRUE(ReadScreenshot(dir / "kelvora-sample-m11-0001.png") == first.shot);
  EXPECT_EQ(ReadScreenshot(dir / "kelvora-sample-m11-0003.png").size(), first.shot.size());
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files += entry.path().filename().string().starts_with("kelvora-");
  // The two new screenshots and the file that was already there. Those of RunShot itself are named
  // first.png and run.png and do not count.
  EXPECT_EQ(files, 3);
}

// All three scripts have two items, so frame and picture can be compared directly. The panel may
// appear in the screenshot but must leave the dumped frame untouched, and a second H must remove
// every trace of it.
TEST(HeadlessRun, HelpPanelIsNeverInTheFrameBuffer) {
  const auto dir = ScratchDir("help_panel");
  const auto plain = RunShot(dir, "plain", {"--script", "wait,wait"});
  const auto shown = RunShot(dir, "shown", {"--script", "wait,H"});
  const auto hidden = RunShot(dir, "hidden", {"--script", "H,H"});
  ASSERT_EQ(plain.frame.size(), static_cast<std::size_t>(kFramePixels));
  EXPECT_TRUE(shown.frame == plain.frame);
  EXPECT_TRUE(hidden.shot == plain.shot);
  // The panel: white, inside a black border, in the middle of the picture
  // (its size from the font's cells, its margin 12 pixels).
  ASSERT_EQ(shown.shot.size(), plain.shot.size());
  if (KELVORA_DESKTOP) {  // sized by the font's cells: no panel without the font renderer
    const int cellW = platform::TextCellWidth(), cellH = platform::TextCellHeight();
    ASSERT_GT(cellW, 0);
    // The title counts towards the width as well, in case it is longer than each of the key lines.
    std::size_t longest = std::strlen("Keys and mouse (H hides this)");
    for (const char* line : kKeyHelp) longest = std::max(longest, std::strlen(line));
    const int width = static_cast<int>(longest) * cellW + 24;
    // Two text rows more than the list of keys has, and the margin of 12 pixels above and below,
    // hence 24.
    const int height = (static_cast<int>(std::size(kKeyHelp)) + 2) * cellH + 24;
    // Centred on the full width, but vertically on the picture alone, so the caption strip's
    // height is added to the top.
    const int left = (kClientWidth - width) / 2, top = kCaptionHeight + (kFrameHeight - height) / 2;
    EXPECT_EQ(shown.shot[top * kClientWidth + left + width / 2], 0u);  // the border
    EXPECT_EQ(shown.shot[(top + height - 1) * kClientWidth + left], 0u);
    // Six pixels in is half the margin, clear of the border and of the text. The opposite corner
    // uses 7, because the last row is already top + height - 1.
    EXPECT_EQ(shown.shot[(top + 6) * kClientWidth + left + 6], 0x00FFFFFFu);  // the margin
    EXPECT_EQ(shown.shot[(top + height - 7) * kClientWidth + left + width - 7], 0x00FFFFFFu);
    EXPECT_FALSE(shown.shot == plain.shot);
  }
  // The panel must leave the whole caption strip as it was.
  for (int i = 0; i < kCaptionHeight * kClientWidth; ++i) ASSERT_EQ(shown.shot[i], plain.shot[i]) << i;
}

TEST(HeadlessRun, LatheAreaAboveThePanelIsBackground) {
  const auto dir = ScratchDir("lathe_area");
  // The tetrahedron flat-shaded and zoomed in fills the upper right; the
  // third F2 goes on to the lathe.
  const auto zoomed = RunShot(dir, "zoomed", {"--script", "Space,Space,Space,Space,F3,F3,F2,F2"});
  // With the lathe shown the picture narrows to the columns left of the panel, so nothing new is
  // drawn above the panel. What the last full-width frame left there has to be painted over.
  const auto lathe = RunShot(dir, "lathe", {"--script", "Space,Space,Space,Space,F3,F3,F2,F2,F2"});
  ASSERT_EQ(lathe.shot.size(), static_cast<std::size_t>(kClientWidth * kClientHeight));
  // Counts what the earlier object had drawn in the same area. Were it empty, the background check
  // would pass without any repainting.
  int drawn = 0;
  for (int y = kCaptionHeight; y < kPanelTop; ++y) {
    for (int x = kPanelLeft; x < kClientWidth; ++x) {
      drawn += zoomed.shot[y * kClientWidth + x] != 0;
      ASSERT_EQ(lathe.shot[y * kClientWidth + x], platform::kWindowBackground) << x << "," << y;
    }
  }
  EXPECT_GT(drawn, 1000);  // the full-width frame did draw there
}

// The result is told twice: on stderr, and as text in the strip right of the name. The Space
// before F8 turns the strip black, so any pixel there that is not zero belongs to the text.
TEST(HeadlessRun, F8SaysWhatItWrote) {
  const auto dir = ScratchDir("f8");
  const auto run = RunShot(dir, "run", {"--script", "Space,F8"});
  EXPECT_NE(run.err.find("kelvora: wrote object.asc\n"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "object.asc"));
  int text = 0;
  for (int i = 0; i < kCaptionHeight * kClientWidth; ++i) text += InStripArea(i) && run.shot[i] != 0;
  if (KELVORA_DESKTOP) {  // no text without the font renderer
    EXPECT_GT(text, 500);
  }
}

// Stdout and stderr are both captured here, so no terminal is attached and the progress line,
// which returns to the line's start with \r, must not be written.
TEST(HeadlessRun, BenchTableLinesUpAndItsProgressStaysOffALog) {
  const auto dir = ScratchDir("bench");
  const auto r = RunKelvora({"--bench", kSample, "--frames", "2"}, dir, {.captureStdout = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err, "");
  // Every row's median ends where the header's "median ms" ends.
  std::istringstream lines(r.out);
  std::string line;
  std::size_t medianEnd = 0;
  int rows = 0, commands = 0;
  while (std::getline(lines, line)) {
    // The header also starts with two spaces, so it has to be recognised before the test for rows
    // below.
    if (line.starts_with("  mode ")) {
      // The index just past the heading's 9 characters. It is 0 until a header has been seen,
      // which makes a row without one fail.
      medianEnd = line.find("median ms") + 9;
      continue;
    }
    // Rows are indented by two spaces; titles and other lines are not and are passed over.
    if (!line.starts_with("  ")) continue;
    ASSERT_NE(medianEnd, 0u);
    // Also makes sure that the character after the median exists before it is read below.
    ASSERT_GT(line.size(), medianEnd) << line;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[medianEnd - 1]))) << line;
    EXPECT_EQ(line[medianEnd], ' ') << line;
    ++rows;
    commands += line.starts_with("  cmd ");
  }
  // floor, 14 modes; Tab, loop pass twice, the frame beside no view and
  // four views, lathe
  EXPECT_EQ(rows, 15 + 9);
  EXPECT_EQ(commands, 9);
}

#if !KELVORA_DESKTOP
// A mesh without --headless asks for the window, which such a build has to refuse with a message
// and status 1.
TEST(HeadlessRun, WithoutTheDesktopLayerTheWindowIsRefused) {
  const auto dir = ScratchDir("no-window");
  const auto r = RunKelvora({kSample}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("this build has no window"), std::string::npos) << r.err;
}
#endif

// A value the command line cannot take, an empty one among them (never
// taken as the option not given), is a bad command line: exit 2, and one
// line that names the option once.
TEST(HeadlessRun, BadOptionValuesAreRefusedNamingTheOptionOnce) {
  const auto dir = ScratchDir("bad-values");
  const struct {
    std::vector<std::string> args;
    // The complete first line of stderr, without its newline.
    const char* line;
  } cases[] = {
      {{"--headless", kSample, "--threads", ""}, "--threads: \"\" is not a thread count (1 to 64, or auto)"},
      {{"--headless", kSample, "--threads", "0"}, "--threads: \"0\" is not a thread count (1 to 64, or auto)"},
      {{"--headless", kSample, "--threads", "1,2"},
       "--threads: one thread count here (1 to 64, or auto); lists are for --bench"},
      {{"--bench", "--threads", ""}, "--threads: \"\" is not a thread count (1 to 64, or auto)"},
      {{"--bench", "--threads", "1,,2"}, "--threads: \"\" is not a thread count (1 to 64, or auto)"},
      {{"--headless", kSample, "--frames", ""}, "--frames: an empty count"},
      {{"--headless", kSample, "--script", ""}, "--script: an empty script"},
      {{"--bench", "--micro", "--micro-filter", ""}, "--micro-filter: an empty filter"},
      {{"--headless", kSample, "--screenshot", ""}, "--screenshot: an empty file name"},
      {{"--headless", kSample, "--dump-map", "envmap", ""}, "--dump-map: an empty file name"},
      {{"--contact-sheet", ""}, "--contact-sheet: an empty file name"},
      {{""}, "MESH: an empty file name"},
      {{"--headless", ""}, "MESH: an empty file name"},
      {{"--bench", ""}, "MESH: an empty file name"},
      {{"--contact-sheet", "sheet.png", ""}, "MESH: an empty file name"},
  };
  for (const auto& c : cases) {
    // Taken as given, some of these would run the whole bench.
    const auto r = RunKelvora(c.args, dir, {.timeoutMs = 60000});
    EXPECT_EQ(r.status, 2) << c.line;
    // Compared as a whole and not searched for, so a message printed twice or any extra output
    // fails as well.
    EXPECT_EQ(r.err, std::string(c.line) + "\nRun with --help for more information.\n");
  }
  // The last case names a usable sheet but an empty mesh, and must be refused before the sheet is
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir / "sheet.png"));
}

}  // namespace
}  // namespace kelvora
