// What the loop draws over the presented picture besides the mode name:
// the live figures and short messages in the caption strip, right of the
// name, and the help panel. All of it goes onto the client surface only;
// the FrameBuffer never holds it.
#pragma once

#include <string_view>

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
// The longest text the strip area holds (800 columns of 8-pixel cells).
inline constexpr int kStripTextLength = 100;

// Set by the keys Z, H and P.
inline bool ReadoutOn = false;       // live figures in the strip
inline bool HelpShown = false;       // the help panel over the picture
inline bool RotationPaused = false;  // FrameCounter stands still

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
    "F11            render threads: 1, 2, 4, 8, ... up to the machine's, 1",
    "F12            screenshot: kelvora-MESH-mNN-NNNN.png here",
    "Z              live figures in the caption strip on / off",
    "P              pause / resume the rotation",
    "H              help panel on / off",
    "Escape         quit",
    "Ctrl+O         open a mesh file (or drop one on the window)",
    "left drag      turn the model (outside the lathe's editor panel)",
    "R              undo the drag's turn",
    "left drag      lathe: move the editor panel's nodes",
};

// Seconds on a steady clock, for the figures and the messages.
double Seconds();

// Forgets every figure and message (start-up); the Z, H and P settings are
// left as they are.
void ResetOverlay();

// One pass of the loop: records the frame's RenderFrame time, refreshes the
// figures when a quarter second has passed, and draws the strip area and
// the help panel onto `surface`. Allocates nothing.
void DrawOverlay(platform::ClientSurface& surface, double renderMs, double now);

// Shows `text` in the strip area for `seconds` from `now`, in place of the
// figures; cut to kStripTextLength characters.
void ShowStripMessage(std::string_view text, double now, double seconds = kMessageSeconds);

// The message the strip shows at `now`; "" when none.
const char* StripMessage(double now);

// The figures as last refreshed, and their median; for tests.
const char* ReadoutText();
double MedianRenderMs();

}  // namespace kelvora
