/*
 * Reads a picture file whole into memory and decodes it there into 32-bit words. LoadImageFile
 * drives the work: ReadWhole fetches the bytes under a size cap, then the eight-byte PNG signature
 * decides between LoadPng and LoadRaw. The helpers leave a bare reason in a string; LoadImageFile
 * puts the path in front of it and empties the image on failure. On the PNG path the libpng
 * callbacks and both reading steps share one PngRead, and the header step must come first because
 * the buffers are sized from what it finds.
 */
#include "inspect/image_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/state.h"

namespace kelvora {

namespace {

constexpr std::size_t kFrameDumpBytes = std::size_t{kFramePixels} * 4;  // 3240000
constexpr std::size_t kMapDumpBytes = std::size_t{kMapTexels} * 4;      // 1048576

// Reads the whole regular file `path` into `bytes`, at most
// kImageFileMaxBytes of it.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  // Not blocking on a named pipe: it is refused below, never waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) error = std::strerror(errno);
  else if (S_ISDIR(st.st_mode)) error = "it is a directory";
  else if (!S_ISREG(st.st_mode)) error = "it is not a regular file";
  else if (st.st_size > kImageFileMaxBytes)
    error = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(kImageFileMaxBytes) +
            " a picture may have";
  // A refusal above leaves `ok` true and only sets `error`, so this line turns it into a failure;
  // `error` must therefore arrive empty.
  ok = ok && error.empty();
  if (ok) {
    // The size may change while it is read: read to the end, up to one
    // byte past the cap.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
      // The spare byte lets an unchanged file end without growing the buffer: 10 bytes get a
      // buffer of 11, and the second read returns 0.
      if (got == bytes.size()) {
        if (bytes.size() > static_cast<std::size_t>(kImageFileMaxBytes)) break;
        bytes.resize(std::min(bytes.size() * 2, static_cast<std::size_t>(kImageFileMaxBytes) + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A signal arrived before any byte was read, so the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Cuts the unread tail, since LoadRaw takes the vector's size as the file's length.
    bytes.resize(got);
    if (ok && got > static_cast<std::size_t>(kImageFileMaxBytes)) {
      error = "more than the " + std::to_string(kImageFileMaxBytes) + " bytes a picture may have";
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

// One PNG being decoded from memory. libpng reports an error by calling
// Fail, which keeps its message and jumps back to the setjmp of the
// reading step under way; every buffer lives here or with the caller, so
// nothing is lost or left half-built by the jump.
struct PngRead {
  // Borrowed from the caller's vector, which must outlive the decoding.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0, at = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 width = 0, height = 0;
  std::size_t rowBytes = 0;
  int channels = 0;
  char message[256] = "";
};

// Must not return to libpng, hence the jump. Messages longer than 255 characters are cut to fit.
void Fail(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof read->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

// Drops warnings, which libpng would otherwise print to stderr; decoding goes on after them.
void Warn(png_structp, png_const_charp) {}

// `at` never passes `size`, so the subtraction cannot wrap. png_error does not return, so the copy
// runs only when enough bytes are left.
void Source(png_structp png, png_bytep out, std::size_t size) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (size > read->size - read->at) png_error(png, "the file ends early");
  std::memcpy(out, read->data + read->at, size);
  read->at += size;
}

// The header, and the conversions to 8-bit RGB (or RGBA when the file
// has alpha; its alpha is left out when the pixels are packed).
bool ReadPngHeader(PngRead& r) {
  // Returns 0 when set and nonzero when Fail jumps back. Each reading step sets its own, because a
  // jump target dies with the function that set it.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, Source);
  png_read_info(r.png, r.info);
  const int colour = png_get_color_type(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
  if (depth == 16) png_set_strip_16(r.png);
  png_set_interlace_handling(r.png);
  // Applies the conversions requested above to `info`, so the sizes read next describe converted
  // rows: 100 RGBA pixels take 400 bytes.
  png_read_update_info(r.png, r.info);
  r.width = png_get_image_width(r.png, r.info);
  r.height = png_get_image_height(r.png, r.info);
  r.channels = png_get_channels(r.png, r.info);
  r.rowBytes = png_get_rowbytes(r.png, r.info);
  if (png_get_bit_depth(r.png, r.info) != 8 || (r.channels != 3 && r.channels != 4))
    png_error(r.png, "a colour layout that does not convert to 8-bit RGB");
  return true;
}

// Needs `rows` to hold `height` pointers, each to `rowBytes` writable bytes.
bool ReadPngRows(PngRead& r, png_bytep* rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  return true;
}

bool LoadPng(const std::vector<std::uint8_t>& bytes, ImageFile& image, std::string& error) {
  PngRead r;
  r.data = bytes.data();
  r.size = bytes.size();
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, Fail, Warn);
  if (r.png) r.info = png_create_info_struct(r.png);
  // `info` is still null if either creation failed, so one test covers both.
  if (!r.info) {
    png_destroy_read_struct(r.png ? &r.png : nullptr, nullptr, nullptr);
    error = "not enough memory to read the PNG";
    return false;
  }
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  bool ok = ReadPngHeader(r);
  // Checked before anything is allocated from the header's numbers; at the limit, RGBA rows
  // already take 16384 * 16384 * 4 bytes, 1 GiB.
  if (ok && (r.width > kPngMaxSide || r.height > kPngMaxSide)) {
    error = "the PNG is " + std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels, more than " +
            std::to_string(kPngMaxSide) + " x " + std::to_string(kPngMaxSide);
    ok = false;
  } else if (ok) {
    // Caught here and not left to LoadImageFile, so that the libpng structures are still destroyed
    // below.
    try {
      pixels.resize(r.rowBytes * r.height);
      rows.resize(r.height);
      image.words.resize(std::size_t{r.width} * r.height);
    } catch (const std::bad_alloc&) {
      error = "not enough memory to hold it";
      ok = false;
    }
    for (png_uint_32 y = 0; ok && y < r.height; ++y) rows[y] = pixels.data() + y * r.rowBytes;
    ok = ok && ReadPngRows(r, rows.data());
  }
  // A reason set above wins; otherwise the failure came through Fail, which left its text in
  // `message`.
  if (!ok && error.empty()) error = std::string("a broken PNG: ") + r.message;
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  if (!ok) return false;
  image.kind = ImageFile::Kind::kPng;
  image.width = static_cast<int>(r.width);
  image.height = static_cast<int>(r.height);
  // Rows of 8-bit channels lie end to end without padding, so one index runs through the whole
  // picture. Bytes 12 34 56 (hex) become 0x00123456, and the stride steps over an alpha byte.
  for (std::size_t i = 0; i < image.words.size(); ++i) {
    const std::uint8_t* p = pixels.data() + i * static_cast<std::size_t>(r.channels);
    image.words[i] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  return true;
}

// The exact size is the only evidence of a dump's shape, so any other length is refused.
bool LoadRaw(const std::vector<std::uint8_t>& bytes, ImageFile& image, std::string& error) {
  if (bytes.size() == kFrameDumpBytes) {
    image.width = kFrameWidth;
    image.height = kFrameHeight;
  } else if (bytes.size() == kMapDumpBytes) {
    image.width = image.height = kMapSize;
  } else {
    error = std::to_string(bytes.size()) + " bytes, neither a PNG nor a RAW dump (" +
            std::to_string(kFrameDumpBytes) + " bytes for " + std::to_string(kFrameWidth) + " x " +
            std::to_string(kFrameHeight) + " words, " + std::to_string(kMapDumpBytes) + " for " +
            std::to_string(kMapSize) + " x " + std::to_string(kMapSize) + ")";
    return false;
  }
  image.kind = ImageFile::Kind::kRaw;
  image.words.resize(bytes.size() / 4);
  for (std::size_t i = 0; i < image.words.size(); ++i) {
    // Assembled by shifts, so the result does not depend on the machine's byte order: 78 56 34 12
    // (hex) gives 0x12345678.
    const std::uint8_t* p = bytes.data() + 4 * i;
    image.words[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                     std::uint32_t{p[3]} << 24;
  }
  return true;
}

}  // namespace

const char* KindName(ImageFile::Kind kind) { return kind == ImageFile::Kind::kPng ? "a PNG" : "a RAW dump"; }

bool LoadImageFile(const std::string& path, ImageFile& image, std::string& error) {
  image = ImageFile{};
  std::string reason;
  bool ok = false;
  try {
    std::vector<std::uint8_t> bytes;
    if (ReadWhole(path, bytes, reason)) {
      // The length test comes first because the signature check reads eight bytes; a shorter file
      // goes to LoadRaw, which refuses it by size.
      const bool png = bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
      ok = png ? LoadPng(bytes, image, reason) : LoadRaw(bytes, image, reason);
    }
  } catch (const std::bad_alloc&) {
    reason = "not enough memory to hold it";
    ok = false;
  }
  if (!ok) {
    // LoadPng may have sized `words` before its rows failed, so the partial image is dropped.
    image = ImageFile{};
    error = "cannot read " + path + ": " + reason;
  }
  return ok;
}

}  // namespace kelvora
