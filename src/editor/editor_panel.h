// The profile editor panel: four Bezier control nodes and two axis nodes
// drawn as squares into the EditorPanel, the axis line and the two tangent
// handles, and the curve as twenty dots. The top byte of every panel pixel
// is the id of what was drawn there, so the panel is also the mouse's
// hit-test map.
//
// The curve lives on a vertically compressed scale: control point i is
// (x, y / 3, 0), and so are the stored profile points.
#pragma once

#include <cstdint>

#include "core/state.h"

namespace kelvora {

// Points evaluated on the curve; the evaluation runs four at a time.
inline constexpr int kCurveSamples = 20;
static_assert(kCurveSamples % 4 == 0);

inline constexpr Pixel kPanelBackground = 0xFF1F1F1Fu;  // id 255: no node
inline constexpr Pixel kCurveDotColour = 0x00FFFFFFu;   // white, id 0
inline constexpr Pixel kControlSquareColour = 0x00FF0000u;  // red, plus the id
inline constexpr Pixel kAxisSquareColour = 0x0000FFFFu;     // blue and green, plus the id

// A square's node position is clamped to this range on each axis.
inline constexpr std::int16_t kSquareClampMin = 5;
inline constexpr std::int16_t kSquareClampMax = 395;

// Prepared by DrawEditorPanel: the curve's control points (x, y / 3, 0) and
// the axis nodes as (x, y, 0).
alignas(16) inline Vector CurveControlPoints[4];
inline Vector AxisEndPoints[2];

// The curve points of the latest evaluation made with ProfileChanged set,
// in order of increasing parameter; ProfilePointCount is how many the
// latest evaluation stored (20 or 0).
alignas(16) inline Vector ProfilePoints[kCurveSamples];
inline std::uint32_t ProfilePointCount = 0;

// When 1, the next evaluation stores its points; every evaluation clears it.
inline std::uint8_t ProfileChanged = 0;

// Redraws the whole panel from ControlNodes and AxisNodes and ends by
// evaluating the curve. Lines go through SimpleLine with the LineTarget
// pointed at the panel; the target is put back before returning.
void DrawEditorPanel();

// The 5 x 5 square of node `id`: columns x - 5 .. x - 1, rows y - 2 .. y + 2,
// with x and y first clamped to 5..395. Red for control nodes (id < 253),
// blue and green for axis nodes; the id goes into the top byte.
void DrawNodeSquare(std::int16_t x, std::int16_t y, std::uint8_t id);

// How far from a node square's centre, in panel pixels, a press still
// reaches that node: the squares are 5 x 5, too small to hit reliably.
inline constexpr int kNodeReach = 8;

// The id of the node whose square's centre is nearest panel pixel (px, py)
// and no farther than kNodeReach from it, or kNoNodeId. Of nodes equally
// near, the one drawn last (on top) wins, as it does in the panel pixels.
std::uint8_t NodeNear(int px, int py);

// Evaluates the curve at t = 0.05, 0.10, ..., 1 in single precision, four
// parameter values at a time, plots each point at panel column round(X),
// row 3 * round(Y), and stores the points when ProfileChanged is 1.
void EvaluateProfileCurve();

}  // namespace kelvora
