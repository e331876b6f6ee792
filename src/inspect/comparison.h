// The views of the picture the window can show instead of the frame: the
// comparison of the frame with another (split or difference) and the
// frame's anatomy (its depth or its overdraw). Everything is drawn after
// the timed RenderFrame, into buffers of this room; the FrameBuffer and
// DepthBuffer hold the timed frame again when it ends. With every view off
// nothing here runs.
#pragma once

#include <cstdint>
#include <string>

#include "core/state.h"
#include "inspect/frame_counts.h"

namespace kelvora {

// C cycles off -> split -> difference -> off.
enum class CompareView : std::uint8_t { kOff, kSplit, kDifference };
// O cycles frame -> depth -> overdraw -> frame.
enum class AnatomyView : std::uint8_t { kFrame, kDepth, kOverdraw };

// The other side of the comparison, as [ and ] leave it: kOtherSpanKind
// (the frame's own mode drawn with the other span kind, F9's other
// setting), or a render mode drawn with the frame's span kind. A mode
// equal to the frame's is taken as kOtherSpanKind, so the two sides never
// are the same drawing.
inline constexpr int kOtherSpanKind = -1;

// Where the split's divider starts, and how far , and . move it (Shift: 1).
inline constexpr int kStartDivider = kFrameWidth / 2;
inline constexpr int kDividerStep = 10;

struct ViewSettings {
  CompareView compare = CompareView::kOff;
  AnatomyView anatomy = AnatomyView::kFrame;
  int otherMode = kOtherSpanKind;
  int divider = kStartDivider;  // 0 .. kFrameWidth
  bool dividerDrag = false;     // a Shift+left drag is moving the divider
};
inline ViewSettings Views;

// The views off and the settings as at start-up; a loaded --against frame
// stays.
void ResetViews();

// Whether any view is on: then ComposeView draws one and the window
// presents ViewPicture().
bool ViewOn();

// C: the next comparison. The comparison and O's views are one at a time:
// turning one on turns the other off.
void NextCompareView();
// O: the next anatomy view.
void NextAnatomyView();

// [ (down) and ]: the other side's render mode, wrapping 0 .. 13; onto the
// frame's own mode it is kOtherSpanKind. False, with nothing changed, when
// the other side is a loaded --against frame.
bool StepOtherMode(bool up);

// Moves the divider by `pixels`, or sets it to a frame column, kept in
// 0 .. kFrameWidth.
void MoveDivider(int pixels);
void SetDivider(int column);

// --against FILE: a --dump-frame dump (kFramePixels little-endian words)
// that is the other side from now on. False with a reason naming the file
// in `why` when it is not one; nothing changes then.
bool LoadAgainstFrame(const std::string& path, std::string& why);
bool HasAgainstFrame();
void ForgetAgainstFrame();

// After the timed RenderFrame and before the frame counter moves on: the
// counts of the frame, the other side's frame when the comparison needs
// one (drawn on this thread with the pipeline's steps and the other side's
// settings, which are restored after), and the view's picture and text.
// Nothing when no view is on.
void ComposeView();

// The picture a view shows (kFramePixels), as ComposeView last drew it.
const Pixel* ViewPicture();

// The strip's line for the view shown ("" when none), e.g.
// "mode 5 4-lane | mode 10 4-lane",
// "mode 5 4-lane | mode 5 one-pixel: 3 pixels differ in columns 10 to 12, rows 20 to 20",
// "depth of mode 5: nearest 984.2, farthest 1015.8".
const char* ViewText();

// The counts of the frame as ComposeView last found them, and for the
// overdraw view the most writes of one pixel (the heat scale's top).
const FrameCounts& ViewCounts();
int OverdrawTop();

// The other side's frame as last drawn (its own previous frame when the
// trail is on), for tests.
const Pixel* OtherFrame();

}  // namespace kelvora
