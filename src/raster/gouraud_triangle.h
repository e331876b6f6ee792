// RenderMode 2: every face a triangle whose colour runs linearly between
// the LightMap colours of its three corners, depth-tested against 24.8
// depths.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {

struct GouraudVertex {
  std::int16_t x, y;    // screen position
  std::int16_t z;       // integer depth
  std::int16_t c[3];    // channels 0 (blue), 1 (green), 2 (red): 0 to 255
};

// One end of a row: its column, its depth (24.8) and its channels as
// integers (their fractions dropped).
struct GouraudEnd {
  std::int16_t x;
  std::int32_t z;
  std::int16_t c[3];
};

// ModeHandler of RenderMode 2.
void GouraudShadingFace(const FaceContext& face);
// Asks for the LightMap entries at the face's three vertex normals (the
// colours RenderModes 2 and 6 give their corners).
void PrefetchVertexColours(const FaceContext& face);

// `band` limits the drawing to its rows (the whole frame by default).
void GouraudTriangle(const GouraudVertex& a, const GouraudVertex& b, const GouraudVertex& c,
                     const RowBand& band = {});

// One row from end a to end b, b's own column excluded; four pixels a
// step. A channel's integer part is limited to 0 to 255 when it is packed
// into its byte (the left clip can take a falling channel a little below
// 0); byte 3 is 255. GouraudSpanReference states the same rule one pixel
// at a time.
void GouraudSpan(std::int16_t y, const GouraudEnd& a, const GouraudEnd& b);
void GouraudSpanReference(std::int16_t y, const GouraudEnd& a, const GouraudEnd& b);

}  // namespace kelvora
