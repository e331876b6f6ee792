// RenderMode 1: every face a solid triangle in the LightMap colour of its
// mean view normal, depth-tested against 24.8 depths.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {

// The top byte every flat, Gouraud and float-depth pixel carries.
inline constexpr Pixel kOpaqueByte3 = 0xFF000000u;

struct FlatVertex {
  std::int16_t x, y;  // screen position
  std::int16_t z;     // integer depth
};

// The face's colour for modes 1 and 10: the LightMap entry at the
// SphereCoords of the mean of its three ViewNormals, top byte 255. False
// (draw nothing) when that position lies off the map.
bool FaceColour(const FaceContext& face, Pixel& colour);
// Asks for the LightMap entry FaceColour will read for the face.
void PrefetchFaceColour(const FaceContext& face);

// ModeHandler of RenderMode 1.
void FlatShadingFace(const FaceContext& face);

// `band` limits the drawing to its rows (the whole frame by default).
void FlatTriangle(const FlatVertex& a, const FlatVertex& b, const FlatVertex& c, Pixel colour,
                  const RowBand& band = {});

// One row from column xa (depth za, 24.8) to xb (depth zb), xb's own
// column excluded; four pixels a step. FlatSpanReference states the same
// rule one pixel at a time.
void FlatSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, std::int32_t za, std::int32_t zb,
              Pixel colour);
void FlatSpanReference(std::int16_t y, std::int16_t xa, std::int16_t xb, std::int32_t za,
                       std::int32_t zb, Pixel colour);

}  // namespace kelvora
