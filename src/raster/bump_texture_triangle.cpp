#include "raster/bump_texture_triangle.h"

#include "raster/bump_triangle.h"

namespace kelvora {

namespace {

constexpr TexturedRules kBumpTextureRules{EdgeStepRule::kSingleDivision255, SpanStepRule::kSingleDivision,
                                          SpanStepRule::kSingleDivision, 0xFF};

// Black off the map (the SurfaceTexture is then not read), else the
// byte-wise product of the EnvMap and SurfaceTexture texels.
Pixel BumpTextureColour(const std::int32_t* lane) {
  const BumpedTexel t =
      BumpLookup(lane[kBumpTextureLaneU], lane[kBumpTextureLaneV], lane[kBumpTextureLaneSx], lane[kBumpTextureLaneSy]);
  if (!t.InMap()) return 0;
  return MulBytes(EnvMap[t.Index()], SurfaceTexture[MapIndex(lane[kBumpTextureLaneSu], lane[kBumpTextureLaneSv])]);
}

template <bool kNarrow>
[[gnu::always_inline]] inline __m128i BumpTextureColour4(const __m128i* lane, __m128i pass) {
  const BumpedTexels4 t = BumpLookup4<kNarrow>(lane[kBumpTextureLaneU], lane[kBumpTextureLaneV],
                                               lane[kBumpTextureLaneSx], lane[kBumpTextureLaneSy], pass);
  const __m128i e = Gather4(EnvMap, t.index);
  // Off the map the pixel is black and the SurfaceTexture is not needed.
  const __m128i s = Gather4(SurfaceTexture, _mm_and_si128(_mm_and_si128(pass, t.inMap),
                                                          MapIndex4(lane[kBumpTextureLaneSu], lane[kBumpTextureLaneSv])));
  return _mm_and_si128(MulBytes4(e, s), t.inMap);
}

// The handler's case: the surface coordinate is the bump coordinate, and
// both are stepped by the same arithmetic, so the surface texel is the one
// at the bump texel index. Lanes 2 and 3 are then left out: the same
// pixels, with two quantities fewer to step.
constexpr TexturedRules kSharedCoordinateRules{EdgeStepRule::kSingleDivision255, SpanStepRule::kSingleDivision,
                                               SpanStepRule::kSingleDivision,
                                               0xFF & ~(1 << kBumpTextureLaneSu | 1 << kBumpTextureLaneSv)};

template <bool kNarrow>
[[gnu::always_inline]] inline __m128i SharedCoordinateColour4(const __m128i* lane, __m128i pass) {
  const BumpedTexels4 t = BumpLookup4<kNarrow>(lane[kBumpTextureLaneU], lane[kBumpTextureLaneV],
                                               lane[kBumpTextureLaneSx], lane[kBumpTextureLaneSy], pass);
  const __m128i e = Gather4(EnvMap, t.index);
  const __m128i s = Gather4(SurfaceTexture, _mm_and_si128(t.inMap, t.texel));
  return _mm_and_si128(MulBytes4(e, s), t.inMap);
}

// Its one-pixel colour, only for the pixels the four-lane span draws one
// at a time (the reference spans draw the eight-lane triangle).
Pixel SharedCoordinateColour(const std::int32_t* lane) {
  std::int32_t full[kTexturedLanes];
  for (int k = 0; k < kTexturedLanes; ++k) full[k] = lane[k];
  full[kBumpTextureLaneSu] = lane[kBumpTextureLaneU];
  full[kBumpTextureLaneSv] = lane[kBumpTextureLaneV];
  return BumpTextureColour(full);
}

TexturedVertex Lanes(const BumpTextureVertex& p) {
  return {{static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.depth), p.su, p.sv, p.u, p.v, p.sx, p.sy}, p.y};
}

}  // namespace

void BumpTextureSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  WithSlopeTable([&](auto narrow) {
    TexturedSpanInFours<kBumpTextureRules, BumpTextureColour, BumpTextureColour4<decltype(narrow)::value>>(y, first,
                                                                                                          second);
  });
}

void BumpTextureSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  TexturedSpanReference<kBumpTextureRules, BumpTextureColour>(y, first, second);
}

void BumpTextureTriangle(const BumpTextureVertex& a, const BumpTextureVertex& b, const BumpTextureVertex& c,
                         const RowBand& band) {
  WithSlopeTable([&](auto narrow) {
    DrawTexturedTriangle<kBumpTextureRules, BumpTextureColour, BumpTextureColour4<decltype(narrow)::value>>(
        Lanes(a), Lanes(b), Lanes(c), band);
  });
}

void BumpTextureSharedTriangle(const BumpTextureVertex& a, const BumpTextureVertex& b, const BumpTextureVertex& c,
                               const RowBand& band) {
  WithSlopeTable([&](auto narrow) {
    WalkTexturedTriangle<kSharedCoordinateRules,
                         TexturedSpanInFours<kSharedCoordinateRules, SharedCoordinateColour,
                                             SharedCoordinateColour4<decltype(narrow)::value>>>(Lanes(a), Lanes(b),
                                                                                                Lanes(c), band);
  });
}

void BumpTextureFace(const FaceContext& face) {
  BumpTextureVertex v[3];
  for (int k = 0; k < 3; ++k) {
    const FaceCorner& c = face.corner[k];
    if (c.vertex >= kMaxVertices) return;
    const Vector& n = ViewNormals[c.vertex];
    const TexCoord& t = TexCoords[c.vertex];
    v[k] = {c.x, c.y, c.z, t.u, t.v, SphereCoord16(n.x), SphereCoord16(n.y), t.u, t.v};
  }
  if (UseReferenceSpans) {
    BumpTextureTriangle(v[0], v[1], v[2], face.band);
  } else {
    BumpTextureSharedTriangle(v[0], v[1], v[2], face.band);
  }
}

}  // namespace kelvora
