// The caption strip's live figures and messages, and the help panel, drawn
// with the times given here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mesh/child_process.h"
#include "pipeline/frame.h"
#include "pipeline/processors.h"
#include "platform/headless_platform.h"
#include "shell/overlay.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

using platform::ClientSurface;

// Never written by the overlay: byte 3 is not 0.
constexpr Pixel kMarker = 0xAB123456;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOverlay();
    ReadoutOn = true;
    HelpShown = false;
    VertexCount = 4;
    FaceCount = 4;
    std::fill(std::begin(surface_->pixels), std::end(surface_->pixels), kMarker);
    // The strip's own background, where the overlay finds it.
    surface_->pixels[0] = 0;
  }
  void TearDown() override {
    ReadoutOn = HelpShown = StateShown = RotationPaused = false;
    ResetViewSettings();
    UseReferenceSpans = false;
    SetRenderThreads(1);
    ResetOverlay();
  }

  // Pixels of the strip area (x >= 400, rows 0-29).
  std::vector<Pixel> Area() const {
    std::vector<Pixel> area;
    for (int y = 0; y < kCaptionHeight; ++y)
      area.insert(area.end(), surface_->pixels + y * kClientWidth + kReadoutLeft,
                  surface_->pixels + (y + 1) * kClientWidth);
    return area;
  }
  // The strip area as it looks holding just `text`.
  static std::vector<Pixel> AreaWith(const char* text) {
    auto s = std::make_unique<ClientSurface>();
    std::fill(std::begin(s->pixels), std::end(s->pixels), Pixel{0});
    platform::DrawTextCells(*s, kReadoutLeft, kReadoutTextY, text, static_cast<int>(std::strlen(text)));
    std::vector<Pixel> area;
    for (int y = 0; y < kCaptionHeight; ++y)
      area.insert(area.end(), s->pixels + y * kClientWidth + kReadoutLeft, s->pixels + (y + 1) * kClientWidth);
    return area;
  }

  std::unique_ptr<ClientSurface> surface_ = std::make_unique<ClientSurface>();
};

TEST_F(OverlayTest, FiguresAreTheMedianOfTheLast64FramesAndTheLoopRate) {
  // Frames k = 0 .. 99 of k + 1 ms, 1/64 s apart: refreshes at every 16th.
  // The last, at k = 96, saw frames 33 .. 96 (34 .. 97 ms, median 65.5)
  // and 16 passes in a quarter second; all 100 end with 37 .. 100 ms.
  for (int k = 0; k < 100; ++k) DrawOverlay(*surface_, k + 1, k / 64.0);
  EXPECT_STREQ(ReadoutText(), "render  65.50 ms   loop    64 fps   4-lane      1 thread      4 vertices      4 faces");
  EXPECT_DOUBLE_EQ(MedianRenderMs(), 68.5);
}

TEST_F(OverlayTest, RefreshedAtMostFourTimesASecond) {
  DrawOverlay(*surface_, 2.5, 10.0);
  EXPECT_STREQ(ReadoutText(), "render   2.50 ms   loop     - fps   4-lane      1 thread      4 vertices      4 faces");
  const auto first = Area();
  EXPECT_EQ(first, AreaWith(ReadoutText()));
  VertexCount = 380;
  FaceCount = 722;
  UseReferenceSpans = true;
  SetRenderThreads(12);
  DrawOverlay(*surface_, 2.5, 10.2499);
  EXPECT_EQ(Area(), first);
  DrawOverlay(*surface_, 2.5, 10.25);
  const int allowed = AllowedProcessors();
  if (allowed >= 12)
    EXPECT_STREQ(ReadoutText(), "render   2.50 ms   loop     8 fps   one-pixel  12 threads   380 vertices    722 faces");
  else
    EXPECT_EQ(ReadoutText(), "render   2.50 ms  loop     8 fps  one-pixel  12 threads on " + std::to_string(allowed) +
                                 (allowed == 1 ? " processor" : " processors") + "   380 vertices   722 faces");
  EXPECT_EQ(Area(), AreaWith(ReadoutText()));
}

// More threads than processors allowed: the count is shown with them, in
// a line that fits the strip even for the longest such note; back within
// them, the plain count again.
TEST_F(OverlayTest, ThreadsBeyondTheProcessorsAllowedAreNoted) {
  const int allowed = AllowedProcessors();
  if (allowed >= kMaxRenderThreads) GTEST_SKIP() << "no thread count beyond " << allowed << " processors";
  const int threads = allowed + 1;
  SetRenderThreads(threads);
  VertexCount = 8333;
  FaceCount = 8333;
  DrawOverlay(*surface_, 2.5, 10.0);
  const std::string note = ProcessorNote(threads, allowed);
  EXPECT_EQ(note, std::to_string(threads) + " threads on " + std::to_string(allowed) +
                      (allowed == 1 ? " processor" : " processors"));
  EXPECT_EQ(ReadoutText(), "render   2.50 ms  loop     - fps  4-lane     " + note + "  8333 vertices  8333 faces");
  EXPECT_EQ(Area(), AreaWith(ReadoutText()));
  const std::size_t longest = std::strlen(ReadoutText()) - note.size() + ProcessorNote(64, 63).size();
  EXPECT_LE(longest, 100u);  // the strip's 800 pixels of 8-pixel cells
  EXPECT_LE(longest, static_cast<std::size_t>(StripColumns()));
  SetRenderThreads(allowed);
  DrawOverlay(*surface_, 2.5, 10.25);
  EXPECT_EQ(std::string(ReadoutText()).find(" on "), std::string::npos) << ReadoutText();
  EXPECT_NE(std::string(ReadoutText()).find(std::to_string(allowed) + " thread"), std::string::npos) << ReadoutText();
}

TEST_F(OverlayTest, NeverTouchesTheModeNameOrThePicture) {
  ShowStripMessage("saved kelvora-sample-m04-0001.png", 0);
  for (const bool help : {false, true}) {
    HelpShown = help;
    DrawOverlay(*surface_, 1, 0);
    DrawOverlay(*surface_, 1, 3);  // message gone, figures again
    for (int y = 0; y < kCaptionHeight; ++y)
      for (int x = 1; x < kReadoutLeft; ++x) ASSERT_EQ(surface_->pixels[y * kClientWidth + x], kMarker) << x << "," << y;
  }
  // The help panel lies inside the picture and leaves its edges alone.
  int changed = 0;
  for (int y = kCaptionHeight; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      const bool edge = x < 200 || x >= 1000 || y < 60 || y >= 680;
      const bool marker = surface_->pixels[y * kClientWidth + x] == kMarker;
      if (edge) {
        ASSERT_TRUE(marker) << x << "," << y;
      }
      changed += !marker;
    }
  }
  if (KELVORA_DESKTOP) {  // no panel without the font renderer
    EXPECT_GT(changed, 100000);
  }
}

TEST_F(OverlayTest, TheAreaIsClearedBeforeEveryRefreshAndWhenSwitchedOff) {
  DrawOverlay(*surface_, 1, 0);
  EXPECT_EQ(Area(), AreaWith(ReadoutText()));  // no marker left anywhere in it
  ReadoutOn = false;
  std::fill_n(surface_->pixels + 5 * kClientWidth + kReadoutLeft, 100, kMarker);
  DrawOverlay(*surface_, 1, 0.1);
  EXPECT_EQ(Area(), AreaWith(""));  // back to the strip's background
  std::fill_n(surface_->pixels + 5 * kClientWidth + kReadoutLeft, 100, kMarker);
  DrawOverlay(*surface_, 1, 0.2);
  EXPECT_EQ(surface_->pixels[5 * kClientWidth + kReadoutLeft], kMarker);  // off: the area is left alone
}

TEST_F(OverlayTest, AMessageStaysTwoSecondsInPlaceOfTheFigures) {
  struct Case {
    bool readout;
    double at;
    bool message;
  };
  const Case cases[] = {{true, 5.5, true}, {true, 6.999, true}, {true, 7.0, false},
                        {false, 5.5, true}, {false, 6.999, true}, {false, 7.0, false}};
  for (const Case& c : cases) {
    ResetOverlay();
    ReadoutOn = c.readout;
    DrawOverlay(*surface_, 1, 4.0);
    ShowStripMessage("wrote object.asc", 5.0);
    DrawOverlay(*surface_, 1, 5.5);
    DrawOverlay(*surface_, 1, c.at);
    const char* shown = c.message ? "wrote object.asc" : c.readout ? ReadoutText() : "";
    EXPECT_EQ(Area(), AreaWith(shown)) << c.readout << " " << c.at;
  }
  // A message given its own time stays that long.
  ResetOverlay();
  ShowStripMessage("bunny.ply: 69451 faces simplified to 8331 to fit the mesh store", 5.0, kLoadMessageSeconds);
  EXPECT_STREQ(StripMessage(8.999), "bunny.ply: 69451 faces simplified to 8331 to fit the mesh store");
  EXPECT_STREQ(StripMessage(9.0), "");
  DrawOverlay(*surface_, 1, 8.999);
  EXPECT_EQ(Area(), AreaWith("bunny.ply: 69451 faces simplified to 8331 to fit the mesh store"));
}

// The strip's line width in pixels for `cells` cells, by the font the
// strip draws with (or the layout's default cell without one).
int CellWidth() { return platform::TextCellWidth() > 0 ? platform::TextCellWidth() : kDefaultCellWidth; }
int LineRight(const char* line) { return kReadoutLeft + static_cast<int>(std::strlen(line)) * CellWidth(); }

TEST_F(OverlayTest, ALongMessageWrapsOrIsShortenedInTheMiddleNeverPastTheEdge) {
  const int columns = StripColumns();
  EXPECT_LE(kReadoutLeft + columns * CellWidth(), kClientWidth);
  if (KELVORA_DESKTOP) {
    EXPECT_EQ(columns, 100);  // 800 pixels of 8-pixel cells
  }
  const int cellHeight = platform::TextCellHeight();
  std::string words;  // "w0 w1 w2 ...", about 450 characters
  for (int i = 0; words.size() < 450; ++i) {
    words += 'w';
    words += std::to_string(i);
    words += ' ';
  }
  words.pop_back();
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // as shown; the long case's are checked below
  };
  const Case cases[] = {
      {std::string(100, 'a'), {std::string(100, 'a')}},
      // Broken at the last space of the first 100 cells.
      {"load " + std::string(95, 'b') + " end", {"load " + std::string(95, 'b'), "end"}},
      // No space in the line's second half: the line is full.
      {std::string(150, 'x'), {std::string(100, 'x'), std::string(50, 'x')}},
      // A second line still too long is shortened in its middle.
      {words, {"", ""}},
      // A character beyond ASCII takes one cell and shows as '?'.
      {"caf\xC3\xA9.obj \xE2\x80\xA6", {"caf?.obj ?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StripLayout layout;
    LayOutStripText(c.text, columns, cellHeight, layout);
    ASSERT_EQ(layout.lines, static_cast<int>(c.lines.size()));
    for (int i = 0; i < layout.lines; ++i) {
      EXPECT_LE(LineRight(layout.text[i]), kClientWidth);
      if (!c.lines[static_cast<std::size_t>(i)].empty()) {
        EXPECT_EQ(layout.text[i], c.lines[static_cast<std::size_t>(i)]);
      }
    }
    if (layout.lines == 1) {
      EXPECT_EQ(layout.y[0], kReadoutTextY);
    } else {
      // Both lines lie in the strip, the lower ending at its bottom.
      EXPECT_EQ(layout.y[1] + cellHeight, kCaptionHeight);
      EXPECT_EQ(layout.y[0], layout.y[1] - kCaptionHeight / 2);
    }
  }
  StripLayout layout;
  LayOutStripText(words, columns, cellHeight, layout);
  const std::string first = layout.text[0], second = layout.text[1];
  EXPECT_EQ(first, words.substr(0, first.size()));
  EXPECT_EQ(words[first.size()], ' ');
  ASSERT_EQ(second.size(), static_cast<std::size_t>(columns));
  const std::size_t dotsAt = second.find("...");
  ASSERT_NE(dotsAt, std::string::npos);
  const std::string rest = words.substr(first.size() + 1);
  EXPECT_EQ(second.substr(0, dotsAt), rest.substr(0, dotsAt));
  EXPECT_EQ(second.substr(dotsAt + 3), rest.substr(rest.size() - (second.size() - dotsAt - 3)));

  // Kept whole up to its 512 bytes, never cut inside a character: here a
  // two-byte one straddles byte 512.
  const std::string cut = std::string(511, 'c') + "\xC3\xA9" + "tail";
  ShowStripMessage(cut, 0);
  EXPECT_EQ(std::string(StripMessage(0)), std::string(511, 'c'));
  ShowStripMessage(words, 0);
  EXPECT_EQ(std::string(StripMessage(0)), words);
  DrawOverlay(*surface_, 1, 0);
  if (KELVORA_DESKTOP) {  // the pixels are the two lines, the lower drawn first
    auto s = std::make_unique<ClientSurface>();
    std::fill(std::begin(s->pixels), std::end(s->pixels), Pixel{0});
    platform::DrawTextCells(*s, kReadoutLeft, layout.y[1], second.c_str(), static_cast<int>(second.size()));
    platform::DrawTextCells(*s, kReadoutLeft, layout.y[0], first.c_str(), static_cast<int>(first.size()));
    for (int y = 0; y < kCaptionHeight; ++y)
      for (int x = kReadoutLeft; x < kClientWidth; ++x)
        ASSERT_EQ(surface_->pixels[y * kClientWidth + x], s->pixels[y * kClientWidth + x]) << x << "," << y;
  }
}

TEST_F(OverlayTest, ShortenedInTheMiddleToTheCellsGiven) {
  const struct {
    const char* text;
    int columns;
    const char* shown;
  } cases[] = {
      {"bunny.ply", 36, "bunny.ply"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcd...ijk"},
      {"abcdefghijk", 9, "abc...ijk"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9xyz", 8, "???...yz"},
      {"abcdef", 4, "abcd"},  // too narrow for the dots
  };
  for (const auto& c : cases) {
    char out[kMaxStripColumns + 1];
    ShortenInMiddle(c.text, c.columns, out);
    EXPECT_STREQ(out, c.shown) << c.text;
  }
}

}  // namespace
}  // namespace kelvora

namespace kelvora {
namespace {

TEST_F(OverlayTest, TheStateLineNamesTheObjectTheModeAndEveryMarker) {
  StateShown = true;
  LoadedFilePath = "/models/sample.3ds";
  struct Case {
    int object, mode;
    std::uint8_t trail, uv, bump, pattern;
    bool paused;
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {kLoadedFileObject, 11, 0, 0, 0, 0, false, "/models/sample.3ds",
       "sample.3ds  m11  uv:planar     bump:noise    tex:stripes"},
      {kBuiltInObject, 4, 255, 1, 1, 1, true, "", "built-in  m04  uv:spherical  bump:texture  tex:wireframe  trail  paused"},
      {kLatheObject, 0, 0, 0, 0, 0, true, "", "lathe  m00  uv:planar     bump:noise    tex:stripes           paused"},
      {kTetrahedronObject, 13, 255, 0, 1, 0, false, "", "tetrahedron  m13  uv:planar     bump:texture  tex:stripes    trail"},
      {kLoadedFileObject, 7, 0, 1, 0, 1, false, "relative-name.obj",
       "relative-name.obj  m07  uv:spherical  bump:noise    tex:wireframe"},
      // A long name is shortened in its middle, to 36 cells.
      {kLoadedFileObject, 2, 0, 0, 0, 0, false, "/d/a-very-long-model-name-from-the-scanner-0001.ply",
       "a-very-long-model...scanner-0001.ply  m02  uv:planar     bump:noise    tex:stripes"},
  };
  for (const Case& c : cases) {
    ObjectSource = c.object;
    if (*c.path) LoadedFilePath = c.path;
    RenderMode = c.mode;
    TrailOn = c.trail;
    TexCoordProjection = c.uv;
    BumpSource = c.bump;
    SurfacePattern = c.pattern;
    RotationPaused = c.paused;
    DrawOverlay(*surface_, 1, 0);
    EXPECT_STREQ(StateText(), c.shown);
    EXPECT_LE(static_cast<int>(std::strlen(StateText())), StripColumns());
  }
  // Over the figures' line, the lower drawn first; a message takes the
  // figures' place under it.
  const auto twoLines = [](const char* upper, const char* lower) {
    auto s = std::make_unique<ClientSurface>();
    std::fill(std::begin(s->pixels), std::end(s->pixels), Pixel{0});
    const int lowerY = kCaptionHeight - platform::TextCellHeight();
    platform::DrawTextCells(*s, kReadoutLeft, lowerY, lower, static_cast<int>(std::strlen(lower)));
    platform::DrawTextCells(*s, kReadoutLeft, lowerY - kCaptionHeight / 2, upper, static_cast<int>(std::strlen(upper)));
    std::vector<Pixel> area;
    for (int y = 0; y < kCaptionHeight; ++y)
      area.insert(area.end(), s->pixels + y * kClientWidth + kReadoutLeft, s->pixels + (y + 1) * kClientWidth);
    return area;
  };
  EXPECT_EQ(Area(), twoLines(StateText(), ReadoutText()));
  ShowStripMessage("new lights", 0);
  DrawOverlay(*surface_, 1, 0);
  EXPECT_EQ(Area(), twoLines(StateText(), "new lights"));
  // Neither without StateShown (headless without --stats), nor with the
  // figures off.
  StateShown = false;
  DrawOverlay(*surface_, 1, 3);
  EXPECT_STREQ(StateText(), "");
  EXPECT_EQ(Area(), AreaWith(ReadoutText()));
  StateShown = true;
  ReadoutOn = false;
  DrawOverlay(*surface_, 1, 3.1);
  EXPECT_STREQ(StateText(), "");
  EXPECT_EQ(Area(), AreaWith(""));
}

TEST_F(OverlayTest, TabF5F6AndF7SayWhatTheyDidOnlyWhereTheStateIsShown) {
  platform::HeadlessPlatform headless({}, 1, false);
  const struct {
    std::uint32_t key;
    const char* first;
    const char* second;
  } cases[] = {
      {platform::key::kTab, "new lights", "new lights"},
      {platform::key::kF5, "spherical texture coordinates", "planar texture coordinates"},
      {platform::key::kF6, "bump heights from texture brightness", "bump heights from noise"},
      {platform::key::kF7, "wireframe texture", "stripe texture"},
  };
  for (const auto& c : cases) {
    StateShown = true;
    WindowProc(headless, platform::Message{platform::kMsgKeyDown, c.key, 0});
    EXPECT_STREQ(StripMessage(Seconds()), c.first);
    WindowProc(headless, platform::Message{platform::kMsgKeyDown, c.key, 0});
    EXPECT_STREQ(StripMessage(Seconds()), c.second);
    ResetOverlay();
    StateShown = false;
    WindowProc(headless, platform::Message{platform::kMsgKeyDown, c.key, 0});
    EXPECT_STREQ(StripMessage(Seconds()), "") << c.first;
  }
}

TEST_F(OverlayTest, ALoadSaysWhatItLoadedAndShowsItsProgress) {
  VertexCount = 4170;
  FaceCount = 8331;
  EXPECT_EQ(LoadedNotice("/m/cube.obj", ""), "loaded cube.obj: 4170 vertices, 8331 faces");
  EXPECT_EQ(LoadedNotice("/m/bunny.ply", "bunny.ply: 69451 faces simplified to 8331 to fit the mesh store"),
            "loaded bunny.ply: 4170 vertices, 8331 faces, 69451 faces simplified to 8331 to fit the mesh store");
  EXPECT_EQ(LoadProgressText("bunny.ply", 0.4), "loading bunny.ply...");
  EXPECT_EQ(LoadProgressText("bunny.ply", 1.34), "loading bunny.ply... 1.3 s");
  EXPECT_EQ(LoadProgressText("a-very-long-model-name-from-the-scanner-0001.ply", 12.0),
            "loading a-very-long-model...scanner-0001.ply... 12.0 s");

  // The progress takes the area until the next pass clears it.
  ReadoutOn = false;
  DrawLoadProgress(*surface_, "bunny.ply", 1.34);
  EXPECT_EQ(Area(), AreaWith("loading bunny.ply... 1.3 s"));
  DrawOverlay(*surface_, 1, 0);
  EXPECT_EQ(Area(), AreaWith(""));

  // A file opened while the program runs: "loading" presented at once,
  // then what was loaded; nothing of it without StateShown.
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "kelvora-overlay-cube.obj";
  std::ofstream(file) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                         "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
                         "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
  platform::HeadlessPlatform headless({}, 1, false);
  for (const bool shown : {true, false}) {
    ResetOverlay();
    StateShown = shown;
    const int shows = headless.Shows();
    OpenAtRunTime(headless, file.string(), false);
    EXPECT_EQ(FaceCount, 12);
    EXPECT_FALSE(ChildWaitHook);  // the hook ends with the load
    if (shown) {
      EXPECT_GE(headless.Shows(), shows + 1);
      EXPECT_EQ(std::string(StripMessage(Seconds())), "loaded kelvora-overlay-cube.obj: " + std::to_string(VertexCount) +
                                                           " vertices, 12 faces");
    } else {
      EXPECT_EQ(headless.Shows(), shows);
      EXPECT_STREQ(StripMessage(Seconds()), "");
    }
  }
  std::filesystem::remove(file);
}

TEST(ChildWaitHook, CalledAboutEveryTenthOfASecondWhileTheChildWorks) {
  int calls = 0;
  ChildWaitHook = [&calls] { ++calls; };
  const ChildAnswer answer = RunInChild(
      [](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        WriteAll(fd, "done", 4);
      },
      ChildLimits{20000, 16, std::size_t{256} << 20});
  ChildWaitHook = nullptr;
  EXPECT_EQ(answer.outcome, ChildOutcome::kAnswered);
  EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), "done");
  EXPECT_GE(calls, 3);
}

}  // namespace
}  // namespace kelvora
