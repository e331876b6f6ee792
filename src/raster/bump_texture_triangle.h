// The bump- and texture-mapped triangle (RenderMode 8): the bump-perturbed
// EnvMap texel of the bump-mapped triangle multiplied byte by byte with the
// SurfaceTexture texel at a second, separately interpolated coordinate.
// The textured-triangle scheme with every edge step (x and depth too) in
// single precision with the factor 255, and a rounded span depth step.
#pragma once

#include <cstdint>

#include "raster/face.h"
#include "raster/textured_scheme.h"

namespace kelvora {

struct BumpTextureVertex {
  std::int16_t x, y, depth;
  std::uint16_t u, v;    // bump coordinate
  std::uint16_t sx, sy;  // sphere coordinate
  std::uint16_t su, sv;  // surface coordinate
};

inline constexpr int kBumpTextureLaneSu = 2;
inline constexpr int kBumpTextureLaneSv = 3;
inline constexpr int kBumpTextureLaneU = 4;
inline constexpr int kBumpTextureLaneV = 5;
inline constexpr int kBumpTextureLaneSx = 6;
inline constexpr int kBumpTextureLaneSy = 7;

// `band` limits the drawing to its rows (the whole frame by default).
void BumpTextureTriangle(const BumpTextureVertex& a, const BumpTextureVertex& b, const BumpTextureVertex& c,
                         const RowBand& band = {});

// The same triangle when every vertex has su = u and sv = v, as the
// handler gives them: four-lane spans that step the coordinates once and
// read both maps at the one texel index.
void BumpTextureSharedTriangle(const BumpTextureVertex& a, const BumpTextureVertex& b, const BumpTextureVertex& c,
                               const RowBand& band = {});

// One row, four pixels a step, and the one-pixel reference it must match.
void BumpTextureSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second);
void BumpTextureSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second);

// ModeHandler of RenderMode 8: the TexCoords serve as bump and surface
// coordinate alike.
void BumpTextureFace(const FaceContext& face);

}  // namespace kelvora
