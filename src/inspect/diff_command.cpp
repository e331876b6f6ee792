/*
 * Loads two images, turns away a pair whose kinds or sizes differ, then reports how many pixels
 * differ, where and by how much. Each failure puts one line on `err` and returns before `out` is
 * touched, which is why the picture is written ahead of the report. The shared kind decides
 * whether the top byte counts in the comparison and is printed.
 */
#include "inspect/diff_command.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/state.h"
#include "inspect/image_diff.h"
#include "inspect/image_file.h"
#include "platform/output.h"

namespace kelvora {

namespace {

// A word as hex: all four bytes of a RAW word, the three shown of a PNG's.
std::string Hex(std::uint32_t word, bool png) {
  char text[16];
  if (png) std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(word & 0x00FFFFFFu));
  else std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

}  // namespace

int RunDiff(const std::string& a, const std::string& b, const std::string& pngOut, std::ostream& out,
            std::ostream& err) {
  ImageFile left, right;
  std::string error;
  // The || stops at the first failure, so `error` holds the reason for that file.
  if (!LoadImageFile(a, left, error) || !LoadImageFile(b, right, error)) {
    err << "kelvora: " << error << "\n";
    return kDiffTrouble;
  }
  if (left.kind != right.kind) {
    err << "kelvora: cannot compare " << a << " with " << b << ": " << a << " is " << KindName(left.kind) << ", "
        << b << " " << KindName(right.kind) << "\n";
    return kDiffTrouble;
  }
  // CompareWords walks both arrays with one width and height, so the sizes must match first.
  if (left.width != right.width || left.height != right.height) {
    err << "kelvora: cannot compare " << a << " with " << b << ": " << a << " is " << left.width << " x "
        << left.height << ", " << b << " " << right.width << " x " << right.height << "\n";
    return kDiffTrouble;
  }
  const bool png = left.kind == ImageFile::Kind::kPng;
  const int width = left.width, height = left.height;
  const DiffSummary s = CompareWords(left.words.data(), right.words.data(), width, height, png);
  // The picture ignores byte 3: RAW words differing only there count as different yet are drawn
  // dimmed, as equal.
  if (!pngOut.empty()) {
    std::vector<Pixel> picture(left.words.size());
    DrawDifference(left.words.data(), right.words.data(), width, height, picture.data());
    if (!WritePng(pngOut, picture.data(), width, height, error)) {
      err << "kelvora: " << error << "\n";
      return kDiffTrouble;
    }
  }
  const std::int64_t pixels = std::int64_t{width} * height;
  if (s.differing == 0) {
    out << a << " and " << b << " are identical: " << pixels << " pixels\n";
    return kDiffIdentical;
  }
  out << s.differing << " of " << pixels << " pixels differ\n";
  // `right` and `bottom` are exclusive: left 10 and right 13 print as columns 10 to 12, 3 wide.
  out << "bounding box: columns " << s.left << " to " << s.right - 1 << ", rows " << s.top << " to "
      << s.bottom - 1 << " (" << s.right - s.left << " x " << s.bottom - s.top << ")\n";
  // Each channel's maximum is its own and may come from a different pixel.
  out << "largest difference: blue " << s.largest[0] << ", green " << s.largest[1] << ", red " << s.largest[2];
  if (!png) out << ", byte 3 " << s.largest[3];
  out << "\n";
  // `first` counts row by row: at width 320, 6410 gives (10, 20).
  out << "first difference at (" << s.first % width << ", " << s.first / width << "): " << a << " "
      << Hex(s.firstA, png) << ", " << b << " " << Hex(s.firstB, png) << "\n";
  return kDiffDiffer;
}

}  // namespace kelvora
