// The double-texture triangle (RenderMode 7): every pixel is the byte-wise
// product of the SurfaceTexture texel at its surface coordinate and the
// EnvMap texel at its sphere coordinate, both indices wrapped into the
// maps. The textured-triangle scheme unchanged.
#pragma once

#include <cstdint>

#include "raster/face.h"
#include "raster/textured_scheme.h"

namespace kelvora {

struct DoubleTextureVertex {
  std::int16_t x, y, depth;
  std::uint16_t u, v;    // surface coordinate, SurfaceTexture column and row
  std::uint16_t sx, sy;  // sphere coordinate, EnvMap column and row
};

inline constexpr int kDoubleLaneU = 4;
inline constexpr int kDoubleLaneV = 5;
inline constexpr int kDoubleLaneSx = 6;
inline constexpr int kDoubleLaneSy = 7;

// `band` limits the drawing to its rows (the whole frame by default).
void DoubleTextureTriangle(const DoubleTextureVertex& a, const DoubleTextureVertex& b,
                           const DoubleTextureVertex& c, const RowBand& band = {});

// One row, four pixels a step, and the one-pixel reference it must match.
void DoubleTextureSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second);
void DoubleTextureSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second);

// ModeHandler of RenderMode 7.
void DoubleTextureFace(const FaceContext& face);

}  // namespace kelvora
