#include "inspect/comparison.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "inspect/anatomy.h"
#include "inspect/image_diff.h"
#include "inspect/image_file.h"
#include "pipeline/frame.h"

namespace kelvora {

namespace {

// The one mode whose DepthBuffer holds floats.
constexpr int kFloatDepthMode = 10;

// The room's buffers, alive for the run: nothing is allocated per frame.
// Zero pages until a view first needs them.
alignas(64) Pixel SavedFrame[kFramePixels];
alignas(64) std::int32_t SavedDepth[kFramePixels];
alignas(64) Pixel OtherPixels[kFramePixels];    // the other side, and its trail's previous frame
alignas(64) Pixel AgainstPixels[kFramePixels];  // the --against frame
alignas(64) Pixel Picture[kFramePixels];        // what the view shows
OverdrawCount Overdraw[kFramePixels];

bool AgainstLoaded = false;
char AgainstName[64] = {};  // the file's name without its directory, cut to fit

FrameCounts Counts;
int OverdrawLargest = 0;
char Text[160] = {};

// The other side as drawn: a mode and a span kind.
struct OtherSide {
  int mode;
  bool reference;
};

OtherSide ResolveOther() {
  const int mode = Views.otherMode;
  if (mode == kOtherSpanKind || mode == RenderMode || mode < 0 || mode >= kModeCount)
    return {RenderMode, !UseReferenceSpans};
  return {mode, UseReferenceSpans};
}

const char* SpanName(bool reference) { return reference ? "one-pixel" : "4-lane"; }

// The other side starts its trail from the frame shown now, so that two
// sides drawing alike stay alike with the trail on.
void SeedOtherTrail() { std::copy_n(FrameBuffer, kFramePixels, OtherPixels); }

// The other side drawn as RenderFrame's one-thread path draws (ClearFrame
// or TrailPass, ClearDepth, FaceLoop), never on the pool,
// whose band cut learns from the frames it times. The timed frame's
// buffers and settings are put back afterwards.
void DrawOtherFrame(const OtherSide& side) {
  std::copy_n(FrameBuffer, kFramePixels, SavedFrame);
  std::copy_n(DepthBuffer, kFramePixels, SavedDepth);
  const int mode = RenderMode;
  const bool reference = UseReferenceSpans;
  RenderMode = side.mode;
  UseReferenceSpans = side.reference;
  if (TrailOn == 0) {
    ClearFrame();
  } else {
    std::copy_n(OtherPixels, kFramePixels, FrameBuffer);
    TrailPass();
  }
  ClearDepth();
  // The view vectors are the timed frame's, of this very pose: only the
  // projection and the faces are drawn again.
  FaceLoop();
  RenderMode = mode;
  UseReferenceSpans = reference;
  std::copy_n(FrameBuffer, kFramePixels, OtherPixels);
  std::copy_n(SavedFrame, kFramePixels, FrameBuffer);
  std::copy_n(SavedDepth, kFramePixels, DepthBuffer);
}

// "mode 5 4-lane | mode 10 4-lane", or "... | FILE.raw".
int SidesText(char* out, std::size_t size) {
  if (AgainstLoaded)
    return std::snprintf(out, size, "mode %d %s | %s", RenderMode, SpanName(UseReferenceSpans), AgainstName);
  const OtherSide other = ResolveOther();
  return std::snprintf(out, size, "mode %d %s | mode %d %s", RenderMode, SpanName(UseReferenceSpans), other.mode,
                       SpanName(other.reference));
}

void DifferenceText(const DiffSummary& d) {
  const int at = std::max(SidesText(Text, sizeof Text), 0);
  char* rest = Text + std::min<std::size_t>(static_cast<std::size_t>(at), sizeof Text - 1);
  const std::size_t left = sizeof Text - static_cast<std::size_t>(rest - Text);
  if (d.differing == 0) {
    std::snprintf(rest, left, ": 0 pixels differ");
    return;
  }
  std::snprintf(rest, left, ": %" PRId64 " %s in columns %d to %d, rows %d to %d", d.differing,
                d.differing == 1 ? "pixel differs" : "pixels differ", d.left, d.right - 1, d.top, d.bottom - 1);
}

void ComposeComparison() {
  const Pixel* other = AgainstPixels;
  if (!AgainstLoaded) {
    DrawOtherFrame(ResolveOther());
    other = OtherPixels;
  }
  if (Views.compare == CompareView::kSplit) {
    DrawSplit(FrameBuffer, other, kFrameWidth, kFrameHeight, Views.divider, Picture);
    SidesText(Text, sizeof Text);
    return;
  }
  const DiffSummary d = CompareWords(FrameBuffer, other, kFrameWidth, kFrameHeight, true);
  DrawDifference(FrameBuffer, other, kFrameWidth, kFrameHeight, Picture);
  DifferenceText(d);
}

void ComposeAnatomy() {
  if (Views.anatomy == AnatomyView::kDepth) {
    const bool floatDepth = RenderMode == kFloatDepthMode;
    double nearest = 0, farthest = 0;
    DrawDepthView(DepthBuffer, floatDepth, Picture, nearest, farthest);
    const char* kind = floatDepth ? " (float depth)" : "";
    if (nearest == 0 && farthest == 0)
      std::snprintf(Text, sizeof Text, "depth of mode %d%s: nothing drawn", RenderMode, kind);
    else
      std::snprintf(Text, sizeof Text, "depth of mode %d%s: nearest %.1f, farthest %.1f", RenderMode, kind, nearest,
                    farthest);
    return;
  }
  DrawOverdrawView(Overdraw, Picture, OverdrawLargest);
  std::snprintf(Text, sizeof Text, "overdraw of mode %d: at most %d write%s to one pixel", RenderMode, OverdrawLargest,
                OverdrawLargest == 1 ? "" : "s");
}

}  // namespace

void ResetViews() {
  Views = ViewSettings{};
  Text[0] = '\0';
}

bool ViewOn() { return Views.compare != CompareView::kOff || Views.anatomy != AnatomyView::kFrame; }

void NextCompareView() {
  switch (Views.compare) {
    case CompareView::kOff:
      Views.compare = CompareView::kSplit;
      Views.anatomy = AnatomyView::kFrame;
      SeedOtherTrail();
      break;
    case CompareView::kSplit:
      Views.compare = CompareView::kDifference;
      break;
    case CompareView::kDifference:
      Views.compare = CompareView::kOff;
      break;
  }
}

void NextAnatomyView() {
  switch (Views.anatomy) {
    case AnatomyView::kFrame:
      Views.anatomy = AnatomyView::kDepth;
      Views.compare = CompareView::kOff;
      break;
    case AnatomyView::kDepth:
      Views.anatomy = AnatomyView::kOverdraw;
      break;
    case AnatomyView::kOverdraw:
      Views.anatomy = AnatomyView::kFrame;
      break;
  }
}

bool StepOtherMode(bool up) {
  if (AgainstLoaded) return false;
  const int from = ResolveOther().mode;
  const int next = up ? (from + 1) % kModeCount : (from + kModeCount - 1) % kModeCount;
  Views.otherMode = next == RenderMode ? kOtherSpanKind : next;
  SeedOtherTrail();
  return true;
}

void MoveDivider(int pixels) { SetDivider(Views.divider + pixels); }

void SetDivider(int column) { Views.divider = std::clamp(column, 0, kFrameWidth); }

bool LoadAgainstFrame(const std::string& path, std::string& why) {
  ImageFile image;
  if (!LoadImageFile(path, image, why)) return false;
  if (image.kind != ImageFile::Kind::kRaw || image.width != kFrameWidth || image.height != kFrameHeight) {
    why = path + ": " + KindName(image.kind) + " of " + std::to_string(image.width) + " x " +
          std::to_string(image.height) + ", not a frame dump (--dump-frame: " + std::to_string(kFrameWidth) + " x " +
          std::to_string(kFrameHeight) + " words)";
    return false;
  }
  std::copy_n(image.words.data(), kFramePixels, AgainstPixels);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::snprintf(AgainstName, sizeof AgainstName, "%s", name.c_str());
  AgainstLoaded = true;
  return true;
}

bool HasAgainstFrame() { return AgainstLoaded; }

void ForgetAgainstFrame() { AgainstLoaded = false; }

namespace {

// Keeps the touch below from being optimised away.
volatile std::uint32_t TouchSink = 0;

// One read a cache line of `bytes` bytes from `data`, summed into `sum`.
void TouchLines(const void* data, std::size_t bytes, std::uint32_t& sum) {
  constexpr std::size_t kLine = 64;
  const auto* b = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; i += kLine) sum += b[i];
}

// The view's work takes tens of milliseconds and passes some 20 MB through
// the caches; the next timed frame would find its own data evicted and pay
// for it. One read a cache line of what a frame reads (its buffers, the
// maps, the mesh and its view arrays) puts them back where a frame without
// a view finds them.
void TouchTimedBuffers() {
  std::uint32_t sum = 0;
  TouchLines(FrameBuffer, sizeof FrameBuffer, sum);
  TouchLines(DepthBuffer, sizeof DepthBuffer, sum);
  TouchLines(LightMap, sizeof LightMap, sum);
  TouchLines(EnvMap, sizeof EnvMap, sum);
  TouchLines(SurfaceTexture, sizeof SurfaceTexture, sum);
  const std::size_t vertices = std::min<std::size_t>(VertexCount, kMaxVertices);
  const std::size_t faces = std::min<std::size_t>(FaceCount, kMaxFaces);
  TouchLines(MeshVertices, vertices * sizeof(MeshVertex), sum);
  TouchLines(MeshFaces, faces * sizeof(MeshFace), sum);
  TouchLines(VertexNormals, vertices * sizeof(Vector), sum);
  TouchLines(ViewVertices, vertices * sizeof(Vector), sum);
  TouchLines(ViewNormals, vertices * sizeof(Vector), sum);
  TouchLines(TexCoords, vertices * sizeof(TexCoord), sum);
  TouchSink = sum;
}

}  // namespace

void ComposeView() {
  if (!ViewOn()) {
    Text[0] = '\0';
    return;
  }
  Counts = CountLastFrame(Views.anatomy == AnatomyView::kOverdraw ? Overdraw : nullptr);
  if (Views.compare != CompareView::kOff) ComposeComparison();
  else ComposeAnatomy();
  TouchTimedBuffers();
}

const Pixel* ViewPicture() { return Picture; }

const char* ViewText() { return ViewOn() ? Text : ""; }

const FrameCounts& ViewCounts() { return Counts; }

int OverdrawTop() { return OverdrawLargest; }

const Pixel* OtherFrame() { return OtherPixels; }

}  // namespace kelvora
