#include "shell/frame_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvora {

using platform::ClientSurface;

namespace {

constexpr Pixel kBorder = 0x00000000;
constexpr Pixel kBoxBackground = 0x00FFFFFF;
constexpr Pixel kPlotBackground = 0x00EEEEEE;
constexpr Pixel kScaleLine = 0x00A0A0A0;
constexpr Pixel kPassColour = 0x00A8C0E0;    // the whole pass, behind
constexpr Pixel kRenderColour = 0x002050C0;  // RenderFrame, in front
constexpr Pixel kMedianColour = 0x00008000;
constexpr Pixel kP99Colour = 0x00D00000;

constexpr int kSwatch = 10;

// Fixed storage: nothing here is allocated while the loop runs.
struct GraphState {
  double renderMs[kGraphFrames] = {};
  double passMs[kGraphFrames] = {};  // negative until the next pass begins
  int recorded = 0;                  // frames kept, at most kGraphFrames
  int next = 0;                      // ring position of the next frame
  bool started = false;
  double lastStart = 0;
  char scale[16] = {};
  char median[24] = {};
  char p99[24] = {};
  int medianY = 0, p99Y = 0;
};

GraphState Graph;

// Frame i of those kept, 0 the oldest.
int Slot(int i) { return (Graph.next - Graph.recorded + i + kGraphFrames) % kGraphFrames; }

void Fill(ClientSurface& surface, int left, int top, int width, int height, Pixel colour) {
  for (int y = std::max(top, 0); y < std::min(top + height, kClientHeight); ++y)
    std::fill(surface.pixels + y * kClientWidth + std::max(left, 0),
              surface.pixels + y * kClientWidth + std::min(left + width, kClientWidth), colour);
}

// A value's height in plot rows: at least one for any time above zero.
int BarHeight(double ms, double scale) {
  if (!(ms > 0)) return 0;
  return std::clamp(static_cast<int>(std::lround(ms / scale * kPlotHeight)), 1, kPlotHeight);
}

// The plot row of a value's level: the top row of its bar.
int LevelY(double ms, double scale) { return kPlotTop + kPlotHeight - std::max(BarHeight(ms, scale), 1); }

// Fewer digits as the figure grows, so a label keeps to the label column.
void FormatMs(char* out, std::size_t size, const char* name, double ms) {
  const int decimals = ms < 10 ? 2 : ms < 100 ? 1 : 0;
  std::snprintf(out, size, "%s %.*f", name, decimals, ms);
}

void DrawLabel(ClientSurface& surface, int x, int y, const char* text) {
  platform::DrawTextCells(surface, x, y, text, static_cast<int>(std::strlen(text)));
}

}  // namespace

void ResetFrameGraph() { Graph = GraphState{}; }

void RecordFrameTimes(double passStart, double renderMs) {
  if (Graph.started) Graph.passMs[(Graph.next + kGraphFrames - 1) % kGraphFrames] = (passStart - Graph.lastStart) * 1000;
  Graph.started = true;
  Graph.lastStart = passStart;
  Graph.renderMs[Graph.next] = renderMs;
  Graph.passMs[Graph.next] = -1;
  Graph.next = (Graph.next + 1) % kGraphFrames;
  Graph.recorded = std::min(Graph.recorded + 1, kGraphFrames);
}

double GraphScale(double ms) {
  // 1, 2, 5 times 10^k from k = -2; a power of ten below one is formed by
  // a division, so 0.01, 0.1 ... are the doubles nearest them.
  constexpr int kSteps[] = {1, 2, 5};
  double top = 0;
  for (int k = -2; k <= 12; ++k) {
    double power = 1;
    for (int i = 0; i < std::abs(k); ++i) power *= 10;
    for (const int step : kSteps) {
      top = k < 0 ? step / power : step * power;
      if (top >= ms) return top;
    }
  }
  return top;  // beyond every step (or not a number): the largest
}

FrameGraphFigures GraphFigures() {
  FrameGraphFigures f;
  f.frames = Graph.recorded;
  double sorted[kGraphFrames];
  double largest = 0;
  for (int i = 0; i < f.frames; ++i) {
    const int slot = Slot(i);
    sorted[i] = Graph.renderMs[slot];
    largest = std::max({largest, Graph.renderMs[slot], Graph.passMs[slot]});
  }
  f.scaleMs = GraphScale(largest);
  if (f.frames == 0) return f;
  const int n = f.frames;
  std::sort(sorted, sorted + n);
  f.medianMs = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  f.p99Ms = sorted[std::max((99 * n + 99) / 100, 1) - 1];  // the ceil(0.99 n)-th
  return f;
}

void DrawFrameGraph(ClientSurface& surface) {
  const FrameGraphFigures f = GraphFigures();
  const double scale = f.scaleMs;
  Fill(surface, kGraphLeft, kGraphTop, kGraphWidth, kGraphHeight, kBorder);
  Fill(surface, kGraphLeft + 1, kGraphTop + 1, kGraphWidth - 2, kGraphHeight - 2, kBoxBackground);
  Fill(surface, kPlotLeft, kPlotTop, kGraphFrames, kPlotHeight, kPlotBackground);
  // The scale's top, across the plot to its label.
  Fill(surface, kPlotLeft, kPlotTop, kLabelLeft - 2 - kPlotLeft, 1, kScaleLine);
  const int bottom = kPlotTop + kPlotHeight;
  for (int i = 0; i < f.frames; ++i) {
    const int slot = Slot(i);
    const int x = kPlotLeft + kGraphFrames - f.frames + i;
    const int pass = BarHeight(Graph.passMs[slot], scale);
    const int render = BarHeight(Graph.renderMs[slot], scale);
    Fill(surface, x, bottom - pass, 1, pass, kPassColour);
    Fill(surface, x, bottom - render, 1, render, kRenderColour);
  }
  if (f.frames > 0) {
    Fill(surface, kPlotLeft, LevelY(f.medianMs, scale), kLabelLeft - 2 - kPlotLeft, 1, kMedianColour);
    Fill(surface, kPlotLeft, LevelY(f.p99Ms, scale), kLabelLeft - 2 - kPlotLeft, 1, kP99Colour);
  }

  std::snprintf(Graph.scale, sizeof Graph.scale, "%g ms", scale);
  if (f.frames > 0) {
    FormatMs(Graph.median, sizeof Graph.median, "median", f.medianMs);
    FormatMs(Graph.p99, sizeof Graph.p99, "p99", f.p99Ms);
  } else {
    std::snprintf(Graph.median, sizeof Graph.median, "median -");
    std::snprintf(Graph.p99, sizeof Graph.p99, "p99 -");
  }
  const int cellH = platform::TextCellHeight();
  if (cellH == 0) return;
  // Each label beside its line, the three kept a line apart: the scale's
  // at the plot's top, the 99th percentile's below it, the median's lower.
  const int scaleY = std::max(kPlotTop - cellH / 2, kGraphTop + 2);
  const int lowest = bottom - cellH;
  const int medianY = std::max(std::min(LevelY(f.medianMs, scale) - cellH / 2, lowest), scaleY + 2 * cellH);
  const int p99Y = std::max(std::min(LevelY(f.p99Ms, scale) - cellH / 2, medianY - cellH), scaleY + cellH);
  Graph.medianY = medianY;
  Graph.p99Y = p99Y;
  DrawLabel(surface, kLabelLeft, scaleY, Graph.scale);
  DrawLabel(surface, kLabelLeft, p99Y, Graph.p99);
  DrawLabel(surface, kLabelLeft, medianY, Graph.median);
  // The legend: a swatch of each bar's colour and what it stands for.
  const int cellW = platform::TextCellWidth();
  const int legendY = kGraphTop + 4;
  const int swatchY = legendY + (cellH - kSwatch) / 2;
  int x = kPlotLeft;
  Fill(surface, x, swatchY, kSwatch, kSwatch, kRenderColour);
  x += kSwatch + cellW / 2;
  DrawLabel(surface, x, legendY, "RenderFrame");
  x += 12 * cellW + cellW / 2;
  Fill(surface, x, swatchY, kSwatch, kSwatch, kPassColour);
  x += kSwatch + cellW / 2;
  DrawLabel(surface, x, legendY, "whole pass");
}

FrameGraphLabels GraphLabels() { return {Graph.scale, Graph.median, Graph.p99, Graph.medianY, Graph.p99Y}; }

}  // namespace kelvora
