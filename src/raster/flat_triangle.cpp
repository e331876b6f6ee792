/*
 * Fills triangles with one colour taken from the light map, testing each pixel against the depth
 * buffer. A face first gets its colour, then WalkTriangle produces the rows, and each row is cut
 * to its visible part before its depth is interpolated. The four-lane and the one-pixel span share
 * that set-up and differ in how they divide and step, yet must leave the same pixels and depths.
 */
#include "raster/flat_triangle.h"

#include "core/simd.h"

#include "raster/sphere_position.h"
#include "raster/triangle_scheme.h"

namespace kelvora {

namespace {

using FlatAttributes = FixedAttributes<1>;  // the depth

SchemeVertex<FlatAttributes> ToScheme(const FlatVertex& v) { return {v.x, v.y, {{v.z}}}; }

struct FlatSpanSetUp {
  SpanCut cut;
  std::int32_t z, dz;  // at the clipped left end, per pixel (24.8)
};

// Fills s and returns true, or returns false when CutSpan leaves nothing to draw. The two division
// routes give the same quotient; the flag lets the reference use plain integer division as a check
// on the reciprocal one.
[[gnu::always_inline]] inline bool SetUpFlatSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, std::int32_t za,
                   std::int32_t zb, bool exactDivision, FlatSpanSetUp& s) {
  if (!CutSpan(y, xa, xb, s.cut)) return false;
  // The ends may come in either order; after a swap the depths must follow their columns.
  const std::int32_t zl = s.cut.swapped ? zb : za;
  const std::int32_t zr = s.cut.swapped ? za : zb;
  const std::int32_t dz = exactDivision ? TruncDiv(WrapSub(zr, zl), s.cut.width)
                                        : TruncDivOne(WrapSub(zr, zl), s.cut.width);
  // The slope spans the uncut width, so clipping does not tilt the depth. With zl = 0, zr = 2560,
  // width 10 and 2 columns skipped, dz is 256 and the drawing starts at 512.
  s.z = WrapAdd(zl, WrapMul(dz, s.cut.skipped));
  s.dz = dz;
  return true;
}

// The four-lane span, in groups aligned to four columns.
[[gnu::always_inline]] inline void DrawFlatSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, std::int32_t za,
                                                std::int32_t zb, Pixel colour) {
  FlatSpanSetUp s;
  if (!SetUpFlatSpan(y, xa, xb, za, zb, false, s)) return;
  Pixel* frame = FrameBuffer + y * kFrameWidth;
  std::int32_t* depth = DepthBuffer + y * kFrameWidth;
  const __m128i fill = _mm_set1_epi32(static_cast<int>(colour | kOpaqueByte3));
  const __m128i step = LaneStep(s.dz);
  // Depth is moved to the aligned column where the first group starts, so lanes left of the span
  // hold extrapolated values that the inside mask rejects.
  __m128i z = LaneStart(AlignedStart(s.z, s.dz, s.cut.left), s.dz);
  ForAlignedGroups(s.cut, [&](std::int32_t x, __m128i inside, auto interior) {
    __m128i* d = reinterpret_cast<__m128i*>(depth + x);
    __m128i* f = reinterpret_cast<__m128i*>(frame + x);
    const __m128i old = _mm_load_si128(d);
    // The test is strict: a pixel at equal depth keeps what was drawn first.
    const __m128i pass = _mm_and_si128(_mm_cmplt_epi32(z, old), inside);
    StoreGroup(d, f, pass, z, old, fill, interior);
    // Depth must advance for each group, even one where no lane passed, to stay in line with x.
    z = _mm_add_epi32(z, step);
  });
}

}  // namespace

// On false, colour is left unset, so callers must give up the face.
bool FaceColour(const FaceContext& face, Pixel& colour) {
  MapPosition p;
  if (!FastMeanNormalPosition(ViewNormals[face.corner[0].vertex], ViewNormals[face.corner[1].vertex],
                          ViewNormals[face.corner[2].vertex], p)) {
    return false;
  }
  colour = LightMap[MapIndex(p)] | kOpaqueByte3;
  return true;
}

void PrefetchFaceColour(const FaceContext& face) {
  MapPosition p;
  if (FastMeanNormalPosition(ViewNormals[face.corner[0].vertex], ViewNormals[face.corner[1].vertex],
                             ViewNormals[face.corner[2].vertex], p)) {
    // The position is computed just as in FaceColour, so the hint names the same entry; nothing is
    // kept for the later call.
    _mm_prefetch(reinterpret_cast<const char*>(LightMap + MapIndex(p)), _MM_HINT_T0);
  }
}

void FlatShadingFace(const FaceContext& face) {
  Pixel colour;
  if (!FaceColour(face, colour)) return;
  const FaceCorner* c = face.corner;
  FlatTriangle({c[0].x, c[0].y, c[0].z}, {c[1].x, c[1].y, c[1].z}, {c[2].x, c[2].y, c[2].z}, colour, face.band);
}

void FlatTriangle(const FlatVertex& a, const FlatVertex& b, const FlatVertex& c, Pixel colour, const RowBand& band) {
  using Value = FlatAttributes::Value;
  // The switch is read once per triangle, and both branches walk the same rows with the same end
  // values.
  if (UseReferenceSpans) {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [colour](std::int32_t y, std::int16_t xa, const Value& qa, std::int16_t xb,
                          const Value& qb) {
                   FlatSpanReference(static_cast<std::int16_t>(y), xa, xb, qa.q,
                                     qb.q, colour);
                 });
  } else {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [colour](std::int32_t y, std::int16_t xa, const Value& qa, std::int16_t xb,
                          const Value& qb) {
                   DrawFlatSpan(static_cast<std::int16_t>(y), xa, xb, qa.q,
                                qb.q, colour);
                 });
  }
}

void FlatSpanReference(std::int16_t y, std::int16_t xa, std::int16_t xb, std::int32_t za,
                       std::int32_t zb, Pixel colour) {
  FlatSpanSetUp s;
  if (!SetUpFlatSpan(y, xa, xb, za, zb, true, s)) return;
  const int row = y * kFrameWidth;
  for (std::int32_t x = s.cut.left, i = 0; x < s.cut.right; ++x, ++i) {
    // Multiplying by i modulo 2^32 gives the same value as i wrapping additions, so this agrees
    // with the stepped lanes even on overflow.
    const std::int32_t z = WrapAdd(s.z, WrapMul(i, s.dz));
    if (z < DepthBuffer[row + x]) {
      DepthBuffer[row + x] = z;
      FrameBuffer[row + x] = colour | kOpaqueByte3;
    }
  }
}

void FlatSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, std::int32_t za, std::int32_t zb,
              Pixel colour) {
  DrawFlatSpan(y, xa, xb, za, zb, colour);
}

}  // namespace kelvora
