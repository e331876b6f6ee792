/*
 * Checks notices by comparing whole client surfaces pixel for pixel. A test posts a text with a
 * time in milliseconds, draws at times it chooses itself, and compares the result with a picture
 * built by drawing the same text directly on a second platform. The posted notice is state outside
 * the fixture, so it is reset before and after a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "shell/notice.h"

namespace kelvora {
namespace {

using platform::ClientSurface;

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNotice();
    cell_ = platform::TextCellWidth();
    // Without a cell width there is no text to compare, and the division by cell_ in the
    // long-notice test would be by zero.
    if (cell_ == 0) GTEST_SKIP() << "no font";
    left_ = 10 + (kModeNameLength + 2) * cell_;
  }
  void TearDown() override { ResetNotice(); }

  // The surface as it would be with `text` drawn where notices go.
  std::vector<Pixel> With(const std::vector<Pixel>& strip, const std::string& text) {
    // A platform of its own keeps the surface under test untouched; `strip` must hold the full
    // client area, not just the caption rows.
    platform::HeadlessPlatform p({}, 1, false);
    std::copy(strip.begin(), strip.end(), p.Surface().pixels);
    platform::DrawText(p.Surface(), left_, 10, text.data(), static_cast<int>(text.size()));
    return Pixels(p.Surface());
  }
  static std::vector<Pixel> Pixels(const ClientSurface& s) {
    return std::vector<Pixel>(s.pixels, s.pixels + kClientWidth * kClientHeight);
  }

  int cell_ = 0, left_ = 0;
  platform::HeadlessPlatform platform_{{}, 1, false};
};

TEST_F(NoticeTest, ShownForItsTimeThenTheStripIsAsBefore) {
  // Two strip colours, so that clearing to one fixed colour cannot pass for restoring what was
  // there.
  for (const Pixel strip : {platform::kWindowBackground, Pixel{0}}) {
    ClientSurface& s = platform_.Surface();
    std::fill(s.pixels, s.pixels + kClientWidth * kClientHeight, platform::kWindowBackground);
    std::fill(s.pixels, s.pixels + kClientWidth * kCaptionHeight, strip);
    const std::vector<Pixel> clean = Pixels(s);
    PostNotice("torus.ply: 20000 faces simplified to 8332 to fit the mesh store", 1000);
    const auto shown = With(clean, "torus.ply: 20000 faces simplified to 8332 to fit the mesh store");
    ASSERT_NE(shown, clean);
    // The end is exclusive: posted at 1000, the notice still shows at 1000 + kNoticeMilliseconds -
    // 1 and is gone one millisecond later.
    for (const std::int64_t now : {std::int64_t{1000}, std::int64_t{2500}, 1000 + kNoticeMilliseconds - 1}) {
      DrawNotice(s, now);
      EXPECT_EQ(Pixels(s), shown) << now;
    }
    DrawNotice(s, 1000 + kNoticeMilliseconds);
    EXPECT_EQ(Pixels(s), clean) << strip;
    EXPECT_EQ(CurrentNotice(), "");
    DrawNotice(s, 1000 + kNoticeMilliseconds + 1);
    EXPECT_EQ(Pixels(s), clean) << strip;
  }
}

TEST_F(NoticeTest, ANewNoticeReplacesTheOldOne) {
  ClientSurface& s = platform_.Surface();
  const std::vector<Pixel> clean = Pixels(s);
  PostNotice("a rather longer notice shown first", 0);
  DrawNotice(s, 10);
  PostNotice("short", 20);
  DrawNotice(s, 30);
  EXPECT_EQ(Pixels(s), With(clean, "short"));
  // The second notice lasts its own time from when it was posted.
  DrawNotice(s, kNoticeMilliseconds + 10);
  EXPECT_EQ(Pixels(s), With(clean, "short"));
  DrawNotice(s, kNoticeMilliseconds + 20);
  EXPECT_EQ(Pixels(s), clean);
}

TEST_F(NoticeTest, LongNoticesAreCutToTheStrip) {
  ClientSurface& s = platform_.Surface();
  const std::vector<Pixel> clean = Pixels(s);
  const std::string longText(300, 'W');
  PostNotice(longText, 0);
  EXPECT_EQ(CurrentNotice().size(), static_cast<std::size_t>(kNoticeCapacity));
  DrawNotice(s, 0);
  // Two limits apply: the capacity cuts the text when posted, the whole cells left of the last
  // column cut it when drawn.
  const int room = std::min(kNoticeCapacity, (kClientWidth - 1 - left_) / cell_);
  EXPECT_EQ(Pixels(s), With(clean, longText.substr(0, static_cast<std::size_t>(room))));
  for (int y = 0; y < kCaptionHeight; ++y) EXPECT_EQ(s.pixels[y * kClientWidth + kClientWidth - 1], clean[0]);
}

}  // namespace
}  // namespace kelvora
