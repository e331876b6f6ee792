#include "platform/output.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelvora {

namespace {

// Opens a fresh temporary file in the target's directory.
FILE* OpenTemporary(const std::string& path, std::string& tempPath, std::string& error) {
  tempPath = path + ".XXXXXX";
  std::vector<char> name(tempPath.begin(), tempPath.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = std::string("cannot create a file beside ") + path + ": " + std::strerror(errno);
    return nullptr;
  }
  tempPath = name.data();
  // mkstemp makes the file private; give it the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    error = std::strerror(errno);
    ::close(fd);
    ::unlink(tempPath.c_str());
  }
  return file;
}

// Closes the temporary file and moves it over the target, or removes it.
bool Finish(FILE* file, const std::string& tempPath, const std::string& path, bool ok, std::string& error) {
  if (std::fflush(file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok && std::rename(tempPath.c_str(), path.c_str()) != 0) {
    ok = false;
    error = std::string("cannot rename into place: ") + std::strerror(errno);
  }
  if (!ok) {
    ::unlink(tempPath.c_str());
    error = "cannot write " + path + ": " + error;
  }
  return ok;
}

}  // namespace

bool WriteFileWhole(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
  std::string tempPath;
  FILE* file = OpenTemporary(path, tempPath, error);
  if (!file) return false;
  const bool ok = std::fwrite(bytes, 1, size, file) == size;
  if (!ok) error = std::strerror(errno);
  return Finish(file, tempPath, path, ok, error);
}

namespace {

// Encodes the picture into `file`; false when libpng reports an error.
bool EncodePng(FILE* file, const Pixel* pixels, int width, int height, std::vector<png_byte>& row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Pixel p = pixels[static_cast<std::size_t>(y) * width + x];
      row[3 * x + 0] = static_cast<png_byte>(p >> 16);  // red
      row[3 * x + 1] = static_cast<png_byte>(p >> 8);   // green
      row[3 * x + 2] = static_cast<png_byte>(p);        // blue
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const Pixel* pixels, int width, int height, std::string& error) {
  std::string tempPath;
  FILE* file = OpenTemporary(path, tempPath, error);
  if (!file) return false;
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  const bool ok = EncodePng(file, pixels, width, height, row);
  if (!ok) error = "PNG encoding failed";
  return Finish(file, tempPath, path, ok, error);
}

}  // namespace kelvora
