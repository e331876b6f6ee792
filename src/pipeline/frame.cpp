#include "pipeline/frame.h"

#include "core/simd.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <bit>
#include <cmath>

#include "core/numeric.h"
#include "pipeline/thread_pool.h"

namespace kelvora {

namespace {

// Fixed tilt of the built-in object: cos 10 and sin 10 degrees.
inline constexpr std::uint32_t kTiltCosBits = 0x3F7C1C5C;
inline constexpr std::uint32_t kTiltSinBits = 0x3E31D0D4;

inline constexpr Pixel kNodeColour = 0xFFFFFFFF;

// The one mode whose DepthBuffer holds floats.
inline constexpr int kFloatDepthMode = 10;

// Fills `count` words (a multiple of 16) from 16-byte aligned `dst`, four
// 16-byte stores a step.
void Fill32(void* dst, int count, std::uint32_t value) {
  __m128i* out = static_cast<__m128i*>(dst);
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (int i = 0; i < count / 4; i += 4) {
    _mm_store_si128(out + i, v);
    _mm_store_si128(out + i + 1, v);
    _mm_store_si128(out + i + 2, v);
    _mm_store_si128(out + i + 3, v);
  }
}
static_assert(kFramePixels % 16 == 0);

struct Rotation {
  float c1, s1;  // about the y axis by alpha
  float c2, s2;  // about the x axis by beta
};

Rotation FrameRotation() {
  const double alpha = FrameCounter * static_cast<double>(std::bit_cast<float>(kRotationStepBits));
  Rotation r{ToFloat(std::cos(alpha)), ToFloat(std::sin(alpha)), 0, 0};
  if (ObjectSource == kBuiltInObject) {
    r.c2 = std::bit_cast<float>(kTiltCosBits);
    r.s2 = std::bit_cast<float>(kTiltSinBits);
  } else {
    const double beta = 2 * alpha;
    r.c2 = ToFloat(std::cos(beta));
    r.s2 = ToFloat(std::sin(beta));
  }
  return r;
}

// About x by beta, then about y by alpha from the stored (rounded) values;
// every sum is formed in double and rounded once where it is stored.
void Rotate(const Vector* in, Vector* out, int count, const Rotation& r) {
  const double c1 = r.c1, s1 = r.s1, c2 = r.c2, s2 = r.s2;
  for (int i = 0; i < count; ++i) {
    const double x = in[i].x, y = in[i].y, z = in[i].z;
    const float y1 = ToFloat(y * c2 + z * s2);
    const float z1 = ToFloat(z * c2 - y * s2);
    out[i].x = ToFloat(x * c1 - z1 * s1);
    out[i].y = y1;
    out[i].z = ToFloat(x * s1 + z1 * c1);
  }
}

FaceCorner ProjectCorner(std::uint16_t vertex, double scale) {
  const Vector& v = ViewVertices[vertex];
  const double depth = v.z * scale + kDepthOffset;
  return {vertex, RoundToInt16OrMin(v.x * scale + kScreenCentreX),
          RoundToInt16OrMin(v.y * scale + kScreenCentreY), RoundToInt16OrMin(depth),
          static_cast<float>(depth)};
}

// Counts as the loops may use them: never past the arrays.
int VerticesInUse() { return std::min<int>(VertexCount, kMaxVertices); }
int FacesInUse() { return std::min<int>(FaceCount, kMaxFaces); }

ModeHandler CurrentHandler() {
  return RenderMode >= 0 && RenderMode < kModeCount ? ModeHandlers[RenderMode] : nullptr;
}

std::uint32_t DepthClearValue() {
  return RenderMode == kFloatDepthMode ? kDepthClearFloatBits : static_cast<std::uint32_t>(kDepthClearInt);
}

// ---- The frame on several threads ----------------------------------------
//
// The picture is cut into bands of rows, and each band is drawn by one
// thread at a time: it clears its rows and walks every face that reaches
// them, in face order, drawing only into its own rows. A pixel therefore
// sees the same faces in the same order as in the one-thread frame, and
// the walkers step an edge straight to a band's first row with the same
// values as row by row. Before the bands, the threads rotate the vertices
// and project the faces once into a table; the trail pass, one serial
// recurrence over the whole buffer (each pixel reads the new value four
// places before it, across row ends), runs on one thread meanwhile.

ThreadPool FramePool;

// Every face's corners as projected this frame, and the rows it can
// reach: top .. bottom inclusive, clipped to the screen; top > bottom when
// it reaches none (or names a vertex the Mesh does not hold).
struct FaceRows {
  std::int16_t top, bottom;
};
FaceContext ProjectedFaces[kMaxFaces];
FaceRows ProjectedRows[kMaxFaces];

// Bands per thread: more bands than threads even out bands of unequal
// cost; fewer keep down the faces set up twice (once in each band they
// reach). Bands are at least kMinBandRows rows high.
inline constexpr int kBandsPerThread = 4;
inline constexpr int kMinBandRows = 8;
inline constexpr int kProjectChunk = 512;  // faces per projection task

struct FrameWork {
  Rotation rotation;
  double scale;
  int vertices, faces;
  int bands, threads;
  bool trail;
  std::uint32_t depthClear;
  ModeHandler handler;
  FacePrefetch prefetch;
  std::atomic<int> nextChunk{0};
  std::atomic<int> nextBand{0};
  std::atomic<bool> trailTaken{false};
};
FrameWork Work;

// Rows of band b of n: the frame's rows shared out evenly.
RowBand BandRows(int b, int n) { return {b * kFrameHeight / n, (b + 1) * kFrameHeight / n}; }

void RotateShare(void*, int thread) {
  const int n = Work.vertices, t = Work.threads;
  const int first = thread * n / t, end = (thread + 1) * n / t;
  Rotate(MeshVertices + first, ViewVertices + first, end - first, Work.rotation);
  Rotate(VertexNormals + first, ViewNormals + first, end - first, Work.rotation);
}

void ProjectFaces(int first, int end) {
  const double scale = Work.scale;
  const int vertices = Work.vertices;
  for (int f = first; f < end; ++f) {
    const MeshFace& face = MeshFaces[f];
    if (face.a >= vertices || face.b >= vertices || face.c >= vertices) {
      ProjectedRows[f] = {1, 0};
      continue;
    }
    FaceContext& c = ProjectedFaces[f];
    c.corner[0] = ProjectCorner(face.a, scale);
    c.corner[1] = ProjectCorner(face.b, scale);
    c.corner[2] = ProjectCorner(face.c, scale);
    const int top = std::min({c.corner[0].y, c.corner[1].y, c.corner[2].y});
    const int bottom = std::max({c.corner[0].y, c.corner[1].y, c.corner[2].y});
    ProjectedRows[f] = {static_cast<std::int16_t>(std::max(top, 0)),
                        static_cast<std::int16_t>(std::min(bottom, kFrameHeight - 1))};
  }
}

void ProjectShare(void*, int) {
  if (Work.trail && !Work.trailTaken.exchange(true, std::memory_order_relaxed)) TrailPass();
  for (;;) {
    const int first = Work.nextChunk.fetch_add(kProjectChunk, std::memory_order_relaxed);
    if (first >= Work.faces) return;
    ProjectFaces(first, std::min(first + kProjectChunk, Work.faces));
  }
}

void DrawBand(const RowBand& band) {
  const int rows = band.bottom - band.top;
  Fill32(DepthBuffer + band.top * kFrameWidth, rows * kFrameWidth, Work.depthClear);
  if (!Work.trail) Fill32(FrameBuffer + band.top * kFrameWidth, rows * kFrameWidth, 0);
  const ModeHandler handler = Work.handler;
  if (!handler) return;
  const FacePrefetch prefetch = Work.prefetch;
  const int faces = Work.faces;
  // As the one-thread loop: each face's map entries are asked for one
  // face ahead of its drawing.
  FaceContext current{};
  bool pending = false;
  for (int f = 0; f < faces; ++f) {
    const FaceRows r = ProjectedRows[f];
    if (r.top >= band.bottom || r.bottom < band.top) continue;
    FaceContext next = ProjectedFaces[f];
    next.band = band;
    if (prefetch) prefetch(next);
    if (pending) handler(current);
    current = next;
    pending = true;
  }
  if (pending) handler(current);
}

void DrawShare(void*, int) {
  for (;;) {
    const int b = Work.nextBand.fetch_add(1, std::memory_order_relaxed);
    if (b >= Work.bands) return;
    DrawBand(BandRows(b, Work.bands));
  }
}

void RenderFrameOnThreads() {
  const int threads = FramePool.Threads();
  Work.rotation = FrameRotation();
  Work.scale = ProjectionScale;
  Work.vertices = VerticesInUse();
  Work.faces = FacesInUse();
  Work.threads = threads;
  Work.bands = std::min(threads * kBandsPerThread, kFrameHeight / kMinBandRows);
  Work.trail = TrailOn != 0;
  Work.depthClear = DepthClearValue();
  Work.handler = CurrentHandler();
  Work.prefetch = Work.handler ? ModePrefetchers[RenderMode] : nullptr;
  Work.nextChunk.store(0, std::memory_order_relaxed);
  Work.nextBand.store(0, std::memory_order_relaxed);
  Work.trailTaken.store(false, std::memory_order_relaxed);
  FramePool.Run(RotateShare, nullptr);
  FramePool.Run(ProjectShare, nullptr);
  FramePool.Run(DrawShare, nullptr);
}

}  // namespace

void ClearFrame() { Fill32(FrameBuffer, kFramePixels, 0); }

void ClearDepth() { Fill32(DepthBuffer, kFramePixels, DepthClearValue()); }

void RotateVertices() {
  const Rotation r = FrameRotation();
  const int count = VerticesInUse();
  Rotate(MeshVertices, ViewVertices, count, r);
  Rotate(VertexNormals, ViewNormals, count, r);
}

void FaceLoop() {
  const ModeHandler handler = CurrentHandler();
  if (!handler) return;
  const FacePrefetch prefetch = ModePrefetchers[RenderMode];
  const double scale = ProjectionScale;
  const int vertices = VerticesInUse();
  const int faces = FacesInUse();
  // Each face is projected, and its map entries asked for, one face ahead
  // of its drawing. Faces are still drawn one by one in face order.
  FaceContext current{};
  bool pending = false;
  for (int f = 0; f < faces; ++f) {
    const MeshFace& face = MeshFaces[f];
    // A face naming a vertex the Mesh does not hold has nothing to draw;
    // its handler would read past the vertex arrays.
    if (face.a >= vertices || face.b >= vertices || face.c >= vertices) continue;
    const FaceContext next{{ProjectCorner(face.a, scale), ProjectCorner(face.b, scale),
                            ProjectCorner(face.c, scale)},
                           RowBand{}};
    if (prefetch) prefetch(next);
    if (pending) handler(current);
    current = next;
    pending = true;
  }
  if (pending) handler(current);
}

void RenderFrame() {
  if (FramePool.Threads() > 1) {
    RenderFrameOnThreads();
    return;
  }
  if (TrailOn == 0) {
    ClearFrame();
  } else {
    TrailPass();
  }
  ClearDepth();
  RotateVertices();
  FaceLoop();
}

void SetRenderThreads(int threads) { FramePool.SetThreads(std::clamp(threads, 1, kMaxRenderThreads)); }

int RenderThreads() { return FramePool.Threads(); }

int HardwareThreads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxRenderThreads);
}

void PlotNodes(const FaceContext& face) {
  for (const FaceCorner& c : face.corner) {
    if (!(c.y > 0 && c.y < kFrameHeight && c.x > 0 && c.x < kFrameWidth)) return;
    if (c.y >= face.band.top && c.y < face.band.bottom) FrameBuffer[c.y * kFrameWidth + c.x] = kNodeColour;
  }
}

}  // namespace kelvora
