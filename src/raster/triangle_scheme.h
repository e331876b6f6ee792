// The triangle scheme every filled-triangle renderer shares: sorting,
// whole-triangle rejection, edge slopes, the two halves, the rows a
// triangle covers and the cutting of one row span to the screen. Each
// renderer adds only its attributes (an Attributes policy, below) and its
// span routine.
//
// An Attributes policy A provides
//   A::Vertex                 what a vertex carries beyond x and y;
//   A::Value                  the attributes while stepped along an edge;
//   A::Start(v)               the edge value at vertex v;
//   A::Slope(s, e, dy)        the per-row step from s to e over dy != 0 rows;
//   A::Step(value, slope)     one row further;
//   A::Skip(value, slope, k)  k rows further (the same as k Steps).
// A span functor receives (row, column a, value a, column b, value b): the
// long edge's end first, then the short edge's.
#pragma once

#include "core/simd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/numeric.h"
#include "core/state.h"
#include "raster/division.h"
#include "raster/fixed_point.h"

namespace kelvora {

// ---- Integer attributes --------------------------------------------------

// N (1 to 4) signed 16-bit vertex quantities (depth, colour channels,
// texture coordinates) stepped in 8.8 / 24.8: each starts at its vertex
// value x 256 and steps by (16-bit difference x 256) / dy, truncated
// toward zero. The values ride in the lanes of one vector (unused lanes
// 0), so a row's step is one addition.
template <int N>
struct FixedAttributes {
  static_assert(N >= 1 && N <= 4);
  struct Vertex {
    std::int16_t q[N];
  };
  struct Value {
    __m128i q;
    std::int32_t Lane(int i) const {
      alignas(16) std::int32_t l[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(l), q);
      return l[i];
    }
  };

  // The vertex quantities sign-extended into lanes 0 .. N - 1.
  static __m128i Lanes(const Vertex& v) {
    alignas(16) std::int32_t l[4] = {};
    for (int i = 0; i < N; ++i) l[i] = v.q[i];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(l));
  }
  static Value Start(const Vertex& v) { return {_mm_slli_epi32(Lanes(v), kFrac8Bits)}; }
  static Value Slope(const Vertex& s, const Vertex& e, std::int32_t dy) {
    // 16-bit differences, sign-extended, then x 256.
    const __m128i d = _mm_sub_epi32(Lanes(e), Lanes(s));
    return {TruncDivQuad(_mm_srai_epi32(_mm_slli_epi32(d, 16), 16 - kFrac8Bits), dy)};
  }
  static void Step(Value& v, const Value& slope) { v.q = _mm_add_epi32(v.q, slope.q); }
  static void Skip(Value& v, const Value& slope, std::int32_t rows) {
    alignas(16) std::int32_t q[4], s[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), v.q);
    _mm_store_si128(reinterpret_cast<__m128i*>(s), slope.q);
    for (int i = 0; i < 4; ++i) q[i] = WrapAdd(q[i], WrapMul(s[i], rows));
    v.q = _mm_load_si128(reinterpret_cast<const __m128i*>(q));
  }
};

// One quantity (the depth alone) stays in a plain integer: nothing to
// gain from a vector, and the walk keeps its vector registers for the span.
template <>
struct FixedAttributes<1> {
  struct Vertex {
    std::int16_t q[1];
  };
  struct Value {
    std::int32_t q;
    std::int32_t Lane(int) const { return q; }
  };
  static Value Start(const Vertex& v) { return {ToFixed8(v.q[0])}; }
  static Value Slope(const Vertex& s, const Vertex& e, std::int32_t dy) {
    return {TruncDivOne(ToFixed8(Diff16(e.q[0], s.q[0])), dy)};
  }
  static void Step(Value& v, const Value& slope) { v.q = WrapAdd(v.q, slope.q); }
  static void Skip(Value& v, const Value& slope, std::int32_t rows) { v.q = WrapAdd(v.q, WrapMul(slope.q, rows)); }
};

// ---- The walk ------------------------------------------------------------

template <class A>
struct SchemeVertex {
  std::int16_t x, y;
  typename A::Vertex a;
};

template <class A>
struct SchemeEdge {
  std::int32_t x, dx;  // 8.8
  typename A::Value q, dq;
};

// The edge from s to e, starting at s. An edge with no height has slope 0.
template <class A>
inline SchemeEdge<A> MakeEdge(const SchemeVertex<A>& s, const SchemeVertex<A>& e) {
  SchemeEdge<A> edge{ToFixed8(s.x), 0, A::Start(s.a), {}};
  const std::int32_t dy = Diff16(e.y, s.y);
  if (dy != 0) {
    edge.dx = TruncDivOne(ToFixed8(Diff16(e.x, s.x)), dy);
    edge.dq = A::Slope(s.a, e.a, dy);
  }
  return edge;
}

template <class A>
inline void StepEdge(SchemeEdge<A>& e) {
  e.x = WrapAdd(e.x, e.dx);
  A::Step(e.q, e.dq);
}

template <class A>
inline void SkipEdge(SchemeEdge<A>& e, std::int32_t rows) {
  e.x = WrapAdd(e.x, WrapMul(e.dx, rows));
  A::Skip(e.q, e.dq, rows);
}

// Rows top .. bottom - 1 of one half, as far as they lie in `band`. Rows
// above the band are skipped by stepping the edges over them at once (the
// same values as row by row); rows below it are not the band's, so the
// walk stops there. False when the rest of the triangle lies below the
// band.
template <class A, class Span>
inline bool WalkHalf(std::int32_t top, std::int32_t bottom, SchemeEdge<A>& lng, SchemeEdge<A>& shrt,
                     const RowBand& band, Span& span) {
  if (top >= bottom) return true;
  if (top < band.top) {
    const std::int32_t rows = std::min(bottom, band.top) - top;
    SkipEdge(lng, rows);
    SkipEdge(shrt, rows);
    top += rows;
  }
  const std::int32_t last = std::min(bottom, band.bottom);
  for (std::int32_t y = top; y < last; ++y) {
    span(y, static_cast<std::int16_t>(FloorFixed8(lng.x)), lng.q,
         static_cast<std::int16_t>(FloorFixed8(shrt.x)), shrt.q);
    StepEdge(lng);
    StepEdge(shrt);
  }
  return bottom <= band.bottom;
}

// Draws the rows of the triangle (v0, v1, v2) that lie in `band` (a band
// inside the screen), row by row through `span`.
template <class A, class Span>
inline void WalkTriangle(SchemeVertex<A> v0, SchemeVertex<A> v1, SchemeVertex<A> v2, const RowBand& band,
                         Span&& span) {
  // Bubble sort by y; equal y are never swapped, so ties keep their order.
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
  if (v0.y >= band.bottom || v2.y <= band.top) return;  // no row in the band

  SchemeEdge<A> lng = MakeEdge(v0, v2);
  SchemeEdge<A> upper = MakeEdge(v0, v1);
  if (!WalkHalf(v0.y, v1.y, lng, upper, band, span)) return;
  SchemeEdge<A> lower = MakeEdge(v1, v2);
  WalkHalf(v1.y, v2.y, lng, lower, band, span);
}

// ---- One row span --------------------------------------------------------

// The span rules every renderer shares: rows off the screen and zero-width
// spans are dropped, the ends are ordered, spans wholly left or right of
// the screen are dropped, and the rest is clipped to columns 0 .. 1199.
struct SpanCut {
  std::int32_t left, right;  // columns drawn: left .. right - 1, 0 <= left < right <= 1200
  std::int32_t width;        // unclipped right - left as a 16-bit difference, never 0
  std::int32_t skipped;      // columns clipped off the left end
  bool swapped;              // end b is the left one
};

inline bool CutSpan(std::int32_t y, std::int16_t xa, std::int16_t xb, SpanCut& cut) {
  if (y < 0 || y >= kFrameHeight) return false;
  if (xa == xb) return false;
  cut.swapped = xb < xa;
  const std::int16_t left = cut.swapped ? xb : xa;
  const std::int16_t right = cut.swapped ? xa : xb;
  if (left >= kFrameWidth || right <= 0) return false;
  cut.width = Diff16(right, left);
  cut.skipped = left < 0 ? -left : 0;
  cut.left = left < 0 ? 0 : left;
  cut.right = right > kFrameWidth ? kFrameWidth : right;
  return true;
}

// ---- Four-lane helpers ---------------------------------------------------

// (v, v + s, v + 2s, v + 3s), wrapping.
inline __m128i LaneStart(std::int32_t v, std::int32_t s) {
  return _mm_setr_epi32(v, WrapAdd(v, s), WrapAdd(v, WrapMul(2, s)), WrapAdd(v, WrapMul(3, s)));
}
inline __m128i LaneStep(std::int32_t s) { return _mm_set1_epi32(WrapMul(4, s)); }

// Where the four-pixel groups of a span stop. A group starting at column x
// reads and writes x .. x + 3 as a whole (the pixels past the span's end
// written back unchanged), so every group must lie inside the row: the
// groups run to the span's right end, its last group masked, unless that
// last group would cross the row's end; then they stop before it and the
// rest of the span is drawn pixel by pixel.
inline std::int32_t GroupEnd(const SpanCut& cut) {
  const std::int32_t covered = (cut.right - cut.left + 3) & ~3;
  if (cut.left + covered <= kFrameWidth) return cut.right;
  return cut.left + ((kFrameWidth - cut.left) & ~3);
}

// Per lane, the pixels left from that lane to `end` for a group at `left`:
// a lane is inside the span while its count is above 0. Each group
// lowers the counts by 4.
inline __m128i GroupCounts(std::int32_t left, std::int32_t end) {
  return _mm_sub_epi32(_mm_set1_epi32(end - left), _mm_setr_epi32(0, 1, 2, 3));
}
inline __m128i GroupInside(__m128i counts) { return _mm_cmpgt_epi32(counts, _mm_setzero_si128()); }
inline __m128i NextGroup(__m128i counts) { return _mm_sub_epi32(counts, _mm_set1_epi32(4)); }

// Groups aligned to four columns, for spans whose lanes step in wrapping
// integer arithmetic: a lane's value at column c is the left end's value
// + (c - left) x slope modulo 2^32 however the lanes started, so lanes
// left of the span may start below the left end and still give every
// pixel inside it its exact value. A row is 1200 = 4 x 300 pixels and
// starts on a multiple of four, so an aligned group never leaves its row:
// every pixel of the span is drawn in groups, the first and the last
// masked to the span.
//
// The lanes' start for a left end value `start` (per attribute lane) and
// slope: start - (left mod 4) x slope, wrapping.
inline __m128i AlignedStart(__m128i start, __m128i slope, std::int32_t left) {
  const std::int32_t k = left & 3;
  const __m128i once = _mm_and_si128(_mm_set1_epi32(-(k & 1)), slope);
  const __m128i twice = _mm_and_si128(_mm_set1_epi32(-(k >> 1)), _mm_add_epi32(slope, slope));
  return _mm_sub_epi32(_mm_sub_epi32(start, once), twice);
}
inline std::int32_t AlignedStart(std::int32_t start, std::int32_t slope, std::int32_t left) {
  return WrapSub(start, WrapMul(left & 3, slope));
}

// Calls group(x, inside, interior) for the aligned groups covering
// columns left .. right - 1 of `cut`, left to right: x is the group's
// first column, inside the lanes within the span, interior a
// std::true_type for the groups between the first and the last (all
// lanes inside) and a std::false_type for those two. A span within one
// group takes no loop.
template <class Group>
[[gnu::always_inline]] inline void ForAlignedGroups(const SpanCut& cut, Group&& group) {
  const std::int32_t first = cut.left & ~3;
  const std::int32_t last = (cut.right - 1) & ~3;
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i head = _mm_cmpgt_epi32(lane, _mm_set1_epi32(cut.left - first - 1));
  const __m128i tail = _mm_cmplt_epi32(lane, _mm_set1_epi32(cut.right - last));
  if (first == last) {
    group(first, _mm_and_si128(head, tail), std::false_type{});
    return;
  }
  group(first, head, std::false_type{});
  const __m128i all = _mm_set1_epi32(-1);
  for (std::int32_t x = first + 4; x < last; x += 4) group(x, all, std::true_type{});
  group(last, tail, std::false_type{});
}

// True when every lane of the mask is set.
inline bool AllLanes(__m128i mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }

// Turns one lane vector of start values (one quantity a lane) and its
// per-pixel slope into per-quantity vectors over a group's four pixels:
// group[k] holds quantity k at pixels 0..3, and step[k] its step from one
// group to the next.
inline void GroupLanes(__m128i start, __m128i slope, __m128i group[4], __m128i step[4]) {
  const __m128i slope2 = _mm_add_epi32(slope, slope);
  const __m128i v0 = start, v1 = _mm_add_epi32(start, slope), v2 = _mm_add_epi32(start, slope2),
                v3 = _mm_add_epi32(v1, slope2);
  const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpacklo_epi32(v2, v3);
  const __m128i t2 = _mm_unpackhi_epi32(v0, v1), t3 = _mm_unpackhi_epi32(v2, v3);
  group[0] = _mm_unpacklo_epi64(t0, t1);
  group[1] = _mm_unpackhi_epi64(t0, t1);
  group[2] = _mm_unpacklo_epi64(t2, t3);
  group[3] = _mm_unpackhi_epi64(t2, t3);
  const __m128i slope4 = _mm_slli_epi32(slope, 2);
  step[0] = _mm_shuffle_epi32(slope4, 0x00);
  step[1] = _mm_shuffle_epi32(slope4, 0x55);
  step[2] = _mm_shuffle_epi32(slope4, 0xAA);
  step[3] = _mm_shuffle_epi32(slope4, 0xFF);
}

// Where mask is set, a; elsewhere b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Stores a group's depths and pixels where `pass` is set, keeping the old
// entries elsewhere. A whole group that passes (common inside a span) is
// written as it stands, without merging with what was there.
inline void StoreGroup(__m128i* depth, __m128i* frame, __m128i pass, __m128i z, __m128i old, __m128i pixels,
                       bool interior) {
  if (interior && AllLanes(pass)) {
    _mm_store_si128(depth, z);
    _mm_store_si128(frame, pixels);
  } else {
    _mm_store_si128(depth, Select(pass, z, old));
    _mm_store_si128(frame, Select(pass, pixels, _mm_load_si128(frame)));
  }
}

}  // namespace kelvora
