// The drag's turn after the frame's rotation, and the scale that fits the
// model: the turn's direction and arithmetic, its frames at every thread
// count, and the fit of a box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/numeric.h"
#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

class Orbit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::HeadlessPlatform quiet({}, 1, false);
    ASSERT_FALSE(StartUp(quiet, std::string(KELVORA_DATA_DIR) + "/sample.3ds"));
  }
  static void TearDownTestSuite() {
    SetRenderThreads(1);
    ResetViewSettings();
    LoadCurrentObject();
  }
  void TearDown() override {
    SetRenderThreads(1);
    OrbitYawPixels = OrbitPitchPixels = 0;
    FrameCounter = 0;
  }

  struct Frame {
    std::vector<Pixel> pixels;
    std::vector<std::int32_t> depth;
    bool operator==(const Frame&) const = default;
  };
  static Frame Draw(int threads) {
    SetRenderThreads(threads);
    RenderFrame();
    return {{FrameBuffer, FrameBuffer + kFramePixels}, {DepthBuffer, DepthBuffer + kFramePixels}};
  }
};

// At counter 0 the frame's own rotation of a file's mesh is the identity,
// so the view vectors show the turn alone.
TEST_F(Orbit, YawCarriesTheNearSideRightAndPitchCarriesItDown) {
  const std::uint16_t savedCount = VertexCount;
  const MeshVertex saved[2] = {MeshVertices[0], MeshVertices[1]};
  const Vector savedNormals[2] = {VertexNormals[0], VertexNormals[1]};
  ObjectSource = kLoadedFileObject;
  FrameCounter = 0;
  VertexCount = 2;
  MeshVertices[0] = VertexNormals[0] = {0, 0, -1};  // the near side
  MeshVertices[1] = VertexNormals[1] = {1, 0, 0};
  struct Case {
    std::int32_t yaw, pitch;
    Vector near, right;  // where the two go
  };
  // 300 pixels are a quarter turn, to within the step's rounding.
  const Case cases[] = {
      {0, 0, {0, 0, -1}, {1, 0, 0}},
      {300, 0, {1, 0, 0}, {0, 0, 1}},
      {-300, 0, {-1, 0, 0}, {0, 0, -1}},
      {0, 300, {0, 1, 0}, {1, 0, 0}},
      {300, 300, {1, 0, 0}, {0, -1, 0}},  // yaw first, then pitch
  };
  for (const Case& c : cases) {
    OrbitYawPixels = c.yaw;
    OrbitPitchPixels = c.pitch;
    RotateVertices();
    for (const auto& [got, want] : {std::pair{ViewVertices[0], c.near}, std::pair{ViewVertices[1], c.right},
                                    std::pair{ViewNormals[0], c.near}, std::pair{ViewNormals[1], c.right}}) {
      EXPECT_NEAR(got.x, want.x, 1e-6) << c.yaw << ", " << c.pitch;
      EXPECT_NEAR(got.y, want.y, 1e-6) << c.yaw << ", " << c.pitch;
      EXPECT_NEAR(got.z, want.z, 1e-6) << c.yaw << ", " << c.pitch;
    }
  }
  // One step, to the bit: cos and sin of 1 step (in double, rounded to
  // float), the products summed in double and rounded once.
  OrbitYawPixels = 1;
  OrbitPitchPixels = 0;
  RotateVertices();
  const double step = std::bit_cast<float>(kOrbitStepBits);
  EXPECT_EQ(ViewVertices[0].x, static_cast<float>(-(-1.0) * static_cast<float>(std::sin(step))));
  EXPECT_EQ(ViewVertices[0].z, static_cast<float>(-1.0 * static_cast<float>(std::cos(step))));
  VertexCount = savedCount;
  std::memcpy(MeshVertices, saved, sizeof saved);
  std::memcpy(VertexNormals, savedNormals, sizeof savedNormals);
}

TEST_F(Orbit, TurnedFramesAreTheSameAtEveryThreadCountAndDifferFromTheUnturned) {
  struct Pose {
    int mode, counter;
    std::int32_t yaw, pitch;
  };
  const Pose poses[] = {{0, 5, 40, -20}, {3, 77, -600, 599}, {8, 200, 123, 0}, {10, 0, 0, -1}, {11, 31, 300, 300}};
  for (const Pose& p : poses) {
    RenderMode = p.mode;
    FrameCounter = static_cast<std::uint8_t>(p.counter);
    OrbitYawPixels = OrbitPitchPixels = 0;
    const Frame unturned = Draw(1);
    OrbitYawPixels = p.yaw;
    OrbitPitchPixels = p.pitch;
    const Frame one = Draw(1);
    EXPECT_FALSE(one == unturned) << "mode " << p.mode;
    for (int threads : {3, 8, 1}) EXPECT_TRUE(Draw(threads) == one) << "mode " << p.mode << ", " << threads << " threads";
  }
  RenderMode = kStartRenderMode;
}

TEST_F(Orbit, FitScaleHoldsTheBoundingSphereInTheFrame) {
  const std::uint16_t savedCount = VertexCount;
  std::vector<MeshVertex> saved(MeshVertices, MeshVertices + 8);
  const float scale = ProjectionScale;
  // A box's corners at distance sqrt(3) from the centre.
  VertexCount = 8;
  for (int i = 0; i < 8; ++i) MeshVertices[i] = {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f};
  EXPECT_EQ(FitScale(), ToFloat(0.95 * 337 / std::sqrt(3.0)));
  MeshVertices[5] = {0, -4, 3};  // the farthest vertex decides
  EXPECT_EQ(FitScale(), ToFloat(0.95 * 337 / 5));
  EXPECT_EQ(ProjectionScale, scale);  // only computed
  // Nothing to fit: the scale stays.
  for (int i = 0; i < 8; ++i) MeshVertices[i] = {0, 0, 0};
  EXPECT_EQ(FitScale(), scale);
  VertexCount = 0;
  EXPECT_EQ(FitScale(), scale);
  VertexCount = savedCount;
  std::copy(saved.begin(), saved.end(), MeshVertices);
}

}  // namespace
}  // namespace kelvora
