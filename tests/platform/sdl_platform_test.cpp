// Event translation of the window backend, fed from SDL's event queue
// alone: no window and no display are needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace kelvora::platform {
namespace {

// Feeds made-up events into SDL's queue and reads back the messages the platform makes of them.
// The queue belongs to the whole process, which is why the helpers can be static; SDL is started
// and shut down around each test so that no event carries over.
class SdlEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here leaves SetUp before the platform exists; the reset in TearDown copes with an
    // empty pointer.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    platform_ = CreateSdlPlatform();
  }
  void TearDown() override {
    // The platform goes first, while SDL is still running.
    platform_.reset();
    SDL_Quit();
  }

  // A non-zero repeat marks the press as one made by the keyboard's auto-repeat, not by the user.
  static void Key(Uint32 type, SDL_Keycode sym, Uint8 repeat = 0, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  // The position is in window pixels, which differ from client pixels once the window has another
  // size.
  static void Button(Uint32 type, Uint8 button, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
  static void Motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
  }
  // For a size change the two data fields are the new width and height; other events here leave
  // them 0.
  static void Window(Uint8 event, int data1 = 0, int data2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.data1 = data1;
    e.window.data2 = data2;
    SDL_PushEvent(&e);
  }

  // Every message waiting, in order.
  std::vector<Message> Drain() {
    std::vector<Message> out;
    while (platform_->PeekMessage()) out.push_back(platform_->GetMessage());
    return out;
  }

  std::unique_ptr<Platform> platform_;
};

// Compares everything but the path. The size assertion returns from this function alone, so a
// caller that goes on to index the messages must check the size itself.
void ExpectMessages(const std::vector<Message>& got, const std::vector<Message>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, want[i].message) << "message " << i;
    EXPECT_EQ(got[i].wParam, want[i].wParam) << "message " << i;
    EXPECT_EQ(got[i].lParam, want[i].lParam) << "message " << i;
  }
}

TEST_F(SdlEvents, KeysBecomeKeyDownsWithTheirCodes) {
  struct Case {
    SDL_Keycode sym;
    std::uint32_t code;
  };
  // SDL names letters by their lower-case character, 0x61 for a, while the messages use the
  // upper-case code 0x41.
  const Case cases[] = {
      {SDLK_SPACE, 0x20}, {SDLK_TAB, 0x09},     {SDLK_F1, 0x70},      {SDLK_F2, 0x71},
      {SDLK_F3, 0x72},    {SDLK_F4, 0x73},      {SDLK_F5, 0x74},      {SDLK_F6, 0x75},
      {SDLK_F7, 0x76},    {SDLK_F8, 0x77},      {SDLK_KP_PLUS, 0x6B}, {SDLK_KP_MINUS, 0x6D},
      {SDLK_ESCAPE, 0x1B}, {SDLK_UP, 0x26},     {SDLK_a, 0x41},       {SDLK_z, 0x5A},
      {SDLK_7, 0x37},     {SDLK_F9, 0x78},      {SDLK_F12, 0x7B},     {SDLK_h, 0x48},
      {SDLK_p, 0x50},     {SDLK_z, 0x5A},
  };
  std::vector<Message> want;
  for (const Case& c : cases) {
    Key(SDL_KEYDOWN, c.sym);
    Key(SDL_KEYUP, c.sym);  // releases carry no command
    want.push_back(Message{kMsgKeyDown, c.code, 0});
  }
  // An unmapped key must leave no message at all, or the size comparison fails.
  Key(SDL_KEYDOWN, SDLK_F13);  // no code: nothing
  ExpectMessages(Drain(), want);
}

// Left and right variants of a modifier count as the same one, and Shift and Control combine as
// flags in lParam. Num Lock and Alt leave no trace: the key still arrives, as the last press shows
// with lParam 0.
TEST_F(SdlEvents, ShiftAndControlTravelWithTheKey) {
  Key(SDL_KEYDOWN, SDLK_SPACE, 0, KMOD_LSHIFT);
  Key(SDL_KEYDOWN, SDLK_SPACE, 0, KMOD_RSHIFT | KMOD_NUM);
  Key(SDL_KEYDOWN, SDLK_SPACE, 0, KMOD_CTRL);
  Key(SDL_KEYDOWN, SDLK_F3, 0, KMOD_LSHIFT);
  Key(SDL_KEYDOWN, SDLK_o, 0, KMOD_LCTRL);
  Key(SDL_KEYDOWN, SDLK_o, 0, KMOD_RCTRL | KMOD_LSHIFT);
  Key(SDL_KEYDOWN, SDLK_o, 0, KMOD_LALT);
  ExpectMessages(Drain(), {{kMsgKeyDown, key::kSpace, key::kShiftHeld},
                           {kMsgKeyDown, key::kSpace, key::kShiftHeld},
                           {kMsgKeyDown, key::kSpace, key::kControlHeld},
                           {kMsgKeyDown, key::kF3, key::kShiftHeld},
                           {kMsgKeyDown, key::kO, key::kControlHeld},
                           {kMsgKeyDown, key::kO, key::kControlHeld | key::kShiftHeld},
                           {kMsgKeyDown, key::kO, 0}});
}

// A dropped file becomes one message carrying its path, between the
// messages around it.
TEST_F(SdlEvents, ADroppedFileCarriesItsPath) {
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  Key(SDL_KEYDOWN, SDLK_SPACE);
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  // SDL expects whoever receives a drop event to release its string with SDL_free, so it must come
  // from SDL's own allocator; a literal would not do.
  e.drop.file = SDL_strdup("/data/meshes/bunny.ply");
  SDL_PushEvent(&e);
  Key(SDL_KEYDOWN, SDLK_TAB);
  const std::vector<Message> got = Drain();
  ExpectMessages(got, {{kMsgKeyDown, key::kSpace, 0}, {kMsgDropFile, 0, 0}, {kMsgKeyDown, key::kTab, 0}});
  // Guards the indexing below, since a failed assertion inside ExpectMessages does not stop this
  // test.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].path, "/data/meshes/bunny.ply");
  EXPECT_EQ(got[0].path, "");
}

// A window manager that gives the window another size stretches the
// picture over it; mouse positions come back to client pixels.
// In a window of another size the picture is letterboxed: positions map
// back through the box, and a press on a bar reaches nobody.
TEST_F(SdlEvents, MousePositionsFollowAForcedWindowSizeThroughTheLetterbox) {
  // The smaller of the scales 1800/1200 and 1410/705 decides: 1.5, which makes the height 1057.5,
  // rounded to 1058. The 352 rows left over are split into two bars of 176.
  Window(SDL_WINDOWEVENT_SIZE_CHANGED, 1800, 1410);  // box 1800 x 1058 at y = 176
  Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 0, 0);  // the bar above
  Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 0, 176);
  Motion(1799, 176 + 1057);
  Motion(900, 176 + 1058);  // the bar below
  // Maps to (2, 3): x is 3 / 1.5 = 2, and y is 5 rows into the box, 5 * 705 / 1058 = 3.3, rounded
  // down.
  Motion(3, 181);
  // The height now allows no enlargement, so the scale is 1 and mapping just takes 600 off x. The
  // events are translated in order, so the earlier positions still use the earlier box.
  Window(SDL_WINDOWEVENT_SIZE_CHANGED, 2400, 705);  // box 1200 x 705 at x = 600
  Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 600 + 1199, 704);
  Motion(599, 0);  // the bar on the left
  Motion(600, 0);
  // Eight positions went in and three lay on bars, which leaves five messages.
  ExpectMessages(Drain(), {
                              {kMsgLeftButtonDown, 0, MakeMouseParam(0, 0)},
                              {kMsgMouseMove, 0, MakeMouseParam(1199, 704)},
                              {kMsgMouseMove, 0, MakeMouseParam(2, 3)},
                              {kMsgLeftButtonUp, 0, MakeMouseParam(1199, 704)},
                              {kMsgMouseMove, 0, MakeMouseParam(0, 0)},
                          });
}

// A flipped direction reverses the sign, so 2 arrives as -2. The event with y 0 gives no message
// even though its x is 5, so four events make three messages.
TEST_F(SdlEvents, WheelNotchesBecomeWheelMessages) {
  for (const auto& [y, direction] : {std::pair{1, SDL_MOUSEWHEEL_NORMAL}, std::pair{-3, SDL_MOUSEWHEEL_NORMAL},
                                     std::pair{2, SDL_MOUSEWHEEL_FLIPPED}, std::pair{0, SDL_MOUSEWHEEL_NORMAL}}) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = 5;  // sideways scrolling does nothing
    e.wheel.y = y;
    e.wheel.direction = static_cast<Uint32>(direction);
    SDL_PushEvent(&e);
  }
  ExpectMessages(Drain(), {
                              {kMsgMouseWheel, 1, 0},
                              {kMsgMouseWheel, static_cast<std::uint32_t>(-3), 0},
                              {kMsgMouseWheel, static_cast<std::uint32_t>(-2), 0},
                          });
}

// Repeats come through as ordinary key downs, with nothing in the message to tell them from the
// first press.
TEST_F(SdlEvents, AutoRepeatedKeysRepeat) {
  Key(SDL_KEYDOWN, SDLK_F3);
  Key(SDL_KEYDOWN, SDLK_F3, 1);
  Key(SDL_KEYDOWN, SDLK_F3, 1);
  ExpectMessages(Drain(), std::vector<Message>(3, Message{kMsgKeyDown, key::kF3, 0}));
}

// No size event was sent, so window and client pixels are the same and the valid range is 0 to
// 1199 by 0 to 704. Whatever lies outside is dropped, including the button release at x = 1300,
// and so is the right button.
TEST_F(SdlEvents, LeftButtonAndMovesInsideTheClientArea) {
  Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 850, 400);
  Motion(1199, 704);
  Motion(1200, 400);  // outside: never reaches the window
  Motion(850, -1);
  Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 850, 400);
  Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1300, 400);
  Motion(0, 0);
  Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 20);
  ExpectMessages(Drain(), {
                              {kMsgLeftButtonDown, 0, MakeMouseParam(850, 400)},
                              {kMsgMouseMove, 0, MakeMouseParam(1199, 704)},
                              {kMsgMouseMove, 0, 0},
                              {kMsgLeftButtonUp, 0, MakeMouseParam(10, 20)},
                          });
}

// Closing can reach the queue twice, as a window event and as SDL_QUIT, but must destroy the
// window once. The exposed event adds no message.
TEST_F(SdlEvents, ClosingTheWindowDestroysItOnce) {
  Key(SDL_KEYDOWN, SDLK_SPACE);
  Window(SDL_WINDOWEVENT_EXPOSED);
  Window(SDL_WINDOWEVENT_CLOSE);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  ExpectMessages(Drain(), {{kMsgKeyDown, key::kSpace, 0}, {kMsgDestroy, 0, 0}});
}

TEST_F(SdlEvents, PeekingLeavesTheMessageQueued) {
  Key(SDL_KEYDOWN, SDLK_TAB);
  Key(SDL_KEYDOWN, SDLK_F1);
  EXPECT_TRUE(platform_->PeekMessage());
  // A second peek must neither drop the waiting message nor move on to the next, so Tab is still
  // the one taken.
  EXPECT_TRUE(platform_->PeekMessage());
  EXPECT_EQ(platform_->GetMessage().wParam, key::kTab);
  // F1 is still waiting at this point, and the quit message must line up behind it instead of
  // overtaking it.
  platform_->PostQuitMessage(0);
  ExpectMessages(Drain(), {{kMsgKeyDown, key::kF1, 0}, {kMsgQuit, 0, 0}});
  EXPECT_FALSE(platform_->PeekMessage());
}

}  // namespace
}  // namespace kelvora::platform
