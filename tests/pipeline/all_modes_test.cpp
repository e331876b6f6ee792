// Every mode on the sample mesh: something is drawn, and the 4-lane spans
// and the one-pixel reference spans give the same whole frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

class AllModes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::HeadlessPlatform quiet({}, 1, false);
    ASSERT_FALSE(StartUp(quiet, std::string(KELVORA_DATA_DIR) + "/sample.3ds"));
  }
  void TearDown() override {
    UseReferenceSpans = false;
    ResetViewSettings();
  }
  // Renders one frame and returns the frame and depth buffers.
  static std::pair<std::vector<Pixel>, std::vector<std::int32_t>> Frame(int mode, int counter, bool reference) {
    RenderMode = mode;
    FrameCounter = static_cast<std::uint8_t>(counter);
    UseReferenceSpans = reference;
    RenderFrame();
    return {{FrameBuffer, FrameBuffer + kFramePixels}, {DepthBuffer, DepthBuffer + kFramePixels}};
  }
};

TEST_F(AllModes, EveryModeDrawsAndBothSpanKindsAgree) {
  for (int mode = 0; mode < kModeCount; ++mode) {
    ASSERT_NE(ModeHandlers[mode], nullptr) << mode;
    for (int counter : {0, 37, 101, 200}) {
      const auto fast = Frame(mode, counter, false);
      const auto plain = Frame(mode, counter, true);
      const auto lit = std::count_if(fast.first.begin(), fast.first.end(), [](Pixel p) { return (p & 0xFFFFFF) != 0; });
      EXPECT_GT(lit, 500) << "mode " << mode << " counter " << counter;
      EXPECT_TRUE(fast.first == plain.first) << "frame differs, mode " << mode << " counter " << counter;
      EXPECT_TRUE(fast.second == plain.second) << "depth differs, mode " << mode << " counter " << counter;
    }
  }
}

}  // namespace
}  // namespace kelvora
