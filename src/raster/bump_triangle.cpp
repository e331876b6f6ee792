/*
 * Draws environment-mapped triangles whose lookup is displaced by the bump map, by plugging a
 * one-pixel and a four-pixel colour function into the shared textured scheme. A face becomes three
 * vertices, then lane arrays, which the scheme interpolates. Both colour functions must give the
 * same texels, since the reference span uses only the first.
 */
#include "raster/bump_triangle.h"

namespace kelvora {

namespace {

constexpr TexturedRules kBumpRules{EdgeStepRule::kReciprocal255, SpanStepRule::kIntegerDivision,
                                   SpanStepRule::kSingleDivision,
                                   1 << kLaneX | 1 << kLaneDepth | 1 << kBumpLaneU | 1 << kBumpLaneV |
                                       1 << kBumpLaneSx | 1 << kBumpLaneSy};

// The EnvMap texel at the perturbed coordinate, black off the map.
Pixel BumpColour(const std::int32_t* lane) {
  const BumpedTexel t = BumpLookup(lane[kBumpLaneU], lane[kBumpLaneV], lane[kBumpLaneSx], lane[kBumpLaneSy]);
  return t.InMap() ? EnvMap[t.Index()] : 0;
}

template <bool kNarrow>
[[gnu::always_inline]] inline __m128i BumpColour4(const __m128i* lane, __m128i pass) {
  const BumpedTexels4 t =
      BumpLookup4<kNarrow>(lane[kBumpLaneU], lane[kBumpLaneV], lane[kBumpLaneSx], lane[kBumpLaneSy], pass);
  // A lane whose perturbed texel lies off the map still reads a wrapped element; the mask then
  // turns it to 0, as BumpColour gives.
  return _mm_and_si128(Gather4(EnvMap, t.index), t.inMap);
}

// Lanes 2 and 3 are zero because kBumpRules leaves them out of its mask. x and depth keep their
// 16-bit patterns, so -1 travels as 65535.
TexturedVertex Lanes(const BumpVertex& p) {
  return {{static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.depth), 0, 0, p.u, p.v, p.sx, p.sy}, p.y};
}

}  // namespace

void BumpSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  WithSlopeTable([&](auto narrow) {
    TexturedSpanInFours<kBumpRules, BumpColour, BumpColour4<decltype(narrow)::value>>(y, first, second);
  });
}

void BumpSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  TexturedSpanReference<kBumpRules, BumpColour>(y, first, second);
}

void BumpTriangle(const BumpVertex& a, const BumpVertex& b, const BumpVertex& c, const RowBand& band) {
  // Choosing the slope table here, outside the row and pixel loops, spares each group the test.
  WithSlopeTable([&](auto narrow) {
    DrawTexturedTriangle<kBumpRules, BumpColour, BumpColour4<decltype(narrow)::value>>(Lanes(a), Lanes(b), Lanes(c),
                                                                                       band);
  });
}

void BumpFace(const FaceContext& face) {
  BumpVertex v[3];
  if (!TexCoordAndSphereCorners(face, v)) return;
  BumpTriangle(v[0], v[1], v[2], face.band);
}

}  // namespace kelvora
