// The textured lines: one line per face from corner a to corner b, with
// depth and texture coordinates interpolated along it and each pixel a
// copy of its texel. RenderMode 11 reads the EnvMap at the corners'
// SphereCoords, RenderMode 12 the SurfaceTexture at their TexCoords.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"
#include "raster/shaded_line.h"

namespace kelvora {

// One end of a textured line: screen position, integer depth and texture
// column u and row v.
struct TexturedLineEnd {
  std::int16_t x, y;
  std::int16_t z;
  std::uint16_t u, v;
};

// Depth (24.8) and the texture position u, v (8.8): the values at P or the
// steps per pixel.
struct TexturedLineGroup {
  std::int32_t z, u, v;
};

// Draws the line from `a` to `b` into the FrameBuffer and the DepthBuffer,
// walked as the shaded line is: each pixel whose depth is strictly less
// than the entry gets the texel at its (u, v) of the 512 x 512 `texture`
// and stores its depth. A line with a u or v beyond 511 at either end
// would address outside the texture and draws nothing, as a textured
// triangle with such a corner does.
// Only the pixels in `band`'s rows are drawn.
void TexturedLine(const TexturedLineEnd& a, const TexturedLineEnd& b, const Pixel* texture,
                  const RowBand& band = {});

// The pixel loop of a textured line: texture and screen positions stepped
// together in four lanes, both addresses formed from them in one
// multiply-add. Reads only texels whose u and v stay in 0..511, which
// TexturedLine guarantees.
void TexturedLineRun(const LineWalk& walk, const TexturedLineGroup& start, const TexturedLineGroup& step,
                     const Pixel* texture);
// The same pixels, one value at a time as the rule states them.
void TexturedLineRunReference(const LineWalk& walk, const TexturedLineGroup& start,
                              const TexturedLineGroup& step, const Pixel* texture);

// ModeHandler of RenderMode 11: the a-to-b line in the EnvMap at the two
// corners' SphereCoords.
void EnvMapLineFace(const FaceContext& face);
// ModeHandler of RenderMode 12: the a-to-b line in the SurfaceTexture at
// the two corners' TexCoords.
void TextureLineFace(const FaceContext& face);

}  // namespace kelvora
