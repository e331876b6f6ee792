// What the loop draws over the presented picture besides the mode name:
// the live figures and short messages in the caption strip, right of the
// name, and the help panel. All of it goes onto the client surface only;
// the FrameBuffer never holds it.
#pragma once

#include <string>
#include <string_view>

#include "inspect/frame_counts.h"
#include "platform/platform.h"

namespace kelvora {

// The strip area the figures and messages own: right of the 36-character
// mode name, across the strip's full height.
inline constexpr int kReadoutLeft = 400;
inline constexpr int kReadoutTextY = 10;

// The figures: the median RenderFrame time of this many frames.
inline constexpr int kFrameTimeWindow = 64;
// At most four refreshes a second, so the figures can be read.
inline constexpr double kReadoutRefreshSeconds = 0.25;
// How long a message stays in the strip; what a file load says (a mesh
// simplified, a file refused or read again) stays longer, to be read whole.
inline constexpr double kMessageSeconds = 2.0;
inline constexpr double kLoadMessageSeconds = 4.0;
// The most bytes of a message kept (a longer one is cut at a character's
// start), and the most character cells a strip line holds.
inline constexpr int kStripMessageBytes = 512;
inline constexpr int kMaxStripColumns = 160;
// The cell width the strip's layout assumes when there is no font.
inline constexpr int kDefaultCellWidth = 8;

// Set by the keys Z, H and P.
inline bool ReadoutOn = false;       // live figures in the strip
inline bool HelpShown = false;       // the help panel over the picture
inline bool RotationPaused = false;  // FrameCounter stands still
// The state line of the figures, the notices of Tab, F5, F6, F7 and of a
// load, and the load's progress: on in a window, headless only with
// --stats, so headless pictures stay as they were. Start-up takes it from
// the figures' first setting.
inline bool StateShown = false;

// The lines of the help panel (and of kelvora --help): every key and the
// mouse action.
inline constexpr const char* kKeyHelp[] = {
    "Space          next render mode",
    "Shift+Space    previous render mode",
    "0 .. 9         render mode 0 .. 9",
    "Shift+0 .. 3   render mode 10 .. 13",
    "Tab            new random lights, both maps baked again",
    "F1             trail effect on / off",
    "F2             next object: file, built-in, tetrahedron, lathe",
    "F3, keypad +   zoom in",
    "F4, keypad -   zoom out",
    "wheel          zoom in / out, as F3 / F4",
    "V              fit the model to the view (sets the zoom)",
    "F5             planar / spherical texture coordinates",
    "F6             bump heights from noise / texture brightness",
    "F7             stripe / wireframe texture",
    "F8             write the mesh to object.asc",
    "F9             4-lane / one-pixel reference spans",
    "C              compare: split, difference, off (turns O's view off)",
    "[ and ]        compared with: mode down / up (this mode: F9's other spans)",
    ", and .        split divider 10 pixels left / right (Shift: 1 pixel)",
    "Shift+drag     split divider to the pointer",
    "O              view: frame, depth, overdraw (turns the comparison off)",
    "F11            render threads: 1, 2, 4, 8, ... up to the processors allowed, 1",
    "F12            screenshot: kelvora-MESH-mNN-NNNN.png here",
    "Z              live figures in the caption strip on / off",
    "P              pause / resume the rotation",
    "H              help panel on / off",
    "G              frame-time graph: RenderFrame and the whole pass, last 240 frames",
    "strip (Z)      file, mode mNN, uv: F5, bump: F6, tex: F7, trail F1, paused P",
    "Escape         quit",
    "Ctrl+O         open a mesh file (or drop one on the window)",
    "left drag      turn the model (outside the lathe's editor panel)",
    "R              undo the drag's turn",
    "left drag      lathe panel: red nodes shape the profile, cyan the axis",
    "               (press on or near a node; a drag stops at the panel's edge)",
};

// Seconds on a steady clock, for the figures and the messages.
double Seconds();

// Forgets every figure and message (start-up); the Z, H and P settings are
// left as they are.
void ResetOverlay();

// One pass of the loop: records the frame's RenderFrame time, refreshes the
// figures when a quarter second has passed, and draws the strip area and
// the help panel onto `surface`. While a view (C, O) is on, its line takes
// the state line's place and a box at the picture's bottom left gives the
// frame's counts (and the overdraw view's heat scale). A thread count
// beyond the processors allowed is shown with them ("8 threads on 5
// processors"). Allocates nothing, but in the first pass at a new thread
// count, which counts the processors again.
void DrawOverlay(platform::ClientSurface& surface, double renderMs, double now);

// Shows `text` in the strip area for `seconds` from `now`, in place of the
// figures; kept up to kStripMessageBytes, never cut inside a character.
void ShowStripMessage(std::string_view text, double now, double seconds = kMessageSeconds);

// Text laid out in the strip area: one line in the strip's middle when it
// fits, else two, broken at a space where one lies in the line's second
// half, the second shortened in its middle ("start...end") when it is
// still too long. One cell per character; any character outside printable
// ASCII is shown as '?'.
struct StripLayout {
  int lines = 0;
  int y[2] = {};
  char text[2][kMaxStripColumns + 1] = {};
};

// The character cells a strip line holds: the area's width over the
// font's cell width (kDefaultCellWidth without a font), at most
// kMaxStripColumns.
int StripColumns();

// Lays out `text` for `columns` cells a line (at most kMaxStripColumns)
// and cells `cellHeight` pixels high. Allocates nothing.
void LayOutStripText(std::string_view text, int columns, int cellHeight, StripLayout& layout);

// `text` in at most `columns` cells, as a strip line shows it: shortened
// in the middle to "start...end" when longer. Allocates nothing; `out`
// holds columns + 1 bytes.
void ShortenInMiddle(std::string_view text, int columns, char* out);

// "loading NAME...", with the seconds since the load began once a second
// has passed ("loading NAME... 1.3 s"); NAME shortened in its middle to 36
// cells.
std::string LoadProgressText(std::string_view name, double seconds);

// Draws that text in the strip area, in place of figures and messages
// until the next pass.
void DrawLoadProgress(platform::ClientSurface& surface, std::string_view name, double seconds);

// The message the strip shows at `now`; "" when none.
const char* StripMessage(double now);

// Where the counts box of a view sits: its left edge, and its bottom edge
// kViewBoxMargin above the client area's.
inline constexpr int kViewBoxMargin = 10;

// The counts box's lines for `counts`: faces, spans and pixels, depth
// tests. Allocates nothing; each line holds kMaxStripColumns + 1 bytes.
void FormatCountLines(const FrameCounts& counts, char lines[3][kMaxStripColumns + 1]);

// The counts the overdraw view's heat scale shows a swatch for: 0, then
// every count to `top` when there are at most kHeatSwatches - 1, else
// kHeatSwatches - 1 counts spread evenly from 1 to `top`. Returns how many.
inline constexpr int kHeatSwatches = 9;
int HeatScaleCounts(int top, int counts[kHeatSwatches]);

// The figures as last refreshed (the state line, then the timing line,
// the state line empty unless StateShown), and their median; for tests.
const char* StateText();
const char* ReadoutText();
double MedianRenderMs();

}  // namespace kelvora
