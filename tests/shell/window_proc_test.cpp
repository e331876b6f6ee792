#if KELVORA_DESKTOP
#include <SDL.h>
#endif
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <vector>
#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>

#include "editor/lathe.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "platform/headless_platform.h"
#include "pipeline/frame.h"
#include "shell/overlay.h"
#include "shell/run_binary.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

using namespace platform;

class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetViewSettings();
    DragState = {};
    const ControlNode controls[4] = {{10, 20}, {40, 320}, {150, 90}, {170, 220}};
    const ControlNode axis[2] = {{100, 100}, {30, 30}};
    std::copy(controls, controls + 4, ControlNodes);
    std::copy(axis, axis + 2, AxisNodes);
    std::fill(std::begin(EditorPanel), std::end(EditorPanel), Pixel{0xFF000000});
  }
  void TearDown() override {
    ResetViewSettings();
    UseReferenceSpans = false;
    ReadoutOn = HelpShown = RotationPaused = false;
    ResetOverlay();
  }

  void Key(std::uint32_t code, std::uint32_t lParam = 0) { WindowProc(platform_, Message{kMsgKeyDown, code, lParam}); }
  void Mouse(std::uint32_t message, int x, int y) { WindowProc(platform_, Message{message, 0, MakeMouseParam(x, y)}); }
  std::optional<Message> Next() {
    return platform_.PeekMessage() ? std::optional<Message>(platform_.GetMessage()) : std::nullopt;
  }

  HeadlessPlatform platform_{{}, 1000, false};
};

TEST_F(WindowProcTest, SpaceCyclesModesAndBlackensTheCaptionStrip) {
  const int expected[] = {12, 13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int mode : expected) {
    platform_.InvalidateClient();
    Key(key::kSpace);
    EXPECT_EQ(RenderMode, mode);
    for (int y : {0, 29})
      for (int x : {0, 10, 1199}) EXPECT_EQ(platform_.Surface().pixels[y * kClientWidth + x], 0u);
    EXPECT_EQ(platform_.Surface().pixels[30 * kClientWidth], kWindowBackground);
  }
}

TEST_F(WindowProcTest, TrailZoomAndKeysThatDoNothing) {
  Key(key::kF1);
  EXPECT_EQ(TrailOn, 255);
  Key(key::kF1);
  EXPECT_EQ(TrailOn, 0);

  Key(key::kF3);
  EXPECT_EQ(ProjectionScale, 404.4000244140625f);
  Key(key::kF4);
  EXPECT_EQ(ProjectionScale, 323.52001953125f);  // 0.96 of 337, float-rounded per step
  Key(key::kKeypadAdd);
  Key(key::kKeypadSubtract);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ProjectionScale),
            std::bit_cast<std::uint32_t>(static_cast<float>(
                static_cast<double>(static_cast<float>(323.52001953125 * double(1.2f))) * double(0.8f))));

  const float scale = ProjectionScale;
  for (std::uint32_t code : {key::kUp, 0x41u, 0x00u, 0xFFu}) Key(code);
  EXPECT_EQ(ProjectionScale, scale);
  EXPECT_EQ(RenderMode, kStartRenderMode);
  EXPECT_FALSE(Next());
}

TEST_F(WindowProcTest, EscapeAndCloseQuitWithZero) {
  Key(key::kEscape);
  auto quit = Next();
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->message, kMsgQuit);
  EXPECT_EQ(quit->wParam, 0u);
  WindowProc(platform_, Message{kMsgDestroy, 0, 0});
  quit = Next();
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->message, kMsgQuit);
}

TEST_F(WindowProcTest, F2CyclesObjectsAndReReadsTheLoadedBytes) {
  ASSERT_EQ(OpenObjectFile(platform_, std::string(KELVORA_DATA_DIR) + "/sample.3ds"), OpenResult::kLoaded);
  ASSERT_TRUE(ReadLoadedFile());
  PrepareMesh();
  const std::uint16_t vertices = VertexCount, faces = FaceCount;
  const MeshVertex first = MeshVertices[0];
  const std::vector<std::uint8_t> bytes = FileBytes;

  Key(key::kF2);
  EXPECT_EQ(ObjectSource, 1);
  EXPECT_EQ(VertexCount, 76);
  EXPECT_EQ(FaceCount, 108);
  Key(key::kF2);
  EXPECT_EQ(ObjectSource, 2);
  EXPECT_EQ(VertexCount, 4);
  Key(key::kF2);
  EXPECT_EQ(ObjectSource, 3);
  EXPECT_EQ(VertexCount, 380);
  EXPECT_EQ(FaceCount, 722);
  Key(key::kF2);
  EXPECT_EQ(ObjectSource, 0);
  EXPECT_EQ(VertexCount, vertices);
  EXPECT_EQ(FaceCount, faces);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(MeshVertices[0].x), std::bit_cast<std::uint32_t>(first.x));
  EXPECT_EQ(FileBytes, bytes);
}

TEST_F(WindowProcTest, F8ExportsTheMeshAndChangesNothing) {
  LoadTetrahedron();
  const auto dir = std::filesystem::temp_directory_path() / ("kelvora-f8-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Key(key::kF8);
  std::filesystem::current_path(previous);

  std::ifstream in(dir / "object.asc", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, FormatAscMesh());
  EXPECT_NE(text.find("Tri-mesh, Vertices:  4 Faces:  4 "), std::string::npos);
  EXPECT_EQ(VertexCount, 4);
  EXPECT_EQ(RenderMode, kStartRenderMode);
  std::filesystem::remove_all(dir);
}

TEST_F(WindowProcTest, NodePickDragAndRelease) {
  ObjectSource = kLatheObject;
  ShowLatheObject();  // draws the panel with its node squares
  auto id = [](int px, int py) { return EditorPanel[py * kPanelSize + px] >> 24; };
  // A node's square covers columns x-5..x-1 and rows y-2..y+2.
  ASSERT_EQ(id(147, 90), 2u);
  ASSERT_EQ(id(27, 30), 254u);
  ASSERT_EQ(id(399, 0), 255u);
  EditorPanel[0 * kPanelSize + 398] = 0x07000000;  // no node has id 7

  Mouse(kMsgLeftButtonDown, 800 + 399, 305);  // background
  EXPECT_FALSE(DragState.dragging);
  Mouse(kMsgLeftButtonDown, 800 + 398, 305);
  EXPECT_FALSE(DragState.dragging);
  Mouse(kMsgLeftButtonDown, 799, 305 + 90);  // left of the panel
  EXPECT_FALSE(DragState.dragging);

  const MeshVertex before = MeshVertices[0];
  Mouse(kMsgLeftButtonDown, 800 + 147, 305 + 90);
  ASSERT_TRUE(DragState.dragging);
  EXPECT_EQ(DragState.id, 2);
  Mouse(kMsgMouseMove, 900, 400);
  EXPECT_EQ(ControlNodes[2].x, 100);
  EXPECT_EQ(ControlNodes[2].y, 95);
  EXPECT_EQ(VertexCount, 380);
  EXPECT_EQ(FaceCount, 722);
  EXPECT_NE(std::memcmp(&MeshVertices[0], &before, sizeof before), 0);
  EXPECT_EQ(id(97, 95), 2u);  // the square moved with the node
  Mouse(kMsgMouseMove, 799, 500);  // left of x = 800: ignored
  Mouse(kMsgMouseMove, 900, 304);  // above y = 305: ignored
  EXPECT_EQ(ControlNodes[2].x, 100);
  EXPECT_EQ(ControlNodes[2].y, 95);
  Mouse(kMsgLeftButtonUp, 10, 40);  // a release anywhere in the window ends it
  EXPECT_FALSE(DragState.dragging);
  Mouse(kMsgMouseMove, 1000, 500);
  EXPECT_EQ(ControlNodes[2].x, 100);

  Mouse(kMsgLeftButtonDown, 800 + 27, 305 + 30);
  ASSERT_TRUE(DragState.dragging);
  EXPECT_EQ(DragState.id, 254);
  Mouse(kMsgMouseMove, 1199, 704);
  EXPECT_EQ(AxisNodes[1].x, 399);
  EXPECT_EQ(AxisNodes[1].y, 399);

  // Switching objects mid-drag: moves no longer rebuild the lathe over the
  // object now shown.
  Key(key::kF2);
  ASSERT_EQ(ObjectSource, kLoadedFileObject);
  const std::uint16_t vertices = VertexCount;
  Mouse(kMsgMouseMove, 1000, 500);
  EXPECT_EQ(AxisNodes[1].x, 399);
  EXPECT_EQ(VertexCount, vertices);
}

// A platform whose file chooser answers with a path given by the test,
// and counts how often it was asked.
class ChoosingPlatform : public HeadlessPlatform {
 public:
  ChoosingPlatform() : HeadlessPlatform({}, 1000, false) {}
  std::optional<std::string> ChooseObjectFile(const std::vector<std::string>& extensions) override {
    ++asked;
    offered = extensions;
    return answer;
  }
  std::optional<std::string> answer;
  int asked = 0;
  std::vector<std::string> offered;
};

TEST_F(WindowProcTest, ControlOAndADropOpenTheFileAsObjectZero) {
  const auto dir = std::filesystem::temp_directory_path() / ("kelvora-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string tetra = (dir / "tetra.asc").string();
  LoadTetrahedron();
  {
    std::ofstream out(tetra, std::ios::binary);
    out << FormatAscMesh();
  }
  ChoosingPlatform chooser;
  ObjectSource = kLatheObject;
  ShowLatheObject();
  WindowProc(chooser, Message{kMsgKeyDown, key::kO, 0});  // no Control: nothing
  EXPECT_EQ(chooser.asked, 0);
  WindowProc(chooser, Message{kMsgKeyDown, key::kO, key::kControlHeld});  // cancelled
  EXPECT_EQ(chooser.asked, 1);
  EXPECT_EQ(ObjectSource, kLatheObject);
  EXPECT_EQ(chooser.offered, MeshFileExtensions());
  EXPECT_NE(std::find(chooser.offered.begin(), chooser.offered.end(), "ply"), chooser.offered.end());

  chooser.answer = tetra;
  WindowProc(chooser, Message{kMsgKeyDown, key::kO, key::kControlHeld});
  EXPECT_EQ(ObjectSource, kLoadedFileObject);
  EXPECT_EQ(VertexCount, 4);
  EXPECT_EQ(LoadedFilePath, tetra);
  EXPECT_EQ(FileIsAsc, 1);

  ObjectSource = kBuiltInObject;
  LoadCurrentObject();
  WindowProc(chooser, Message{kMsgDropFile, 0, 0, std::string(KELVORA_DATA_DIR) + "/sample.3ds"});
  EXPECT_EQ(ObjectSource, kLoadedFileObject);
  EXPECT_EQ(FileIsAsc, 0);
  EXPECT_GT(VertexCount, 4);
  // F2 cycles from the file dropped last.
  const std::uint16_t faces = FaceCount;
  for (int i = 0; i < 4; ++i) Key(key::kF2);
  EXPECT_EQ(FaceCount, faces);
  std::filesystem::remove_all(dir);
}

TEST_F(WindowProcTest, ControlOWithoutAChooserChangesNothing) {
  LoadTetrahedron();
  WindowProc(platform_, Message{kMsgKeyDown, key::kO, key::kControlHeld});
  EXPECT_EQ(VertexCount, 4);
  EXPECT_FALSE(Next());
}

TEST_F(WindowProcTest, PressesWhileThePanelIsHiddenPickNothing) {
  EditorPanel[0] = 0x00000000;  // id 0 under the panel's corner
  for (int source : {0, 1, 2}) {
    ObjectSource = source;
    Mouse(kMsgLeftButtonDown, 800, 305);
    EXPECT_FALSE(DragState.dragging);
  }
}

TEST_F(WindowProcTest, ShiftSpaceStepsBackAndBlackensTheCaptionStrip) {
  const int expected[] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 13, 12, 11};
  for (int mode : expected) {
    platform_.InvalidateClient();
    Key(key::kSpace, key::kShiftHeld);
    EXPECT_EQ(RenderMode, mode);
    for (int y : {0, 29})
      for (int x : {0, 10, 1199}) EXPECT_EQ(platform_.Surface().pixels[y * kClientWidth + x], 0u);
    EXPECT_EQ(platform_.Surface().pixels[30 * kClientWidth], kWindowBackground);
  }
  // Shift changes no other key.
  Key(key::kF1, key::kShiftHeld);
  EXPECT_EQ(TrailOn, 255);
  Key(key::kF3, key::kShiftHeld);
  EXPECT_EQ(ProjectionScale, 404.4000244140625f);
}

TEST_F(WindowProcTest, DigitsSelectModesAsSpaceDoes) {
  struct Case {
    std::uint32_t digit;
    bool shift;
    int mode;  // -1: no mode, nothing changes
  };
  const Case cases[] = {{0, false, 0},  {5, false, 5},  {9, false, 9},  {0, true, 10}, {1, true, 11},
                        {3, true, 13},  {4, true, -1},  {9, true, -1}, {1, false, 1}};
  for (const Case& c : cases) {
    RenderMode = 7;
    platform_.InvalidateClient();
    Key(key::kDigit0 + c.digit, c.shift ? key::kShiftHeld : 0);
    const std::string what = (c.shift ? "Shift+" : "") + std::to_string(c.digit);
    EXPECT_EQ(RenderMode, c.mode < 0 ? 7 : c.mode) << what;
    // The strip turns black as after Space, or stays as it was.
    const Pixel strip = c.mode < 0 ? kWindowBackground : 0u;
    for (int y : {0, 29})
      for (int x : {0, 10, 1199}) EXPECT_EQ(platform_.Surface().pixels[y * kClientWidth + x], strip) << what;
    EXPECT_EQ(platform_.Surface().pixels[30 * kClientWidth], kWindowBackground) << what;
  }
}

TEST_F(WindowProcTest, TheWheelZoomsByTheF3AndF4Factors) {
  for (const int notches : {1, -1, 3, -2, 250}) {
    ResetViewSettings();
    for (int i = 0; i < std::min(notches, 100); ++i) Key(key::kF3);  // a burst is held to 100 notches
    for (int i = 0; i > notches; --i) Key(key::kF4);
    const float pressed = ProjectionScale;
    ResetViewSettings();
    WindowProc(platform_, Message{kMsgMouseWheel, static_cast<std::uint32_t>(notches), 0});
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ProjectionScale), std::bit_cast<std::uint32_t>(pressed)) << notches;
  }
}

TEST_F(WindowProcTest, ADragOnThePictureTurnsTheModelAndRUndoesIt) {
  Mouse(kMsgMouseMove, 500, 500);  // no button: nothing
  EXPECT_EQ(OrbitYawPixels, 0);
  Mouse(kMsgLeftButtonDown, 300, 300);
  Mouse(kMsgMouseMove, 350, 320);
  Mouse(kMsgMouseMove, 340, 250);
  EXPECT_EQ(OrbitYawPixels, 40);
  EXPECT_EQ(OrbitPitchPixels, -50);
  Mouse(kMsgLeftButtonUp, 340, 250);
  Mouse(kMsgMouseMove, 0, 0);  // released: the pose stays
  EXPECT_EQ(OrbitYawPixels, 40);
  EXPECT_EQ(OrbitPitchPixels, -50);
  // A second drag goes on from the pose; each angle is kept in -600 .. 599.
  Mouse(kMsgLeftButtonDown, 0, 0);
  Mouse(kMsgMouseMove, 1199, 704);
  EXPECT_EQ(OrbitYawPixels, 40 + 1199 - 1200);
  EXPECT_EQ(OrbitPitchPixels, -50 + 704 - 1200);
  Mouse(kMsgMouseMove, 560, 650);
  EXPECT_EQ(OrbitYawPixels, -600);
  EXPECT_EQ(OrbitPitchPixels, -600);
  Mouse(kMsgMouseMove, 559, 649);  // one pixel past -600 is 599
  EXPECT_EQ(OrbitYawPixels, 599);
  EXPECT_EQ(OrbitPitchPixels, 599);
  const float scale = ProjectionScale;
  Key(key::kR);
  EXPECT_EQ(OrbitYawPixels, 0);
  EXPECT_EQ(OrbitPitchPixels, 0);
  EXPECT_EQ(ProjectionScale, scale);  // R leaves the zoom
  Mouse(kMsgLeftButtonUp, 0, 0);
}

TEST_F(WindowProcTest, WithTheLatheShownThePanelDragsNodesAndThePictureTurns) {
  ObjectSource = kLatheObject;
  ShowLatheObject();
  Mouse(kMsgLeftButtonDown, 800 + 147, 305 + 90);  // node 2
  ASSERT_TRUE(DragState.dragging);
  Mouse(kMsgMouseMove, 900, 400);
  EXPECT_EQ(ControlNodes[2].x, 100);
  EXPECT_EQ(OrbitYawPixels, 0);
  EXPECT_EQ(OrbitPitchPixels, 0);
  Mouse(kMsgLeftButtonDown, 100, 100);  // still holding the node: no turn begins
  Mouse(kMsgMouseMove, 950, 450);
  EXPECT_EQ(ControlNodes[2].x, 150);
  EXPECT_EQ(OrbitYawPixels, 0);
  Mouse(kMsgLeftButtonUp, 950, 450);

  Mouse(kMsgLeftButtonDown, 799, 400);  // left of the panel: the picture
  EXPECT_FALSE(DragState.dragging);
  Mouse(kMsgMouseMove, 850, 380);
  EXPECT_EQ(OrbitYawPixels, 51);
  EXPECT_EQ(OrbitPitchPixels, -20);
  EXPECT_EQ(ControlNodes[2].x, 150);
  Mouse(kMsgLeftButtonDown, 800 + 399, 305);  // the panel's background: no turn, no node
  Mouse(kMsgMouseMove, 900, 400);
  EXPECT_EQ(OrbitYawPixels, 51);
  EXPECT_FALSE(DragState.dragging);
}

TEST_F(WindowProcTest, VSetsTheFitScale) {
  ObjectSource = kTetrahedronObject;
  LoadCurrentObject();
  Key(key::kF3);
  const float expected = FitScale();
  ASSERT_NE(expected, ProjectionScale);
  Key(key::kV);
  EXPECT_EQ(ProjectionScale, expected);
  Key(key::kV);  // once fitted, fitted
  EXPECT_EQ(ProjectionScale, expected);
}

// The view's mouse and keys through the real program, headless: the dumps
// of a script against those of another route to the same view.
class ViewRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::ScratchDir("view-runs");
    // A box, centred: its corners lie sqrt(3) from the centre once fitted.
    std::ofstream box(dir_ / "box.obj");
    for (int i = 0; i < 8; ++i) box << "v " << (i & 1 ? 1 : -1) << ' ' << (i & 2 ? 1 : -1) << ' ' << (i & 4 ? 1 : -1) << '\n';
    box << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
  }

  // The FrameBuffer after `frames` frames of `script`, with more options.
  static std::vector<std::uint32_t> Dump(const std::string& mesh, const std::string& script, int frames,
                                         std::vector<std::string> more = {}) {
    const std::string raw = (dir_ / "frame.raw").string();
    std::filesystem::remove(raw);
    std::vector<std::string> args = {"--headless", mesh, "--frames", std::to_string(frames), "--dump-frame", raw};
    if (!script.empty()) args.insert(args.end(), {"--script", script});
    args.insert(args.end(), more.begin(), more.end());
    const auto r = testing::RunKelvora(args, dir_);
    EXPECT_EQ(r.status, 0) << script << ": " << testing::ReadText(dir_ / "stderr.txt");
    auto words = testing::ReadWords(raw);
    EXPECT_EQ(words.size(), std::size_t{kFramePixels}) << script;
    return words;
  }
  static std::string Sample() { return std::string(KELVORA_DATA_DIR) + "/sample.3ds"; }
  static std::string Box() { return (dir_ / "box.obj").string(); }

  // The rows and columns holding lit pixels: top, bottom, left, right.
  static std::array<int, 4> LitBounds(const std::vector<std::uint32_t>& frame) {
    std::array<int, 4> b = {kFrameHeight, -1, kFrameWidth, -1};
    for (int y = 0; y < kFrameHeight; ++y)
      for (int x = 0; x < kFrameWidth; ++x)
        if ((frame[static_cast<std::size_t>(y) * kFrameWidth + x] & 0x00FFFFFF) != 0)
          b = {std::min(b[0], y), std::max(b[1], y), std::min(b[2], x), std::max(b[3], x)};
    return b;
  }

  static inline std::filesystem::path dir_;
};

TEST_F(ViewRuns, ADragIsTheSameEveryTimeAndAtEveryThreadCount) {
  const std::string drag = "down:300:300,move:420:250,move:500:230,up:500:230";
  const auto turned = Dump(Sample(), drag, 6);
  EXPECT_NE(turned, Dump(Sample(), "wait:4", 6));
  EXPECT_EQ(turned, Dump(Sample(), drag, 6));
  for (const char* threads : {"1", "3", "8"})
    EXPECT_EQ(turned, Dump(Sample(), drag, 6, {"--threads", threads})) << threads << " threads";
  // R after the drag: the unturned frame, to the bit.
  EXPECT_EQ(Dump(Sample(), drag + ",R", 7), Dump(Sample(), "wait:5", 7));
}

TEST_F(ViewRuns, TheWheelIsF3AndF4) {
  EXPECT_EQ(Dump(Sample(), "wheel:1", 3), Dump(Sample(), "F3", 3));
  EXPECT_EQ(Dump(Sample(), "wheel:-1", 3), Dump(Sample(), "F4", 3));
  EXPECT_EQ(Dump(Sample(), "wheel:2,wheel:-1", 4), Dump(Sample(), "F3,F3,F4", 4));
}

TEST_F(ViewRuns, VFitsABoxThatOverflows) {
  // Paused at counter 1, flat shaded (every face lit, clipped at the
  // frame's edges), turned so that a corner points up: its sphere touches
  // the top. Zoomed in or out first, V sets the same scale.
  const std::string turn = "down:600:400,move:750:218,up:750:218";
  const auto over = LitBounds(Dump(Box(), "P,1," + turn, 6));
  EXPECT_EQ(over[0], 0);  // at the start scale the box runs off the frame
  EXPECT_EQ(over[1], kFrameHeight - 1);
  const auto fitted = LitBounds(Dump(Box(), "P,1," + turn + ",V", 7));
  EXPECT_EQ(fitted, LitBounds(Dump(Box(), "P,1,F3,F3,F3," + turn + ",V", 10)));
  EXPECT_EQ(fitted, LitBounds(Dump(Box(), "P,1,F4," + turn + ",V", 8)));
  // Within the frame with a margin, and near it: the sphere spans 0.95 of
  // the 337 rows above and below the centre (17 rows left at each end).
  EXPECT_GE(fitted[0], 10);
  EXPECT_LE(fitted[0], 30);
  EXPECT_LE(fitted[1], kFrameHeight - 11);
  EXPECT_GE(fitted[1], kFrameHeight - 31);
  EXPECT_GE(fitted[2], 10);
  EXPECT_LE(fitted[3], kFrameWidth - 11);
}

TEST_F(ViewRuns, DigitsAndModeReachTheModesSpaceReaches) {
  for (int mode : {0, 5, 9, 10, 12}) {
    const int spaces = (mode - kStartRenderMode + kModeCount) % kModeCount;
    std::string route = "Space";
    for (int i = 1; i < spaces; ++i) route += ",Space";
    const std::string digit = mode < 10 ? std::to_string(mode) : "Shift+" + std::to_string(mode - 10);
    const auto pressed = Dump(Sample(), route, spaces + 1);
    // The digit as the last item, where the last Space was.
    const std::string waits = spaces > 1 ? "wait:" + std::to_string(spaces - 1) + "," : "";
    EXPECT_EQ(Dump(Sample(), waits + digit, spaces + 1), pressed) << digit;
    // --mode: that mode from the first frame.
    EXPECT_EQ(Dump(Sample(), "", spaces + 1, {"--mode", std::to_string(mode)}), pressed) << "--mode " << mode;
  }
}

TEST_F(ViewRuns, BadModesAreRefused) {
  for (const char* bad : {"14", "-1", "x", "1.5", ""}) {
    const auto r = testing::RunKelvora({"--headless", Sample(), "--mode", bad}, dir_);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(testing::ReadText(dir_ / "stderr.txt").find("--mode"), std::string::npos) << bad;
  }
  for (const char* bad : {"1,14", "1,,4", "a", ""}) {
    const auto r = testing::RunKelvora({"--bench", Sample(), "--frames", "2", "--modes", bad}, dir_);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(testing::ReadText(dir_ / "stderr.txt").find("--modes"), std::string::npos) << bad;
  }
}

TEST_F(ViewRuns, TheBenchTimesOnlyTheModesAsked) {
  testing::RunOptions options;
  options.captureStdout = true;
  const auto r = testing::RunKelvora({"--bench", Sample(), "--frames", "2", "--modes", "4,1"}, dir_, options);
  ASSERT_EQ(r.status, 0) << testing::ReadText(dir_ / "stderr.txt");
  // The mode rows: a number first, then the mode's name.
  std::vector<int> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    int mode = -1;
    char name[8] = {};
    if (std::sscanf(line.c_str(), " %d %7s", &mode, name) == 2 && mode >= 0 && mode < kModeCount &&
        line.find(std::string(ModeNameTable[mode], 12)) != std::string::npos)
      rows.push_back(mode);
  }
  EXPECT_EQ(rows, (std::vector<int>{1, 4})) << r.out;
}

TEST_F(WindowProcTest, F9ZHAndPSwitchAndSwitchBack) {
  struct Case {
    std::uint32_t code;
    bool* setting;
  };
  const Case cases[] = {{key::kF9, &UseReferenceSpans}, {key::kZ, &ReadoutOn}, {key::kH, &HelpShown},
                        {key::kP, &RotationPaused}};
  for (const Case& c : cases) {
    for (const bool expected : {true, false, true, false}) {
      Key(c.code);
      EXPECT_EQ(*c.setting, expected) << c.code;
      for (const Case& other : cases)
        if (other.setting != c.setting) {
          EXPECT_FALSE(*other.setting) << c.code;
        }
    }
  }
  EXPECT_EQ(RenderMode, kStartRenderMode);
  EXPECT_FALSE(Next());
}

// A scratch directory made the current one for the test's length.
class InDirectory {
 public:
  explicit InDirectory(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / ("kelvora-" + name + "-" + std::to_string(::getpid()))),
        previous_(std::filesystem::current_path()) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~InDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_, previous_;
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The strip area as DrawOverlay leaves it on a surface of the window
// background, `now` seconds into the run.
std::vector<Pixel> StripArea(double now) {
  auto surface = std::make_unique<ClientSurface>();
  std::fill(std::begin(surface->pixels), std::end(surface->pixels), kWindowBackground);
  DrawOverlay(*surface, 1.0, now);
  std::vector<Pixel> area;
  for (int y = 0; y < kCaptionHeight; ++y)
    area.insert(area.end(), surface->pixels + y * kClientWidth + kReadoutLeft, surface->pixels + (y + 1) * kClientWidth);
  return area;
}

// What the strip area shows with `text` in it.
std::vector<Pixel> StripAreaWith(const std::string& text) {
  ResetOverlay();
  ShowStripMessage(text, 0);
  return StripArea(0);
}

TEST_F(WindowProcTest, F12SavesTwoScreenshotsAndNeverReplacesOne) {
  InDirectory here("f12");
  ObjectSource = kTetrahedronObject;
  RenderMode = 4;
  std::ofstream(here.dir() / "kelvora-tetrahedron-m04-0001.png") << "keep";
  for (int i = 0; i < kClientWidth * kClientHeight; ++i) platform_.Surface().pixels[i] = static_cast<Pixel>(i * 7919u) & 0xFFFFFF;
  Key(key::kF12);
  const auto strip = StripArea(Seconds());
  Key(key::kF12);
  RenderMode = 12;
  ObjectSource = kLoadedFileObject;
  LoadedFileStem = "my mesh/v2";
  Key(key::kF12);

  EXPECT_EQ(FileText(here.dir() / "kelvora-tetrahedron-m04-0001.png"), "keep");
  EXPECT_EQ(strip, StripAreaWith("saved kelvora-tetrahedron-m04-0002.png"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(here.dir())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kelvora-my_mesh_v2-m12-0001.png", "kelvora-tetrahedron-m04-0001.png",
                                             "kelvora-tetrahedron-m04-0002.png", "kelvora-tetrahedron-m04-0003.png"}));
  // Each holds the client area as it was.
  for (const char* name : {"kelvora-tetrahedron-m04-0002.png", "kelvora-my_mesh_v2-m12-0001.png"}) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, name)) << name;
    image.format = PNG_FORMAT_BGRA;
    std::vector<Pixel> pixels(PNG_IMAGE_SIZE(image) / 4);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kClientWidth * kClientHeight));
    for (int i = 0; i < kClientWidth * kClientHeight; ++i)
      ASSERT_EQ(pixels[i] & 0xFFFFFF, platform_.Surface().pixels[i]) << name << " " << i;
  }
}

TEST_F(WindowProcTest, F12AndF8FailuresAreShown) {
  InDirectory here("gone");
  std::filesystem::remove(here.dir());  // the current directory no longer exists
  LoadedFileStem = "sample";
  Key(key::kF12);
  auto strip = StripArea(Seconds());
  EXPECT_EQ(strip, StripAreaWith("cannot create a file beside kelvora-sample-m11-NNNN.png: No such file or directory"));
  Key(key::kF8);
  strip = StripArea(Seconds());
  EXPECT_EQ(strip, StripAreaWith("export failed: cannot create a file beside object.asc: No such file or directory"));
}

TEST_F(WindowProcTest, F8SaysItWroteTheFile) {
  InDirectory here("f8-message");
  LoadTetrahedron();
  Key(key::kF8);
  const auto strip = StripArea(Seconds());
  EXPECT_EQ(strip, StripAreaWith("wrote object.asc"));
  EXPECT_EQ(FileText(here.dir() / "object.asc"), FormatAscMesh());
}

#if KELVORA_DESKTOP
// A window manager forced the window to 1.5 times its size: a press where
// node 2's square is drawn, through the real backend's event translation,
// picks node 2.
TEST_F(WindowProcTest, AForcedSizeWindowPicksTheNodeWhereItIsDrawn) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  {
    std::unique_ptr<Platform> window = CreateSdlPlatform();
    ObjectSource = kLatheObject;
    ShowLatheObject();
    // Node 2 at panel (150, 90): its square covers columns 145-149, rows
    // 88-92, that is client (945-949, 393-397), window (1418-1424, 590-596).
    SDL_Event size{};
    size.type = SDL_WINDOWEVENT;
    size.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    size.window.data1 = 1800;
    size.window.data2 = 1058;
    SDL_PushEvent(&size);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = 1421;
    press.button.y = 593;
    SDL_PushEvent(&press);
    ASSERT_TRUE(window->PeekMessage());
    const Message message = window->GetMessage();
    EXPECT_EQ(MouseX(message.lParam), 947);
    EXPECT_EQ(MouseY(message.lParam), 395);
    WindowProc(platform_, message);
    EXPECT_TRUE(DragState.dragging);
    EXPECT_EQ(DragState.id, 2);
  }
  SDL_Quit();
}
#endif

// A press near a node's square, on a pixel that carries no node id, picks
// the nearest node within 8 px of the square's centre; a drag from there
// gives what a drag from the square itself gives.
TEST_F(WindowProcTest, APressNearANodePicksItAndDragsItAsAPressOnItDoes) {
  // The fixture's nodes, the lathe shown and its panel drawn.
  auto fresh = [&] {
    SetUp();
    ObjectSource = kLatheObject;
    ShowLatheObject();
  };
  auto id = [](int px, int py) { return EditorPanel[py * kPanelSize + px] >> 24; };
  // Node 2 at (150, 90): its square covers columns 145-149, rows 88-92,
  // centre (147, 90).
  auto dragFrom = [&](int px, int py) {
    Mouse(kMsgLeftButtonDown, kPanelLeft + px, kPanelTop + py);
    const bool picked = DragState.dragging && DragState.id == 2;
    Mouse(kMsgMouseMove, 900, 400);
    Mouse(kMsgLeftButtonUp, 900, 400);
    return picked;
  };
  fresh();
  ASSERT_TRUE(dragFrom(147, 90));
  const std::vector<MeshVertex> onNode(MeshVertices, MeshVertices + VertexCount);
  const std::vector<Pixel> panelOnNode(std::begin(EditorPanel), std::end(EditorPanel));
  EXPECT_EQ(ControlNodes[2].x, 100);
  EXPECT_EQ(ControlNodes[2].y, 95);

  for (const auto& [px, py] : {std::pair{147, 96}, std::pair{141, 90}, std::pair{143, 85}}) {
    SCOPED_TRACE(::testing::Message() << px << "," << py);
    fresh();
    ASSERT_EQ(id(px, py), kNoNodeId);
    ASSERT_TRUE(dragFrom(px, py));
    EXPECT_EQ(ControlNodes[2].x, 100);
    EXPECT_EQ(ControlNodes[2].y, 95);
    EXPECT_EQ(VertexCount, onNode.size());
    EXPECT_EQ(std::memcmp(MeshVertices, onNode.data(), onNode.size() * sizeof(MeshVertex)), 0);
    EXPECT_TRUE(std::equal(std::begin(EditorPanel), std::end(EditorPanel), panelOnNode.begin()));
  }

  // 20 px below the centre, and 9 px: out of reach.
  for (const int py : {110, 99}) {
    fresh();
    ASSERT_EQ(id(147, py), kNoNodeId);
    Mouse(kMsgLeftButtonDown, kPanelLeft + 147, kPanelTop + py);
    EXPECT_FALSE(DragState.dragging) << py;
    Mouse(kMsgMouseMove, 900, 400);
    EXPECT_EQ(ControlNodes[2].x, 150);
  }

  // Between two nodes the nearer one wins: axis node 253 moved to (160, 90)
  // has its centre at (157, 90), so (151, 90) is 4 px from node 2's and
  // 6 px from its; (153, 90), 6 and 4.
  for (const auto& [px, expected] : {std::pair{151, 2}, std::pair{153, kFirstAxisNodeId}}) {
    fresh();
    AxisNodes[0] = {160, 90};
    ShowLatheObject();
    ASSERT_EQ(id(px, 90), kNoNodeId);
    Mouse(kMsgLeftButtonDown, kPanelLeft + px, kPanelTop + 90);
    ASSERT_TRUE(DragState.dragging) << px;
    EXPECT_EQ(DragState.id, expected) << px;
    Mouse(kMsgLeftButtonUp, 0, 0);
  }

  // The pixel's id comes first where it names a node, even with another
  // node's centre nearer: node 3's id planted next to node 2's square.
  fresh();
  EditorPanel[90 * kPanelSize + 150] = 0x03FF0000;
  Mouse(kMsgLeftButtonDown, kPanelLeft + 150, kPanelTop + 90);
  ASSERT_TRUE(DragState.dragging);
  EXPECT_EQ(DragState.id, 3);
}

}  // namespace
}  // namespace kelvora
