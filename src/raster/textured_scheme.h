// The textured-triangle scheme shared by the bump-mapped, bump-and-texture,
// double-texture and Gouraud-textured triangles: vertex sorting,
// whole-triangle rejection, edge steps, the two halves, the span ends,
// the span's ordering, dropping and clipping, the depth test and the
// pixel loops (four pixels a step and one at a time).
//
// Every interpolated quantity is a 24.8 value in one of eight 32-bit
// lanes, held as two groups of four: lane 0 is the edge x, lane 1 the
// depth, lanes 2 to 7 what the renderer adds. A renderer supplies
//   - its TexturedRules: how edge and span steps are formed, which lanes
//     it uses;
//   - a one-pixel colour Pixel(const std::int32_t lane[8]);
//   - a four-pixel colour __m128i(const __m128i lane[8], __m128i pass)
//     whose lane k is what the one-pixel colour gives for pixel k of the
//     group wherever lane k of `pass` is all ones (the pixels that are
//     written); elsewhere it may be anything, and its texture reads may be
//     moved to texel 0, which stays in the cache.
// and gets its span routines from TexturedSpanInFours and
// TexturedSpanReference, its triangle from WalkTexturedTriangle.
#pragma once

#include "core/simd.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/numeric.h"
#include "core/state.h"
#include "raster/division.h"
#include "raster/fixed_point.h"

namespace kelvora {

inline constexpr int kTexturedLanes = 8;
inline constexpr int kLaneX = 0;
inline constexpr int kLaneDepth = 1;

// Texel indices of the 512 x 512 maps wrap modulo 262144.
inline constexpr std::uint32_t kMapIndexMask = kMapTexels - 1;
inline constexpr int kMapRowShift = 9;  // row x 512

// ---- Rules a renderer chooses --------------------------------------------

enum class EdgeStepRule {
  // Every lane: (16-bit difference x 256) / dy, truncated toward zero.
  kIntegerDivision,
  // x and depth by the integer division; lanes 2 to 7: difference x
  // (255 x the reciprocal of dy), single precision, rounded to nearest. The
  // reciprocal is a true division, 1 / dy correctly rounded: a hardware
  // estimate would give other bits on other processors.
  kReciprocal255,
  // Every lane: difference / (dy / 255), single precision, rounded to nearest.
  kSingleDivision255,
};

enum class SpanStepRule {
  kIntegerDivision,  // (right - left) / w, truncated toward zero
  kSingleDivision,   // (right - left) / w in single precision, rounded to nearest
};

struct TexturedRules {
  EdgeStepRule edge;
  SpanStepRule depthSpan;      // the depth's per-pixel step
  SpanStepRule attributeSpan;  // lanes 2 to 7
  std::uint8_t lanes;          // bit i set: lane i carries a quantity
};

constexpr bool UsesLane(const TexturedRules& r, int lane) { return (r.lanes >> lane & 1) != 0; }

// ---- Vertices, edges, span ends ------------------------------------------

// Lane 0 holds the screen x and lane 1 the depth as 16-bit patterns of
// signed values; lanes 2 to 7 the renderer's unsigned 16-bit quantities.
struct TexturedVertex {
  alignas(16) std::uint16_t lane[kTexturedLanes];
  std::int16_t y;
};

// One end of a row span: every lane (24.8) and the end's column, the edge
// x floored to a whole pixel.
struct alignas(16) SpanEnd {
  std::int32_t lane[kTexturedLanes];
  std::int32_t column;
};

// A span routine: row, the long edge's end, the short edge's end.
using TexturedSpan = void (*)(std::int32_t y, const SpanEnd& first, const SpanEnd& second);

// Lanes 1 and 3 of `num` divided by `den` (not 0), truncated toward zero,
// the others 0: one two-lane division.
inline __m128i TruncDivLanes13(__m128i num, std::int32_t den) {
  const __m128i q = TruncDivPair(_mm_shuffle_epi32(num, 0xDD), den);
  return _mm_shuffle_epi32(q, 0x62);  // (0, q1, 0, q3) from (q1, q3, 0, 0)
}

// The rounded single-precision quotient of one span step, as the
// processor converts it (to nearest, ties to even; INT32_MIN beyond the
// 32-bit range).
inline std::int32_t SingleStep(std::int32_t difference, std::int32_t width) {
  return _mm_cvtss_si32(_mm_div_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), difference),
                                   _mm_cvtsi32_ss(_mm_setzero_ps(), width)));
}

// Four 32-bit lanes that hold 16-bit differences, reduced modulo 2^16 and
// sign-extended.
inline __m128i Wrap16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// A vertex's lanes as 32-bit integers: x and depth sign-extended, the
// others zero-extended.
inline void VertexLanes(const TexturedVertex& v, __m128i out[2]) {
  const __m128i words = _mm_load_si128(reinterpret_cast<const __m128i*>(v.lane));
  const __m128i lo = _mm_unpacklo_epi16(words, _mm_setzero_si128());
  const __m128i signedLanes = _mm_setr_epi32(-1, -1, 0, 0);
  out[0] = _mm_or_si128(_mm_and_si128(signedLanes, Wrap16(lo)), _mm_andnot_si128(signedLanes, lo));
  out[1] = _mm_unpackhi_epi16(words, _mm_setzero_si128());
}

// Every lane at its vertex value x 256.
inline void EdgeStart(const TexturedVertex& v, __m128i value[2]) {
  VertexLanes(v, value);
  value[0] = _mm_slli_epi32(value[0], kFrac8Bits);
  value[1] = _mm_slli_epi32(value[1], kFrac8Bits);
}

// The per-row steps of the edge from s to e (all 0 when it has no height).
// Differences end - start: 16-bit and sign-extended for x and depth (and,
// under the integer rule, for every lane), of the zero-extended values
// otherwise.
template <TexturedRules kRules>
inline void EdgeSteps(const TexturedVertex& s, const TexturedVertex& e, __m128i step[2]) {
  const std::int32_t dy = Diff16(e.y, s.y);
  if (dy == 0) {
    step[0] = step[1] = _mm_setzero_si128();
    return;
  }
  __m128i ls[2], le[2], delta[2];
  VertexLanes(s, ls);
  VertexLanes(e, le);
  for (int g = 0; g < 2; ++g) delta[g] = _mm_sub_epi32(le[g], ls[g]);
  const __m128i signedLanes = _mm_setr_epi32(-1, -1, 0, 0);
  if constexpr (kRules.edge == EdgeStepRule::kIntegerDivision) {
    for (int g = 0; g < 2; ++g) step[g] = TruncDivQuad(_mm_slli_epi32(Wrap16(delta[g]), kFrac8Bits), dy);
    return;
  }
  delta[0] = _mm_or_si128(_mm_and_si128(signedLanes, Wrap16(delta[0])), _mm_andnot_si128(signedLanes, delta[0]));
  __m128 factor;
  if constexpr (kRules.edge == EdgeStepRule::kReciprocal255) {
    const __m128 r = _mm_div_ss(_mm_set_ss(1.0f), _mm_cvtsi32_ss(_mm_setzero_ps(), dy));
    const __m128 k = _mm_mul_ss(_mm_set_ss(255.0f), r);
    factor = _mm_shuffle_ps(k, k, 0);
  } else {
    const __m128 q = _mm_div_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), dy), _mm_set_ss(255.0f));
    factor = _mm_shuffle_ps(q, q, 0);
  }
  for (int g = 0; g < 2; ++g) {
    const __m128 d = _mm_cvtepi32_ps(delta[g]);
    const __m128 q = kRules.edge == EdgeStepRule::kReciprocal255 ? _mm_mul_ps(d, factor) : _mm_div_ps(d, factor);
    step[g] = _mm_cvtps_epi32(q);
  }
  if constexpr (kRules.edge == EdgeStepRule::kReciprocal255) {
    // x and depth by the integer division.
    const __m128i exact = TruncDivQuad(_mm_slli_epi32(delta[0], kFrac8Bits), dy);
    step[0] = _mm_or_si128(_mm_and_si128(signedLanes, exact), _mm_andnot_si128(signedLanes, step[0]));
  }
}

struct TexturedEdge {
  __m128i value[2], step[2];
};

inline void StepEdge(TexturedEdge& e) {
  e.value[0] = _mm_add_epi32(e.value[0], e.step[0]);
  e.value[1] = _mm_add_epi32(e.value[1], e.step[1]);
}

// `rows` steps at once: the same wrapped values as stepping row by row.
inline void SkipEdge(TexturedEdge& e, std::int32_t rows) {
  alignas(16) std::int32_t v[kTexturedLanes], s[kTexturedLanes];
  for (int g = 0; g < 2; ++g) {
    _mm_store_si128(reinterpret_cast<__m128i*>(v) + g, e.value[g]);
    _mm_store_si128(reinterpret_cast<__m128i*>(s) + g, e.step[g]);
  }
  for (int i = 0; i < kTexturedLanes; ++i) v[i] = WrapAdd(v[i], WrapMul(s[i], rows));
  for (int g = 0; g < 2; ++g) e.value[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(v) + g);
}

inline void StoreSpanEnd(const TexturedEdge& e, SpanEnd& end) {
  _mm_store_si128(reinterpret_cast<__m128i*>(end.lane), e.value[0]);
  _mm_store_si128(reinterpret_cast<__m128i*>(end.lane) + 1, e.value[1]);
  end.column = FloorFixed8(end.lane[kLaneX]);
}

// Rows top .. bottom - 1 of one half, long edge first, as far as they lie
// in `band`. Rows above the band are stepped over at once; rows below it
// are not the band's, so the walk ends there. False when nothing more of
// the triangle lies in the band.
template <auto kSpan>
inline bool WalkTexturedHalf(std::int32_t top, std::int32_t bottom, TexturedEdge& lng, TexturedEdge& shrt,
                             const RowBand& band) {
  if (top >= bottom) return true;
  if (top < band.top) {
    const std::int32_t rows = std::min(bottom, band.top) - top;
    SkipEdge(lng, rows);
    SkipEdge(shrt, rows);
    top += rows;
  }
  const std::int32_t last = std::min(bottom, band.bottom);
  // Stepped as locals, which the compiler can keep in registers, and
  // handed back for the next half.
  TexturedEdge l = lng, r = shrt;
  SpanEnd first, second;
  for (std::int32_t y = top; y < last; ++y) {
    StoreSpanEnd(l, first);
    StoreSpanEnd(r, second);
    kSpan(y, first, second);
    StepEdge(l);
    StepEdge(r);
  }
  lng = l;
  shrt = r;
  return bottom <= band.bottom;
}

// Draws the rows of the triangle (v0, v1, v2), rows y0 .. y2 - 1, that lie
// in `band` (a band inside the screen), through the span routine kSpan (a
// template argument, so that it can be drawn inline).
template <TexturedRules kRules, auto kSpan>
void WalkTexturedTriangle(TexturedVertex v0, TexturedVertex v1, TexturedVertex v2, const RowBand& band) {
  // Bubble sort by y; equal y are never swapped, so ties keep their order.
  for (;;) {
    if (v0.y > v1.y) std::swap(v0, v1);
    if (v1.y > v2.y) {
      std::swap(v1, v2);
      continue;
    }
    break;
  }
  const auto x = [](const TexturedVertex& v) { return static_cast<std::int16_t>(v.lane[kLaneX]); };
  if (x(v0) < 0 && x(v1) < 0 && x(v2) < 0) return;
  if (v0.y < 0 && v1.y < 0 && v2.y < 0) return;
  if (v0.y >= band.bottom || v2.y <= band.top) return;  // no row in the band

  TexturedEdge lng, shrt;
  EdgeStart(v0, lng.value);
  EdgeSteps<kRules>(v0, v2, lng.step);
  EdgeStart(v0, shrt.value);
  EdgeSteps<kRules>(v0, v1, shrt.step);
  if (!WalkTexturedHalf<kSpan>(v0.y, v1.y, lng, shrt, band)) return;
  // The short edge restarts exactly at vertex 1.
  EdgeStart(v1, shrt.value);
  EdgeSteps<kRules>(v1, v2, shrt.step);
  WalkTexturedHalf<kSpan>(v1.y, v2.y, lng, shrt, band);
}

// ---- One row span --------------------------------------------------------

// A span cut to the screen, with the quantities at its first drawn pixel
// and their per-pixel steps as two groups of four lanes each.
struct SpanLanes {
  __m128i start[2], step[2];
  std::int32_t left, right;  // pixels left .. right - 1, 0 <= left < right <= 1200
  std::int32_t rowStart;     // element of pixel (0, y)
};

// All ones in the lanes a renderer uses besides x.
template <TexturedRules kRules>
inline __m128i UsedLanes(int group) {
  const auto m = [](int i) { return i != kLaneX && UsesLane(kRules, i) ? -1 : 0; };
  const int b = 4 * group;
  return _mm_setr_epi32(m(b), m(b + 1), m(b + 2), m(b + 3));
}

// The ends of a span in column order, and its unclipped width.
struct OrderedEnds {
  const SpanEnd* left;
  const SpanEnd* right;
  std::int32_t width;
};

// False when the span draws nothing: row off the screen, equal ends, or
// wholly left or right of the screen. Otherwise the ends in order.
inline bool OrderSpanEnds(std::int32_t y, const SpanEnd& first, const SpanEnd& second, OrderedEnds& e) {
  if (y < 0 || y >= kFrameHeight) return false;
  if (first.column == second.column) return false;
  const bool swapped = second.column < first.column;
  e.left = swapped ? &second : &first;
  e.right = swapped ? &first : &second;
  if (e.left->column >= kFrameWidth || e.right->column <= 0) return false;
  // Columns are floors of 24.8 values, so the width stays below 2^25.
  e.width = WrapSub(e.right->column, e.left->column);
  return true;
}

// As OrderSpanEnds; then the per-pixel steps are formed over the unclipped
// width and the span is clipped.
template <TexturedRules kRules>
inline bool CutTexturedSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second, SpanLanes& s) {
  OrderedEnds e;
  if (!OrderSpanEnds(y, first, second, e)) return false;
  const SpanEnd& l = *e.left;
  const SpanEnd& r = *e.right;
  const std::int32_t w = e.width;

  constexpr bool singleDepth = kRules.depthSpan == SpanStepRule::kSingleDivision;
  constexpr bool singleAttributes = kRules.attributeSpan == SpanStepRule::kSingleDivision;
  constexpr bool lowAttributes = (kRules.lanes & 0x0C) != 0;  // lanes 2, 3
  const __m128i* rl = reinterpret_cast<const __m128i*>(r.lane);
  const __m128i* ll = reinterpret_cast<const __m128i*>(l.lane);
  s.start[0] = _mm_load_si128(ll);
  s.start[1] = _mm_load_si128(ll + 1);
  const __m128i d0 = _mm_sub_epi32(_mm_load_si128(rl), s.start[0]);
  const __m128i d1 = _mm_sub_epi32(_mm_load_si128(rl + 1), s.start[1]);
  // Single precision: the difference converted as it stands (exactly below
  // 2^24), one correctly rounded division, rounding to nearest.
  // Integer: the truncating division.
  const __m128 width = _mm_set1_ps(static_cast<float>(w));
  if constexpr (singleAttributes) {
    s.step[1] = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(d1), width));
  } else {
    s.step[1] = TruncDivQuad(d1, w);
  }
  if constexpr (singleDepth || (singleAttributes && lowAttributes)) {
    s.step[0] = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(d0), width));
  } else if constexpr (singleAttributes) {
    // Only the depth in this group, by the integer division; lanes 0 and 1
    // are divided together where they stand (lane 0, the x, is dropped
    // below).
    s.step[0] = TruncDivPair(d0, w);
  } else if constexpr ((kRules.lanes & 0x0C) == 0x08) {
    s.step[0] = TruncDivLanes13(d0, w);  // depth and lane 3
  } else {
    s.step[0] = TruncDivQuad(d0, w);
  }
  if constexpr (singleDepth != singleAttributes && lowAttributes) {
    // Depth and lanes 2, 3 follow different rules.
    const __m128i depthLane = _mm_setr_epi32(0, -1, 0, 0);
    const __m128i other = singleDepth ? TruncDivQuad(d0, w) : _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(d0), width));
    s.step[0] = _mm_or_si128(_mm_and_si128(depthLane, s.step[0]), _mm_andnot_si128(depthLane, other));
  }
  s.step[0] = _mm_and_si128(s.step[0], UsedLanes<kRules>(0));
  s.step[1] = _mm_and_si128(s.step[1], UsedLanes<kRules>(1));

  s.left = l.column;
  s.right = std::min(r.column, kFrameWidth);
  if (s.left < 0) {
    alignas(16) std::int32_t v[kTexturedLanes], st[kTexturedLanes];
    for (int g = 0; g < 2; ++g) {
      _mm_store_si128(reinterpret_cast<__m128i*>(v) + g, s.start[g]);
      _mm_store_si128(reinterpret_cast<__m128i*>(st) + g, s.step[g]);
    }
    for (int i = 0; i < kTexturedLanes; ++i) v[i] = WrapAdd(v[i], WrapMul(st[i], -s.left));
    for (int g = 0; g < 2; ++g) s.start[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(v) + g);
    s.left = 0;
  }
  s.rowStart = y * kFrameWidth;
  return true;
}

// The same rules stated lane by lane, for the one-pixel reference: the
// steps by C++'s truncating division or one single-precision division
// each, the left clip by wrapping products.
struct SpanSetup {
  alignas(16) std::int32_t start[kTexturedLanes];
  alignas(16) std::int32_t step[kTexturedLanes];
  std::int32_t left, right;
  std::int32_t rowStart;
};

template <TexturedRules kRules>
inline bool SetUpTexturedSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second, SpanSetup& s) {
  OrderedEnds e;
  if (!OrderSpanEnds(y, first, second, e)) return false;
  const SpanEnd& l = *e.left;
  const SpanEnd& r = *e.right;
  const std::int32_t w = e.width;
  for (int k = 0; k < kTexturedLanes; ++k) {
    s.start[k] = l.lane[k];
    s.step[k] = 0;
    if (k == kLaneX || !UsesLane(kRules, k)) continue;
    const std::int32_t d = WrapSub(r.lane[k], l.lane[k]);
    const SpanStepRule rule = k == kLaneDepth ? kRules.depthSpan : kRules.attributeSpan;
    s.step[k] = rule == SpanStepRule::kIntegerDivision ? TruncDiv(d, w) : SingleStep(d, w);
  }
  s.left = l.column;
  s.right = std::min(r.column, kFrameWidth);
  if (s.left < 0) {
    for (int k = 0; k < kTexturedLanes; ++k) s.start[k] = WrapAdd(s.start[k], WrapMul(s.step[k], -s.left));
    s.left = 0;
  }
  s.rowStart = y * kFrameWidth;
  return true;
}

// Pixels from .. right - 1 of the span one at a time, the quantities of
// pixel `from` in `lane`: a pixel nearer than the stored depth (signed,
// strictly less) gets its colour and depth; any other is left alone and
// reads no texture.
template <TexturedRules kRules, auto kColour>
inline void DrawTexturedPixels(const SpanSetup& s, std::int32_t from, std::int32_t (&lane)[kTexturedLanes]) {
  for (std::int32_t x = from; x < s.right; ++x) {
    const std::int32_t i = s.rowStart + x;
    if (lane[kLaneDepth] < DepthBuffer[i]) {
      FrameBuffer[i] = kColour(lane);
      DepthBuffer[i] = lane[kLaneDepth];
    }
    for (int k = kLaneDepth; k < kTexturedLanes; ++k)
      if (UsesLane(kRules, k)) lane[k] = WrapAdd(lane[k], s.step[k]);
  }
}

// The plain span: every pixel by the one-pixel rule.
template <TexturedRules kRules, auto kColour>
void TexturedSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  SpanSetup s;
  if (!SetUpTexturedSpan<kRules>(y, first, second, s)) return;
  std::int32_t lane[kTexturedLanes];
  for (int k = 0; k < kTexturedLanes; ++k) lane[k] = s.start[k];
  DrawTexturedPixels<kRules, kColour>(s, s.left, lane);
}

// ---- Four-lane helpers ---------------------------------------------------

// Lane k of the two groups, in all four lanes.
template <int k>
inline __m128i Broadcast(const __m128i g[2]) {
  return _mm_shuffle_epi32(g[k / 4], (k % 4) * 0x55);
}

// Element ((row >> 8) x 512 + (column >> 8)) mod 262144 of four 24.8
// coordinate pairs (unsigned shifts).
inline __m128i MapIndex4(__m128i column, __m128i row) {
  const __m128i i = _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(row, kFrac8Bits), kMapRowShift),
                                  _mm_srli_epi32(column, kFrac8Bits));
  return _mm_and_si128(i, _mm_set1_epi32(static_cast<int>(kMapIndexMask)));
}

inline std::uint32_t MapIndex(std::int32_t column, std::int32_t row) {
  return ((static_cast<std::uint32_t>(row) >> kFrac8Bits) * kMapSize +
          (static_cast<std::uint32_t>(column) >> kFrac8Bits)) &
         kMapIndexMask;
}

// The four 32-bit lanes of `v` as unsigned values, taken out two at a time
// (two 64-bit moves and shifts cost less than four lane moves).
struct Lanes4 {
  std::uint32_t i[4];
};
inline Lanes4 TakeLanes(__m128i v) {
  const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
  const auto hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  return {{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(lo >> 32), static_cast<std::uint32_t>(hi),
           static_cast<std::uint32_t>(hi >> 32)}};
}

// The four texels of `map` at four indices inside it, read one by one.
inline __m128i Gather4(const Pixel* map, __m128i index) {
  const Lanes4 i = TakeLanes(index);
  return _mm_unpacklo_epi64(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(map[i.i[0]])),
                         _mm_cvtsi32_si128(static_cast<int>(map[i.i[1]]))),
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(map[i.i[2]])),
                         _mm_cvtsi32_si128(static_cast<int>(map[i.i[3]]))));
}

// Byte-wise (a x b) >> 8 of sixteen bytes, as 16-bit lane products.
inline __m128i MulBytes4(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), 8);
  return _mm_packus_epi16(lo, hi);
}

// Byte-wise (a x b) >> 8 of one pixel pair.
inline Pixel MulBytes(Pixel a, Pixel b) {
  Pixel out = 0;
  for (int k = 0; k < 32; k += 8) out |= (((a >> k) & 0xFFu) * ((b >> k) & 0xFFu) >> 8) << k;
  return out;
}

// Stores `value` where `mask` is set, keeping the old entries elsewhere.
inline void StoreMasked(void* p, __m128i mask, __m128i value) {
  __m128i* q = static_cast<__m128i*>(p);
  const __m128i old = _mm_loadu_si128(q);
  _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(mask, value), _mm_andnot_si128(mask, old)));
}

// The lanes of a group of four pixels: lane k of quantity q holds q at
// the group's pixel k, (start + k x step), wrapping; step4 holds 4 x step
// of every quantity, lane by lane as SpanLanes does.
struct GroupLanes {
  __m128i lane[kTexturedLanes];
  __m128i step4[2];
};

// The four pixels' values of four quantities, start + k x step, formed as
// four rows (pixels 0 to 3) and turned into four columns (quantities).
inline void StartGroupOfFour(__m128i start, __m128i step, __m128i* lane) {
  const __m128i p1 = _mm_add_epi32(start, step);
  const __m128i p2 = _mm_add_epi32(p1, step);
  const __m128i p3 = _mm_add_epi32(p2, step);
  const __m128i q01lo = _mm_unpacklo_epi32(start, p1), q01hi = _mm_unpackhi_epi32(start, p1);
  const __m128i q23lo = _mm_unpacklo_epi32(p2, p3), q23hi = _mm_unpackhi_epi32(p2, p3);
  lane[0] = _mm_unpacklo_epi64(q01lo, q23lo);
  lane[1] = _mm_unpackhi_epi64(q01lo, q23lo);
  lane[2] = _mm_unpacklo_epi64(q01hi, q23hi);
  lane[3] = _mm_unpackhi_epi64(q01hi, q23hi);
}

inline void StartGroup(const SpanLanes& s, GroupLanes& g) {
  for (int h = 0; h < 2; ++h) {
    StartGroupOfFour(s.start[h], s.step[h], g.lane + 4 * h);
    g.step4[h] = _mm_slli_epi32(s.step[h], 2);
  }
}

template <TexturedRules kRules>
inline void StepGroup(GroupLanes& g) {
  if constexpr (UsesLane(kRules, 1)) g.lane[1] = _mm_add_epi32(g.lane[1], Broadcast<1>(g.step4));
  if constexpr (UsesLane(kRules, 2)) g.lane[2] = _mm_add_epi32(g.lane[2], Broadcast<2>(g.step4));
  if constexpr (UsesLane(kRules, 3)) g.lane[3] = _mm_add_epi32(g.lane[3], Broadcast<3>(g.step4));
  if constexpr (UsesLane(kRules, 4)) g.lane[4] = _mm_add_epi32(g.lane[4], Broadcast<4>(g.step4));
  if constexpr (UsesLane(kRules, 5)) g.lane[5] = _mm_add_epi32(g.lane[5], Broadcast<5>(g.step4));
  if constexpr (UsesLane(kRules, 6)) g.lane[6] = _mm_add_epi32(g.lane[6], Broadcast<6>(g.step4));
  if constexpr (UsesLane(kRules, 7)) g.lane[7] = _mm_add_epi32(g.lane[7], Broadcast<7>(g.step4));
}

// The four-pixel span: the pixels in groups of four from the left. A
// group compares its four depths at once; if none passes nothing is read
// or written, otherwise the four colours are formed (texture reads of
// failing pixels are harmless: their indices are moved to texel 0) and
// only passing pixels are stored; a group that passes whole is stored
// without reading the old picture. The last group, when fewer than four
// pixels remain, masks off the lanes past the span's end (their entries,
// still inside the row, are read and stored back unchanged); only where
// such a group would reach past column 1199 are its pixels drawn one at a
// time.
template <TexturedRules kRules, auto kColour, auto kColour4>
[[gnu::always_inline]] inline void TexturedSpanInFours(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  SpanLanes s;
  if (!CutTexturedSpan<kRules>(y, first, second, s)) return;
  GroupLanes g;
  StartGroup(s, g);
  const __m128i laneIndex = _mm_setr_epi32(0, 1, 2, 3);
  std::int32_t x = s.left;
  for (;;) {
    const std::int32_t rest = s.right - x;
    if (x > kFrameWidth - 4 && rest < 4) break;
    std::int32_t* depth = DepthBuffer + s.rowStart + x;
    const __m128i stored = _mm_loadu_si128(reinterpret_cast<__m128i*>(depth));
    const __m128i nearer = _mm_cmplt_epi32(g.lane[kLaneDepth], stored);
    const __m128i pass = _mm_and_si128(nearer, _mm_cmplt_epi32(laneIndex, _mm_set1_epi32(rest)));
    const int passing = _mm_movemask_ps(_mm_castsi128_ps(pass));
    if (passing != 0) {
      const __m128i colour = kColour4(g.lane, pass);
      Pixel* frame = FrameBuffer + s.rowStart + x;
      if (passing == 0xF) {
        // The whole group is written: nothing of the old contents is needed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frame), colour);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(depth), g.lane[kLaneDepth]);
      } else {
        StoreMasked(frame, pass, colour);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(depth),
                         _mm_or_si128(_mm_and_si128(pass, g.lane[kLaneDepth]), _mm_andnot_si128(pass, stored)));
      }
    }
    if (rest <= 4) return;
    StepGroup<kRules>(g);
    x += 4;
  }
  std::int32_t one[kTexturedLanes] = {};
  for (int k = kLaneDepth; k < kTexturedLanes; ++k)
    if (UsesLane(kRules, k)) one[k] = _mm_cvtsi128_si32(g.lane[k]);
  SpanSetup p;
  for (int i = 0; i < 2; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(p.step) + i, s.step[i]);
  p.right = s.right;
  p.rowStart = s.rowStart;
  DrawTexturedPixels<kRules, kColour>(p, x, one);
}

// Draws the rows in `band` of a triangle of this family with the 4-lane
// spans, or with the one-pixel reference spans when UseReferenceSpans is
// set (chosen once per triangle).
template <TexturedRules kRules, auto kColour, auto kColour4>
void DrawTexturedTriangle(const TexturedVertex& a, const TexturedVertex& b, const TexturedVertex& c,
                          const RowBand& band) {
  if (UseReferenceSpans) {
    WalkTexturedTriangle<kRules, TexturedSpanReference<kRules, kColour>>(a, b, c, band);
  } else {
    WalkTexturedTriangle<kRules, TexturedSpanInFours<kRules, kColour, kColour4>>(a, b, c, band);
  }
}

}  // namespace kelvora
