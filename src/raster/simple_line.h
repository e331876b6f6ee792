// The plain line drawer: one horizontal run per row in a fixed green, no
// depth, no clipping. It draws into a settable LineTarget, so that the
// wireframe texture and the editor panel can use it too; RenderMode 13
// draws every face's a-to-b edge with it.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {

// Green as displayed; the top byte is 0 in whatever target is drawn into.
inline constexpr Pixel kLineColour = 0x0000FF00u;

// Pixel (x, y) of the target is base[y * stride + x].
struct LineTargetSettings {
  Pixel* base;
  std::int32_t stride;
};

// The FrameBuffer except while a caller that redirects it draws its own
// lines; such a caller restores it before it returns.
inline LineTargetSettings LineTarget = {FrameBuffer, kFrameWidth};

// Draws the line from (x0, y0) to (x1, y1). Writes only inside the
// rectangle the two end points span, so the caller keeps both inside the
// target (coordinates below 32768).
void SimpleLine(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);
// The same line's rows in `band` only (each row as the whole line draws it).
void SimpleLine(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, const RowBand& band);

// Columns min(xa, xb) .. max(xa, xb) - 1 of `row`, or the single column
// when the two are equal.
void LineRun(std::uint32_t row, std::uint32_t xa, std::uint32_t xb);

// ModeHandler of RenderMode 13: the a-to-b line of the face, drawn only
// when both ends lie on the screen (its rows in the face's band).
void SimpleLineFace(const FaceContext& face);

}  // namespace kelvora
