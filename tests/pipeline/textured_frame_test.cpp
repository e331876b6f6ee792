// Whole frames of the bump-mapped (4) and double-texture (7) modes, every
// pixel checked against a plain statement of their drawing rules written
// here apart from the renderers: one triangle, one row, one pixel at a
// time, with the coordinate edge steps from the true single-precision
// reciprocal of the edge height. Every object, several poses, two zooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/state.h"
#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "raster/sphere_position.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

// Masking works as a wrap only while kMapTexels is a power of two.
constexpr std::uint32_t kMask = kMapTexels - 1;

// Keeps the low 16 bits as a signed number, so a difference of 40000 becomes -25536.
std::int32_t Wrap16(std::int32_t d) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(d)); }
// Goes through unsigned because signed overflow is undefined in C++. Here 2147483647 + 1 wraps to
// -2147483648, and Sub and Mul wrap the same way.
std::int32_t Add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t Sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t Mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// Drops the 8 fraction bits with an unsigned shift, so a negative value turns into a large index:
// -256 gives 16777215. Callers have to mask it or test its range.
std::uint32_t Texel(std::int32_t q) { return static_cast<std::uint32_t>(q) >> 8; }

// A float rounded to the nearest integer, ties to even; INT32_MIN beyond
// the 32-bit range, as the processor converts.
std::int32_t Nearest(float q) {
  // Written as a negation so that NaN, which fails both comparisons, also gives INT32_MIN.
  if (!(q >= -2147483648.0f && q < 2147483648.0f)) return INT32_MIN;
  return static_cast<std::int32_t>(std::nearbyint(q));
}

// Quantities of a corner or an edge, in this order: x, depth, u, v, sx, sy.
constexpr int kQ = 6;

struct Corner {
  std::int16_t x, y, depth;
  std::uint16_t u, v, sx, sy;
  std::int32_t Q(int i) const {
    const std::int32_t q[kQ] = {x, depth, u, v, sx, sy};
    return q[i];
  }
};

// Values along one edge with 8 fraction bits, and what is added to them for each row down.
struct Edge {
  std::int32_t q[kQ], step[kQ];
};

void Start(Edge& e, const Corner& c) {
  for (int i = 0; i < kQ; ++i) e.q[i] = Mul(c.Q(i), 256);
}

// Depth and x step by integer division, truncated towards zero. The other four scale by 255
// instead of 256 and so fall slightly short: u going from 0 to 100 over 10 rows steps by 2550,
// ending at 25500, which is texel 99.
void Steps(Edge& e, const Corner& s, const Corner& t) {
  const std::int32_t dy = Wrap16(t.y - s.y);
  std::fill(std::begin(e.step), std::end(e.step), 0);
  // A flat edge keeps zero steps and avoids the division; the row loop over it runs no times.
  if (dy == 0) return;
  e.step[0] = Wrap16(t.x - s.x) * 256 / dy;
  e.step[1] = Wrap16(t.depth - s.depth) * 256 / dy;
  // The reciprocal is rounded to a float before it is multiplied. Folding both into 255.0f / dy
  // could change the last bit, and with it a step.
  const float r = 1.0f / static_cast<float>(dy);
  const float k = 255.0f * r;
  for (int i = 2; i < kQ; ++i) e.step[i] = Nearest(static_cast<float>(t.Q(i) - s.Q(i)) * k);
}

void Advance(Edge& e) {
  for (int i = 0; i < kQ; ++i) e.q[i] = Add(e.q[i], e.step[i]);
}

Pixel Colour(int mode, const std::int32_t* q) {
  if (mode == 4) {
    const std::uint32_t t = Texel(q[3]) * 512 + Texel(q[2]);
    // The height difference between the two neighbours shifts the environment lookup: 30 on the
    // left and 20 on the right move it 10 columns. The mask lets the neighbour of texel 0 wrap to
    // the end of the map.
    const int gx = BumpMap[(t - 1) & kMask] - BumpMap[(t + 1) & kMask];
    const int gy = BumpMap[(t - 512) & kMask] - BumpMap[(t + 512) & kMask];
    const std::int32_t column = static_cast<std::int32_t>(Texel(q[4])) + gx;
    const std::int32_t row = static_cast<std::int32_t>(Texel(q[5])) + gy;
    // A lookup pushed off the environment map gives black here, whereas mode 7 wraps around.
    if (column < 0 || column > 511 || row < 0 || row > 511) return 0;
    return EnvMap[row * 512 + column];
  }
  const Pixel s = SurfaceTexture[(Texel(q[3]) * 512 + Texel(q[2])) & kMask];
  const Pixel e = EnvMap[(Texel(q[5]) * 512 + Texel(q[4])) & kMask];
  Pixel out = 0;
  // Multiplies the two pixels byte by byte and keeps the high byte, so 255 times 255 is 65025 and
  // gives 254.
  for (int b = 0; b < 32; b += 8) out |= (((s >> b) & 0xFF) * ((e >> b) & 0xFF) >> 8) << b;
  return out;
}

void Span(int mode, std::int32_t y, const Edge& first, const Edge& second) {
  // Off-screen rows are left out here and not in Triangle, whose edges must advance through them
  // to be right on the first visible row.
  if (y < 0 || y > 674) return;
  const std::int32_t c1 = first.q[0] >> 8, c2 = second.q[0] >> 8;
  // This also keeps the width w from being zero in the divisions below.
  if (c1 == c2) return;
  const Edge& l = c1 < c2 ? first : second;
  const Edge& r = c1 < c2 ? second : first;
  std::int32_t left = std::min(c1, c2), right = std::max(c1, c2);
  if (left > 1199 || right <= 0) return;
  const std::int32_t w = right - left;
  std::int32_t q[kQ], step[kQ] = {};
  step[1] = Sub(r.q[1], l.q[1]) / w;
  for (int i = 2; i < kQ; ++i) step[i] = Nearest(static_cast<float>(Sub(r.q[i], l.q[i])) / static_cast<float>(w));
  for (int i = 0; i < kQ; ++i) q[i] = l.q[i];
  if (left < 0) {
    // Moves the start values on by the columns cut off: with left at -5, five steps are added. The
    // steps were taken over the uncut width, so clipping does not change the slope.
    for (int i = 1; i < kQ; ++i) q[i] = Add(q[i], Mul(step[i], -left));
    left = 0;
  }
  right = std::min(right, 1200);
  for (std::int32_t x = left; x < right; ++x) {
    const int at = y * 1200 + x;
    // At equal depth the pixel drawn first stays, so the order of the triangles matters.
    if (q[1] < DepthBuffer[at]) {
      FrameBuffer[at] = Colour(mode, q);
      DepthBuffer[at] = q[1];
    }
    for (int i = 1; i < kQ; ++i) q[i] = Add(q[i], step[i]);
  }
}

void Triangle(int mode, Corner v0, Corner v1, Corner v2) {
  // Sorts the corners by y, starting over after a swap of the last two: 3, 2, 1 becomes 2, 1, 3
  // and then 1, 2, 3. Corners of equal y keep their order.
  for (;;) {
    if (v0.y > v1.y) std::swap(v0, v1);
    if (v1.y > v2.y) {
      std::swap(v1, v2);
      continue;
    }
    break;
  }
  if (v0.x < 0 && v1.x < 0 && v2.x < 0) return;
  if (v0.y < 0 && v1.y < 0 && v2.y < 0) return;
  Edge lng, shrt;
  Start(lng, v0);
  Steps(lng, v0, v2);
  Start(shrt, v0);
  Steps(shrt, v0, v1);
  // The row of v1 belongs to the lower half and the row of v2 is not drawn.
  for (std::int32_t y = v0.y; y < v1.y; ++y) {
    Span(mode, y, lng, shrt);
    Advance(lng);
    Advance(shrt);
  }
  // Only the short edge starts afresh at v1; the long one keeps its accumulated values, since
  // recomputing them could round differently.
  Start(shrt, v1);
  Steps(shrt, v1, v2);
  for (std::int32_t y = v1.y; y < v2.y; ++y) {
    Span(mode, y, lng, shrt);
    Advance(lng);
    Advance(shrt);
  }
}

Corner CornerOf(const FaceCorner& c) {
  const Vector& n = ViewNormals[c.vertex];
  const TexCoord& t = TexCoords[c.vertex];
  return {c.x, c.y, c.z, t.u, t.v, static_cast<std::uint16_t>(SphereCoord(n.x)),
          static_cast<std::uint16_t>(SphereCoord(n.y))};
}

// The faces as the frame pipeline hands them over, recorded in order.
FaceContext Recorded[kMaxFaces];
// Must be back at 0 before each recording, or new faces would be added behind the old ones.
int RecordedCount = 0;
void Record(const FaceContext& face) { Recorded[RecordedCount++] = face; }

class TexturedFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::HeadlessPlatform quiet({}, 1, false);
    ASSERT_FALSE(StartUp(quiet, std::string(KELVORA_DATA_DIR) + "/sample.3ds"));
  }
  // These settings are globals shared with later tests in the process. ObjectSource is set before
  // the load because it selects the object.
  static void TearDownTestSuite() {
    UseReferenceSpans = false;
    ResetViewSettings();
    ObjectSource = 0;
    LoadCurrentObject();
  }
};

// For each pose, the faces are recorded, drawn by Triangle and copied out. RenderFrame then draws
// the same pose with both kinds of span, and colours and depths must match exactly.
TEST_F(TexturedFrames, EveryPixelAsThePlainStatementGivesIt) {
  // Static, as two whole frames are too large to put on the stack lightly.
  static Pixel frame[kFramePixels];
  static std::int32_t depth[kFramePixels];
  for (int object = 0; object < 4; ++object) {
    ObjectSource = static_cast<std::uint8_t>(object);
    LoadCurrentObject();
    for (const float scale : {337.0f, 337.0f * 1.2f * 1.2f * 1.2f * 1.2f * 1.2f * 1.2f}) {
      ProjectionScale = scale;
      for (const int mode : {4, 7}) {
        for (const int counter : {0, 31, 77, 150, 222}) {
          RenderMode = mode;
          FrameCounter = static_cast<std::uint8_t>(counter);
          const ModeHandler handler = ModeHandlers[mode];
          // Record takes the renderer's place so that FaceLoop hands over its faces undrawn. The
          // saved handler must return before RenderFrame, which would otherwise record too.
          ModeHandlers[mode] = Record;
          RecordedCount = 0;
          RotateVertices();
          FaceLoop();
          ModeHandlers[mode] = handler;

          ClearFrame();
          ClearDepth();
          for (int f = 0; f < RecordedCount; ++f) {
            const FaceCorner* c = Recorded[f].corner;
            Triangle(mode, CornerOf(c[0]), CornerOf(c[1]), CornerOf(c[2]));
          }
          // Triangle draws into the same global buffers as RenderFrame, so its picture has to be
          // saved first.
          std::copy(std::begin(FrameBuffer), std::end(FrameBuffer), frame);
          std::copy(std::begin(DepthBuffer), std::end(DepthBuffer), depth);
          const auto drawn = std::count_if(std::begin(depth), std::end(depth),
                                           [](std::int32_t d) { return d != kDepthClearInt; });
          // Guards against two empty frames passing as equal.
          EXPECT_GT(drawn, 1000) << "object " << object << " mode " << mode << " counter " << counter;

          for (const bool reference : {false, true}) {
            UseReferenceSpans = reference;
            RenderFrame();
            const auto at = std::mismatch(std::begin(frame), std::end(frame), std::begin(FrameBuffer)).first;
            const auto dat = std::mismatch(std::begin(depth), std::end(depth), std::begin(DepthBuffer)).first;
            // Turns a buffer position into a column and a row: at 1200 pixels a row, 2405 is x 5,
            // y 2.
            const auto where = [](auto p, auto begin) {
              const auto i = p - begin;
              return std::pair<long, long>(i % kFrameWidth, i / kFrameWidth);
            };
            EXPECT_TRUE(at == std::end(frame))
                << "object " << object << " scale " << scale << " mode " << mode << " counter " << counter
                << (reference ? " one-pixel" : " 4-lane") << ": first differing pixel at x, y " << where(at, std::begin(frame)).first << ", "
                << where(at, std::begin(frame)).second;
            EXPECT_TRUE(dat == std::end(depth))
                << "object " << object << " scale " << scale << " mode " << mode << " counter " << counter
                << (reference ? " one-pixel" : " 4-lane") << ": first differing depth at x, y " << where(dat, std::begin(depth)).first << ", "
                << where(dat, std::begin(depth)).second;
          }
          UseReferenceSpans = false;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvora
