// The views in the window: the split as presented, the keys and the Shift
// drag that move its divider, and headless runs with views on, whose dumps
// stay the timed frame's.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inspect/comparison.h"
#include "inspect/image_diff.h"
#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "shell/overlay.h"
#include "shell/run_binary.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

using namespace platform;

// Checks the comparison and anatomy views from inside the process and from outside it. The fixture
// sends key and mouse messages to WindowProc, then reads the shared view, drag and frame state;
// DrawPass has to run before the presented pixels are compared. The run tests start the program
// headless and compare the dumps and the screenshot it writes. Both pixel checks use FrameRowAt to
// find the frame row behind a client row. The remaining tests call the script parser and the text
// and scale helpers directly.
const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";

// The frame row shown at client row y (StretchBlit's rule, 675 rows over
// 705).
int FrameRowAt(int y) { return (2 * (y - kCaptionHeight) + 1) * kFrameHeight / (2 * kClientHeight); }

// The rows checked: below the strip, above the counts box.
constexpr int kFirstRow = kCaptionHeight;
// Inclusive: the loops over the checked rows run up to and including this one.
constexpr int kLastRow = 600;

// Each test gets a new platform, but the view, help and overlay state lives outside the fixture
// and would carry over, so TearDown resets it.
class ViewsInTheWindow : public ::testing::Test {
 protected:
  // StartUp returns a value when it fails. A fatal failure here makes the test framework skip the
  // test body, so no test runs on a mesh that did not load.
  void SetUp() override { ASSERT_FALSE(StartUp(platform_, kSample).has_value()); }
  void TearDown() override {
    ResetViewSettings();
    ResetViews();
    HelpShown = false;
    ResetOverlay();
  }
  // A key message carries its code in wParam and the held modifiers in lParam. A mouse message has
  // the modifiers in wParam and the position in lParam, so the two helpers fill the fields
  // differently.
  void Key(std::uint32_t code, std::uint32_t flags = 0) { WindowProc(platform_, Message{kMsgKeyDown, code, flags}); }
  void Mouse(std::uint32_t message, int x, int y, std::uint32_t flags = 0) {
    WindowProc(platform_, Message{message, flags, MakeMouseParam(x, y)});
  }
  // The presented split: columns left of the divider the frame's, the
  // divider's the line's, the rest the other side's.
  void ExpectSplitShown(int divider) {
    const Pixel* shown = platform_.Surface().pixels;
    // Wrong pixels are counted and reported once, instead of one failure for each pixel.
    int wrong = 0;
    for (int y = kFirstRow; y <= kLastRow; ++y) {
      // Takes the frame row under the centre of the client row: the first row gives 1 * 675 /
      // 1410, which is 0. The product with the width is the index of that row's first pixel.
      const int row = FrameRowAt(y) * kFrameWidth;
      for (int x = 0; x < kClientWidth; ++x) {
        // Both sides are read at the same column x, so neither picture is shifted or squeezed.
        // With the divider at 350, columns 0 to 349 are the frame's, 350 is the line and 351
        // onwards are the other side's.
        const Pixel want = x < divider ? FrameBuffer[row + x] : x == divider ? kDividerColour : OtherFrame()[row + x];
        wrong += shown[y * kClientWidth + x] != want;
      }
    }
    EXPECT_EQ(wrong, 0) << "divider " << divider;
  }

  HeadlessPlatform platform_{{}, 1000, false};
};

TEST_F(ViewsInTheWindow, TheSplitShowsEachSideAndItsDividerMovesByKeysAndShiftDrag) {
  Key(key::kC);
  Key(key::kBracketRight);  // mode 12 on the right
  DrawPass(platform_);
  EXPECT_STREQ(ViewText(), "mode 11 4-lane | mode 12 4-lane");
  ExpectSplitShown(kStartDivider);
  // The two sides differ, so the columns prove which side each came from.
  EXPECT_FALSE(std::equal(FrameBuffer, FrameBuffer + kFramePixels, OtherFrame()));

  // From the start at 600 a plain key moves the divider by 10 and a Shift key by 1: 610, 611, then
  // back through 601 to 600.
  Key(key::kPeriod);
  EXPECT_EQ(Views.divider, 610);
  Key(key::kPeriod, key::kShiftHeld);
  EXPECT_EQ(Views.divider, 611);
  Key(key::kComma);
  EXPECT_EQ(Views.divider, 601);
  Key(key::kComma, key::kShiftHeld);
  EXPECT_EQ(Views.divider, 600);

  // A Shift press takes the divider to the pointer and never turns the model.
  Mouse(kMsgLeftButtonDown, 300, 200, key::kShiftHeld);
  // The moves carry no Shift flag, so what the drag does is settled by the press. The move to 400
  // comes after the release and must leave the divider at 350.
  Mouse(kMsgMouseMove, 350, 260);
  Mouse(kMsgLeftButtonUp, 350, 260);
  Mouse(kMsgMouseMove, 400, 260);
  EXPECT_EQ(Views.divider, 350);
  EXPECT_EQ(OrbitYawPixels, 0);
  EXPECT_EQ(OrbitPitchPixels, 0);
  DrawPass(platform_);
  ExpectSplitShown(350);

  // A plain drag still turns the model and leaves the divider.
  Mouse(kMsgLeftButtonDown, 500, 300);
  Mouse(kMsgMouseMove, 510, 300);
  Mouse(kMsgLeftButtonUp, 510, 300);
  EXPECT_EQ(OrbitYawPixels, 10);
  EXPECT_EQ(Views.divider, 350);

  // With the lathe the picture fills the part left of the panel: client
  // column 400 shows frame column 600; a Shift press in the panel picks a
  // node as ever.
  for (int i = 0; i < 3; ++i) Key(key::kF2);
  // Fatal, because the coordinates below only make sense with the lathe panel open.
  ASSERT_EQ(ObjectSource, kLatheObject);
  Mouse(kMsgLeftButtonDown, 400, 200, key::kShiftHeld);
  Mouse(kMsgLeftButtonUp, 400, 200);
  EXPECT_EQ(Views.divider, 600);
  // A copy, so the press and the release use the same point even if the drag changes the node.
  // Node positions are relative to the panel, hence the added panel offsets.
  const ControlNode node = ControlNodes[0];
  Mouse(kMsgLeftButtonDown, kPanelLeft + node.x, kPanelTop + node.y, key::kShiftHeld);
  EXPECT_TRUE(DragState.dragging);
  Mouse(kMsgLeftButtonUp, kPanelLeft + node.x, kPanelTop + node.y);
  EXPECT_EQ(Views.divider, 600);

  // Without the split a Shift press turns the model like any press.
  Key(key::kC);
  // This second press of C moves on to the difference view, so a view is still on; only the split
  // claims the Shift press.
  Mouse(kMsgLeftButtonDown, 100, 100, key::kShiftHeld);
  EXPECT_TRUE(OrbitDrag.dragging);
  Mouse(kMsgLeftButtonUp, 100, 100);
}

// Each cycle ends where it began, which the check of ViewOn below depends on: it is false only if
// both C and O have come back round and Ctrl+O has changed nothing.
TEST_F(ViewsInTheWindow, CAndOCycleAndCtrlOStaysTheFileChooser) {
  const CompareView compare[] = {CompareView::kSplit, CompareView::kDifference, CompareView::kOff};
  for (const CompareView want : compare) {
    Key(key::kC);
    EXPECT_EQ(Views.compare, want);
  }
  const AnatomyView anatomy[] = {AnatomyView::kDepth, AnatomyView::kOverdraw, AnatomyView::kFrame};
  for (const AnatomyView want : anatomy) {
    Key(key::kO);
    EXPECT_EQ(Views.anatomy, want);
  }
  // Headless there is no chooser: Ctrl+O says so and changes no view.
  Key(key::kO, key::kControlHeld);
  EXPECT_FALSE(ViewOn());
  EXPECT_NE(std::string(StripMessage(Seconds())).find("headless"), std::string::npos);
}

TEST(ComparisonScript, TheViewKeysAndTheShiftPressHaveScriptNames) {
  std::string error;
  // A comma separates script items, so the comma key needs a name, while the brackets can stand
  // for themselves.
  const auto items = ParseScript("C,O,[,],Comma,Shift+Period,Shift+down:12:34", error);
  ASSERT_TRUE(items) << error;
  const std::uint32_t codes[] = {key::kC, key::kO, key::kBracketLeft, key::kBracketRight, key::kComma, key::kPeriod};
  for (int i = 0; i < 6; ++i) EXPECT_EQ((*items)[i].message->wParam, codes[i]);
  // The same Shift flag is in lParam for the key item and in wParam for the mouse press below, as
  // WindowProc gets them from the window tests.
  EXPECT_EQ((*items)[5].message->lParam, key::kShiftHeld);
  const Message press = *(*items)[6].message;
  EXPECT_EQ(press.message, kMsgLeftButtonDown);
  EXPECT_EQ(press.wParam, key::kShiftHeld);
  EXPECT_EQ(press.lParam, MakeMouseParam(12, 34));
  // A press needs both coordinates, and Shift is accepted on the press but not on the release.
  EXPECT_FALSE(ParseScript("Shift+down:1", error));
  EXPECT_FALSE(ParseScript("Shift+up:1:2", error));
}

TEST(ComparisonBox, CountLinesAndHeatScale) {
  FrameCounts c;
  // The faces add up as 90 + 3 + 15 = 108; the 40 facing away are part of the drawn ones. The mean
  // span length is tests over spans, 9000 / 2000 = 4.50.
  c.faces = 108, c.drawn = 90, c.offScreen = 3, c.noPixel = 15, c.facingAway = 40;
  c.spans = 2000, c.tested = 9000, c.passed = 7000, c.failed = 2000, c.written = 7000;
  char lines[3][kMaxStripColumns + 1];
  FormatCountLines(c, lines);
  EXPECT_STREQ(lines[0], "faces 108: 90 drawn (40 facing away), 3 off-screen, 15 no pixel");
  EXPECT_STREQ(lines[1], "spans 2000, mean length 4.50; pixels written 7000");
  EXPECT_STREQ(lines[2], "depth tests 9000: 7000 passed, 2000 failed");
  // Small tops list every count. Larger ones keep 0 and 1 and spread the rest evenly up to the
  // top, rounded down: for 100 the step is 99 / 7, so the fourth entry is 1 + 2 * 99 / 7 = 29. A
  // top of 0 gives the same scale as 1.
  const struct {
    int top;
    std::vector<int> counts;
  } scales[] = {
      {0, {0, 1}},
      {1, {0, 1}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {9, {0, 1, 2, 3, 4, 5, 6, 7, 9}},
      {100, {0, 1, 15, 29, 43, 57, 71, 85, 100}},
  };
  for (const auto& scale : scales) {
    int counts[kHeatSwatches];
    // Only the first n entries are filled, so only those are compared.
    const int n = HeatScaleCounts(scale.top, counts);
    EXPECT_EQ(std::vector<int>(counts, counts + n), scale.counts) << scale.top;
  }
}

// The client area of a screenshot, in our pixel layout (byte 3 zero).
std::vector<Pixel> ReadScreenshot(const std::filesystem::path& path) {
  // Returns an empty vector when the file cannot be opened or decoded, so callers must check the
  // size before indexing.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<Pixel> pixels;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
  image.format = PNG_FORMAT_BGRA;
  // PNG_IMAGE_SIZE is in bytes and depends on the format, which therefore has to be set first; a
  // BGRA pixel takes four.
  pixels.resize(PNG_IMAGE_SIZE(image) / 4);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  // Clears the alpha byte that the BGRA format fills in, which would otherwise make every
  // comparison with our pixels fail.
  for (Pixel& p : pixels) p &= 0x00FFFFFF;
  return pixels;
}

struct Dumps {
  std::vector<std::uint32_t> frame, depth;
};

// The name goes into each output file, so several runs can share a directory. A failed run is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value; the caller
// then goes on with whatever was written.
Dumps RunViews(const std::filesystem::path& dir, const std::string& name, const std::string& script,
          std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--headless", kSample, "--frames", "3", "--script", script,
                                   "--dump-frame", (dir / (name + ".raw")).string(),
                                   "--dump-depth", (dir / (name + "-depth.raw")).string(),
                                   "--screenshot", (dir / (name + ".png")).string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto r = testing::RunKelvora(args, dir);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  return {testing::ReadWords(dir / (name + ".raw")), testing::ReadWords(dir / (name + "-depth.raw"))};
}

TEST(ComparisonRuns, DumpsWithViewsOnAreTheTimedFrames) {
  const auto dir = testing::ScratchDir("views-dumps");
  // The plain script has a wait for each view item, so both runs take the same number of steps.
  // Space, F1 and Shift+0 stay in both scripts, so that the two runs differ only in their views.
  const struct {
    const char* name;
    const char* views;
    const char* plain;
  } cases[] = {
      {"split", "C,],Shift+down:100:100", "wait,wait,wait"},
      {"difference", "C,C", "wait,wait"},
      {"overdraw", "Space,O,O", "Space,wait,wait"},
      {"trail", "F1,C,[,Shift+Period", "F1,wait,wait,wait"},
      {"float-depth", "Shift+0,O,H", "Shift+0,wait,wait"},
  };
  for (const auto& c : cases) {
    const Dumps views = RunViews(dir, std::string(c.name) + "-views", c.views);
    const Dumps plain = RunViews(dir, std::string(c.name) + "-plain", c.plain);
    // Without this, two empty dumps would compare equal and pass.
    ASSERT_EQ(views.frame.size(), static_cast<std::size_t>(kFramePixels)) << c.name;
    EXPECT_TRUE(views.frame == plain.frame) << c.name;
    EXPECT_TRUE(views.depth == plain.depth) << c.name;
  }
}

TEST(ComparisonRuns, AgainstItsOwnDumpTheDifferenceIsDarkAndABadDumpIsRefused) {
  const auto dir = testing::ScratchDir("views-against");
  // Has to come first, as the second run reads the plain.raw written here.
  const Dumps plain = RunViews(dir, "plain", "wait,wait");
  const Dumps against = RunViews(dir, "against", "C,C", {"--against", (dir / "plain.raw").string()});
  EXPECT_TRUE(against.frame == plain.frame);
  std::vector<Pixel> dark(kFramePixels);
  // The expected picture is the frame's difference with itself, drawn by the same function the
  // view is named after, so the test does not fix a particular dark colour.
  DrawDifference(plain.frame.data(), plain.frame.data(), kFrameWidth, kFrameHeight, dark.data());
  const std::vector<Pixel> shot = ReadScreenshot(dir / "against.png");
  // Fatal, because the loop below indexes the screenshot by client row and column.
  ASSERT_EQ(shot.size(), static_cast<std::size_t>(kClientWidth * kClientHeight));
  int wrong = 0;
  for (int y = kFirstRow; y <= kLastRow; ++y)
    for (int x = 0; x < kClientWidth; ++x) wrong += shot[y * kClientWidth + x] != dark[FrameRowAt(y) * kFrameWidth + x];
  EXPECT_EQ(wrong, 0);

  std::ofstream(dir / "short.raw", std::ios::binary) << std::string(1000, 'x');
  const auto refused = testing::RunKelvora({"--headless", kSample, "--against", (dir / "short.raw").string(),
                                            "--dump-frame", (dir / "none.raw").string()},
                                           dir);
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_NE(refused.err.find("kelvora: --against: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("1000 bytes"), std::string::npos) << refused.err;
  // The refusal has to come before any frame is dumped, so the output file must not exist.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.raw"));
}

}  // namespace
}  // namespace kelvora
