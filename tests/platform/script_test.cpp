/*
 * Tests the input scripts that drive the headless platform in place of a user. ParseScript turns
 * comma-separated text into items, each of which carries either a message or a number of passes to
 * wait, and reports a bad script through its error string. HeadlessPlatform then plays the items
 * as its message queue is peeked, and ends with a quit message once both the script and the
 * requested frames are done.
 */
#include <gtest/gtest.h>

#include "platform/headless_platform.h"

namespace kelvora::platform {
namespace {

TEST(Script, ParsesEveryItemKind) {
  std::string error;
  auto items = ParseScript("Space,Tab,F1,F8,KP_Add,KP_Subtract,Escape,key:0x26,down:810:-3,move:1199:704,up:0:0,"
                           "close,wait,wait:5",
                           error);
  ASSERT_TRUE(items) << error;
  ASSERT_EQ(items->size(), 14u);
  // The last code comes from "key:0x26", which gives the number directly instead of a name.
  const std::uint32_t keys[] = {0x20, 0x09, 0x70, 0x77, 0x6B, 0x6D, 0x1B, 0x26};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE((*items)[i].message);
    EXPECT_EQ((*items)[i].message->message, kMsgKeyDown);
    EXPECT_EQ((*items)[i].message->wParam, keys[i]);
  }
  const Message down = *(*items)[8].message;
  EXPECT_EQ(down.message, kMsgLeftButtonDown);
  EXPECT_EQ(MouseX(down.lParam), 810);
  // Both coordinates travel packed in lParam, so a negative one must keep its sign on the way
  // through.
  EXPECT_EQ(MouseY(down.lParam), -3);
  EXPECT_EQ((*items)[9].message->message, kMsgMouseMove);
  EXPECT_EQ((*items)[10].message->message, kMsgLeftButtonUp);
  EXPECT_EQ((*items)[11].message->message, kMsgDestroy);
  // A wait item has no message, and without a number it lasts one pass.
  EXPECT_FALSE((*items)[12].message);
  EXPECT_EQ((*items)[12].waitPasses, 1);
  EXPECT_EQ((*items)[13].waitPasses, 5);
}

// Letters and digits give the code of the key, not of the character typed: "Shift+3" stays 0x33,
// with Shift reported apart in lParam.
TEST(Script, ParsesTheBenchKeysAndShift) {
  struct Case {
    const char* item;
    std::uint32_t code, lParam;
  };
  const Case cases[] = {
      {"F9", 0x78, 0},          {"F12", 0x7B, 0},         {"H", 0x48, 0},
      {"P", 0x50, 0},           {"Z", 0x5A, 0},           {"Shift+Space", 0x20, key::kShiftHeld},
      {"Shift+F3", 0x72, key::kShiftHeld}, {"Space", 0x20, 0},
      {"R", 0x52, 0},           {"V", 0x56, 0},           {"0", 0x30, 0},
      {"9", 0x39, 0},           {"Shift+3", 0x33, key::kShiftHeld},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto items = ParseScript(c.item, error);
    ASSERT_TRUE(items) << c.item << ": " << error;
    ASSERT_EQ(items->size(), 1u);
    const Message m = *(*items)[0].message;
    EXPECT_EQ(m.message, kMsgKeyDown) << c.item;
    EXPECT_EQ(m.wParam, c.code) << c.item;
    EXPECT_EQ(m.lParam, c.lParam) << c.item;
  }
}

// Just the first colon separates the path, so "C:/x.ply" keeps its own, and spaces are kept too.
// The comma still ends the item.
TEST(Script, OpenCarriesTheWholePath) {
  std::string error;
  auto items = ParseScript("open:/tmp/a b/mesh.obj,open:C:/x.ply,Space", error);
  ASSERT_TRUE(items) << error;
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].message->message, kMsgDropFile);
  EXPECT_EQ((*items)[0].message->path, "/tmp/a b/mesh.obj");
  EXPECT_EQ((*items)[1].message->path, "C:/x.ply");
  EXPECT_EQ((*items)[2].message->path, "");
}

// The count is stored in the unsigned wParam and must be cast back: -1 travels as 0xFFFFFFFF. The
// values 100 and -100 are the largest accepted.
TEST(Script, WheelCarriesSignedNotches) {
  std::string error;
  const auto items = ParseScript("wheel:1,wheel:-1,wheel:100,wheel:-100", error);
  ASSERT_TRUE(items) << error;
  const std::int32_t notches[] = {1, -1, 100, -100};
  ASSERT_EQ(items->size(), std::size(notches));
  for (std::size_t i = 0; i < items->size(); ++i) {
    EXPECT_EQ((*items)[i].message->message, kMsgMouseWheel);
    EXPECT_EQ(static_cast<std::int32_t>((*items)[i].message->wParam), notches[i]);
  }
}

// Names are case-sensitive, raw codes need 0x and must fit in a byte, and Shift goes with named
// keys alone. An empty item, even after a trailing comma, spoils the whole script.
TEST(Script, RejectsBadItems) {
  for (const char* bad : {"space", "F10", "Shift+", "Shift+Jump", "shift+Space", "Shift+wait", "Shift+key:0x20",
                          "Space,,F1", "key:26", "key:0x100", "key:0x", "down:1", "move:1:2:3",
                          "up:a:b", "down:40000:0", "wait:0", "wait:-1", "wait:x", "close:1", ",", "Space,",
                          "open:", "open", "Shift+open:a", "wheel:0", "wheel:101", "wheel:-101", "wheel:", "wheel:1.5",
                          "wheel", "10", "Shift+wheel:1"}) {
    std::string error;
    EXPECT_FALSE(ParseScript(bad, error)) << bad;
    EXPECT_NE(error.find("bad script item"), std::string::npos) << bad;
  }
}

// Frame k is drawn before pass k's peek; the peek of pass k feeds item k.
TEST(Script, OneItemPerPassThenQuitWhenFramesAreDrawn) {
  std::string error;
  HeadlessPlatform p(*ParseScript("F1,wait:2,F2", error), 3, false);
  // Peeks once per call, because a peek that finds nothing still uses up a pass.
  auto next = [&] { return p.PeekMessage() ? std::optional<Message>(p.GetMessage()) : std::nullopt; };
  EXPECT_EQ(next()->wParam, key::kF1);  // pass 0
  EXPECT_FALSE(next());                 // pass 1
  EXPECT_FALSE(next());                 // pass 2
  EXPECT_EQ(next()->wParam, key::kF2);  // pass 3: script longer than --frames
  // wait:2 took passes 1 and 2, so the script outlasts the 3 frames asked for and the quit comes
  // on the first pass after its last item.
  EXPECT_EQ(next()->message, kMsgQuit);  // pass 4: 5 frames drawn
}

// With no items, passes 0 and 1 are idle, and the quit arrives on pass 2, when the third frame has
// been drawn.
TEST(Script, RunsOnToTheFrameCount) {
  HeadlessPlatform p({}, 3, false);
  EXPECT_FALSE(p.PeekMessage());
  EXPECT_FALSE(p.PeekMessage());
  ASSERT_TRUE(p.PeekMessage());
  const Message quit = p.GetMessage();
  EXPECT_EQ(quit.message, kMsgQuit);
  EXPECT_EQ(quit.wParam, 0u);
}

}  // namespace
}  // namespace kelvora::platform
