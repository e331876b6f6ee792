#include "raster/gouraud_triangle.h"

#include "core/simd.h"

#include <algorithm>

#include "raster/sphere_position.h"
#include "raster/triangle_scheme.h"

namespace kelvora {

namespace {

// Depth, then channels 0, 1, 2.
using GouraudAttributes = FixedAttributes<4>;
using GouraudValue = GouraudAttributes::Value;

inline constexpr std::int32_t kByte3 = 255;

SchemeVertex<GouraudAttributes> ToScheme(const GouraudVertex& v) {
  return {v.x, v.y, {{v.z, v.c[0], v.c[1], v.c[2]}}};
}

// A span end from an edge: the channels' fractions are dropped.
GouraudEnd ToEnd(std::int16_t x, const GouraudValue& q) {
  return {x, q.Lane(0),
          {static_cast<std::int16_t>(FloorFixed8(q.Lane(1))), static_cast<std::int16_t>(FloorFixed8(q.Lane(2))),
           static_cast<std::int16_t>(FloorFixed8(q.Lane(3)))}};
}

struct GouraudSpanSetUp {
  SpanCut cut;
  std::int32_t z, dz;        // 24.8, at the clipped left end and per pixel
  std::int32_t c[3], dc[3];  // 8.8
};

// The reference's set-up, attribute by attribute with integer divisions.
bool SetUpGouraudSpan(std::int16_t y, const GouraudEnd& a, const GouraudEnd& b, GouraudSpanSetUp& s) {
  if (!CutSpan(y, a.x, b.x, s.cut)) return false;
  const GouraudEnd& l = s.cut.swapped ? b : a;
  const GouraudEnd& r = s.cut.swapped ? a : b;
  const std::int32_t num[4] = {WrapSub(r.z, l.z), ToFixed8(Diff16(r.c[0], l.c[0])),
                               ToFixed8(Diff16(r.c[1], l.c[1])), ToFixed8(Diff16(r.c[2], l.c[2]))};
  std::int32_t slope[4];
  for (int k = 0; k < 4; ++k) slope[k] = TruncDiv(num[k], s.cut.width);
  const std::int32_t n = s.cut.skipped;
  s.dz = slope[0];
  s.z = WrapAdd(l.z, WrapMul(slope[0], n));
  for (int k = 0; k < 3; ++k) {
    // The clipped left end keeps an integer channel.
    s.dc[k] = slope[k + 1];
    s.c[k] = ToFixed8(WrapAdd(l.c[k], FloorFixed8(WrapMul(slope[k + 1], n))));
  }
  return true;
}

std::int32_t ChannelByte(std::int32_t c) { return std::clamp(FloorFixed8(c), 0, 255); }


// Pixels of four lanes of channels (8.8): integer parts limited to 0..255
// by the two saturating packs, interleaved from planes to pixels, byte 3
// 255.
inline __m128i PackPixels(__m128i c0, __m128i c1, __m128i c2, __m128i byte3) {
  const __m128i bg = _mm_packs_epi32(_mm_srai_epi32(c0, 8), _mm_srai_epi32(c1, 8));
  const __m128i ra = _mm_packs_epi32(_mm_srai_epi32(c2, 8), byte3);
  const __m128i br = _mm_unpacklo_epi16(bg, ra);  // b0 r0 b1 r1 b2 r2 b3 r3
  const __m128i ga = _mm_unpackhi_epi16(bg, ra);  // g0 a  g1 a  g2 a  g3 a
  return _mm_packus_epi16(_mm_unpacklo_epi16(br, ga), _mm_unpackhi_epi16(br, ga));
}

// Lanes (depth, channel 0, 1, 2) of a span end, the channels integers.
inline __m128i EndLanes(const GouraudEnd& e) { return _mm_setr_epi32(e.z, e.c[0], e.c[1], e.c[2]); }

// The same from an edge's (depth, channels in 8.8): the channels' floors,
// as 16-bit values.
inline __m128i EndLanes(const GouraudValue& q) {
  const __m128i channels = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(q.q, kFrac8Bits), 16), 16);
  return Select(_mm_setr_epi32(-1, 0, 0, 0), q.q, channels);
}

// The four-lane span on end lanes (see EndLanes). The set-up runs on
// (z, c0, c1, c2) as one vector: the four slopes from one four-lane
// division, and the lanes of each attribute from a 4 x 4 transpose of
// (start + j x slope).
[[gnu::always_inline]] inline void DrawGouraudSpan(std::int16_t y, std::int16_t xa, __m128i ea, std::int16_t xb,
                                                   __m128i eb) {
  SpanCut cut;
  if (!CutSpan(y, xa, xb, cut)) return;
  const __m128i l = cut.swapped ? eb : ea;
  const __m128i r = cut.swapped ? ea : eb;
  const __m128i depthLane = _mm_setr_epi32(-1, 0, 0, 0);
  // Depth: a 32-bit difference; channels: 16-bit differences x 256.
  const __m128i diff = _mm_sub_epi32(r, l);
  const __m128i num = Select(depthLane, diff, _mm_srai_epi32(_mm_slli_epi32(diff, 16), 16 - kFrac8Bits));
  const __m128i slope = TruncDivQuad(num, cut.width);
  __m128i start;
  if (cut.skipped == 0) {
    start = Select(depthLane, l, _mm_slli_epi32(l, kFrac8Bits));
  } else {
    // The clipped left end keeps an integer channel.
    alignas(16) std::int32_t q[4], e[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), slope);
    _mm_store_si128(reinterpret_cast<__m128i*>(e), l);
    const std::int32_t n = cut.skipped;
    start = _mm_setr_epi32(WrapAdd(e[0], WrapMul(q[0], n)), ToFixed8(WrapAdd(e[1], FloorFixed8(WrapMul(q[1], n)))),
                           ToFixed8(WrapAdd(e[2], FloorFixed8(WrapMul(q[2], n)))),
                           ToFixed8(WrapAdd(e[3], FloorFixed8(WrapMul(q[3], n)))));
  }
  start = AlignedStart(start, slope, cut.left);
  __m128i group[4], step[4];
  GroupLanes(start, slope, group, step);
  __m128i z = group[0], c0 = group[1], c1 = group[2], c2 = group[3];
  const __m128i zStep = step[0], c0Step = step[1], c1Step = step[2], c2Step = step[3];
  const __m128i byte3 = _mm_set1_epi32(kByte3);

  Pixel* frame = FrameBuffer + y * kFrameWidth;
  std::int32_t* depth = DepthBuffer + y * kFrameWidth;
  ForAlignedGroups(cut, [&](std::int32_t x, __m128i inside, auto interior) {
    __m128i* d = reinterpret_cast<__m128i*>(depth + x);
    __m128i* f = reinterpret_cast<__m128i*>(frame + x);
    const __m128i old = _mm_load_si128(d);
    const __m128i pass = _mm_and_si128(_mm_cmplt_epi32(z, old), inside);
    const __m128i pixels = PackPixels(c0, c1, c2, byte3);
    StoreGroup(d, f, pass, z, old, pixels, interior);
    z = _mm_add_epi32(z, zStep);
    c0 = _mm_add_epi32(c0, c0Step);
    c1 = _mm_add_epi32(c1, c1Step);
    c2 = _mm_add_epi32(c2, c2Step);
  });
}

}  // namespace

void PrefetchVertexColours(const FaceContext& face) {
  for (const FaceCorner& corner : face.corner) {
    MapPosition p;
    if (FastNormalPosition(ViewNormals[corner.vertex], p)) {
      _mm_prefetch(reinterpret_cast<const char*>(LightMap + MapIndex(p)), _MM_HINT_T0);
    }
  }
}

void GouraudShadingFace(const FaceContext& face) {
  GouraudVertex v[3];
  for (int i = 0; i < 3; ++i) {
    const FaceCorner& corner = face.corner[i];
    MapPosition p;
    if (!FastNormalPosition(ViewNormals[corner.vertex], p)) return;
    const Pixel colour = LightMap[MapIndex(p)];
    v[i] = {corner.x,
            corner.y,
            corner.z,
            {static_cast<std::int16_t>(colour & 0xFF), static_cast<std::int16_t>((colour >> 8) & 0xFF),
             static_cast<std::int16_t>((colour >> 16) & 0xFF)}};
  }
  GouraudTriangle(v[0], v[1], v[2], face.band);
}

// The walk and the span are drawn inline, as one routine: a call per span
// or per half costs more than a short span's pixels.
[[gnu::flatten]] void GouraudTriangle(const GouraudVertex& a, const GouraudVertex& b, const GouraudVertex& c,
                                      const RowBand& band) {
  if (UseReferenceSpans) {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [](std::int32_t y, std::int16_t xa, const GouraudValue& qa, std::int16_t xb,
                    const GouraudValue& qb) {
                   GouraudSpanReference(static_cast<std::int16_t>(y), ToEnd(xa, qa), ToEnd(xb, qb));
                 });
  } else {
    WalkTriangle(ToScheme(a), ToScheme(b), ToScheme(c), band,
                 [](std::int32_t y, std::int16_t xa, const GouraudValue& qa, std::int16_t xb,
                    const GouraudValue& qb) {
                   DrawGouraudSpan(static_cast<std::int16_t>(y), xa, EndLanes(qa), xb, EndLanes(qb));
                 });
  }
}

void GouraudSpanReference(std::int16_t y, const GouraudEnd& a, const GouraudEnd& b) {
  GouraudSpanSetUp s;
  if (!SetUpGouraudSpan(y, a, b, s)) return;
  const int row = y * kFrameWidth;
  for (std::int32_t x = s.cut.left, i = 0; x < s.cut.right; ++x, ++i) {
    const std::int32_t z = WrapAdd(s.z, WrapMul(i, s.dz));
    if (z < DepthBuffer[row + x]) {
      Pixel p = static_cast<Pixel>(kByte3) << 24;
      for (int k = 0; k < 3; ++k) {
        p |= static_cast<Pixel>(ChannelByte(WrapAdd(s.c[k], WrapMul(i, s.dc[k])))) << (8 * k);
      }
      DepthBuffer[row + x] = z;
      FrameBuffer[row + x] = p;
    }
  }
}

void GouraudSpan(std::int16_t y, const GouraudEnd& a, const GouraudEnd& b) {
  DrawGouraudSpan(y, a.x, EndLanes(a), b.x, EndLanes(b));
}

}  // namespace kelvora
