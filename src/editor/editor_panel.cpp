#include "editor/editor_panel.h"

#include "core/simd.h"

#include <algorithm>

#include "raster/simple_line.h"

namespace kelvora {

namespace {

inline constexpr int kPanelPixels = kPanelSize * kPanelSize;

// The curve's Y is on the y / 3 scale: a dot at Y = cy lands on panel row
// 3 * cy, which is element cy * 1200 + cx.
inline constexpr int kCurveRowScale = 3;

// SimpleLine does not clip: node positions come from inside the panel, and
// anything else is held to its last row or column.
inline std::uint32_t PanelCoord(std::uint16_t v) {
  return std::min<std::uint32_t>(v, kPanelSize - 1);
}

inline std::int16_t ClampSquare(std::int16_t v) { return std::clamp(v, kSquareClampMin, kSquareClampMax); }

// Each square gets the node's position reinterpreted as signed 16 bits
// before the clamp.
inline std::int16_t SquareCoord(std::uint16_t v) { return static_cast<std::int16_t>(v); }

void Line(const ControlNode& from, const ControlNode& to) {
  SimpleLine(PanelCoord(from.x), PanelCoord(from.y), PanelCoord(to.x), PanelCoord(to.y));
}

// Writes the dot of curve point (cx, cy) on the compressed scale; a point
// outside the panel is dropped (control nodes inside the panel never give
// one, the curve stays within their hull).
inline void PlotCurveDot(std::int32_t cx, std::int32_t cy) {
  if (cx < 0 || cx >= kPanelSize || cy < 0 || cy * kCurveRowScale >= kPanelSize) return;
  EditorPanel[cy * kCurveRowScale * kPanelSize + cx] = kCurveDotColour;
}

}  // namespace

void DrawNodeSquare(std::int16_t x, std::int16_t y, std::uint8_t id) {
  const int cx = ClampSquare(x);
  const int cy = ClampSquare(y);
  const Pixel colour = (Pixel{id} << 24) | (id < kFirstAxisNodeId ? kControlSquareColour : kAxisSquareColour);
  for (int row = cy - 2; row <= cy + 2; ++row) {
    Pixel* line = EditorPanel + row * kPanelSize;
    for (int col = cx - 5; col < cx; ++col) line[col] = colour;
  }
}

std::uint8_t NodeNear(int px, int py) {
  std::uint8_t nearest = kNoNodeId;
  int best = kNodeReach * kNodeReach;
  auto consider = [&](const ControlNode& node, int id) {
    // The square's centre: column x - 3, row y, after the drawing's clamp.
    const int dx = px - (ClampSquare(SquareCoord(node.x)) - 3);
    const int dy = py - ClampSquare(SquareCoord(node.y));
    if (dx * dx + dy * dy <= best) {
      best = dx * dx + dy * dy;
      nearest = static_cast<std::uint8_t>(id);
    }
  };
  // In drawing order, so a tie goes to the square drawn over the other.
  for (int i = 0; i < 4; ++i) consider(ControlNodes[i], i);
  for (int i = 0; i < 2; ++i) consider(AxisNodes[i], kFirstAxisNodeId + i);
  return nearest;
}

void DrawEditorPanel() {
  std::fill(EditorPanel, EditorPanel + kPanelPixels, kPanelBackground);
  for (int i = 0; i < 4; ++i) {
    DrawNodeSquare(SquareCoord(ControlNodes[i].x), SquareCoord(ControlNodes[i].y), static_cast<std::uint8_t>(i));
  }
  for (int i = 0; i < 4; ++i) {
    const ControlNode& n = ControlNodes[i];
    CurveControlPoints[i] = Vector{static_cast<float>(n.x), static_cast<float>(static_cast<double>(n.y) / 3.0), 0.0f};
  }
  for (int i = 0; i < 2; ++i) {
    AxisEndPoints[i] = Vector{static_cast<float>(AxisNodes[i].x), static_cast<float>(AxisNodes[i].y), 0.0f};
  }
  for (int i = 0; i < 2; ++i) {
    DrawNodeSquare(SquareCoord(AxisNodes[i].x), SquareCoord(AxisNodes[i].y),
                   static_cast<std::uint8_t>(kFirstAxisNodeId + i));
  }
  const LineTargetSettings previous = LineTarget;
  LineTarget = {EditorPanel, kPanelSize};
  Line(AxisNodes[0], AxisNodes[1]);        // the axis
  Line(ControlNodes[0], ControlNodes[1]);  // the tangent handle at the start
  Line(ControlNodes[2], ControlNodes[3]);  // and at the end
  LineTarget = previous;
  EvaluateProfileCurve();
}

void EvaluateProfileCurve() {
  const auto d = static_cast<float>(1.0L / kCurveSamples);
  const __m128 vd = _mm_set1_ps(d);
  __m128 t = _mm_mul_ps(_mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f), vd);
  const __m128 step = _mm_mul_ps(_mm_set1_ps(4.0f), vd);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 three = _mm_set1_ps(3.0f);
  const Vector* p = CurveControlPoints;
  const __m128 p0x = _mm_set1_ps(p[0].x), p1x = _mm_set1_ps(p[1].x);
  const __m128 p2x = _mm_set1_ps(p[2].x), p3x = _mm_set1_ps(p[3].x);
  const __m128 p0y = _mm_set1_ps(p[0].y), p1y = _mm_set1_ps(p[1].y);
  const __m128 p2y = _mm_set1_ps(p[2].y), p3y = _mm_set1_ps(p[3].y);
  const __m128 p0z = _mm_set1_ps(p[0].z), p1z = _mm_set1_ps(p[1].z);
  const __m128 p2z = _mm_set1_ps(p[2].z), p3z = _mm_set1_ps(p[3].z);

  ProfilePointCount = 0;
  for (int group = 0; group < kCurveSamples / 4; ++group) {
    // Cubic Bernstein weights, s = 1 - t.
    const __m128 s = _mm_sub_ps(one, t);
    const __m128 ss = _mm_mul_ps(s, s);
    const __m128 tt = _mm_mul_ps(t, t);
    const __m128 b0 = _mm_mul_ps(s, ss);
    const __m128 b1 = _mm_mul_ps(_mm_mul_ps(ss, three), t);
    const __m128 b2 = _mm_mul_ps(_mm_mul_ps(s, three), tt);
    const __m128 b3 = _mm_mul_ps(tt, t);

    const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0x, b0), _mm_mul_ps(p1x, b1)),
                                _mm_add_ps(_mm_mul_ps(p2x, b2), _mm_mul_ps(p3x, b3)));
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0y, b0), _mm_mul_ps(p1y, b1)),
                                _mm_add_ps(_mm_mul_ps(p2y, b2), _mm_mul_ps(p3y, b3)));
    const __m128 z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p3z, b3), _mm_mul_ps(p2z, b2)),
                                _mm_add_ps(_mm_mul_ps(p1z, b1), _mm_mul_ps(p0z, b0)));

    if (ProfileChanged == 1) {
      alignas(16) float xs[4], ys[4], zs[4];
      _mm_store_ps(xs, x);
      _mm_store_ps(ys, y);
      _mm_store_ps(zs, z);
      for (int lane = 0; lane < 4; ++lane) {
        ProfilePoints[ProfilePointCount + lane] = Vector{xs[lane], ys[lane], zs[lane]};
      }
      ProfilePointCount += 4;
    }

    // Round to nearest, ties to even (the conversion's default mode).
    alignas(16) std::int32_t cx[4], cy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cx), _mm_cvtps_epi32(x));
    _mm_store_si128(reinterpret_cast<__m128i*>(cy), _mm_cvtps_epi32(y));
    for (int lane = 0; lane < 4; ++lane) PlotCurveDot(cx[lane], cy[lane]);

    t = _mm_add_ps(t, step);
  }
  ProfileChanged = 0;
}

}  // namespace kelvora
