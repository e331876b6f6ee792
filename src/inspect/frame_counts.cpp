#include "inspect/frame_counts.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "pipeline/frame.h"
#include "raster/face.h"
#include "raster/simple_line.h"

namespace kelvora {

namespace {

// The pass draws each face three times into the real buffers and reads
// its effect off them:
//   1. from the depth the faces before it left, over sentinel A: a depth
//      entry that changed passed its test, a pixel no longer A was written;
//   2. the same depth again, over sentinel B: a pixel no longer B was
//      written (a write of A's value differs from B, and the reverse);
//   3. over the farthest depth: an entry that changed was tested (every
//      depth a span can step to passes against it).
// The renderers' one-pixel spans never read the FrameBuffer and write a
// depth entry only when its test passes (strictly nearer, so the entry
// changes), which is what makes the readings exact.
inline constexpr Pixel kSentinelA = 0x00000000;
inline constexpr Pixel kSentinelB = 0xFFFFFFFF;
// The farthest depth: the largest integer (an integer span steps between
// its corners' depths x 256, far below it) or +infinity's bits in the
// float mode (every finite depth is nearer; a corner's depth beyond the
// float range steps to infinities or NaN, which fail every test and so are
// not seen as tested).
inline constexpr std::int32_t kFarInt = INT32_MAX;
inline constexpr std::int32_t kFarFloat = std::bit_cast<std::int32_t>(0x7F800000u);

// A face's effect lies within the box of its corners: a triangle's edges
// step between its corners (truncating toward zero, or by 255/256 of the
// difference, rounded, which may stray by half a unit of 1/256 pixel a row:
// the box's sides are widened by 2 pixels plus a pixel for each 256 rows),
// a line's pixels lie between its ends. Corners farther apart than the
// 16-bit differences the walkers take wrap those differences: such a face
// is read over the whole frame.
inline constexpr int kMargin = 2;
inline constexpr int kMaxDifference = 32767;

struct Box {
  int left, top, right, bottom;  // columns left .. right - 1, rows top .. bottom - 1
};

// False when the box of the corners does not meet the frame: no renderer
// draws then (each drops a triangle whose corners all lie left of or above
// the frame, every span wholly right of or below it, every line with an end
// off the frame and every node off it).
bool FaceBox(const FaceContext& face, Box& box) {
  const FaceCorner* c = face.corner;
  const int minX = std::min({c[0].x, c[1].x, c[2].x}), maxX = std::max({c[0].x, c[1].x, c[2].x});
  const int minY = std::min({c[0].y, c[1].y, c[2].y}), maxY = std::max({c[0].y, c[1].y, c[2].y});
  if (maxX < 0 || minX >= kFrameWidth || maxY < 0 || minY >= kFrameHeight) return false;
  if (maxX - minX > kMaxDifference || maxY - minY > kMaxDifference) {
    box = {0, 0, kFrameWidth, kFrameHeight};
    return true;
  }
  const int marginX = kMargin + (maxY - minY) / 256;
  box.left = std::max(minX - marginX, 0);
  box.right = std::min(maxX + marginX + 1, kFrameWidth);
  box.top = std::max(minY - kMargin, 0);
  box.bottom = std::min(maxY + kMargin + 1, kFrameHeight);
  return true;
}

// Corners running clockwise on the screen (y down): the cross product of
// the edges a->b and a->c is positive. A zero area is neither way.
bool Clockwise(const FaceContext& face) {
  const FaceCorner* c = face.corner;
  const std::int64_t abx = c[1].x - c[0].x, aby = c[1].y - c[0].y;
  const std::int64_t acx = c[2].x - c[0].x, acy = c[2].y - c[0].y;
  return abx * acy - aby * acx > 0;
}

// The buffers as the frame left them, and per pixel of the face now read
// (in the box's own row order, so that a small box stays in a few cache
// lines): the depth before it and after it, and what it did.
alignas(64) Pixel SavedFrame[kFramePixels];
alignas(64) std::int32_t SavedDepth[kFramePixels];
alignas(64) std::int32_t DepthBefore[kFramePixels];
alignas(64) std::int32_t DepthAfter[kFramePixels];
alignas(64) std::int32_t Marks[kFramePixels];
inline constexpr std::int32_t kPassed = 1;
inline constexpr std::int32_t kWritten = 2;

// Calls step(frame index, box index, row width) for each row of the box.
template <class Step>
void ForRows(const Box& box, Step&& step) {
  const int width = box.right - box.left;
  for (int y = box.top, j = 0; y < box.bottom; ++y, j += width) step(y * kFrameWidth + box.left, j, width);
}

// Draws one face the three times and adds what it did to `counts`; the
// DepthBuffer ends as the face left it.
void CountFace(const FaceContext& face, const Box& box, ModeHandler handler, std::int32_t far, FrameCounts& counts,
               OverdrawCount* overdraw) {
  ForRows(box, [](int i, int j, int n) {
    std::copy_n(DepthBuffer + i, n, DepthBefore + j);
    std::fill_n(FrameBuffer + i, n, kSentinelA);
  });
  handler(face);
  ForRows(box, [](int i, int j, int n) {
    for (int k = 0; k < n; ++k) {
      Marks[j + k] = (DepthBuffer[i + k] != DepthBefore[j + k] ? kPassed : 0) |
                     (FrameBuffer[i + k] != kSentinelA ? kWritten : 0);
    }
    std::copy_n(DepthBuffer + i, n, DepthAfter + j);
    std::copy_n(DepthBefore + j, n, DepthBuffer + i);
    std::fill_n(FrameBuffer + i, n, kSentinelB);
  });
  handler(face);
  ForRows(box, [far](int i, int j, int n) {
    for (int k = 0; k < n; ++k) Marks[j + k] |= FrameBuffer[i + k] != kSentinelB ? kWritten : 0;
    std::fill_n(DepthBuffer + i, n, far);
  });
  handler(face);
  std::int64_t tested = 0, passed = 0, failed = 0, written = 0, spans = 0;
  ForRows(box, [&](int i, int j, int n) {
    // A row's sums fit 32 bits, which lets the loop run four pixels a step.
    std::int32_t t = 0, p = 0, f = 0, w = 0, reached = 0;
    for (int k = 0; k < n; ++k) {
      const std::int32_t pixelTested = DepthBuffer[i + k] != far;
      const std::int32_t pixelPassed = Marks[j + k] & kPassed;
      const std::int32_t pixelWritten = (Marks[j + k] & kWritten) >> 1;
      t += pixelTested;
      p += pixelPassed;
      f += pixelTested & (pixelPassed ^ 1);
      w += pixelWritten;
      reached += pixelTested | pixelWritten;
    }
    tested += t;
    passed += p;
    failed += f;
    written += w;
    spans += reached > 0;
    std::copy_n(DepthAfter + j, n, DepthBuffer + i);
    if (!overdraw) return;
    for (int k = 0; k < n; ++k)
      if ((Marks[j + k] & kWritten) != 0 && overdraw[i + k] != UINT16_MAX) ++overdraw[i + k];
  });
  counts.tested += tested;
  counts.passed += passed;
  counts.failed += failed;
  counts.written += written;
  counts.spans += spans;
  if (spans == 0) {
    ++counts.noPixel;
    return;
  }
  ++counts.drawn;
  counts.facingAway += Clockwise(face);
}

}  // namespace

double FrameCounts::MeanSpanLength() const {
  // A pixel is reached when it was tested, or written without a test: in a
  // mode with a depth test every written pixel was tested; the others test
  // none.
  return spans > 0 ? static_cast<double>(std::max(tested, written)) / static_cast<double>(spans) : 0;
}

FrameCounts CountLastFrame(OverdrawCount* overdraw) {
  FrameCounts counts;
  std::memcpy(SavedFrame, FrameBuffer, sizeof FrameBuffer);
  std::memcpy(SavedDepth, DepthBuffer, sizeof DepthBuffer);
  const std::uint32_t clear = CurrentDepthClear();
  std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), static_cast<std::int32_t>(clear));
  if (overdraw) std::fill_n(overdraw, kFramePixels, OverdrawCount{0});
  const std::int32_t far = clear == kDepthClearFloatBits ? kFarFloat : kFarInt;
  const ModeHandler handler = CurrentModeHandler();
  const bool savedSpans = UseReferenceSpans;
  const LineTargetSettings savedTarget = LineTarget;
  UseReferenceSpans = true;
  LineTarget = {FrameBuffer, kFrameWidth};

  for (int f = 0, n = LastFrameFaces(); f < n; ++f) {
    FaceContext face;
    if (!LastFrameFace(f, face)) continue;
    ++counts.faces;
    Box box;
    if (!FaceBox(face, box)) {
      ++counts.offScreen;
    } else if (!handler) {
      ++counts.noPixel;
    } else {
      CountFace(face, box, handler, far, counts, overdraw);
    }
  }

  UseReferenceSpans = savedSpans;
  LineTarget = savedTarget;
  std::memcpy(FrameBuffer, SavedFrame, sizeof FrameBuffer);
  std::memcpy(DepthBuffer, SavedDepth, sizeof DepthBuffer);
  return counts;
}

}  // namespace kelvora
