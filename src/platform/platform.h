// The platform layer: one window with a 1200 x 705 client surface, a
// message queue, picture blits, text, dialogs and time.
//
// Two backends implement it: `sdl` (a real window) and `headless` (the
// client surface in memory, messages fed from a script). Everything above
// this layer is the same code for both.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"

namespace kelvora::platform {

// ---- Messages ------------------------------------------------------------

// Message numbers, as the window procedure knows them.
inline constexpr std::uint32_t kMsgDestroy = 0x0002;
inline constexpr std::uint32_t kMsgQuit = 0x0012;
inline constexpr std::uint32_t kMsgKeyDown = 0x0100;
inline constexpr std::uint32_t kMsgMouseMove = 0x0200;
inline constexpr std::uint32_t kMsgLeftButtonDown = 0x0201;
inline constexpr std::uint32_t kMsgLeftButtonUp = 0x0202;
// The mouse wheel turned: wParam holds the notches as a signed 32-bit
// value, positive away from the user.
inline constexpr std::uint32_t kMsgMouseWheel = 0x020A;
// A file dropped on the window (or opened by a script): its path rides
// in the message.
inline constexpr std::uint32_t kMsgDropFile = 0x0233;

// Virtual-key codes carried in a key-down message's wParam.
namespace key {
inline constexpr std::uint32_t kTab = 0x09;
inline constexpr std::uint32_t kEscape = 0x1B;
inline constexpr std::uint32_t kSpace = 0x20;
inline constexpr std::uint32_t kUp = 0x26;
inline constexpr std::uint32_t kKeypadAdd = 0x6B;
inline constexpr std::uint32_t kKeypadSubtract = 0x6D;
inline constexpr std::uint32_t kF1 = 0x70;
inline constexpr std::uint32_t kF2 = 0x71;
inline constexpr std::uint32_t kF3 = 0x72;
inline constexpr std::uint32_t kF4 = 0x73;
inline constexpr std::uint32_t kF5 = 0x74;
inline constexpr std::uint32_t kF6 = 0x75;
inline constexpr std::uint32_t kF7 = 0x76;
inline constexpr std::uint32_t kF8 = 0x77;
inline constexpr std::uint32_t kF11 = 0x7A;
inline constexpr std::uint32_t kF9 = 0x78;
inline constexpr std::uint32_t kF12 = 0x7B;
inline constexpr std::uint32_t kDigit0 = 0x30;  // the digits 0-9 are 0x30-0x39
inline constexpr std::uint32_t kDigit9 = 0x39;
inline constexpr std::uint32_t kC = 0x43;
inline constexpr std::uint32_t kG = 0x47;
inline constexpr std::uint32_t kH = 0x48;
inline constexpr std::uint32_t kO = 0x4F;
inline constexpr std::uint32_t kP = 0x50;
inline constexpr std::uint32_t kR = 0x52;
inline constexpr std::uint32_t kV = 0x56;
inline constexpr std::uint32_t kZ = 0x5A;
inline constexpr std::uint32_t kComma = 0xBC;
inline constexpr std::uint32_t kPeriod = 0xBE;
inline constexpr std::uint32_t kBracketLeft = 0xDB;
inline constexpr std::uint32_t kBracketRight = 0xDD;

// A key-down message's lParam: set while a Shift key, or a Control key,
// is held. A left button press carries kShiftHeld in its wParam likewise.
inline constexpr std::uint32_t kShiftHeld = 0x1;
inline constexpr std::uint32_t kControlHeld = 0x2;
}  // namespace key

struct Message {
  Message() = default;
  Message(std::uint32_t m, std::uint32_t w, std::uint32_t l, std::string p = {})
      : message(m), wParam(w), lParam(l), path(std::move(p)) {}

  std::uint32_t message = 0;
  std::uint32_t wParam = 0;  // key down: the key code; left button down: key::kShiftHeld
  std::uint32_t lParam = 0;  // mouse: client x in bits 0-15, y in bits 16-31;
                             // key down: key::kShiftHeld, key::kControlHeld
  std::string path;          // kMsgDropFile only
};

// Mouse positions travel as two signed 16-bit values in one word.
inline std::uint32_t MakeMouseParam(int x, int y) {
  return static_cast<std::uint16_t>(x) | (std::uint32_t{static_cast<std::uint16_t>(y)} << 16);
}
inline std::int16_t MouseX(std::uint32_t lParam) { return static_cast<std::int16_t>(lParam & 0xFFFF); }
inline std::int16_t MouseY(std::uint32_t lParam) { return static_cast<std::int16_t>(lParam >> 16); }

// ---- Pictures ------------------------------------------------------------

struct Rect {
  int x, y, width, height;
};

// The window background, shown wherever the loop has not drawn: a light
// grey, the usual scroll-bar colour.
inline constexpr Pixel kWindowBackground = 0x00C8C8C8;

// The client surface every backend presents: 1200 x 705 pixels, row 0 at
// the top, same pixel layout as the FrameBuffer.
struct ClientSurface {
  Pixel pixels[kClientWidth * kClientHeight];
};

// Copies the source rectangle of a top-down pixel array (`stride` pixels a
// row, `rows` rows held) onto the destination rectangle of `surface`,
// scaled by nearest neighbour: destination column dx (counted from the
// rectangle's left) takes source column
//     floor((2*dx + 1) * src.width / (2 * dst.width))
// -- the source pixel under the destination pixel's centre -- and rows
// likewise. Destination pixels outside the client area are clipped, and no
// source pixel outside the rectangle (or beyond `rows`) is ever read.
void StretchBlit(ClientSurface& surface, const Pixel* source, int stride, int rows, Rect src, Rect dst);

// Draws `length` characters at client (x, y) in a monospace font, black on
// an opaque white background, clipped to the client area.
void DrawText(ClientSurface& surface, int x, int y, const char* text, int length);

// The same text drawn one character cell at a time from cells rendered
// once (any character outside printable ASCII shows as a space), so that
// text which changes every time, like live figures, allocates nothing.
void DrawTextCells(ClientSurface& surface, int x, int y, const char* text, int length);

// The size of one character cell; 0 when there is no font.
int TextCellWidth();
int TextCellHeight();

// ---- The platform interface ----------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // The one window: client area exactly 1200 x 705, caption "Kelvora SSE2",
  // not resizable, at screen position (0, 0). False if it cannot be made.
  virtual bool CreateMainWindow() = 0;
  virtual void DestroyMainWindow() = 0;

  ClientSurface& Surface() { return *surface_; }
  // Repaints the whole client area with the window background.
  void InvalidateClient();
  // Shows the client surface as it is now.
  virtual void Show() = 0;

  // True when a message waits (it stays queued).
  virtual bool PeekMessage() = 0;
  // Removes and returns the next message; only called after PeekMessage.
  Message GetMessage();
  // Queues the quit message carrying `exitCode`.
  void PostQuitMessage(int exitCode);

  virtual void Sleep(int milliseconds) = 0;

  // A modal message with one OK button; the text also goes to stderr.
  virtual void ShowMessageBox(const std::string& text) = 0;

  // Asks the user for a mesh file, offering `extensions` (lower case,
  // without the dot) besides the fixed filters; nullopt when the user
  // cancelled. Throws std::runtime_error when no file chooser exists.
  virtual std::optional<std::string> ChooseObjectFile(const std::vector<std::string>& extensions) = 0;

  // The low 16 bits of a counter that moves between key presses.
  static std::uint16_t TimeStampLow16();

 protected:
  Platform();
  std::deque<Message> queue_;

 private:
  std::unique_ptr<ClientSurface> surface_;
};

// The real-window backend (SDL2). Messages: key-down with the codes above
// for Space, Tab, F1-F9, F12, keypad plus/minus, Escape, letters, digits,
// comma, period and the brackets, with key::kShiftHeld while Shift is
// down; left button press (with key::kShiftHeld in wParam while Shift is
// down), move and release with client coordinates (mapped back through the
// letterbox when the window has been given another size), the wheel in
// notches, R, V and the digits among the keys; closing the
// window gives the destroy message. Null in a build without the desktop
// layer.
std::unique_ptr<Platform> CreateSdlPlatform();

// The client coordinate under window pixel `position` when `clientSize`
// client pixels are stretched over `windowSize` window pixels: the pixel
// whose centre lies nearest, by the rule StretchBlit samples with. Outside
// 0..windowSize-1 the result is outside the client area as well.
int WindowToClient(int position, int windowSize, int clientSize);

// Where the client area is shown in a window of `windowWidth` x
// `windowHeight` pixels: as large as fits at the 1200 x 705 aspect, centred,
// the rest black bars. Width and height are rounded to the nearest pixel;
// a window of the client size shows it 1:1.
Rect LetterboxRect(int windowWidth, int windowHeight);

// The client point under window pixel (x, y) when the client area is shown
// in `box` (LetterboxRect): WindowToClient along each axis, so a point on a
// bar lies outside the client area.
void WindowToClientPoint(int x, int y, const Rect& box, int& clientX, int& clientY);

// Asks the desktop's file chooser (zenity, else kdialog) for a mesh file,
// with the filters "3ds objects (*.3ds)", "asc objects (*.asc)" and
// "All files (*.*)", after a first one of every extension in `extensions`
// ("mesh files") when there are any. Shared by the backends.
std::optional<std::string> RunFileChooser(const std::vector<std::string>& extensions = {});

}  // namespace kelvora::platform
