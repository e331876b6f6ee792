#include "raster/texture_triangle.h"

#include "core/simd.h"

#include "raster/sphere_position.h"
#include "raster/triangle_scheme.h"

namespace kelvora {

namespace {

// Depth, u, v.
using TextureAttributes = FixedAttributes<3>;
using TextureValue = TextureAttributes::Value;

inline constexpr std::uint32_t kTexelMask = kMapTexels - 1;  // modulo 512 x 512
inline constexpr int kRowShift = 9;                          // x 512

SchemeVertex<TextureAttributes> ToScheme(const TextureVertex& v) {
  return {v.x, v.y, {{v.z, static_cast<std::int16_t>(v.u), static_cast<std::int16_t>(v.v)}}};
}

TextureEnd ToEnd(std::int16_t x, const TextureValue& q) { return {x, q.Lane(1), q.Lane(2), q.Lane(0)}; }

// Row floor(v / 256), column floor(u / 256), as one index modulo 512 x 512.
std::uint32_t TexelIndex(std::int32_t u, std::int32_t v) {
  return ((static_cast<std::uint32_t>(FloorFixed8(v)) << kRowShift) +
          static_cast<std::uint32_t>(FloorFixed8(u))) &
         kTexelMask;
}

struct TextureSpanSetUp {
  SpanCut cut;
  std::int32_t z, u, v;     // at the clipped left end
  std::int32_t dz, du, dv;  // per pixel
};

// The reference's set-up, attribute by attribute with integer divisions.
bool SetUpTextureSpan(std::int16_t y, const TextureEnd& a, const TextureEnd& b, TextureSpanSetUp& s) {
  if (!CutSpan(y, a.x, b.x, s.cut)) return false;
  const TextureEnd& l = s.cut.swapped ? b : a;
  const TextureEnd& r = s.cut.swapped ? a : b;
  const std::int32_t num[3] = {WrapSub(r.u, l.u), WrapSub(r.v, l.v), WrapSub(r.z, l.z)};
  std::int32_t slope[3];
  for (int k = 0; k < 3; ++k) slope[k] = TruncDiv(num[k], s.cut.width);
  s.du = slope[0];
  s.dv = slope[1];
  s.dz = slope[2];
  const std::int32_t n = s.cut.skipped;
  s.u = WrapAdd(l.u, WrapMul(s.du, n));
  s.v = WrapAdd(l.v, WrapMul(s.dv, n));
  s.z = WrapAdd(l.z, WrapMul(s.dz, n));
  return true;
}

// Texel indices of four lanes: row floor(v / 256), column floor(u / 256),
// modulo 512 x 512.
inline __m128i TexelIndices(__m128i u, __m128i v) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(kTexelMask));
  return _mm_and_si128(_mm_add_epi32(_mm_slli_epi32(_mm_srai_epi32(v, 8), kRowShift), _mm_srai_epi32(u, 8)),
                       mask);
}

// Lanes (depth, u, v, 0) of a span end, as the edges carry them.
inline __m128i EndLanes(const TextureEnd& e) { return _mm_setr_epi32(e.z, e.u, e.v, 0); }

// The four-lane span on end lanes. The set-up runs on (z, u, v) as one
// vector: the slopes from one four-lane division, the lanes of each
// attribute from a transpose of (start + j x slope).
[[gnu::always_inline]] inline void DrawTextureSpan(std::int16_t y, std::int16_t xa, __m128i ea, std::int16_t xb,
                                                   __m128i eb, const Pixel* texture) {
  SpanCut cut;
  if (!CutSpan(y, xa, xb, cut)) return;
  const __m128i l = cut.swapped ? eb : ea;
  const __m128i r = cut.swapped ? ea : eb;
  const __m128i slope = TruncDivQuad(_mm_sub_epi32(r, l), cut.width);
  __m128i start = l;
  if (cut.skipped != 0) {
    alignas(16) std::int32_t q[4], e[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), slope);
    _mm_store_si128(reinterpret_cast<__m128i*>(e), l);
    const std::int32_t n = cut.skipped;
    start = _mm_setr_epi32(WrapAdd(e[0], WrapMul(q[0], n)), WrapAdd(e[1], WrapMul(q[1], n)),
                           WrapAdd(e[2], WrapMul(q[2], n)), 0);
  }
  start = AlignedStart(start, slope, cut.left);
  __m128i group[4], step[4];
  GroupLanes(start, slope, group, step);  // lane 3 is unused
  __m128i z = group[0], u = group[1], v = group[2];
  const __m128i zStep = step[0], uStep = step[1], vStep = step[2];

  Pixel* frame = FrameBuffer + y * kFrameWidth;
  std::int32_t* depth = DepthBuffer + y * kFrameWidth;
  ForAlignedGroups(cut, [&](std::int32_t x, __m128i inside, auto interior) {
    __m128i* d = reinterpret_cast<__m128i*>(depth + x);
    __m128i* f = reinterpret_cast<__m128i*>(frame + x);
    const __m128i old = _mm_load_si128(d);
    const __m128i pass = _mm_and_si128(_mm_cmplt_epi32(z, old), inside);
    if (_mm_movemask_epi8(pass) != 0) {
      // Lanes outside the span index the texture too (modulo its size),
      // but their texels are never stored.
      const __m128i index = TexelIndices(u, v);
      const std::uint64_t i01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(index));
      const std::uint64_t i23 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)));
      const __m128i texels = _mm_unpacklo_epi64(
          _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(texture[i01 & 0xFFFFFFFFu])),
                             _mm_cvtsi32_si128(static_cast<int>(texture[i01 >> 32]))),
          _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(texture[i23 & 0xFFFFFFFFu])),
                             _mm_cvtsi32_si128(static_cast<int>(texture[i23 >> 32]))));
      StoreGroup(d, f, pass, z, old, texels, interior);
    }
    z = _mm_add_epi32(z, zStep);
    u = _mm_add_epi32(u, uStep);
    v = _mm_add_epi32(v, vStep);
  });
}

}  // namespace

void EnvMapFace(const FaceContext& face) {
  TextureVertex v[3];
  for (int i = 0; i < 3; ++i) {
    const FaceCorner& c = face.corner[i];
    // Off the map (only a normal far from unit length): the face is not
    // drawn, as the coordinate rejection would have it.
    MapPosition p;
    if (!FastNormalPosition(ViewNormals[c.vertex], p)) return;
    v[i] = {c.x, c.y, c.z, static_cast<std::uint16_t>(p.u), static_cast<std::uint16_t>(p.v)};
  }
  TextureTriangle(v[0], v[1], v[2], EnvMap, face.band);
}

void TextureMapFace(const FaceContext& face) {
  TextureVertex v[3];
  for (int i = 0; i < 3; ++i) {
    const FaceCorner& c = face.corner[i];
    const TexCoord& t = TexCoords[c.vertex];
    v[i] = {c.x, c.y, c.z, t.u, t.v};
  }
  TextureTriangle(v[0], v[1], v[2], SurfaceTexture, face.band);
}

void TextureTriangle(const TextureVertex& a, const TextureVertex& b, const TextureVertex& c,
                     const Pixel* texture, const RowBand& band) {
  for (const TextureVertex* v : {&a, &b, &c}) {
    if (v->u >= kMapSize || v->v >= kMapSize) return;
  }
  if (UseReferenceSpans) {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [texture](std::int32_t y, std::int16_t xa, const TextureValue& qa, std::int16_t xb,
                           const TextureValue& qb) {
                   TextureSpanReference(static_cast<std::int16_t>(y), ToEnd(xa, qa), ToEnd(xb, qb),
                                        texture);
                 });
  } else {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [texture](std::int32_t y, std::int16_t xa, const TextureValue& qa, std::int16_t xb,
                           const TextureValue& qb) {
                   DrawTextureSpan(static_cast<std::int16_t>(y), xa, qa.q, xb, qb.q, texture);
                 });
  }
}

void TextureSpanReference(std::int16_t y, const TextureEnd& a, const TextureEnd& b,
                          const Pixel* texture) {
  TextureSpanSetUp s;
  if (!SetUpTextureSpan(y, a, b, s)) return;
  const int row = y * kFrameWidth;
  for (std::int32_t x = s.cut.left, i = 0; x < s.cut.right; ++x, ++i) {
    const std::int32_t z = WrapAdd(s.z, WrapMul(i, s.dz));
    if (z < DepthBuffer[row + x]) {
      DepthBuffer[row + x] = z;
      FrameBuffer[row + x] =
          texture[TexelIndex(WrapAdd(s.u, WrapMul(i, s.du)), WrapAdd(s.v, WrapMul(i, s.dv)))];
    }
  }
}

void TextureSpan(std::int16_t y, const TextureEnd& a, const TextureEnd& b, const Pixel* texture) {
  DrawTextureSpan(y, a.x, EndLanes(a), b.x, EndLanes(b), texture);
}

}  // namespace kelvora
