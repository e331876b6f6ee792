// A face as the pipeline hands it to the renderers: its three corners,
// projected, the rows the renderer may draw into, and the handler type
// that draws it.
#pragma once

#include <cstdint>

#include "core/state.h"

namespace kelvora {

// One corner of a face as the ModeHandlers see it.
struct FaceCorner {
  std::uint16_t vertex;  // index into the Mesh and its parallel arrays
  std::int16_t x, y;     // screen position; -32768 when out of 16-bit range
  std::int16_t z;        // integer depth
  float zf;              // float depth
};

struct FaceContext {
  FaceCorner corner[3];  // a, b, c
  RowBand band;          // the rows the handler may draw into
};

using ModeHandler = void (*)(const FaceContext&);

}  // namespace kelvora
