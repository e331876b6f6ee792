/*
 * Draws triangles whose pixels multiply a surface texel by an environment texel, by giving the
 * shared textured scheme a colour function for one pixel and another for four. A face is turned
 * into three vertices and then into lane arrays. The two colour functions must agree bit for bit,
 * or the fast spans would differ from the reference.
 */
#include "raster/double_texture_triangle.h"

#include "raster/bump_triangle.h"

namespace kelvora {

namespace {

constexpr TexturedRules kDoubleTextureRules{
    EdgeStepRule::kReciprocal255, SpanStepRule::kIntegerDivision, SpanStepRule::kSingleDivision,
    1 << kLaneX | 1 << kLaneDepth | 1 << kDoubleLaneU | 1 << kDoubleLaneV | 1 << kDoubleLaneSx |
        1 << kDoubleLaneSy};

Pixel DoubleTextureColour(const std::int32_t* lane) {
  const Pixel s = SurfaceTexture[MapIndex(lane[kDoubleLaneU], lane[kDoubleLaneV])];
  const Pixel e = EnvMap[MapIndex(lane[kDoubleLaneSx], lane[kDoubleLaneSy])];
  return MulBytes(s, e);
}

[[gnu::always_inline]] inline __m128i DoubleTextureColour4(const __m128i* lane, __m128i pass) {
  // Masking with pass sends the other lanes to element 0 of both maps, so their products mean
  // nothing and must not be stored.
  const __m128i s = Gather4(SurfaceTexture, _mm_and_si128(pass, MapIndex4(lane[kDoubleLaneU], lane[kDoubleLaneV])));
  const __m128i e = Gather4(EnvMap, _mm_and_si128(pass, MapIndex4(lane[kDoubleLaneSx], lane[kDoubleLaneSy])));
  return MulBytes4(s, e);
}

// The slot order must match the kDoubleLane constants, which start at 4; slots 2 and 3 are zero
// and absent from the rules' mask.
TexturedVertex Lanes(const DoubleTextureVertex& p) {
  return {{static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.depth), 0, 0, p.u, p.v, p.sx, p.sy}, p.y};
}

}  // namespace

void DoubleTextureSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  TexturedSpanInFours<kDoubleTextureRules, DoubleTextureColour, DoubleTextureColour4>(y, first, second);
}

void DoubleTextureSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  TexturedSpanReference<kDoubleTextureRules, DoubleTextureColour>(y, first, second);
}

void DoubleTextureTriangle(const DoubleTextureVertex& a, const DoubleTextureVertex& b,
                           const DoubleTextureVertex& c, const RowBand& band) {
  DrawTexturedTriangle<kDoubleTextureRules, DoubleTextureColour, DoubleTextureColour4>(Lanes(a), Lanes(b), Lanes(c),
                                                                                       band);
}

void DoubleTextureFace(const FaceContext& face) {
  DoubleTextureVertex v[3];
  // The shared template fills the corners by position, so DoubleTextureVertex must keep the member
  // order x, y, depth, u, v, sx, sy.
  if (!TexCoordAndSphereCorners(face, v)) return;
  DoubleTextureTriangle(v[0], v[1], v[2], face.band);
}

}  // namespace kelvora
