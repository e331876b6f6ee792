// RenderMode 10: the flat-shaded picture of mode 1, with depths
// interpolated and tested as single-precision floats.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {

struct FloatDepthVertex {
  std::int16_t x, y;  // screen position
  float z;            // float depth
};

// ModeHandler of RenderMode 10.
void FloatShadingFace(const FaceContext& face);

// `band` limits the drawing to its rows (the whole frame by default).
void FloatDepthTriangle(const FloatDepthVertex& a, const FloatDepthVertex& b,
                        const FloatDepthVertex& c, Pixel colour, const RowBand& band = {});

// One row from column xa (depth za) to xb (depth zb), xb's own column
// excluded. The depths run in four lanes: lane j starts at z + j x dz and
// every lane advances by 4 x dz after each group of four pixels, each
// product and sum rounded to single precision; the pixels of a last,
// incomplete group take the next group's first values. Both routines
// produce exactly these values; FloatDepthSpanReference one pixel at a
// time.
void FloatDepthSpan(std::int16_t y, std::int16_t xa, std::int16_t xb, float za, float zb,
                    Pixel colour);
void FloatDepthSpanReference(std::int16_t y, std::int16_t xa, std::int16_t xb, float za, float zb,
                             Pixel colour);

}  // namespace kelvora
