#include "raster/gouraud_texture_triangle.h"

#include "raster/bump_triangle.h"

namespace kelvora {

namespace {

constexpr TexturedRules kGouraudTextureRules{
    EdgeStepRule::kIntegerDivision, SpanStepRule::kIntegerDivision, SpanStepRule::kIntegerDivision,
    1 << kLaneX | 1 << kLaneDepth | 1 << kGouraudTextureLaneRed | 1 << kGouraudTextureLaneU |
        1 << kGouraudTextureLaneV | 1 << kGouraudTextureLaneBlue | 1 << kGouraudTextureLaneGreen};

// A channel's light level is the integer part of its 24.8 value. Truncated
// steps keep it between its vertex values (0 to 255); should wrapped
// arithmetic on a degenerate triangle carry it out of that range, bits 8
// to 15 are taken, so the 16-bit products stay exact.
inline constexpr std::uint32_t kLevelMask = 0xFF;

Pixel GouraudTextureColour(const std::int32_t* lane) {
  const auto level = [&](int k) { return static_cast<std::uint32_t>(lane[k]) >> kFrac8Bits & kLevelMask; };
  const Pixel light = level(kGouraudTextureLaneBlue) | level(kGouraudTextureLaneGreen) << 8 |
                      level(kGouraudTextureLaneRed) << 16;
  return MulBytes(SurfaceTexture[MapIndex(lane[kGouraudTextureLaneU], lane[kGouraudTextureLaneV])], light);
}

[[gnu::always_inline]] inline __m128i GouraudTextureColour4(const __m128i* lane, __m128i pass) {
  const __m128i level = _mm_set1_epi32(static_cast<int>(kLevelMask << kFrac8Bits));
  // Bits 8 to 15 of each channel moved to its byte of the pixel.
  const __m128i light = _mm_or_si128(
      _mm_or_si128(_mm_srli_epi32(_mm_and_si128(lane[kGouraudTextureLaneBlue], level), 8),
                   _mm_and_si128(lane[kGouraudTextureLaneGreen], level)),
      _mm_slli_epi32(_mm_and_si128(lane[kGouraudTextureLaneRed], level), 8));
  const __m128i texel =
      Gather4(SurfaceTexture, _mm_and_si128(pass, MapIndex4(lane[kGouraudTextureLaneU], lane[kGouraudTextureLaneV])));
  return MulBytes4(texel, light);
}

TexturedVertex Lanes(const GouraudTextureVertex& p) {
  return {{static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.depth), 0, p.red, p.u, p.v, p.blue,
           p.green}, p.y};
}

}  // namespace

void GouraudTextureSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  TexturedSpanInFours<kGouraudTextureRules, GouraudTextureColour, GouraudTextureColour4>(y, first, second);
}

void GouraudTextureSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second) {
  TexturedSpanReference<kGouraudTextureRules, GouraudTextureColour>(y, first, second);
}

void GouraudTextureTriangle(const GouraudTextureVertex& a, const GouraudTextureVertex& b,
                            const GouraudTextureVertex& c, const RowBand& band) {
  DrawTexturedTriangle<kGouraudTextureRules, GouraudTextureColour, GouraudTextureColour4>(Lanes(a), Lanes(b), Lanes(c),
                                                                                          band);
}

void GouraudTextureFace(const FaceContext& face) {
  GouraudTextureVertex v[3];
  for (int k = 0; k < 3; ++k) {
    const FaceCorner& c = face.corner[k];
    if (c.vertex >= kMaxVertices) return;
    const Vector& n = ViewNormals[c.vertex];
    const TexCoord& t = TexCoords[c.vertex];
    // Wrapped into the map: a normal longer than 1 would reach past it.
    const std::uint32_t i = (static_cast<std::uint32_t>(SphereCoord16(n.y)) * kMapSize + SphereCoord16(n.x)) &
                            kMapIndexMask;
    const Pixel light = LightMap[i];
    v[k] = {c.x,
            c.y,
            c.z,
            static_cast<std::uint16_t>(light & 0xFF),
            static_cast<std::uint16_t>(light >> 8 & 0xFF),
            static_cast<std::uint16_t>(light >> 16 & 0xFF),
            t.u,
            t.v};
  }
  GouraudTextureTriangle(v[0], v[1], v[2], face.band);
}

}  // namespace kelvora
