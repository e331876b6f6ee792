// The Gouraud-textured triangle (RenderMode 6): the SurfaceTexture texel
// at each pixel's texture coordinate multiplied channel by channel by the
// light colour interpolated from the three vertices' LightMap colours.
// The textured-triangle scheme with every step an integer division.
//
// Byte 3 of every pixel drawn is 0: the light colour has no fourth
// channel, and the texel's byte 3 is multiplied by that 0.
#pragma once

#include <cstdint>

#include "raster/face.h"
#include "raster/textured_scheme.h"

namespace kelvora {

struct GouraudTextureVertex {
  std::int16_t x, y, depth;
  std::uint16_t blue, green, red;  // light colour, each 0 to 255
  std::uint16_t u, v;              // texture coordinate, SurfaceTexture column and row
};

inline constexpr int kGouraudTextureLaneRed = 3;
inline constexpr int kGouraudTextureLaneU = 4;
inline constexpr int kGouraudTextureLaneV = 5;
inline constexpr int kGouraudTextureLaneBlue = 6;
inline constexpr int kGouraudTextureLaneGreen = 7;

// `band` limits the drawing to its rows (the whole frame by default).
void GouraudTextureTriangle(const GouraudTextureVertex& a, const GouraudTextureVertex& b,
                            const GouraudTextureVertex& c, const RowBand& band = {});

// One row, four pixels a step, and the one-pixel reference it must match.
void GouraudTextureSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second);
void GouraudTextureSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second);

// ModeHandler of RenderMode 6.
void GouraudTextureFace(const FaceContext& face);

}  // namespace kelvora
