// The contact sheet's layout: tiles apart, every label whole.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/headless_platform.h"
#include "shell/contact_sheet.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

constexpr Pixel kSheetBackground = 0x404040;
constexpr Pixel kWhite = 0xFFFFFF;
constexpr int kTile = 300, kGutter = 8, kLabel = 40, kPicture = 169, kColumns = 6;

TEST(ContactSheet, TilesStandApartAndLabelsAreWhole) {
  platform::HeadlessPlatform quiet({}, 1, false);
  ASSERT_FALSE(StartUp(quiet, std::string(KELVORA_DATA_DIR) + "/sample.3ds"));
  const auto path = std::filesystem::temp_directory_path() / ("kelvora-sheet-" + std::to_string(::getpid()) + ".png");
  std::string error;
  ASSERT_TRUE(WriteContactSheet(path.string(), error)) << error;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_BGRA;
  std::vector<Pixel> sheet(PNG_IMAGE_SIZE(image) / 4);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, sheet.data(), 0, nullptr));
  std::filesystem::remove(path);
  ASSERT_EQ(image.width, 6u * kTile + 5 * kGutter);
  ASSERT_EQ(image.height, 3u * (kLabel + kPicture) + 2 * kGutter);
  const int width = static_cast<int>(image.width);
  auto at = [&](int x, int y) { return sheet[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; };

  for (int tile = 0; tile < kModeCount + 4; ++tile) {
    const int left = (tile % kColumns) * (kTile + kGutter);
    const int top = (tile / kColumns) * (kLabel + kPicture + kGutter);
    int ink[2] = {0, 0};  // dark pixels on the label's two lines
    for (int y = top; y < top + kLabel; ++y) {
      // The gutter right of the tile holds no label.
      if (tile % kColumns != kColumns - 1) {
        for (int x = left + kTile; x < left + kTile + kGutter; ++x) ASSERT_EQ(at(x, y), kSheetBackground) << tile;
      }
      // Nothing is cut at the tile's right edge: its last columns stay white.
      for (int x = left + kTile - 4; x < left + kTile; ++x) ASSERT_EQ(at(x, y), kWhite) << tile << ": " << x << "," << y;
      for (int x = left; x < left + kTile; ++x) ink[(y - top) >= 20] += (at(x, y) & 0xFF) < 0x80;
    }
    if (!KELVORA_DESKTOP) continue;  // no text without the font renderer
    EXPECT_GT(ink[0], 20) << tile;
    // The names longer than a tile (modes 6 and 13) go on to a second line.
    EXPECT_EQ(ink[1] > 20, tile == 6 || tile == 13) << tile;
  }
  ResetViewSettings();
}

}  // namespace
}  // namespace kelvora
