/*
 * Checks where and in what colours DrawText writes, by filling a surface with a marker colour and
 * then looking for pixels that no longer hold it. Blank makes that surface, At reads one pixel,
 * and BoxWidth and BoxHeight walk right and down from a given corner until they meet the marker or
 * the client edge. They return 0 when the corner itself was not written, so they must be given the
 * corner of the drawn box. Text already on a surface would be measured too, which is why a new
 * measurement starts from a new Blank.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace kelvora::platform {
namespace {

// Never written by DrawText: its byte 3 is not 0.
constexpr Pixel kUntouched = 0xAB123456;
constexpr Pixel kWhite = 0x00FFFFFF;

// The surface with guard pixels behind it, to catch writes past its end.
struct GuardedSurface {
  // Members lie in declaration order, so a write that runs past the last row of the surface lands
  // in guard. Keep surface first.
  ClientSurface surface;
  Pixel guard[4096];
};

std::unique_ptr<GuardedSurface> Blank() {
  auto s = std::make_unique<GuardedSurface>();
  std::fill(std::begin(s->surface.pixels), std::end(s->surface.pixels), kUntouched);
  std::fill(std::begin(s->guard), std::end(s->guard), kUntouched);
  return s;
}

Pixel At(const ClientSurface& s, int x, int y) { return s.pixels[y * kClientWidth + x]; }

// Width and height of the written box whose top-left corner is (x, y).
int BoxWidth(const ClientSurface& s, int x, int y) {
  int w = 0;
  while (x + w < kClientWidth && At(s, x + w, y) != kUntouched) ++w;
  return w;
}
int BoxHeight(const ClientSurface& s, int x, int y) {
  int h = 0;
  while (y + h < kClientHeight && At(s, x, y + h) != kUntouched) ++h;
  return h;
}

// The measured width is cut at the client's right edge, so a text starting at column 10 has to fit
// for its width to be comparable.
int Width(const char* text) {
  auto s = Blank();
  DrawText(s->surface, 10, 10, text, static_cast<int>(std::strlen(text)));
  return BoxWidth(s->surface, 10, 10);
}

TEST(DrawText, BlackTextOnAnOpaqueWhiteBoxAtThePosition) {
  auto s = Blank();
  const ClientSurface& c = s->surface;
  DrawText(s->surface, 10, 10, "Flat Shading", 12);
  const int w = BoxWidth(c, 10, 10), h = BoxHeight(c, 10, 10);
  ASSERT_GT(w, 0);
  // Twelve characters in cells of one width give a box width that 12 divides.
  EXPECT_EQ(w % 12, 0);
  // It fits the 30-row caption strip.
  EXPECT_GT(h, 8);
  EXPECT_LE(10 + h, kCaptionHeight);
  int white = 0, dark = 0;
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      const Pixel p = At(c, x, y);
      const bool inBox = x >= 10 && x < 10 + w && y >= 10 && y < 10 + h;
      if (!inBox) {
        ASSERT_EQ(p, kUntouched) << x << ", " << y;
        continue;
      }
      // Grey levels only, byte 3 zero.
      ASSERT_EQ(p >> 24, 0u) << x << ", " << y;
      ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);
      ASSERT_EQ(p & 0xFF, (p >> 16) & 0xFF);
      if (p == kWhite) ++white;
      if ((p & 0xFF) < 0x40) ++dark;
    }
  }
  EXPECT_GT(dark, 12);            // every letter has some ink
  EXPECT_GT(white, w * h / 2);    // on a white background
}

TEST(DrawText, EveryCharacterTakesOneCellOfTheSameWidth) {
  const int four = Width("iiii");
  ASSERT_GT(four, 0);
  EXPECT_EQ(Width("WWWW"), four);
  EXPECT_EQ(Width("Simple line without z coord. interp."), 9 * four);  // 36 characters
  EXPECT_EQ(Width("                                    "), 9 * four);  // spaces too
}

TEST(DrawText, DrawsTheSamePixelsEveryTime) {
  auto first = Blank(), again = Blank();
  DrawText(first->surface, 10, 10, "Gouraud Shading", 15);
  // The shorter text goes to the same place first. Its 12 cells lie under the 15 drawn next, so
  // any pixel the second call left unwritten would show up as a difference.
  DrawText(again->surface, 10, 10, "Bump Mapping", 12);
  DrawText(again->surface, 10, 10, "Gouraud Shading", 15);
  EXPECT_EQ(std::memcmp(first->surface.pixels, again->surface.pixels, sizeof first->surface.pixels), 0);
}

TEST(DrawText, ClippedToTheClientArea) {
  const char* name = "Textured Line - Env. Mapping        ";
  struct Case {
    int x, y;
  };
  for (const Case& k : {Case{1190, 700}, Case{-20, -5}, Case{1199, 704}, Case{1200, 10}, Case{10, 705}}) {
    auto s = Blank();
    DrawText(s->surface, k.x, k.y, name, 36);
    for (Pixel g : s->guard) ASSERT_EQ(g, kUntouched) << k.x << ", " << k.y;
    for (int y = 0; y < kClientHeight; ++y) {
      for (int x = 0; x < kClientWidth; ++x) {
        const bool written = At(s->surface, x, y) != kUntouched;
        // The visible part of the box reaches at least 10 columns and 5
        // rows past its top-left corner.
        const int cx = std::max(k.x, 0), cy = std::max(k.y, 0);
        // For a start of (-20, -5) the visible corner is (0, 0), so columns 0 to 9 of rows 0 to 4
        // must be written.
        const bool inCorner = x >= cx && x < cx + 10 && y >= cy && y < cy + 5;
        const bool beforeCorner = x < k.x || y < k.y;
        if (inCorner) {
          ASSERT_TRUE(written) << x << ", " << y;
        }
        if (beforeCorner) {
          ASSERT_FALSE(written) << x << ", " << y;
        }
      }
    }
  }
}

TEST(DrawText, NothingForAnEmptyString) {
  auto s = Blank();
  DrawText(s->surface, 10, 10, "", 0);
  // A negative length counts as empty too, whatever the text holds.
  DrawText(s->surface, 10, 10, "abc", -3);
  EXPECT_EQ(BoxWidth(s->surface, 10, 10), 0);
}

}  // namespace
}  // namespace kelvora::platform
