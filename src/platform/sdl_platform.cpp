// The real-window backend: one SDL2 window whose client area shows the
// client surface through a streaming texture, and SDL events translated
// into window messages.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace kelvora::platform {
namespace {

constexpr const char* kCaption = "Kelvora SSE2";
constexpr const char* kMessageBoxTitle = "Kelvora";

// Virtual-key codes of keys that carry no command but are still reported.
constexpr std::uint32_t kVkLeft = 0x25;
constexpr std::uint32_t kVkRight = 0x27;
constexpr std::uint32_t kVkDown = 0x28;
constexpr std::uint32_t kVkDigit0 = 0x30;
constexpr std::uint32_t kVkLetterA = 0x41;

// The virtual-key code of an SDL key, or 0 for keys without one.
std::uint32_t VirtualKey(SDL_Keycode code) {
  switch (code) {
    case SDLK_SPACE: return key::kSpace;
    case SDLK_TAB: return key::kTab;
    case SDLK_ESCAPE: return key::kEscape;
    case SDLK_F1: return key::kF1;
    case SDLK_F2: return key::kF2;
    case SDLK_F3: return key::kF3;
    case SDLK_F4: return key::kF4;
    case SDLK_F5: return key::kF5;
    case SDLK_F6: return key::kF6;
    case SDLK_F7: return key::kF7;
    case SDLK_F8: return key::kF8;
    case SDLK_F9: return key::kF9;
    case SDLK_F11: return key::kF11;
    case SDLK_F12: return key::kF12;
    case SDLK_KP_PLUS: return key::kKeypadAdd;
    case SDLK_KP_MINUS: return key::kKeypadSubtract;
    case SDLK_UP: return key::kUp;
    case SDLK_LEFT: return kVkLeft;
    case SDLK_RIGHT: return kVkRight;
    case SDLK_DOWN: return kVkDown;
    case SDLK_COMMA: return key::kComma;
    case SDLK_PERIOD: return key::kPeriod;
    case SDLK_LEFTBRACKET: return key::kBracketLeft;
    case SDLK_RIGHTBRACKET: return key::kBracketRight;
    default: break;
  }
  if (code >= SDLK_0 && code <= SDLK_9) return kVkDigit0 + static_cast<std::uint32_t>(code - SDLK_0);
  if (code >= SDLK_a && code <= SDLK_z) return kVkLetterA + static_cast<std::uint32_t>(code - SDLK_a);
  return 0;
}

// Mouse input reaches the window only while the cursor is over its client
// area, as without a mouse capture.
bool InClient(int x, int y) { return x >= 0 && y >= 0 && x < kClientWidth && y < kClientHeight; }

class SdlPlatform final : public Platform {
 public:
  ~SdlPlatform() override { DestroyMainWindow(); }

  bool CreateMainWindow() override {
    // The loop paces itself (the 2 ms pause); presenting must not wait for
    // the display's refresh.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // A click that focuses the window is still a click; and no capture, so
    // input from outside the client area does not arrive.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
#ifdef SDL_HINT_MOUSE_AUTO_CAPTURE
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
#endif
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail("cannot start the video system");
    initialised_ = true;
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // Without a display SDL falls back to an invisible window that nobody
    // could see or close; that is no window at all, unless asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!std::getenv("SDL_VIDEODRIVER") && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
      std::fprintf(stderr, "kelvora: no display to open the window on; --headless runs without one\n");
      DestroyMainWindow();
      return false;
    }
    window_ = SDL_CreateWindow(kCaption, 0, 0, kClientWidth, kClientHeight, SDL_WINDOW_SHOWN);
    if (!window_) return Fail("cannot create the window");
    // A window manager may already have given it another size.
    SDL_GetWindowSize(window_, &windowWidth_, &windowHeight_);
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return Fail("cannot create a renderer");
    // Byte 0 blue, 1 green, 2 red, byte 3 ignored: XRGB8888 on a
    // little-endian machine.
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 kClientWidth, kClientHeight);
    if (!texture_) return Fail("cannot create the window texture");
    return true;
  }

  void DestroyMainWindow() override {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (initialised_) SDL_Quit();
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    initialised_ = false;
  }

  void Show() override {
    if (!texture_) return;
    SDL_UpdateTexture(texture_, nullptr, Surface().pixels, kClientWidth * static_cast<int>(sizeof(Pixel)));
    // The picture keeps its aspect in a window of another size: black bars
    // beside or above and below it.
    const Rect box = LetterboxRect(windowWidth_, windowHeight_);
    const SDL_Rect target{box.x, box.y, box.width, box.height};
    // Shrunk, every client pixel is blended in, so that thin strokes of the
    // text are not dropped; shown 1:1 or enlarged, pixels are repeated.
    SDL_SetTextureScaleMode(texture_, box.width < kClientWidth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
  }

  // Translates every pending event, in order, so that the loop can take
  // them one per frame.
  bool PeekMessage() override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) Translate(event);
    return !queue_.empty();
  }

  void Sleep(int milliseconds) override { SDL_Delay(static_cast<Uint32>(milliseconds)); }

  void ShowMessageBox(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
    SDL_ShowSimpleMessageBox(0, kMessageBoxTitle, text.c_str(), window_);
  }

  std::optional<std::string> ChooseObjectFile(const std::vector<std::string>& extensions) override {
    return RunFileChooser(extensions);
  }

 private:
  bool Fail(const char* what) {
    std::fprintf(stderr, "kelvora: %s: %s\n", what, SDL_GetError());
    DestroyMainWindow();
    return false;
  }

  void Push(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    queue_.push_back(Message{message, wParam, lParam});
  }

  // A mouse message at window (x, y), taken back through the letterbox
  // onto the client area; nothing when that lies outside it (on a bar).
  void PushMouse(std::uint32_t message, int x, int y, std::uint32_t wParam = 0) {
    int cx = 0, cy = 0;
    WindowToClientPoint(x, y, LetterboxRect(windowWidth_, windowHeight_), cx, cy);
    if (InClient(cx, cy)) Push(message, wParam, MakeMouseParam(cx, cy));
  }

  void Translate(const SDL_Event& event) {
    switch (event.type) {
      case SDL_KEYDOWN:  // auto-repeated presses too: held keys repeat their command
        if (const std::uint32_t code = VirtualKey(event.key.keysym.sym))
          Push(kMsgKeyDown, code,
               ((event.key.keysym.mod & KMOD_SHIFT) ? key::kShiftHeld : 0) |
                   ((event.key.keysym.mod & KMOD_CTRL) ? key::kControlHeld : 0));
        break;
      case SDL_DROPFILE:
        if (event.drop.file != nullptr) {
          queue_.push_back(Message{kMsgDropFile, 0, 0, event.drop.file});
          SDL_free(event.drop.file);
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT)
          PushMouse(event.type == SDL_MOUSEBUTTONDOWN ? kMsgLeftButtonDown : kMsgLeftButtonUp, event.button.x,
                    event.button.y,
                    event.type == SDL_MOUSEBUTTONDOWN && (SDL_GetModState() & KMOD_SHIFT) ? key::kShiftHeld : 0);
        break;
      case SDL_MOUSEMOTION:
        PushMouse(kMsgMouseMove, event.motion.x, event.motion.y);
        break;
      case SDL_MOUSEWHEEL:
        if (event.wheel.y != 0) {
          const Sint32 notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
          Push(kMsgMouseWheel, static_cast<std::uint32_t>(notches), 0);
        }
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          // The picture is letterboxed in the window's new size.
          windowWidth_ = event.window.data1;
          windowHeight_ = event.window.data2;
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) Show();
        else if (event.window.event == SDL_WINDOWEVENT_CLOSE) Destroyed();
        break;
      case SDL_QUIT:
        Destroyed();
        break;
      default:
        break;
    }
  }

  // Closing the window destroys it, once, however many close requests come.
  void Destroyed() {
    if (destroyed_) return;
    destroyed_ = true;
    Push(kMsgDestroy, 0, 0);
  }

  bool initialised_ = false;
  bool destroyed_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int windowWidth_ = kClientWidth;  // the window's size, which the picture is stretched over
  int windowHeight_ = kClientHeight;
};

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform() { return std::make_unique<SdlPlatform>(); }

}  // namespace kelvora::platform
