#include "shell/overlay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/state.h"
#include "inspect/anatomy.h"
#include "inspect/comparison.h"
#include "pipeline/frame.h"
#include "pipeline/processors.h"
#include "shell/shell.h"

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
  char readout[kMaxStripColumns + 1] = {};
  // The thread count the note was made for (0: none yet), and the note.
  int noteThreads = 0;
  char processorNote[kProcessorNoteBytes] = {};
  char state[kMaxStripColumns + 1] = {};  // formatted every pass

  char message[kStripMessageBytes + 1] = {};
  StripLayout messageLayout;  // the message as the strip shows it alone
  char messageLine[kMaxStripColumns + 1] = {};  // one line, under the state line
  double messageUntil = -1;  // the message shows while now < messageUntil

  bool areaDrawn = false;  // the strip area holds figures or a message

  char viewLine[kMaxStripColumns + 1] = {};  // a view's line as the strip shows it
  char countLines[3][kMaxStripColumns + 1] = {};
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
  const char* spans = UseReferenceSpans ? "one-pixel" : "4-lane";
  if (State.processorNote[0] == '\0') {
    std::snprintf(State.readout, sizeof State.readout,
                  "render %6.2f ms   loop %s fps   %-9s  %2d thread%-1s  %4u vertices   %4u faces", Median(), fps,
                  spans, threads, threads == 1 ? "" : "s", unsigned{VertexCount}, unsigned{FaceCount});
  } else {
    // Two blanks between the groups, so that the longest note ("64
    // threads on 63 processors") still fits the strip's 100 cells.
    std::snprintf(State.readout, sizeof State.readout,
                  "render %6.2f ms  loop %s fps  %-9s  %s  %4u vertices  %4u faces", Median(), fps, spans,
                  State.processorNote, unsigned{VertexCount}, unsigned{FaceCount});
  }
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

// The two line positions: the lower line's cell ends at the strip's
// bottom, the upper one half a strip higher. The lower is drawn first, so
// the upper line's last (descender) row stays over the lower's blank top.
void LinePositions(int cellHeight, int y[2]) {
  y[1] = kCaptionHeight - cellHeight;
  y[0] = y[1] - kCaptionHeight / 2;
}

void DrawTwoLines(ClientSurface& surface, const char* upper, const char* lower) {
  int y[2];
  LinePositions(platform::TextCellHeight(), y);
  DrawLine(surface, kReadoutLeft, y[1], lower);
  DrawLine(surface, kReadoutLeft, y[0], upper);
}

void DrawLayout(ClientSurface& surface, const StripLayout& layout) {
  for (int i = layout.lines - 1; i >= 0; --i) DrawLine(surface, kReadoutLeft, layout.y[i], layout.text[i]);
}

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character cells of `text`: one for each character, a byte that does
// not continue one.
int CellCount(std::string_view text) {
  int cells = 0;
  for (const char c : text) cells += !Continuation(c);
  return cells;
}

// The byte where cell `cell` of `text` begins (text.size() past the end).
std::size_t CellStart(std::string_view text, int cell) {
  std::size_t at = 0;
  for (int seen = 0; at < text.size(); ++at) {
    if (Continuation(text[at])) continue;
    if (seen++ == cell) return at;
  }
  return text.size();
}

// Appends cells [from, to) of `text` to `out` at `length`, one byte each.
int CopyCells(std::string_view text, int from, int to, char* out, int length) {
  int cell = 0;
  for (const char c : text) {
    if (Continuation(c)) continue;
    if (cell >= from && cell < to) out[length++] = c >= ' ' && c <= '~' ? c : '?';
    ++cell;
  }
  return length;
}

// The shown object: the loaded file's name, or the object's.
std::string_view ObjectName() {
  switch (ObjectSource) {
    case kBuiltInObject: return "built-in";
    case kTetrahedronObject: return "tetrahedron";
    case kLatheObject: return "lathe";
    default: break;
  }
  const std::string_view path = LoadedFilePath;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The longest object name the state line shows whole.
constexpr int kNameColumns = 36;

void FormatState() {
  char name[kNameColumns + 1];
  ShortenInMiddle(ObjectName(), kNameColumns, name);
  std::snprintf(State.state, sizeof State.state, "%s  m%02d  uv:%-9s  bump:%-7s  tex:%-9s  %-5s  %s", name,
                RenderMode, TexCoordProjection ? "spherical" : "planar", BumpSource ? "texture" : "noise",
                SurfacePattern ? "wireframe" : "stripes", TrailOn ? "trail" : "", RotationPaused ? "paused" : "");
  // No blank cells after the last marker.
  for (std::size_t n = std::strlen(State.state); n > 0 && State.state[n - 1] == ' '; --n) State.state[n - 1] = '\0';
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

void FillBox(ClientSurface& surface, int left, int top, int width, int height) {
  for (int y = std::max(top, 0); y < std::min(top + height, kClientHeight); ++y) {
    const bool edge = y == top || y == top + height - 1;
    Pixel* row = surface.pixels + y * kClientWidth;
    for (int x = std::max(left, 0); x < std::min(left + width, kClientWidth); ++x)
      row[x] = edge || x == left || x == left + width - 1 ? Pixel{0} : Pixel{0x00FFFFFF};
  }
}

// The view's counts in a box at the picture's bottom left; in the overdraw
// view a last line of heat swatches, each followed by the count it stands
// for.
void DrawViewBox(ClientSurface& surface) {
  const int cellW = platform::TextCellWidth(), cellH = platform::TextCellHeight();
  if (cellW == 0) return;
  constexpr int kMargin = 6;
  FormatCountLines(ViewCounts(), State.countLines);
  const bool heat = Views.anatomy == AnatomyView::kOverdraw;
  const int lines = heat ? 4 : 3;
  int longest = 0;
  for (const char* line : State.countLines) longest = std::max(longest, static_cast<int>(std::strlen(line)));
  int counts[kHeatSwatches];
  const int top = OverdrawTop();
  const int swatches = heat ? HeatScaleCounts(top, counts) : 0;
  char number[16];
  int scaleWidth = 7 * cellW;  // "writes "
  for (int i = 0; i < swatches; ++i) {
    std::snprintf(number, sizeof number, "%d", counts[i]);
    scaleWidth += cellH + static_cast<int>(std::strlen(number) + 2) * cellW;
  }
  const int width = std::max(longest * cellW, scaleWidth) + 2 * kMargin;
  const int height = lines * cellH + 2 * kMargin;
  const int left = kViewBoxMargin, boxTop = kClientHeight - kViewBoxMargin - height;
  FillBox(surface, left, boxTop, width, height);
  for (int i = 0; i < 3; ++i) DrawLine(surface, left + kMargin, boxTop + kMargin + i * cellH, State.countLines[i]);
  if (!heat) return;
  const int y = boxTop + kMargin + 3 * cellH;
  int x = left + kMargin;
  DrawLine(surface, x, y, "writes");
  x += 7 * cellW;
  for (int i = 0; i < swatches; ++i) {
    const Pixel colour = OverdrawColour(counts[i], top);
    // Framed in black, so that the black of 0 writes shows on white.
    for (int sy = y + 1; sy < y + cellH - 1; ++sy)
      for (int sx = x; sx < x + cellH; ++sx)
        surface.pixels[sy * kClientWidth + sx] =
            sy == y + 1 || sy == y + cellH - 2 || sx == x || sx == x + cellH - 1 ? Pixel{0} : colour;
    x += cellH + cellW / 2;
    std::snprintf(number, sizeof number, "%d", counts[i]);
    DrawLine(surface, x, y, number);
    x += static_cast<int>(std::strlen(number) + 1) * cellW + cellW / 2;
  }
}

}  // namespace

void FormatCountLines(const FrameCounts& c, char lines[3][kMaxStripColumns + 1]) {
  constexpr std::size_t kSize = kMaxStripColumns + 1;
  std::snprintf(lines[0], kSize, "faces %lld: %lld drawn (%lld facing away), %lld off-screen, %lld no pixel",
                static_cast<long long>(c.faces), static_cast<long long>(c.drawn), static_cast<long long>(c.facingAway),
                static_cast<long long>(c.offScreen), static_cast<long long>(c.noPixel));
  std::snprintf(lines[1], kSize, "spans %lld, mean length %.2f; pixels written %lld", static_cast<long long>(c.spans),
                c.MeanSpanLength(), static_cast<long long>(c.written));
  std::snprintf(lines[2], kSize, "depth tests %lld: %lld passed, %lld failed", static_cast<long long>(c.tested),
                static_cast<long long>(c.passed), static_cast<long long>(c.failed));
}

int HeatScaleCounts(int top, int counts[kHeatSwatches]) {
  top = std::max(top, 1);
  counts[0] = 0;
  if (top < kHeatSwatches) {
    for (int i = 1; i <= top; ++i) counts[i] = i;
    return top + 1;
  }
  constexpr int kSteps = kHeatSwatches - 2;
  for (int i = 0; i <= kSteps; ++i)
    counts[i + 1] = 1 + static_cast<int>(static_cast<std::int64_t>(top - 1) * i / kSteps);
  return kHeatSwatches;
}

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
  // The processors are counted again only when the thread count changes
  // (F11, a run's start): counting reads files, which allocates.
  if (const int threads = RenderThreads(); threads != State.noteThreads) {
    FormatProcessorNote(threads, AllowedProcessors(), State.processorNote);
    State.noteThreads = threads;
  }
  if (!State.refreshed || now - State.lastRefresh >= kReadoutRefreshSeconds) Refresh(now);

  const bool message = now < State.messageUntil;
  const bool state = StateShown && ReadoutOn;
  if (state) FormatState();
  else State.state[0] = '\0';
  const char* view = ViewText();
  const bool viewShown = view[0] != '\0';
  if (message || ReadoutOn || State.areaDrawn || viewShown) {
    ClearArea(surface);
    State.areaDrawn = message || ReadoutOn || viewShown;
    // A view's line takes the state line's place over the message or the
    // figures; alone, the strip's middle.
    if (viewShown) ShortenInMiddle(view, StripColumns(), State.viewLine);
    if (viewShown && (message || ReadoutOn))
      DrawTwoLines(surface, State.viewLine, message ? State.messageLine : State.readout);
    else if (viewShown) DrawLine(surface, kReadoutLeft, kReadoutTextY, State.viewLine);
    // With the state line shown, a message takes the figures' line under
    // it; alone, it takes the strip.
    else if (state) DrawTwoLines(surface, State.state, message ? State.messageLine : State.readout);
    else if (message) DrawLayout(surface, State.messageLayout);
    else if (ReadoutOn) DrawLine(surface, kReadoutLeft, kReadoutTextY, State.readout);
  }
  if (viewShown) DrawViewBox(surface);
  if (HelpShown) DrawHelp(surface);
}

void ShowStripMessage(std::string_view text, double now, double seconds) {
  std::size_t length = std::min(text.size(), std::size_t{kStripMessageBytes});
  while (length > 0 && length < text.size() && Continuation(text[length])) --length;
  std::memcpy(State.message, text.data(), length);
  State.message[length] = '\0';
  const std::string_view kept(State.message, length);
  const int columns = StripColumns();
  LayOutStripText(kept, columns, platform::TextCellHeight(), State.messageLayout);
  ShortenInMiddle(kept, columns, State.messageLine);
  State.messageUntil = now + seconds;
}

int StripColumns() {
  const int cell = platform::TextCellWidth();
  return std::min((kClientWidth - kReadoutLeft) / (cell > 0 ? cell : kDefaultCellWidth), kMaxStripColumns);
}

void ShortenInMiddle(std::string_view text, int columns, char* out) {
  columns = std::clamp(columns, 0, kMaxStripColumns);
  const int cells = CellCount(text);
  int length = 0;
  if (cells <= columns) {
    length = CopyCells(text, 0, cells, out, 0);
  } else if (columns < 5) {
    length = CopyCells(text, 0, columns, out, 0);
  } else {
    const int tail = (columns - 3) / 2, head = columns - 3 - tail;
    length = CopyCells(text, 0, head, out, 0);
    for (int i = 0; i < 3; ++i) out[length++] = '.';
    length = CopyCells(text, cells - tail, cells, out, length);
  }
  out[length] = '\0';
}

void LayOutStripText(std::string_view text, int columns, int cellHeight, StripLayout& layout) {
  columns = std::clamp(columns, 1, kMaxStripColumns);
  layout = StripLayout{};
  const int cells = CellCount(text);
  if (cells <= columns) {
    layout.lines = 1;
    layout.y[0] = kReadoutTextY;
    ShortenInMiddle(text, columns, layout.text[0]);
    return;
  }
  // The break: the last space within the first line's cells (or just
  // past them) in its second half; else the line is full.
  int lineEnd = columns, nextStart = columns;
  for (int cell = columns; cell >= columns / 2; --cell) {
    const std::size_t at = CellStart(text, cell);
    if (at < text.size() && text[at] == ' ') {
      lineEnd = cell;
      nextStart = cell + 1;
      break;
    }
  }
  layout.lines = 2;
  LinePositions(cellHeight, layout.y);
  layout.text[0][CopyCells(text, 0, lineEnd, layout.text[0], 0)] = '\0';
  ShortenInMiddle(text.substr(CellStart(text, nextStart)), columns, layout.text[1]);
}

std::string LoadProgressText(std::string_view name, double seconds) {
  char shown[kNameColumns + 1];
  ShortenInMiddle(name, kNameColumns, shown);
  char line[kMaxStripColumns + 1];
  if (seconds >= 1) std::snprintf(line, sizeof line, "loading %s... %.1f s", shown, seconds);
  else std::snprintf(line, sizeof line, "loading %s...", shown);
  return line;
}

void DrawLoadProgress(ClientSurface& surface, std::string_view name, double seconds) {
  const std::string line = LoadProgressText(name, seconds);
  ClearArea(surface);
  DrawLine(surface, kReadoutLeft, kReadoutTextY, line.c_str());
  State.areaDrawn = true;  // the next pass clears it
}

const char* StripMessage(double now) { return now < State.messageUntil ? State.message : ""; }

const char* StateText() { return State.state; }

const char* ReadoutText() { return State.readout; }

double MedianRenderMs() { return Median(); }

}  // namespace kelvora
