#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace kelvora::platform {
namespace {

constexpr Pixel kUntouched = 0x00ABCDEF;

std::unique_ptr<ClientSurface> BlankSurface() {
  auto s = std::make_unique<ClientSurface>();
  std::fill(std::begin(s->pixels), std::end(s->pixels), kUntouched);
  return s;
}

// Source pixel value encodes its own position, so every destination pixel
// names the source pixel it came from.
std::vector<Pixel> Numbered(int width, int rows) {
  std::vector<Pixel> v(static_cast<std::size_t>(width) * rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) v[static_cast<std::size_t>(y) * width + x] = Pixel(y) << 12 | Pixel(x);
  return v;
}

int SrcX(Pixel p) { return static_cast<int>(p & 0xFFF); }
int SrcY(Pixel p) { return static_cast<int>(p >> 12); }

TEST(StretchBlit, FrameStretchedTo705RowsSamplesPixelCentres) {
  auto surface = BlankSurface();
  const auto frame = Numbered(kFrameWidth, kFrameHeight);
  StretchBlit(*surface, frame.data(), kFrameWidth, kFrameHeight, Rect{0, 0, 1200, 675}, Rect{0, 30, 1200, 705});
  // Rows 0-29 untouched; the rest clipped at row 704.
  EXPECT_EQ(surface->pixels[29 * kClientWidth + 5], kUntouched);
  // Client row r shows source row floor((2(r-30)+1) * 675 / 1410).
  const int cases[][2] = {{30, 0}, {31, 1}, {53, 22}, {54, 23}, {704, 645}};
  for (const auto& c : cases) {
    for (int x : {0, 1, 599, 1199}) {
      const Pixel p = surface->pixels[c[0] * kClientWidth + x];
      EXPECT_EQ(SrcY(p), c[1]) << "client row " << c[0];
      EXPECT_EQ(SrcX(p), x);
    }
  }
  // Source rows 0-645 appear in order, none skipped; the 29 extra client
  // rows repeat one each. Rows stretched below row 704 are clipped.
  int previous = -1, repeated = 0;
  for (int row = 30; row < kClientHeight; ++row) {
    const int sy = SrcY(surface->pixels[row * kClientWidth]);
    ASSERT_TRUE(sy == previous || sy == previous + 1) << row;
    repeated += sy == previous;
    previous = sy;
  }
  EXPECT_EQ(previous, 645);
  EXPECT_EQ(repeated, 675 - 646);
}

TEST(StretchBlit, SqueezeToEightHundredColumnsTakesEveryThirdOfThree) {
  auto surface = BlankSurface();
  const auto frame = Numbered(kFrameWidth, kFrameHeight);
  StretchBlit(*surface, frame.data(), kFrameWidth, kFrameHeight, Rect{0, 0, 1200, 675}, Rect{0, 30, 800, 705});
  // Column dx takes floor((2dx+1)*1200/1600) = floor(1.5 dx + 0.75).
  const int expected[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 5}, {799, 1199}};
  for (const auto& e : expected) EXPECT_EQ(SrcX(surface->pixels[100 * kClientWidth + e[0]]), e[1]);
  EXPECT_EQ(surface->pixels[100 * kClientWidth + 800], kUntouched);
}

TEST(StretchBlit, UnscaledPanelAndSinglePixelFill) {
  auto surface = BlankSurface();
  const auto panel = Numbered(kPanelSize, kPanelSize);
  StretchBlit(*surface, panel.data(), kPanelSize, kPanelSize, Rect{0, 0, 400, 400}, Rect{800, 305, 400, 400});
  EXPECT_EQ(surface->pixels[305 * kClientWidth + 800], panel[0]);
  EXPECT_EQ(surface->pixels[704 * kClientWidth + 1199], panel[399 * 400 + 399]);
  EXPECT_EQ(surface->pixels[304 * kClientWidth + 1000], kUntouched);
  EXPECT_EQ(surface->pixels[400 * kClientWidth + 799], kUntouched);

  const Pixel black = 0;
  StretchBlit(*surface, &black, 1, 1, Rect{0, 0, 1, 1}, Rect{0, 0, 1200, 30});
  for (int i = 0; i < 30 * kClientWidth; ++i) ASSERT_EQ(surface->pixels[i], 0u) << i;
  EXPECT_EQ(surface->pixels[30 * kClientWidth], kUntouched);
}

TEST(StretchBlit, NeverReadsPastTheSourceRows) {
  // A source rectangle claiming more rows than the buffer holds: the rows
  // that are not there are skipped, not read (ASan would catch a read).
  auto surface = BlankSurface();
  std::vector<Pixel> rows(10 * 4, 7);
  StretchBlit(*surface, rows.data(), 10, 4, Rect{0, 0, 10, 8}, Rect{0, 0, 10, 8});
  EXPECT_EQ(surface->pixels[3 * kClientWidth], 7u);
  EXPECT_EQ(surface->pixels[4 * kClientWidth], kUntouched);
  // Destinations partly outside the client area are clipped.
  StretchBlit(*surface, rows.data(), 10, 4, Rect{0, 0, 10, 4}, Rect{-5, 702, 10, 4});
  EXPECT_EQ(surface->pixels[702 * kClientWidth + 0], 7u);
  EXPECT_EQ(surface->pixels[704 * kClientWidth + 4], 7u);
}

// The mouse mapping is the stretch read backwards: on a smaller window
// the client pixel under window pixel p is the one the stretch shows there.
TEST(WindowToClient, NamesThePixelTheStretchShows) {
  const auto row = Numbered(kClientWidth, 1);
  for (const int window : {1, 7, 600, 799, 1000, 1199, 1200}) {
    auto surface = BlankSurface();
    StretchBlit(*surface, row.data(), kClientWidth, 1, Rect{0, 0, kClientWidth, 1}, Rect{0, 0, window, 1});
    for (int p = 0; p < window; ++p)
      ASSERT_EQ(WindowToClient(p, window, kClientWidth), SrcX(surface->pixels[p])) << window << ": " << p;
  }
}

TEST(WindowToClient, LargerWindowsAndPositionsOutside) {
  struct Case {
    int position, window, client, expected;
  };
  const Case cases[] = {
      {0, 2400, 1200, 0},     {1, 2400, 1200, 0},      {2, 2400, 1200, 1},     {2399, 2400, 1200, 1199},
      {2400, 2400, 1200, 1200}, {-1, 2400, 1200, -1},  {-3, 2400, 1200, -2},   {1409, 1410, 705, 704},
      {1000, 1057, 705, 667},  {500, 1200, 1200, 500}, {-7, 1200, 1200, -7},   {5, 0, 1200, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowToClient(c.position, c.window, c.client), c.expected) << c.position << " of " << c.window;
}

TEST(Letterbox, KeepsTheAspectCentredWithBars) {
  struct Case {
    int width, height;
    Rect box;
  };
  const Case cases[] = {
      {1200, 705, {0, 0, 1200, 705}},       // the client size: 1:1
      {2400, 1410, {0, 0, 2400, 1410}},     // twice
      {1800, 1410, {0, 176, 1800, 1058}},   // taller: bars above and below (1057.5 rounded up)
      {2400, 705, {600, 0, 1200, 705}},     // wider: bars left and right
      {600, 705, {0, 176, 600, 353}},
      {1920, 1080, {41, 0, 1838, 1080}},    // 1838.3
      {1, 1000, {0, 499, 1, 1}},            // never thinner than a pixel
      {0, 0, {0, 0, 1200, 705}},            // no size yet
  };
  for (const Case& c : cases) {
    const Rect box = LetterboxRect(c.width, c.height);
    EXPECT_EQ(box.x, c.box.x) << c.width << "x" << c.height;
    EXPECT_EQ(box.y, c.box.y) << c.width << "x" << c.height;
    EXPECT_EQ(box.width, c.box.width) << c.width << "x" << c.height;
    EXPECT_EQ(box.height, c.box.height) << c.width << "x" << c.height;
  }
}

// A window pixel maps onto the client pixel the box shows there: the
// client area blitted into the box (as the window shows it) names it.
TEST(Letterbox, WindowPointsMapToThePixelShownThere) {
  const auto client = Numbered(kClientWidth, kClientHeight);
  // Boxes smaller than the client area, so that the blit's target (a
  // client surface) holds them whole.
  for (const auto& [width, height] : {std::pair{900, 900}, std::pair{1000, 400}, std::pair{1200, 706}}) {
    const Rect box = LetterboxRect(width, height);
    ASSERT_LE(box.width, kClientWidth);
    ASSERT_LE(box.height, kClientHeight);
    auto shown = BlankSurface();
    StretchBlit(*shown, client.data(), kClientWidth, kClientHeight, Rect{0, 0, kClientWidth, kClientHeight},
                Rect{0, 0, box.width, box.height});
    for (int wy : {box.y, box.y + box.height / 3, box.y + box.height - 1})
      for (int wx : {box.x, box.x + 1, box.x + box.width / 2, box.x + box.width - 1}) {
        int cx = 0, cy = 0;
        WindowToClientPoint(wx, wy, box, cx, cy);
        const Pixel p = shown->pixels[(wy - box.y) * kClientWidth + (wx - box.x)];
        EXPECT_EQ(cx, SrcX(p)) << width << "x" << height << " at " << wx << "," << wy;
        EXPECT_EQ(cy, SrcY(p)) << width << "x" << height << " at " << wx << "," << wy;
      }
    // The bars lie outside the client area.
    int cx = 0, cy = 0;
    WindowToClientPoint(box.x - 1, box.y, box, cx, cy);
    EXPECT_LT(cx, 0);
    WindowToClientPoint(box.x, box.y + box.height, box, cx, cy);
    EXPECT_GE(cy, kClientHeight);
  }
}

}  // namespace
}  // namespace kelvora::platform
