// The frame's anatomy as pictures: the DepthBuffer as grey and the
// overdraw as a heat map, each into a buffer of its own.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "inspect/frame_counts.h"

namespace kelvora {

// The depth view of a frame-sized DepthBuffer: each entry not holding the
// clear value as grey, nearest bright (255) and farthest dim (kDepthFar),
// scaled to the frame's own range of depths; entries holding the clear
// value (or a float entry NaN or infinite, which no drawn pixel holds)
// black. `floatDepth` reads the entries as float bits (mode 10),
// else as signed depth x 256. The grey never rises with depth. The range
// found goes into `nearest` and `farthest`, as depths (an integer entry
// divided by 256; both 0 when nothing was drawn).
inline constexpr int kDepthFar = 48;
void DrawDepthView(const std::int32_t* depth, bool floatDepth, Pixel* out, double& nearest, double& farthest);

// The overdraw heat map: 0 writes black, then one colour per count from
// dark blue through green and yellow to red at `top` writes and above
// (the heat scale's end: the frame's largest count, at least 1). The
// largest count goes into `largest`.
Pixel OverdrawColour(int count, int top);
void DrawOverdrawView(const OverdrawCount* overdraw, Pixel* out, int& largest);

}  // namespace kelvora
