// Exact counts of what one frame did, from a counting pass of its own: the
// faces the last RenderFrame projected are drawn again, one at a time,
// through the current mode's handler with the one-pixel reference spans,
// and each face's effect on the buffers is read off around it. Nothing is
// counted on the timed path; the FrameBuffer and DepthBuffer are as they
// were when the pass ends.
#pragma once

#include <cstdint>

#include "core/state.h"

namespace kelvora {

struct FrameCounts {
  // Faces: the faces of the Mesh that name vertices it holds (`faces`),
  // split into those that reached at least one pixel's depth test or write
  // (`drawn`) and those that did not: every corner off the screen's side
  // (`offScreen`), or on the screen but covering no pixel the renderer
  // draws (`noPixel`: too small, edge-on, or not shaded). `facingAway`
  // counts the drawn faces whose corners run clockwise on the screen:
  // every mode draws both sides of a face, so these are drawn too.
  std::int64_t faces = 0, drawn = 0, offScreen = 0, noPixel = 0, facingAway = 0;
  // Pixels: `spans` counts the (face, row) pairs with at least one pixel
  // drawn or tested; `tested` the pixels whose depth was compared,
  // `passed` and `failed` the outcomes; `written` the FrameBuffer writes
  // (equal to `passed` in a mode with a depth test; modes 0 and 13 have
  // none and write every pixel they reach).
  std::int64_t spans = 0, tested = 0, passed = 0, failed = 0, written = 0;
  // Pixels reached (tested, or written without a test) per span; 0 when
  // there is no span.
  double MeanSpanLength() const;
};

// Per pixel of the frame, how many times the counting pass wrote it
// (saturating at 65535).
using OverdrawCount = std::uint16_t;

// Counts the frame RenderFrame last drew (its projection, the mode and the
// settings as they are now) and, when `overdraw` is not null, fills it
// (kFramePixels entries) with each pixel's writes. Allocates nothing.
FrameCounts CountLastFrame(OverdrawCount* overdraw);

}  // namespace kelvora
