/*
 * Renders every display mode once, plus four texture maps, and writes them as one labelled PNG
 * picture. Each tile goes through the same two steps: its name is drawn into a scratch surface and
 * copied to the sheet, then its picture is shrunk into the area below. The modes are drawn by the
 * normal frame renderer, which is steered through global state, so the mode and trail settings are
 * saved first and put back before the file is written.
 */
#include "shell/contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/state.h"
#include "pipeline/frame.h"
#include "platform/output.h"
#include "platform/platform.h"

namespace kelvora {

namespace {

constexpr int kReduce = 4;                       // every tile is a 4:1 reduction
constexpr int kTileWidth = kFrameWidth / kReduce;  // 300
constexpr int kTileHeight = (kFrameHeight + kReduce - 1) / kReduce;  // 169
constexpr int kLabelLines = 2;      // a name too long for one line wraps once
constexpr int kLabelMargin = 4;
constexpr int kLabelHeight = 2 * kLabelMargin + kLabelLines * 16;  // 16-pixel text cells
constexpr int kGutter = 8;          // sheet background between tiles, so labels never meet
constexpr int kColumns = 6;
constexpr int kTiles = kModeCount + 4;
// Rounded up, so a partly filled last row still gets its full height.
constexpr int kRows = (kTiles + kColumns - 1) / kColumns;
constexpr int kSheetWidth = kColumns * kTileWidth + (kColumns - 1) * kGutter;
constexpr int kSheetHeight = kRows * (kLabelHeight + kTileHeight) + (kRows - 1) * kGutter;

// Reduces a picture 4:1, each channel the brightest of its 4 x 4 block, so
// single plotted points stay visible.
void Reduce(const Pixel* source, int width, int height, std::vector<Pixel>& sheet, int left, int top) {
  for (int ty = 0; ty * kReduce < height; ++ty) {
    // The column limit keeps a wide picture out of the next tile; height has no such limit, so
    // callers must pass pictures that fit.
    for (int tx = 0; tx * kReduce < width && tx < kTileWidth; ++tx) {
      // Channels peak independently, so a block holding pure red and pure blue becomes magenta, a
      // colour neither pixel had.
      Pixel r = 0, g = 0, b = 0;
      for (int y = ty * kReduce; y < std::min(height, (ty + 1) * kReduce); ++y) {
        for (int x = tx * kReduce; x < std::min(width, (tx + 1) * kReduce); ++x) {
          const Pixel p = source[static_cast<std::size_t>(y) * width + x];
          r = std::max(r, (p >> 16) & 0xFF);
          g = std::max(g, (p >> 8) & 0xFF);
          b = std::max(b, p & 0xFF);
        }
      }
      sheet[static_cast<std::size_t>(top + ty) * kSheetWidth + left + tx] = (r << 16) | (g << 8) | b;
    }
  }
}

// A white band over the tile holding `text`; a text wider than the tile
// breaks at its last space that leaves a first line that fits.
void Label(platform::ClientSurface& scratch, const std::string& text, std::vector<Pixel>& sheet, int left,
           int top) {
  // The scratch surface is reused for each label, so the previous text must be wiped first.
  std::fill(std::begin(scratch.pixels), std::begin(scratch.pixels) + kClientWidth * kLabelHeight,
            Pixel{0x00FFFFFF});
  // At least 1, because the width is a divisor below.
  const int cellWidth = std::max(platform::TextCellWidth(), 1);
  const std::size_t fits = static_cast<std::size_t>((kTileWidth - 2 * kLabelMargin) / cellWidth);
  std::size_t split = text.size();
  if (text.size() > fits) {
    // The search includes index fits itself: a space there leaves a first line of exactly fits
    // characters.
    const std::size_t space = text.rfind(' ', fits);
    split = space == std::string::npos ? fits : space;
  }
  const std::string first = text.substr(0, split);
  // The space at the break is dropped; a cut inside a word loses nothing.
  std::string second = split < text.size() ? text.substr(text[split] == ' ' ? split + 1 : split) : "";
  // Whatever exceeds the second line is cut off.
  second = second.substr(0, fits);
  const int lineHeight = std::max(platform::TextCellHeight(), 1);
  platform::DrawText(scratch, kLabelMargin, kLabelMargin, first.data(), static_cast<int>(first.size()));
  platform::DrawText(scratch, kLabelMargin, kLabelMargin + lineHeight, second.data(), static_cast<int>(second.size()));
  for (int y = 0; y < kLabelHeight; ++y) {
    std::copy_n(scratch.pixels + y * kClientWidth, kTileWidth,
                sheet.begin() + static_cast<std::ptrdiff_t>(top + y) * kSheetWidth + left);
  }
}

}  // namespace

bool WriteContactSheet(const std::string& path, std::string& error) {
  std::vector<Pixel> sheet(static_cast<std::size_t>(kSheetWidth) * kSheetHeight, 0x00404040);
  auto scratch = std::make_unique<platform::ClientSurface>();
  const int savedMode = RenderMode;
  const std::uint8_t savedTrail = TrailOn;
  TrailOn = 0;

  std::vector<Pixel> bumps(kMapTexels);
  // Copies the height into all three channels to give a grey, so 0x80 becomes 0x808080.
  std::transform(std::begin(BumpMap), std::end(BumpMap), bumps.begin(),
                 [](std::uint8_t h) { return Pixel{h} * 0x010101u; });

  for (int tile = 0; tile < kTiles; ++tile) {
    const int left = (tile % kColumns) * (kTileWidth + kGutter);
    // Tile 7, for example, is in column 1 of row 1, at left 308 and top 217.
    const int top = (tile / kColumns) * (kLabelHeight + kTileHeight + kGutter);
    const int picture = top + kLabelHeight;
    if (tile < kModeCount) {
      RenderMode = tile;
      // Set anew for each mode, so every tile starts from the same frame number.
      FrameCounter = kContactSheetFrame;
      RenderFrame();
      std::string name(ModeNameTable[tile], kModeNameLength);
      // Strips the padding; for an all-blank name npos + 1 wraps to 0 and everything is erased.
      name.erase(name.find_last_not_of(' ') + 1);
      Label(*scratch, std::to_string(tile) + " " + name, sheet, left, top);
      Reduce(FrameBuffer, kFrameWidth, kFrameHeight, sheet, left, picture);
    } else {
      static const char* const kMapNames[] = {"LightMap", "EnvMap", "SurfaceTexture", "BumpMap"};
      // Same order as the names above, since one index picks from both.
      const Pixel* maps[] = {LightMap, EnvMap, SurfaceTexture, bumps.data()};
      const int m = tile - kModeCount;
      Label(*scratch, kMapNames[m], sheet, left, top);
      // Centres the reduced map in the tile's width.
      Reduce(maps[m], kMapSize, kMapSize, sheet, left + (kTileWidth - kMapSize / kReduce) / 2, picture);
    }
  }
  RenderMode = savedMode;
  TrailOn = savedTrail;
  // The counter is not saved like the other two; it ends at 0 whatever it was before.
  FrameCounter = 0;
  return WritePng(path, sheet.data(), kSheetWidth, kSheetHeight, error);
}

}  // namespace kelvora
