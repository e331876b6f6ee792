// Loading pictures to compare: RAW dumps by their size, PNGs of every
// colour type and bit depth as 8-bit RGB, and a clear reason for the rest.
#include "inspect/image_file.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "../shell/run_binary.h"
#include "core/state.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::WriteFile;

// Writes small pictures and dumps into scratch directories, loads them with LoadImageFile and
// compares the words with values computed apart from the loader. WriteTestPng makes the PNGs
// through libpng from a callback that packs each row, and R, G and B give both the samples written
// and the colours expected. The failing cases start from a good PNG that is cut or altered, or
// from paths that are not ordinary files.
constexpr int kW = 9, kH = 7;  // odd, so every interlace pass has its own rows

// Writes a kW x kH PNG whose row bytes `row` fills.
bool WriteTestPng(const fs::path& path, int colour, int depth, int interlace, int width, int height,
                  const std::function<void(int y, std::vector<png_byte>& row)>& row) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::vector<png_byte>> rows(height);
  std::vector<png_bytep> pointers;
  // An error inside libpng jumps back to here, so the calls below need no checks of their own. The
  // vectors are made before this point and are still released on return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, depth, colour, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; ++i) {
      // Entry 3, for example, is (48, 207, 21) with alpha 51. The alphas differ from entry to
      // entry, so a loader that let them touch the colour would miss the expected values.
      palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), static_cast<png_byte>(i * 7)};
      alpha[i] = static_cast<png_byte>(i * 17);
    }
    png_set_PLTE(png, info, palette, 16);
    png_set_tRNS(png, info, alpha, 16, nullptr);
  }
  for (int y = 0; y < height; ++y) {
    // The row size follows from the header set above: 9 pixels take 2 bytes at 1 bit and 5 bytes
    // at 4 bits. The zero fill lets callbacks OR their bits in.
    rows[y].assign(png_get_rowbytes(png, info), 0);
    row(y, rows[y]);
    // Taken after the callback has run, since it may reassign the vector.
    pointers.push_back(rows[y].data());
  }
  png_set_rows(png, info, pointers.data());
  // Writes header, palette, rows and end in one call. Rows are handed over whole even for Adam7,
  // as libpng splits them into passes itself.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its result counts as part of the
  // write.
  return std::fclose(file) == 0;
}

int R(int x, int y) { return (x * 29 + y * 3) & 0xFF; }
// The mask matters here: at (8, 6) the sum is 302, which wraps to 46. R and B stay within 0 .. 255
// over the 9 x 7 picture.
int G(int x, int y) { return (x * 7 + y * 41) & 0xFF; }
int B(int x, int y) { return (200 - x * 11 - y * 5) & 0xFF; }
std::uint32_t Rgb(int r, int g, int b) { return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b); }

TEST(ImageFile, PngsOfEveryLayoutLoadAsTheirRgb) {
  const auto dir = ScratchDir("image-file-png");
  using Row = std::vector<png_byte>;
  const struct Case {
    const char* name;
    int colour, depth;
    std::function<void(int, Row&)> row;
    std::function<std::uint32_t(int, int)> expected;
  } cases[] = {
      {"rgb8", PNG_COLOR_TYPE_RGB, 8,
       [](int y, Row& r) {
         for (int x = 0; x < kW; ++x) r[3 * x] = png_byte(R(x, y)), r[3 * x + 1] = png_byte(G(x, y)), r[3 * x + 2] = png_byte(B(x, y));
       },
       [](int x, int y) { return Rgb(R(x, y), G(x, y), B(x, y)); }},
      // 16-bit channels keep their high byte; alpha is dropped.
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16,
       [](int y, Row& r) {
         for (int x = 0; x < kW; ++x) {
           const int c[4] = {R(x, y), G(x, y), B(x, y), x * 20};
           // PNG stores the high byte first. The low byte 0xA5 is more than half a step, so
           // rounding instead of cutting would turn 0x00A5 into 1.
           for (int k = 0; k < 4; ++k) r[8 * x + 2 * k] = png_byte(c[k]), r[8 * x + 2 * k + 1] = 0xA5;
         }
       },
       [](int x, int y) { return Rgb(R(x, y), G(x, y), B(x, y)); }},
      {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8,
       [](int y, Row& r) {
         // Alpha 0 is fully transparent, yet the grey is expected unchanged: nothing may be
         // blended.
         for (int x = 0; x < kW; ++x) r[2 * x] = png_byte(R(x, y)), r[2 * x + 1] = 0;
       },
       [](int x, int y) { return Rgb(R(x, y), R(x, y), R(x, y)); }},
      {"grey1", PNG_COLOR_TYPE_GRAY, 1,
       [](int y, Row& r) {
         // The leftmost pixel is the top bit; pixel 8 opens the second byte.
         for (int x = 0; x < kW; ++x) r[x / 8] |= png_byte(((x + y) & 1) << (7 - x % 8));
       },
       [](int x, int y) { return (x + y) & 1 ? 0x00FFFFFFu : 0u; }},
      {"palette4", PNG_COLOR_TYPE_PALETTE, 4,
       [](int y, Row& r) {
         // Even columns take the high half of the byte. At (3, 2) the index 7 goes into the low
         // half of byte 1.
         for (int x = 0; x < kW; ++x) r[x / 2] |= png_byte(((x + 2 * y) % 16) << (x % 2 ? 0 : 4));
       },
       [](int x, int y) {
         const int i = (x + 2 * y) % 16;
         return Rgb(i * 16, 255 - i * 16, i * 7);
       }},
  };
  for (const Case& c : cases) {
    for (const int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
      // The extension is not one of a PNG, so the kind has to come from the content.
      const fs::path path = dir / (std::string(c.name) + (interlace ? "-interlaced" : "") + ".pic");
      ASSERT_TRUE(WriteTestPng(path, c.colour, c.depth, interlace, kW, kH, c.row)) << path;
      ImageFile image;
      std::string error;
      ASSERT_TRUE(LoadImageFile(path.string(), image, error)) << error;
      EXPECT_EQ(image.kind, ImageFile::Kind::kPng);
      ASSERT_EQ(image.width, kW);
      ASSERT_EQ(image.height, kH);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) ASSERT_EQ(image.words[y * kW + x], c.expected(x, y)) << path << " " << x << "," << y;
      }
    }
  }
}

TEST(ImageFile, RawDumpsTakeTheirShapeFromTheirSize) {
  const auto dir = ScratchDir("image-file-raw");
  for (const auto& [words, width, height] : {std::tuple{kFramePixels, kFrameWidth, kFrameHeight},
                                               {kMapTexels, kMapSize, kMapSize}}) {
    std::string bytes(std::size_t(words) * 4, '\0');
    bytes[0] = 1, bytes[1] = 2, bytes[2] = 3, bytes[3] = 4;  // little-endian
    // The last byte of the file is the top byte of the last word, which shows that the dump is
    // read to its end.
    bytes[bytes.size() - 1] = '\x80';
    WriteFile(dir / "dump.raw", bytes);
    ImageFile image;
    std::string error;
    ASSERT_TRUE(LoadImageFile((dir / "dump.raw").string(), image, error)) << error;
    EXPECT_EQ(image.kind, ImageFile::Kind::kRaw);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    ASSERT_EQ(image.words.size(), std::size_t(words));
    EXPECT_EQ(image.words.front(), 0x04030201u);
    EXPECT_EQ(image.words.back(), 0x80000000u);
  }
}

TEST(ImageFile, WhatCannotBeLoadedGivesAReasonNamingTheFile) {
  const auto dir = ScratchDir("image-file-bad");
  std::string good;
  {
    ASSERT_TRUE(WriteTestPng(dir / "good.png", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, kW, kH,
                             [](int y, std::vector<png_byte>& r) { r.assign(r.size(), png_byte(y)); }));
    good = testing::ReadText(dir / "good.png");
  }
  std::string badCrc = good;
  // The chunk's name takes 4 bytes, so 6 past its start is the third data byte.
  badCrc[badCrc.find("IDAT") + 6] ^= 0x40;  // a data byte, so the chunk's check fails
  WriteFile(dir / "short.raw", std::string(100, 'x'));
  WriteFile(dir / "truncated.png", good.substr(0, good.size() / 2));
  WriteFile(dir / "bad-crc.png", badCrc);
  WriteFile(dir / "signature-only.png", good.substr(0, 8));
  // One pixel too wide but otherwise valid, so only the size limit can refuse it. At 1 bit a pixel
  // the row is just 2049 bytes.
  ASSERT_TRUE(WriteTestPng(dir / "wide.png", PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, kPngMaxSide + 1, 1,
                           [](int, std::vector<png_byte>&) {}));
  fs::create_directory(dir / "folder");
  // A plain blocking open of a pipe without a writer would wait for ever, so this case also shows
  // that the loader returns.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  {
    std::ofstream big(dir / "big.raw");
  }
  // Four bytes over keeps the size a whole number of words, leaving the limit as the reason.
  fs::resize_file(dir / "big.raw", kImageFileMaxBytes + 4);  // sparse, nothing written
  const struct {
    const char* file;
    std::string reason;
  } cases[] = {
      {"short.raw", "100 bytes, neither a PNG nor a RAW dump (3240000 bytes for 1200 x 675 words, "
                    "1048576 for 512 x 512)"},
      {"truncated.png", "a broken PNG: "},
      {"bad-crc.png", "a broken PNG: "},
      {"signature-only.png", "a broken PNG: the file ends early"},
      {"wide.png", "the PNG is 16385 x 1 pixels, more than 16384 x 16384"},
      {"folder", "it is a directory"},
      {"pipe", "it is not a regular file"},
      {"missing.png", "No such file or directory"},
      {"big.raw", "268435460 bytes, more than the 268435456 a picture may have"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.file).string();
    ImageFile image;
    std::string error;
    EXPECT_FALSE(LoadImageFile(path, image, error)) << c.file;
    // Compares only the start of the message, as the text after "a broken PNG: " can come from
    // libpng.
    EXPECT_EQ(error.rfind("cannot read " + path + ": " + c.reason, 0), 0u) << error;
    EXPECT_TRUE(image.words.empty()) << c.file;
  }
}

}  // namespace
}  // namespace kelvora
