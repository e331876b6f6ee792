// kelvora --diff, through the real binary: what it says, its exit status
// and its difference picture.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "../shell/run_binary.h"
#include "core/state.h"
#include "inspect/image_diff.h"
#include "platform/output.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::RunKelvora;
using testing::ScratchDir;

// Checks the binary's picture comparison on files whose differences are known in advance. The
// fixture writes the inputs once into a scratch directory, and the tests start the binary there,
// so both its arguments and its messages use bare file names. Frames yields the same words at
// every construction, which lets a test work out in memory what the binary should make of the
// files. Exit status 0 means identical, 1 different and 2 refused.
const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";

// A frame of varied words, and the same with three words changed in row 5,
// columns 10 to 12: blue by 207, red by 255, blue and byte 3 by 1.
struct Frames {
  std::vector<Pixel> a = std::vector<Pixel>(kFramePixels), b;
  Frames() {
    std::uint32_t x = 99;
    // The seed is fixed and the arithmetic wraps at 32 bits, so a frame built later in a test
    // equals the one already written to disk.
    for (Pixel& w : a) w = x = x * 1664525u + 1013904223u;
    a[5 * kFrameWidth + 10] = 0xFF102030, a[5 * kFrameWidth + 11] = 0, a[5 * kFrameWidth + 12] = 0x80000000;
    // Copied only after a's three words are pinned, so that b departs from a in the next line's
    // words alone. Blue goes from 0x30 to 0xFF, 48 to 255, which is the 207 the report must name.
    b = a;
    b[5 * kFrameWidth + 10] = 0xFF1020FF, b[5 * kFrameWidth + 11] = 0x00FF0000, b[5 * kFrameWidth + 12] = 0x81000001;
  }
};

class DiffCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("diff-command");
    const Frames f;
    std::string error;
    const auto raw = [&](const char* name, const std::vector<Pixel>& words) {
      ASSERT_TRUE(WriteFileWhole((dir_ / name).string(), words.data(), words.size() * 4, error)) << error;
    };
    raw("a.raw", f.a);
    raw("copy.raw", f.a);
    raw("b.raw", f.b);
    // The words are all zero because only the size matters here: 512 x 512 words of 4 bytes make
    // 1048576 bytes, the other RAW size the binary recognises.
    raw("map.raw", std::vector<Pixel>(kMapTexels));
    ASSERT_TRUE(WritePng((dir_ / "a.png").string(), f.a.data(), kFrameWidth, kFrameHeight, error)) << error;
    ASSERT_TRUE(WritePng((dir_ / "b.png").string(), f.b.data(), kFrameWidth, kFrameHeight, error)) << error;
    testing::WriteFile(dir_ / "notes.txt", "not a picture\n");
  }
  static testing::RunResult Diff(const std::vector<std::string>& args) {
    return RunKelvora(args, dir_, {.captureStdout = true, .timeoutMs = 60000});
  }
  // Static because SetUpTestSuite is, and because gtest builds a new fixture object for each test
  // while the files are shared.
  static inline fs::path dir_;
};

// The third changed pixel still counts in the PNG case: 0x80000000 against 0x81000001 loses its
// byte 3 difference but keeps blue 0 against 1. So both formats report 3 pixels, and only the RAW
// report has a byte 3 figure.
TEST_F(DiffCommand, SaysWhetherAndHowRawDumpsAndPngsDiffer) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--diff", "a.raw", "copy.raw"}, 0, "a.raw and copy.raw are identical: 810000 pixels\n"},
      {{"--diff", "a.raw", "b.raw"}, 1,
       "3 of 810000 pixels differ\n"
       "bounding box: columns 10 to 12, rows 5 to 5 (3 x 1)\n"
       "largest difference: blue 207, green 0, red 255, byte 3 1\n"
       "first difference at (10, 5): a.raw 0xFF102030, b.raw 0xFF1020FF\n"},
      // A PNG keeps no byte 3.
      {{"--diff", "a.png", "b.png"}, 1,
       "3 of 810000 pixels differ\n"
       "bounding box: columns 10 to 12, rows 5 to 5 (3 x 1)\n"
       "largest difference: blue 207, green 0, red 255\n"
       "first difference at (10, 5): a.png 0x102030, b.png 0x1020FF\n"},
      {{"--diff", "b.png", "b.png"}, 0, "b.png and b.png are identical: 810000 pixels\n"},
  };
  for (const auto& c : cases) {
    const auto run = Diff(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << " " << c.args[2] << ": " << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(DiffCommand, ComparesTwoScreenshotsOfTheProgram) {
  for (const char* frames : {"1", "2"}) {
    const auto run = RunKelvora({"--headless", kSample, "--frames", frames, "--screenshot", std::string("shot") + frames + ".png"},
                                dir_, {.timeoutMs = 120000});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const auto same = Diff({"--diff", "shot1.png", "shot1.png"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "shot1.png and shot1.png are identical: 846000 pixels\n");
  const auto turned = Diff({"--diff", "shot1.png", "shot2.png"});
  EXPECT_EQ(turned.status, 1) << turned.err;
  // The number of differing pixels depends on the rendering, so only the text after it is pinned.
  EXPECT_NE(turned.out.find(" of 846000 pixels differ\n"), std::string::npos) << turned.out;
  EXPECT_NE(turned.out.find("\nlargest difference: blue "), std::string::npos) << turned.out;
  EXPECT_EQ(turned.out.find("byte 3"), std::string::npos) << turned.out;
}

// The PNG: dark where equal (a quarter of a's colour), each differing
// pixel on the difference ramp; written when identical too.
TEST_F(DiffCommand, PngShowsTheDifference) {
  const Frames f;
  for (const auto& [b, words, status] : {std::tuple{"b.raw", &f.b, 1}, {"copy.raw", &f.a, 0}}) {
    // Without this, the picture from the first pass could pass for one the identical pair failed
    // to write.
    fs::remove(dir_ / "difference.png");
    const auto run = Diff({"--diff", "a.raw", b, "--png", "difference.png"});
    ASSERT_EQ(run.status, status) << run.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir_ / "difference.png").c_str()));
    ASSERT_EQ(image.width, unsigned(kFrameWidth));
    ASSERT_EQ(image.height, unsigned(kFrameHeight));
    // Set after the header is read, since that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. BGRA bytes read as little-endian words put blue lowest,
    // as in Pixel.
    image.format = PNG_FORMAT_BGRA;
    std::vector<Pixel> picture(PNG_IMAGE_SIZE(image) / 4);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, picture.data(), 0, nullptr));
    std::vector<Pixel> expected(kFramePixels);
    // The expectation comes from the same drawing function, so this test covers reading the dumps
    // and writing the PNG, not the choice of colours.
    DrawDifference(f.a.data(), words->data(), kFrameWidth, kFrameHeight, expected.data());
    // The mask drops the alpha byte that the PNG reader supplies; the expected words have 0 there.
    for (int i = 0; i < kFramePixels; ++i) ASSERT_EQ(picture[i] & 0x00FFFFFFu, expected[i]) << b << " " << i;
  }
}

// Standard output must stay empty even when both dumps are readable and only the picture cannot be
// created, so the report may not be printed ahead of that failure.
TEST_F(DiffCommand, RefusesWhatItCannotCompare) {
  const struct {
    std::vector<std::string> args;
    std::string err;  // its first line
  } cases[] = {
      {{"--diff", "a.raw", "map.raw"}, "kelvora: cannot compare a.raw with map.raw: a.raw is 1200 x 675, map.raw 512 x 512"},
      {{"--diff", "a.raw", "a.png"}, "kelvora: cannot compare a.raw with a.png: a.raw is a RAW dump, a.png a PNG"},
      {{"--diff", "missing.raw", "a.raw"}, "kelvora: cannot read missing.raw: No such file or directory"},
      {{"--diff", "a.png", "notes.txt"},
       "kelvora: cannot read notes.txt: 14 bytes, neither a PNG nor a RAW dump (3240000 bytes for 1200 x 675 "
       "words, 1048576 for 512 x 512)"},
      {{"--diff", "a.raw", "b.raw", "--png", "no-such-dir/d.png"},
       "kelvora: cannot create a file beside no-such-dir/d.png: No such file or directory"},
      {{"--diff", "a.raw", "b.raw", kSample}, "--diff: takes no MESH"},
      {{"--diff", "a.raw", "b.raw", "--headless"}, "--headless excludes --diff"},
      {{"--diff", "a.raw"}, "--diff: At least 2 required but received 1"},
      {{"--png", "d.png"}, "--png requires --diff"},
  };
  for (const auto& c : cases) {
    const auto run = Diff(c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    // Only the first line is compared; without a newline, find gives npos and substr keeps the
    // whole text.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
    EXPECT_EQ(run.out, "") << c.err;
  }
}

}  // namespace
}  // namespace kelvora
