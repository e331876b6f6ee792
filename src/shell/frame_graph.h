// The frame-time graph (G): the last kGraphFrames frames' RenderFrame
// times and whole loop passes, with the median and the 99th percentile of
// the RenderFrame times marked. Drawn onto the client surface only; the
// FrameBuffer never holds it.
#pragma once

#include "platform/platform.h"

namespace kelvora {

inline constexpr int kGraphFrames = 240;

// Set by G.
inline bool FrameGraphShown = false;

// The graph's box, at the picture's top right, clear of the caption strip
// and of the lathe's editor panel; one plot column a frame, the newest at
// the right, and the labels right of the plot.
inline constexpr int kGraphWidth = 360;
inline constexpr int kGraphHeight = 120;
inline constexpr int kGraphMargin = 10;
inline constexpr int kGraphLeft = kClientWidth - kGraphMargin - kGraphWidth;
inline constexpr int kGraphTop = kCaptionHeight + kGraphMargin;
inline constexpr int kPlotLeft = kGraphLeft + 6;
inline constexpr int kPlotTop = kGraphTop + 24;  // below the legend line
inline constexpr int kPlotHeight = kGraphHeight - 24 - 6;
inline constexpr int kLabelLeft = kPlotLeft + kGraphFrames + 8;

// Forgets every frame (start-up).
void ResetFrameGraph();

// Keeps one pass's figures: when it began (seconds, Seconds()) and its
// RenderFrame time. The pass before it took from its own start to this
// one's. Called every pass, shown or not, so G shows the frames before it
// at once. Allocates nothing.
void RecordFrameTimes(double passStart, double renderMs);

// What the graph shows: the frames kept, the median and the 99th
// percentile (nearest rank) of their RenderFrame times, and the scale's
// top, in ms.
struct FrameGraphFigures {
  int frames = 0;
  double medianMs = 0, p99Ms = 0, scaleMs = 0;
};
FrameGraphFigures GraphFigures();

// The scale's top for a largest value of `ms`: the first of 1, 2, 5 times
// a power of ten (0.01 ms at least) that is not below it.
double GraphScale(double ms);

// Draws the graph onto `surface`. Allocates nothing.
void DrawFrameGraph(platform::ClientSurface& surface);

// The labels as last drawn: the scale ("5 ms"), the median ("median
// 1.23") and the 99th percentile ("p99 2.34"); for tests.
struct FrameGraphLabels {
  const char* scale;
  const char* median;
  const char* p99;
  int medianY, p99Y;  // where the last two were drawn
};
FrameGraphLabels GraphLabels();

}  // namespace kelvora
