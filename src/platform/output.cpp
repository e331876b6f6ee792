#include "platform/output.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvora {

namespace {

// An output being written: into a temporary file that is renamed over
// `target` once complete, or straight into `target` when `temporary` is
// empty.
struct Output {
  std::string name;       // as given, for messages
  std::string target;     // the file that takes the bytes
  std::string temporary;  // empty when written straight
  FILE* file = nullptr;
};

// The directory part of `path` with its last slash; "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The descriptor an output name stands for (/dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1 for any other name.
int DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
  }
  return -1;
}

// A copy of the open descriptor `named`, to write into where it stands; -1
// with the system's reason when it is not open, or open only for reading.
int CopyDescriptor(int named, const std::string& path, std::string& error) {
  int fd = ::fcntl(named, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    ::close(fd);
    fd = -1;
    errno = EBADF;  // what a write into it would say
  }
  if (fd < 0) error = "cannot write " + path + ": " + std::strerror(errno);
  return fd;
}

// Whether `path`, which names the regular file `file`, can be replaced
// through a temporary file. A link to a regular file has the file it leads
// to replaced, set as `target`, so that the link stays a link; if that
// file cannot be named (it has been deleted, or the link is an open
// descriptor's in /proc) it is written straight.
bool ReplaceableTarget(const std::string& path, const struct stat& file, std::string& target) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  char* resolved = ::realpath(path.c_str(), nullptr);
  struct stat found;
  const bool same = resolved && ::stat(resolved, &found) == 0 && found.st_dev == file.st_dev &&
                    found.st_ino == file.st_ino;
  if (same) target = resolved;
  std::free(resolved);
  return same;
}

// Creates the temporary file for `out.target` in its directory, with a
// short name so that any name the directory allows can be written; its
// descriptor, or -1 with the reason in `error`.
int CreateTemporary(const std::string& path, Output& out, std::string& error) {
  out.temporary = DirectoryOf(out.target) + ".kelvora-XXXXXX";
  std::vector<char> name(out.temporary.begin(), out.temporary.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = std::string("cannot create a file beside ") + path + ": " + std::strerror(errno);
    return -1;
  }
  out.temporary = name.data();
  // mkstemp makes the file private; give it the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return fd;
}

// Turns the descriptor into `out.file`; on failure closes it, removes the
// temporary file and gives the reason.
bool OpenStream(int fd, Output& out, std::string& error) {
  out.file = ::fdopen(fd, "wb");
  if (out.file) return true;
  error = "cannot write " + out.name + ": " + std::strerror(errno);
  ::close(fd);
  if (!out.temporary.empty()) ::unlink(out.temporary.c_str());
  return false;
}

// Flushes and closes `out.file`; `ok` and `error` keep the first failure.
bool CloseStream(Output& out, bool ok, std::string& error) {
  if (std::fflush(out.file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (std::fclose(out.file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  out.file = nullptr;
  return ok;
}

// Opens the output for `path`. A name of an open descriptor (/dev/stdout,
// /dev/fd/N, ...) is written into that descriptor at its position, as a
// shell's `>>` or a group of commands sharing it expects; opened by name it
// would be emptied, or replaced through a rename. Anything else that exists
// and is not a regular file (a named pipe, a device) is written straight
// into, since renaming over it would replace it with a file; anything else
// goes through a temporary file, with a short name so that any name the
// directory allows can be written.
bool Open(const std::string& path, Output& out, std::string& error) {
  out.name = out.target = path;
  if (path.empty()) {
    error = "cannot write a file without a name";
    return false;
  }
  if (const int named = DescriptorNamed(path); named >= 0) {
    const int fd = CopyDescriptor(named, path, error);
    return fd >= 0 && OpenStream(fd, out, error);
  }
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  int fd = -1;
  if (exists && (!S_ISREG(existing.st_mode) || !ReplaceableTarget(path, existing, out.target))) {
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
  } else {
    fd = CreateTemporary(path, out, error);
    if (fd < 0) return false;
  }
  return OpenStream(fd, out, error);
}

// Closes the output and moves a temporary file over the target, or
// removes it.
bool Finish(Output& out, bool ok, std::string& error) {
  ok = CloseStream(out, ok, error);
  if (!out.temporary.empty()) {
    if (ok && std::rename(out.temporary.c_str(), out.target.c_str()) != 0) {
      ok = false;
      error = std::string("cannot rename into place: ") + std::strerror(errno);
    }
    if (!ok) ::unlink(out.temporary.c_str());
  }
  if (!ok) error = "cannot write " + out.name + ": " + error;
  return ok;
}

}  // namespace

bool WriteFileWhole(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
  Output out;
  if (!Open(path, out, error)) return false;
  const bool ok = std::fwrite(bytes, 1, size, out.file) == size;
  if (!ok) error = std::strerror(errno);
  return Finish(out, ok, error);
}

namespace {

// Where libpng's bytes go, and why it stopped: the system's reason for a
// failed write, else libpng's own message. Kept by the caller of
// EncodePng, outside the frame that libpng's error jumps back into.
struct PngSink {
  FILE* file = nullptr;
  int writeError = 0;
  char message[160] = "";
};

void PngWrite(png_structp png, png_bytep data, std::size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, sink->file) != size) {
    sink->writeError = errno;
    png_error(png, "write failed");
  }
}

// The stream is flushed once, when it is closed.
void PngFlush(png_structp) {}

void PngFail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->message[0] == '\0') std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}

// Why the encoding failed, as the system or libpng says it.
std::string PngError(const PngSink& sink) {
  if (sink.writeError != 0) return std::strerror(sink.writeError);
  return std::string("PNG encoding failed") + (sink.message[0] ? std::string(": ") + sink.message : std::string());
}

// Encodes the picture into `sink`; false when libpng reports an error.
bool EncodePng(PngSink& sink, const Pixel* pixels, int width, int height, std::vector<png_byte>& row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngFail, PngWarn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &sink, PngWrite, PngFlush);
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
  Output out;
  if (!Open(path, out, error)) return false;
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  PngSink sink;
  sink.file = out.file;
  const bool ok = EncodePng(sink, pixels, width, height, row);
  if (!ok) error = PngError(sink);
  return Finish(out, ok, error);
}

namespace {

// Gives the finished temporary file the first free numbered name. A
// rename that refuses to replace is tried first; where the file system
// has none, a hard link, which never replaces either.
bool PlaceNumbered(const std::string& temporary, const std::string& prefix, std::string& written,
                   std::string& error) {
  for (int n = 1; n <= 9999; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d.png", n);
    const std::string candidate = prefix + number;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      written = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) {
      error = "cannot write " + candidate + ": " + std::strerror(errno);
      return false;
    }
    if (::link(temporary.c_str(), candidate.c_str()) == 0) {
      ::unlink(temporary.c_str());
      written = candidate;
      return true;
    }
    if (errno != EEXIST) {
      error = "cannot write " + candidate + ": " + std::strerror(errno);
      return false;
    }
  }
  error = "cannot write " + prefix + "NNNN.png: all 9999 names are taken";
  return false;
}

}  // namespace

bool WritePngNumbered(const std::string& prefix, const Pixel* pixels, int width, int height, std::string& written,
                      std::string& error) {
  Output out;
  out.name = out.target = prefix + "NNNN.png";
  const int fd = CreateTemporary(out.name, out, error);
  if (fd < 0) return false;
  if (!OpenStream(fd, out, error)) return false;
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  PngSink sink;
  sink.file = out.file;
  bool ok = EncodePng(sink, pixels, width, height, row);
  if (!ok) error = PngError(sink);
  ok = CloseStream(out, ok, error);
  if (!ok) error = "cannot write " + out.name + ": " + error;
  if (ok) ok = PlaceNumbered(out.temporary, prefix, written, error);
  if (!ok) ::unlink(out.temporary.c_str());
  return ok;
}

}  // namespace kelvora
