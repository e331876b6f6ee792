// Writing pictures and buffer dumps. A file is written to a temporary
// name beside the target and renamed over it only when complete, so a
// failed write never leaves a half file. A name of an open descriptor
// (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is
// written into that descriptor at its position instead, so a redirection
// such as `>> log` is appended to; a target that exists and is not a
// regular file (a named pipe, a device) is written straight into. A write
// beyond the file-size limit fails like any other once SIGXFSZ is ignored,
// as the program does. Failures give the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/state.h"

namespace kelvora {

// Writes `bytes` to `path`; on failure returns false and says why in `error`.
bool WriteFileWhole(const std::string& path, const void* bytes, std::size_t size, std::string& error);

// Writes a width x height picture (our pixel layout, byte 3 ignored) as an
// 8-bit RGB PNG.
bool WritePng(const std::string& path, const Pixel* pixels, int width, int height, std::string& error);

// Writes the picture as PNG to the first free name of prefix + "0001.png"
// .. prefix + "9999.png", whole or not at all, and never over an existing
// file (even one made meanwhile by someone else). The name chosen goes
// into `written`.
bool WritePngNumbered(const std::string& prefix, const Pixel* pixels, int width, int height, std::string& written,
                      std::string& error);

}  // namespace kelvora
