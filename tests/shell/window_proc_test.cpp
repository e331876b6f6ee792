#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/lathe.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "platform/headless_platform.h"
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
  void TearDown() override { ResetViewSettings(); }

  void Key(std::uint32_t code) { WindowProc(platform_, Message{kMsgKeyDown, code, 0}); }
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

TEST_F(WindowProcTest, PressesWhileThePanelIsHiddenPickNothing) {
  EditorPanel[0] = 0x00000000;  // id 0 under the panel's corner
  for (int source : {0, 1, 2}) {
    ObjectSource = source;
    Mouse(kMsgLeftButtonDown, 800, 305);
    EXPECT_FALSE(DragState.dragging);
  }
}

}  // namespace
}  // namespace kelvora
