/*
 * Fills triangles with one colour like the flat renderer, but interpolates depth in single
 * precision and keeps its float bits in the integer depth buffer. WalkTriangle steps the edge
 * depths through FloatAttributes, and each row is cut, set up and drawn by the four-lane or the
 * reference span. Because float sums depend on their order, the two spans must do the same
 * additions in the same sequence to leave equal depths.
 */
#include "raster/float_depth_triangle.h"

#include "core/simd.h"

#include "core/numeric.h"
#include "raster/flat_triangle.h"
#include "raster/triangle_scheme.h"

namespace kelvora {

namespace {

// The one attribute, the depth, stepped in single precision: the slope is
// formed in double and rounded once, each row's sum is rounded.
struct FloatAttributes {
  struct Vertex {
    float z;
  };
  struct Value {
    float z;
  };
  static Value Start(const Vertex& v) { return {v.z}; }
  static Value Slope(const Vertex& s, const Vertex& e, std::int32_t dy) {
    // Widening before the subtraction avoids an extra single-precision rounding. Depths 1 and 2
    // over 4 rows give 0.25.
    return {ToFloat((static_cast<double>(e.z) - static_cast<double>(s.z)) / dy)};
  }
  static void Step(Value& v, const Value& slope) { v.z += slope.z; }
  // Every row is its own rounded sum, so rows are skipped one by one.
  static void Skip(Value& v, const Value& slope, std::int32_t rows) {
    // A single rows x slope product could round differently, and a band starting partway down
    // would then get other depths than the same rows reached by Step.
    for (std::int32_t i = 0; i < rows; ++i) v.z += slope.z;
  }
};

SchemeVertex<FloatAttributes> ToScheme(const FloatDepthVertex& v) { return {v.x, v.y, {v.z}}; }

struct FloatSpanSetUp {
  SpanCut cut;
  float z, dz;  // at the clipped left end, per pixel
};

[[gnu::always_inline]] inline bool SetUpFloatSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, float za, float zb,
                    FloatSpanSetUp& s) {
  if (!CutSpan(y, xa, xb, s.cut)) return false;
  const float zl = s.cut.swapped ? zb : za;
  const float zr = s.cut.swapped ? za : zb;
  // The slope is taken over the uncut width, left to right after any swap.
  s.dz = ToFloat((static_cast<double>(zr) - static_cast<double>(zl)) / s.cut.width);
  // An unclipped span takes its end depth untouched; this also keeps an infinite dz from turning 0
  // x dz into NaN. Otherwise, with zl = 10, dz = 2.5 and 2 skipped columns, the start is 15.
  s.z = s.cut.skipped == 0 ? zl : ToFloat(static_cast<double>(zl) + static_cast<double>(s.dz) * s.cut.skipped);
  return true;
}

// The four-lane span: groups start at the clipped left end, as the lane
// rounding requires.
[[gnu::always_inline]] inline void DrawFloatDepthSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, float za,
                                                      float zb, Pixel colour) {
  FloatSpanSetUp s;
  if (!SetUpFloatSpan(y, xa, xb, za, zb, s)) return;
  Pixel* frame = FrameBuffer + y * kFrameWidth;
  std::int32_t* depth = DepthBuffer + y * kFrameWidth;
  const Pixel pixel = colour | kOpaqueByte3;
  const __m128i fill = _mm_set1_epi32(static_cast<int>(pixel));
  const __m128 dz = _mm_set1_ps(s.dz);
  const __m128 step = _mm_mul_ps(_mm_set1_ps(4.0f), dz);
  // Each lane gets its own start, z + j x dz, and from then on only adds 4 x dz. Starting at
  // another column would change which sums are rounded, and so the stored bits.
  __m128 z = _mm_add_ps(_mm_set1_ps(s.z), _mm_mul_ps(_mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f), dz));
  const std::int32_t end = GroupEnd(s.cut);
  __m128i counts = GroupCounts(s.cut.left, end);
  std::int32_t x = s.cut.left;
  for (; x < end; x += 4) {
    __m128i* d = reinterpret_cast<__m128i*>(depth + x);
    __m128i* f = reinterpret_cast<__m128i*>(frame + x);
    // Groups begin at any column, so loads and stores here must be the unaligned kind.
    const __m128i old = _mm_loadu_si128(d);
    // The stored integers are reinterpreted as floats, not converted. The comparison is strict and
    // false for NaN, so equal or NaN depths draw nothing; GroupInside drops lanes beyond the span.
    const __m128i pass =
        _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(z, _mm_castsi128_ps(old))), GroupInside(counts));
    // A whole group passing (common inside a span) is written as it stands.
    if (AllLanes(pass)) {
      _mm_storeu_si128(d, _mm_castps_si128(z));
      _mm_storeu_si128(f, fill);
    } else {
      _mm_storeu_si128(d, Select(pass, _mm_castps_si128(z), old));
      _mm_storeu_si128(f, Select(pass, fill, _mm_loadu_si128(f)));
    }
    z = _mm_add_ps(z, step);
    counts = NextGroup(counts);
  }
  if (x >= s.cut.right) return;
  // Only at the row's end: the pixels a whole group cannot reach.
  alignas(16) float tail[4];
  // The loop has already stepped z past its last group, so tail[0] belongs to column x. With four
  // entries, no more than four pixels may remain here.
  _mm_store_ps(tail, z);
  for (int j = 0; x < s.cut.right; ++x, ++j) {
    if (tail[j] < DepthFloat(depth[x])) {
      depth[x] = DepthBits(tail[j]);
      frame[x] = pixel;
    }
  }
}

}  // namespace

void FloatShadingFace(const FaceContext& face) {
  Pixel colour;
  if (!FaceColour(face, colour)) return;
  const FaceCorner* c = face.corner;
  // The colour is that of the flat mode, but the corners pass zf, not the integer z.
  FloatDepthTriangle({c[0].x, c[0].y, c[0].zf}, {c[1].x, c[1].y, c[1].zf},
                     {c[2].x, c[2].y, c[2].zf}, colour, face.band);
}

void FloatDepthTriangle(const FloatDepthVertex& a, const FloatDepthVertex& b,
                        const FloatDepthVertex& c, Pixel colour, const RowBand& band) {
  using Value = FloatAttributes::Value;
  if (UseReferenceSpans) {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [colour](std::int32_t y, std::int16_t xa, const Value& qa, std::int16_t xb,
                          const Value& qb) {
                   FloatDepthSpanReference(static_cast<std::int16_t>(y), xa, xb, qa.z, qb.z, colour);
                 });
  } else {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [colour](std::int32_t y, std::int16_t xa, const Value& qa, std::int16_t xb,
                          const Value& qb) {
                   DrawFloatDepthSpan(static_cast<std::int16_t>(y), xa, xb, qa.z, qb.z, colour);
                 });
  }
}

void FloatDepthSpanReference(std::int16_t y, std::int16_t xa, std::int16_t xb, float za, float zb,
                             Pixel colour) {
  FloatSpanSetUp s;
  if (!SetUpFloatSpan(y, xa, xb, za, zb, s)) return;
  // Lane j serves the pixels j, j + 4, j + 8, ...
  float lane[4];
  // These starts repeat the vector code's lane set-up in scalar form.
  for (int j = 0; j < 4; ++j) lane[j] = s.z + static_cast<float>(j) * s.dz;
  const float step = 4.0f * s.dz;
  const int row = y * kFrameWidth;
  for (std::int32_t x = s.cut.left, i = 0; x < s.cut.right; ++x, ++i) {
    // Pixel 5 uses lane 1 after one step, (z + dz) + 4 x dz, with its roundings; z + 5 x dz could
    // differ in the last bit.
    const float z = lane[i % 4];
    if (z < DepthFloat(DepthBuffer[row + x])) {
      DepthBuffer[row + x] = DepthBits(z);
      FrameBuffer[row + x] = colour | kOpaqueByte3;
    }
    // The lanes advance together once the fourth has been used, as one vector addition does,
    // whether or not the pixels passed the depth test.
    if (i % 4 == 3) {
      for (float& l : lane) l += step;
    }
  }
}

void FloatDepthSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, float za, float zb,
                    Pixel colour) {
  DrawFloatDepthSpan(y, xa, xb, za, zb, colour);
}

}  // namespace kelvora
