// RenderModes 3 and 5: every face textured with coordinates interpolated
// linearly in screen space, depth-tested against 24.8 depths. Mode 3 reads
// the EnvMap at the SphereCoords of the corners' view normals, mode 5 the
// SurfaceTexture at their TexCoords.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {

struct TextureVertex {
  std::int16_t x, y;     // screen position
  std::int16_t z;        // integer depth
  std::uint16_t u, v;    // texel column and row; the face is drawn only when all are below 512
};

// One end of a row: its column, u and v (8.8) and its depth (24.8).
struct TextureEnd {
  std::int16_t x;
  std::int32_t u, v, z;
};

// ModeHandler of RenderMode 3 (EnvMap) and of RenderMode 5 (SurfaceTexture).
void EnvMapFace(const FaceContext& face);
void TextureMapFace(const FaceContext& face);

// Draws nothing when any coordinate is 512 or more (or negative as a
// signed 16-bit value). `texture` is 512 x 512 texels.
// `band` limits the drawing to its rows (the whole frame by default).
void TextureTriangle(const TextureVertex& a, const TextureVertex& b, const TextureVertex& c,
                     const Pixel* texture, const RowBand& band = {});

// One row from end a to end b, b's own column excluded; four pixels a
// step. The texel index, row x 512 + column, is taken modulo 512 x 512, so
// no read leaves the texture whatever the ends hold. TextureSpanReference
// states the same rule one pixel at a time.
void TextureSpan(std::int16_t y, const TextureEnd& a, const TextureEnd& b, const Pixel* texture);
void TextureSpanReference(std::int16_t y, const TextureEnd& a, const TextureEnd& b,
                          const Pixel* texture);

}  // namespace kelvora
