#include "shell/overlay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/state.h"
#include "pipeline/frame.h"

namespace kelvora {

using platform::ClientSurface;

namespace {

// Fixed storage: nothing here is allocated while the loop runs.
struct OverlayState {
  double frameMs[kFrameTimeWindow] = {};
  int recorded = 0;  // frames recorded, capped at the window
  int next = 0;      // ring position of the next frame

  bool refreshed = false;     // the figures were formatted at least once
  double lastRefresh = 0;     // when they were
  int passesSinceRefresh = 0;
  char readout[kStripTextLength + 1] = {};

  char message[kStripTextLength + 1] = {};
  double messageUntil = -1;  // the message shows while now < messageUntil

  bool areaDrawn = false;  // the strip area holds figures or a message
};

OverlayState State;

double Median() {
  double sorted[kFrameTimeWindow];
  const int n = State.recorded;
  if (n == 0) return 0;
  std::copy(State.frameMs, State.frameMs + n, sorted);
  std::sort(sorted, sorted + n);
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

void Refresh(double now) {
  char fps[16];
  if (State.refreshed && now > State.lastRefresh) {
    std::snprintf(fps, sizeof fps, "%5.0f", State.passesSinceRefresh / (now - State.lastRefresh));
  } else {
    std::snprintf(fps, sizeof fps, "%5s", "-");
  }
  const int threads = RenderThreads();
  std::snprintf(State.readout, sizeof State.readout,
                "render %6.2f ms   loop %s fps   %-9s  %2d thread%-1s  %4u vertices   %4u faces", Median(), fps,
                UseReferenceSpans ? "one-pixel" : "4-lane", threads, threads == 1 ? "" : "s", unsigned{VertexCount},
                unsigned{FaceCount});
  State.refreshed = true;
  State.lastRefresh = now;
  State.passesSinceRefresh = 0;
}

// The strip area back to the strip's own background (black once a mode
// change has cleared the strip, the window background before).
void ClearArea(ClientSurface& surface) {
  const Pixel background = surface.pixels[0];
  for (int y = 0; y < kCaptionHeight; ++y)
    std::fill_n(surface.pixels + y * kClientWidth + kReadoutLeft, kClientWidth - kReadoutLeft, background);
}

void DrawLine(ClientSurface& surface, int x, int y, const char* text) {
  platform::DrawTextCells(surface, x, y, text, static_cast<int>(std::strlen(text)));
}

// A white box with a black border, centred on the picture, holding the
// key lines.
void DrawHelp(ClientSurface& surface) {
  constexpr const char* kTitle = "Keys and mouse (H hides this)";
  const int cellW = platform::TextCellWidth(), cellH = platform::TextCellHeight();
  if (cellW == 0) return;
  constexpr int kMargin = 12;
  constexpr int kLines = static_cast<int>(std::size(kKeyHelp));
  int longest = static_cast<int>(std::strlen(kTitle));
  for (const char* line : kKeyHelp) longest = std::max(longest, static_cast<int>(std::strlen(line)));
  const int width = longest * cellW + 2 * kMargin;
  const int height = (kLines + 2) * cellH + 2 * kMargin;  // title and a blank line
  const int left = (kClientWidth - width) / 2;
  const int top = kCaptionHeight + (kFrameHeight - height) / 2;
  for (int y = top; y < top + height; ++y) {
    const bool edge = y == top || y == top + height - 1;
    Pixel* row = surface.pixels + y * kClientWidth + left;
    for (int x = 0; x < width; ++x) row[x] = edge || x == 0 || x == width - 1 ? Pixel{0} : Pixel{0x00FFFFFF};
  }
  DrawLine(surface, left + kMargin, top + kMargin, kTitle);
  for (int i = 0; i < kLines; ++i) DrawLine(surface, left + kMargin, top + kMargin + (i + 2) * cellH, kKeyHelp[i]);
}

}  // namespace

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ResetOverlay() { State = OverlayState{}; }

void DrawOverlay(ClientSurface& surface, double renderMs, double now) {
  // Every frame is timed the same way whatever is shown.
  State.frameMs[State.next] = renderMs;
  State.next = (State.next + 1) % kFrameTimeWindow;
  State.recorded = std::min(State.recorded + 1, kFrameTimeWindow);
  ++State.passesSinceRefresh;
  if (!State.refreshed || now - State.lastRefresh >= kReadoutRefreshSeconds) Refresh(now);

  const bool message = now < State.messageUntil;
  if (message || ReadoutOn || State.areaDrawn) {
    ClearArea(surface);
    State.areaDrawn = message || ReadoutOn;
    if (message) DrawLine(surface, kReadoutLeft, kReadoutTextY, State.message);
    else if (ReadoutOn) DrawLine(surface, kReadoutLeft, kReadoutTextY, State.readout);
  }
  if (HelpShown) DrawHelp(surface);
}

void ShowStripMessage(std::string_view text, double now, double seconds) {
  const std::size_t length = std::min(text.size(), std::size_t{kStripTextLength});
  std::memcpy(State.message, text.data(), length);
  State.message[length] = '\0';
  State.messageUntil = now + seconds;
}

const char* StripMessage(double now) { return now < State.messageUntil ? State.message : ""; }

const char* ReadoutText() { return State.readout; }

double MedianRenderMs() { return Median(); }

}  // namespace kelvora
