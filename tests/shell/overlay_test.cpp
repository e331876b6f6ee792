// The caption strip's live figures and messages, and the help panel, drawn
// with the times given here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "pipeline/frame.h"
#include "shell/overlay.h"

namespace kelvora {
namespace {

using platform::ClientSurface;

// Never written by the overlay: byte 3 is not 0.
constexpr Pixel kMarker = 0xAB123456;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOverlay();
    ReadoutOn = true;
    HelpShown = false;
    VertexCount = 4;
    FaceCount = 4;
    std::fill(std::begin(surface_->pixels), std::end(surface_->pixels), kMarker);
    // The strip's own background, where the overlay finds it.
    surface_->pixels[0] = 0;
  }
  void TearDown() override {
    ReadoutOn = HelpShown = false;
    UseReferenceSpans = false;
    SetRenderThreads(1);
    ResetOverlay();
  }

  // Pixels of the strip area (x >= 400, rows 0-29).
  std::vector<Pixel> Area() const {
    std::vector<Pixel> area;
    for (int y = 0; y < kCaptionHeight; ++y)
      area.insert(area.end(), surface_->pixels + y * kClientWidth + kReadoutLeft,
                  surface_->pixels + (y + 1) * kClientWidth);
    return area;
  }
  // The strip area as it looks holding just `text`.
  static std::vector<Pixel> AreaWith(const char* text) {
    auto s = std::make_unique<ClientSurface>();
    std::fill(std::begin(s->pixels), std::end(s->pixels), Pixel{0});
    platform::DrawTextCells(*s, kReadoutLeft, kReadoutTextY, text, static_cast<int>(std::strlen(text)));
    std::vector<Pixel> area;
    for (int y = 0; y < kCaptionHeight; ++y)
      area.insert(area.end(), s->pixels + y * kClientWidth + kReadoutLeft, s->pixels + (y + 1) * kClientWidth);
    return area;
  }

  std::unique_ptr<ClientSurface> surface_ = std::make_unique<ClientSurface>();
};

TEST_F(OverlayTest, FiguresAreTheMedianOfTheLast64FramesAndTheLoopRate) {
  // Frames k = 0 .. 99 of k + 1 ms, 1/64 s apart: refreshes at every 16th.
  // The last, at k = 96, saw frames 33 .. 96 (34 .. 97 ms, median 65.5)
  // and 16 passes in a quarter second; all 100 end with 37 .. 100 ms.
  for (int k = 0; k < 100; ++k) DrawOverlay(*surface_, k + 1, k / 64.0);
  EXPECT_STREQ(ReadoutText(), "render  65.50 ms   loop    64 fps   4-lane      1 thread      4 vertices      4 faces");
  EXPECT_DOUBLE_EQ(MedianRenderMs(), 68.5);
}

TEST_F(OverlayTest, RefreshedAtMostFourTimesASecond) {
  DrawOverlay(*surface_, 2.5, 10.0);
  EXPECT_STREQ(ReadoutText(), "render   2.50 ms   loop     - fps   4-lane      1 thread      4 vertices      4 faces");
  const auto first = Area();
  EXPECT_EQ(first, AreaWith(ReadoutText()));
  VertexCount = 380;
  FaceCount = 722;
  UseReferenceSpans = true;
  SetRenderThreads(12);
  DrawOverlay(*surface_, 2.5, 10.2499);
  EXPECT_EQ(Area(), first);
  DrawOverlay(*surface_, 2.5, 10.25);
  EXPECT_STREQ(ReadoutText(), "render   2.50 ms   loop     8 fps   one-pixel  12 threads   380 vertices    722 faces");
  EXPECT_EQ(Area(), AreaWith(ReadoutText()));
}

TEST_F(OverlayTest, NeverTouchesTheModeNameOrThePicture) {
  ShowStripMessage("saved kelvora-sample-m04-0001.png", 0);
  for (const bool help : {false, true}) {
    HelpShown = help;
    DrawOverlay(*surface_, 1, 0);
    DrawOverlay(*surface_, 1, 3);  // message gone, figures again
    for (int y = 0; y < kCaptionHeight; ++y)
      for (int x = 1; x < kReadoutLeft; ++x) ASSERT_EQ(surface_->pixels[y * kClientWidth + x], kMarker) << x << "," << y;
  }
  // The help panel lies inside the picture and leaves its edges alone.
  int changed = 0;
  for (int y = kCaptionHeight; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      const bool edge = x < 200 || x >= 1000 || y < 60 || y >= 680;
      const bool marker = surface_->pixels[y * kClientWidth + x] == kMarker;
      if (edge) {
        ASSERT_TRUE(marker) << x << "," << y;
      }
      changed += !marker;
    }
  }
  if (KELVORA_DESKTOP) {  // no panel without the font renderer
    EXPECT_GT(changed, 100000);
  }
}

TEST_F(OverlayTest, TheAreaIsClearedBeforeEveryRefreshAndWhenSwitchedOff) {
  DrawOverlay(*surface_, 1, 0);
  EXPECT_EQ(Area(), AreaWith(ReadoutText()));  // no marker left anywhere in it
  ReadoutOn = false;
  std::fill_n(surface_->pixels + 5 * kClientWidth + kReadoutLeft, 100, kMarker);
  DrawOverlay(*surface_, 1, 0.1);
  EXPECT_EQ(Area(), AreaWith(""));  // back to the strip's background
  std::fill_n(surface_->pixels + 5 * kClientWidth + kReadoutLeft, 100, kMarker);
  DrawOverlay(*surface_, 1, 0.2);
  EXPECT_EQ(surface_->pixels[5 * kClientWidth + kReadoutLeft], kMarker);  // off: the area is left alone
}

TEST_F(OverlayTest, AMessageStaysTwoSecondsInPlaceOfTheFigures) {
  struct Case {
    bool readout;
    double at;
    bool message;
  };
  const Case cases[] = {{true, 5.5, true}, {true, 6.999, true}, {true, 7.0, false},
                        {false, 5.5, true}, {false, 6.999, true}, {false, 7.0, false}};
  for (const Case& c : cases) {
    ResetOverlay();
    ReadoutOn = c.readout;
    DrawOverlay(*surface_, 1, 4.0);
    ShowStripMessage("wrote object.asc", 5.0);
    DrawOverlay(*surface_, 1, 5.5);
    DrawOverlay(*surface_, 1, c.at);
    const char* shown = c.message ? "wrote object.asc" : c.readout ? ReadoutText() : "";
    EXPECT_EQ(Area(), AreaWith(shown)) << c.readout << " " << c.at;
  }
  // A message given its own time stays that long.
  ResetOverlay();
  ShowStripMessage("bunny.ply: 69451 faces simplified to 8331 to fit the mesh store", 5.0, kLoadMessageSeconds);
  EXPECT_STREQ(StripMessage(8.999), "bunny.ply: 69451 faces simplified to 8331 to fit the mesh store");
  EXPECT_STREQ(StripMessage(9.0), "");
  DrawOverlay(*surface_, 1, 8.999);
  EXPECT_EQ(Area(), AreaWith("bunny.ply: 69451 faces simplified to 8331 to fit the mesh store"));
  // A long message is cut to the area's 100 characters.
  const std::string longText(150, 'x');
  ShowStripMessage(longText, 0);
  DrawOverlay(*surface_, 1, 0);
  EXPECT_EQ(Area(), AreaWith(std::string(100, 'x').c_str()));
}

}  // namespace
}  // namespace kelvora
