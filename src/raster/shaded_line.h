// The depth-tested lines: one line per face from corner a to corner b,
// with depth and colour (RenderMode 9) interpolated along it. The walk
// that picks the pixels of such a line is shared with the textured line.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {

// The pixels of a depth-tested line: pixel k (0 to count - 1) lies in
// column FloorFixed8(x + k * sx) and row FloorFixed8(y + k * sy). x, y
// and the steps are 8.8; one of the steps is always exactly one pixel
// (256), the other is the minor-axis slope (0 or +-256 for vertical,
// horizontal and diagonal lines).
struct LineWalk {
  std::int32_t x, y;    // 8.8 position of the start end P
  std::int32_t sx, sy;  // 8.8 step per pixel
  std::int32_t count;   // N; 0 draws nothing
};

// Sets up the walk from end 0 (x0, y0) to end 1 (x1, y1). Returns the
// index (0 or 1) of the start end P; `walk.count` is 0 when nothing is
// drawn: an end off the screen (outside 0..1199 x 0..674) or two equal
// ends. P is drawn, the finish end Q is not.
int SetUpLineWalk(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, LineWalk& walk);

// Keeps the pixels of `walk` whose rows lie in `band`. Rows move one way
// along a line, so they are one run k0 .. k1 - 1; the walk then starts at
// pixel k0 and draws k1 - k0 pixels. Returns k0, by which the caller
// advances its own start values (count 0 when no pixel is in the band).
std::int32_t ClipLineWalkToBand(LineWalk& walk, const RowBand& band);

// The same, with nothing to do for the whole screen (the one-thread
// frame's band): both ends of a walk lie on the screen, and so do the rows
// between them.
inline std::int32_t ClipLineWalk(LineWalk& walk, const RowBand& band) {
  if (band.top <= 0 && band.bottom >= kFrameHeight) return 0;
  return ClipLineWalkToBand(walk, band);
}

// One end of a shaded line: screen position, integer depth, colour
// channels c0, c1, c2 (bytes 0, 1, 2 of a LightMap entry).
struct ShadedLineEnd {
  std::int16_t x, y;
  std::int16_t z;
  std::uint8_t c0, c1, c2;
};

// Depth (24.8) and the three channels (8.8) as one group: the values at P
// or the steps per pixel.
struct ShadedLineGroup {
  std::int32_t z, c0, c1, c2;
};

// Draws the line from `a` to `b` into the FrameBuffer and the DepthBuffer:
// each pixel whose depth is strictly less than the entry gets bytes
// (c0, c1, c2, 0) and stores its depth.
// Only the pixels in `band`'s rows are drawn.
void ShadedLine(const ShadedLineEnd& a, const ShadedLineEnd& b, const RowBand& band = {});

// The pixel loop of a shaded line: depth and channels in one four-lane
// group, stepped by one addition per pixel and turned into the pixel's
// bytes in one step (channels limited to 0..255, byte 3 zero).
void ShadedLineRun(const LineWalk& walk, const ShadedLineGroup& start, const ShadedLineGroup& step);
// The same pixels, one value at a time as the rule states them.
void ShadedLineRunReference(const LineWalk& walk, const ShadedLineGroup& start, const ShadedLineGroup& step);

// ModeHandler of RenderMode 9: the a-to-b line with the LightMap colours of
// the two corners' view normals.
void ShadedLineFace(const FaceContext& face);

}  // namespace kelvora
