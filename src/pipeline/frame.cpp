#include "pipeline/frame.h"

#include "core/simd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <bit>
#include <chrono>
#include <cmath>

#include "core/numeric.h"
#include "pipeline/thread_pool.h"
#include "pipeline/trace.h"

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

// The drag's turn, applied to view vectors after the frame's rotation:
// about the vertical axis by the yaw, then about the horizontal axis by
// the pitch. Off while both angles are zero.
struct Orbit {
  bool on;
  float cy, sy;  // yaw
  float cp, sp;  // pitch
};

Orbit OrbitRotation() {
  if (OrbitYawPixels == 0 && OrbitPitchPixels == 0) return {false, 1, 0, 1, 0};
  const double step = std::bit_cast<float>(kOrbitStepBits);
  const double yaw = OrbitYawPixels * step, pitch = OrbitPitchPixels * step;
  return {true, ToFloat(std::cos(yaw)), ToFloat(std::sin(yaw)), ToFloat(std::cos(pitch)), ToFloat(std::sin(pitch))};
}

// In place, with Rotate's arithmetic: every sum in double from the stored
// floats, rounded once where it is stored. A positive yaw carries the near
// side (negative z) to the right, a positive pitch carries it down.
void ApplyOrbit(Vector* v, int count, const Orbit& o) {
  const double cy = o.cy, sy = o.sy, cp = o.cp, sp = o.sp;
  for (int i = 0; i < count; ++i) {
    const double x = v[i].x, y = v[i].y, z = v[i].z;
    const float x1 = ToFloat(x * cy - z * sy);
    const double z1 = ToFloat(z * cy + x * sy);
    v[i].x = x1;
    v[i].y = ToFloat(y * cp - z1 * sp);
    v[i].z = ToFloat(z1 * cp + y * sp);
  }
}

FaceCorner ProjectCorner(std::uint16_t vertex, double scale) {
  const Vector& v = ViewVertices[vertex];
  const double depth = v.z * scale + kDepthOffset;
  return {vertex, RoundToInt16OrMin(v.x * scale + kScreenCentreX),
          RoundToInt16OrMin(v.y * scale + kScreenCentreY), RoundToInt16OrMin(depth),
          static_cast<float>(depth)};
}

// Every vertex as a face corner, projected once a frame: a vertex is a
// corner of about six faces, and its projection is the same in each.
FaceCorner VertexCorners[kMaxVertices];

void ProjectVertices(int first, int end, double scale) {
  for (int v = first; v < end; ++v) VertexCorners[v] = ProjectCorner(static_cast<std::uint16_t>(v), scale);
}

// Face f's corners, or false when it names a vertex the Mesh does not hold
// (its handler would read past the vertex arrays).
inline bool Corners(int f, int vertices, FaceContext& c) {
  const MeshFace& face = MeshFaces[f];
  if (face.a >= vertices || face.b >= vertices || face.c >= vertices) return false;
  c.corner[0] = VertexCorners[face.a];
  c.corner[1] = VertexCorners[face.b];
  c.corner[2] = VertexCorners[face.c];
  return true;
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
// values as row by row.
//
// A frame is one job of the pool in three steps, with all threads meeting
// between them: each thread rotates and projects its share of the
// vertices; the faces are filed under the bands they reach, a chunk at a
// time (meanwhile one thread runs the trail pass, one serial recurrence
// over the whole buffer: each pixel reads the new value four places before
// it, across row ends); then the bands are drawn.
//
// The bands are cut anew each frame so that each takes about the same
// time, judged by the previous frames: each band's measured time is shared
// among its rows by their clearing and the faces that reached them, and
// blended with the earlier estimate. Thread t owns band t: about the
// same rows every frame, so that they stay in the cache of the core that
// draws them. A thread that has drawn its own band takes bands not yet
// begun from the others, so that a thread the system has put aside does
// not hold up the frame. One band a thread keeps down the faces set up
// more than once (once in each band they reach: about 1.3 bands a face on
// the 8000-face meshes with fifteen threads, 2.1 with four bands a thread,
// which measured slower although the bands balance better).

ThreadPool FramePool;

inline constexpr int kBandsPerThread = 1;
static_assert(kMaxRenderThreads <= kTraceThreads);
inline constexpr int kMaxBands = kMaxRenderThreads * kBandsPerThread;
static_assert(kMaxBands <= 256 && kMaxBands <= kFrameHeight);
inline constexpr int kBinChunk = 128;  // faces filed per task
inline constexpr int kMaxChunks = (kMaxFaces + kBinChunk - 1) / kBinChunk;
// A row's clearing, in units of one face's span in it.
inline constexpr double kRowClearCost = 3;
// The weight of the last frame's times against the earlier estimate.
inline constexpr double kNewTimeWeight = 0.5;

// The faces of one chunk that reach each band, in face order. A band walks
// the chunks in order and each chunk's list for it, so it meets its faces
// in face order, and no band looks at a face that does not reach it.
struct ChunkBins {
  std::uint16_t count[kMaxBands];
  std::uint16_t face[kMaxBands][kBinChunk];
};
static_assert(kMaxFaces <= 65536);
ChunkBins Bins[kMaxChunks];

// Per thread, the faces reaching each row as differences: +1 at a face's
// first row, -1 after its last.
std::int32_t CoverSteps[kMaxRenderThreads][kFrameHeight + 1];

// The next of a thread's own bands to begin, on its own cache line.
struct alignas(64) BandCursor {
  std::atomic<int> next{0};
};

struct FrameWork {
  Rotation rotation;
  Orbit orbit;
  double scale;
  int vertices, faces, chunks;
  int bands, threads;
  bool trail;
  std::uint32_t depthClear;
  ModeHandler handler;
  FacePrefetch prefetch;
  std::atomic<int> nextChunk{0};
  std::atomic<bool> trailTaken{false};
  BandCursor cursor[kMaxRenderThreads];
  // Band b is rows bandTop[b] .. bandTop[b + 1] - 1; bandOfRow is its
  // inverse.
  std::int16_t bandTop[kMaxBands + 1];
  std::uint8_t bandOfRow[kFrameHeight];
  // How long each band took to draw, in nanoseconds.
  std::int64_t bandTime[kMaxBands];
  // Each row's estimated time, in nanoseconds (before the first frame, all
  // alike); it only places the bands' edges, never a pixel.
  bool timed = false;
  std::array<double, kFrameHeight> rowCost = [] {
    std::array<double, kFrameHeight> cost;
    cost.fill(1);
    return cost;
  }();
};
FrameWork Work;

// Cuts the rows into `bands` bands of about equal cost, each at least one
// row.
void CutBands(int bands) {
  double before[kFrameHeight + 1];  // the cost of rows 0 .. y - 1
  before[0] = 0;
  for (int y = 0; y < kFrameHeight; ++y) before[y + 1] = before[y] + Work.rowCost[y];
  Work.bandTop[0] = 0;
  int y = 0;
  for (int b = 1; b < bands; ++b) {
    const double share = before[kFrameHeight] * b / bands;
    while (y < kFrameHeight && before[y] < share) ++y;
    y = std::clamp(y, Work.bandTop[b - 1] + 1, kFrameHeight - (bands - b));
    Work.bandTop[b] = static_cast<std::int16_t>(y);
  }
  Work.bandTop[bands] = kFrameHeight;
  for (int b = 0; b < bands; ++b)
    for (int r = Work.bandTop[b]; r < Work.bandTop[b + 1]; ++r) Work.bandOfRow[r] = static_cast<std::uint8_t>(b);
}

// Row costs for the next frame's bands: each band's time shared among its
// rows in proportion to their clearing and the faces that reached them
// (this frame's coverage, summed over the threads).
void KeepRowCosts(int threads) {
  double weight[kFrameHeight];
  std::int32_t cover = 0;
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int t = 0; t < threads; ++t) cover += CoverSteps[t][y];
    weight[y] = kRowClearCost + cover;
  }
  const double keep = Work.timed ? 1 - kNewTimeWeight : 0;
  for (int b = 0; b < Work.bands; ++b) {
    const int top = Work.bandTop[b], bottom = Work.bandTop[b + 1];
    double total = 0;
    for (int y = top; y < bottom; ++y) total += weight[y];
    const double perWeight = static_cast<double>(Work.bandTime[b]) / total;
    for (int y = top; y < bottom; ++y) Work.rowCost[y] = keep * Work.rowCost[y] + (1 - keep) * weight[y] * perWeight;
  }
  Work.timed = true;
}

void RotateAndProject(int thread) {
  const int n = Work.vertices, t = Work.threads;
  const int first = thread * n / t, end = (thread + 1) * n / t;
  Rotate(MeshVertices + first, ViewVertices + first, end - first, Work.rotation);
  Rotate(VertexNormals + first, ViewNormals + first, end - first, Work.rotation);
  if (Work.orbit.on) {
    ApplyOrbit(ViewVertices + first, end - first, Work.orbit);
    ApplyOrbit(ViewNormals + first, end - first, Work.orbit);
  }
  ProjectVertices(first, end, Work.scale);
}

// Files each face of one chunk under every band its rows reach (its
// corners' rows, clipped to the screen), and counts it in the rows.
void BinChunk(int chunk, std::int32_t* cover) {
  const int vertices = Work.vertices;
  const int first = chunk * kBinChunk, end = std::min(first + kBinChunk, Work.faces);
  ChunkBins& bins = Bins[chunk];
  std::fill_n(bins.count, Work.bands, std::uint16_t{0});
  FaceContext c;
  for (int f = first; f < end; ++f) {
    if (!Corners(f, vertices, c)) continue;
    const int top = std::max<int>(std::min({c.corner[0].y, c.corner[1].y, c.corner[2].y}), 0);
    const int bottom = std::min<int>(std::max({c.corner[0].y, c.corner[1].y, c.corner[2].y}), kFrameHeight - 1);
    if (top > bottom) continue;
    ++cover[top];
    --cover[bottom + 1];
    for (int b = Work.bandOfRow[top], last = Work.bandOfRow[bottom]; b <= last; ++b)
      bins.face[b][bins.count[b]++] = static_cast<std::uint16_t>(f);
  }
}

void BinFaces(int thread) {
  const TraceScope span(TraceName::kBinFaces, thread);
  std::int32_t* cover = CoverSteps[thread];
  std::fill_n(cover, kFrameHeight + 1, 0);
  if (Work.trail && !Work.trailTaken.exchange(true, std::memory_order_relaxed)) {
    const TraceScope trail(TraceName::kTrailPass, thread);
    TrailPass();
  }
  for (;;) {
    const int chunk = Work.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= Work.chunks) return;
    BinChunk(chunk, cover);
  }
}

void DrawRows(int b, int thread) {
  const RowBand band{Work.bandTop[b], Work.bandTop[b + 1]};
  const int rows = band.bottom - band.top;
  {
    const TraceScope span(TraceName::kClearBand, thread, b);
    Fill32(DepthBuffer + band.top * kFrameWidth, rows * kFrameWidth, Work.depthClear);
    if (!Work.trail) Fill32(FrameBuffer + band.top * kFrameWidth, rows * kFrameWidth, 0);
  }
  const ModeHandler handler = Work.handler;
  if (!handler) return;
  const FacePrefetch prefetch = Work.prefetch;
  const int vertices = Work.vertices;
  // As the one-thread loop: each face's map entries are asked for one
  // face ahead of its drawing.
  FaceContext current{}, next{};
  next.band = band;
  bool pending = false;
  for (int c = 0; c < Work.chunks; ++c) {
    const ChunkBins& bins = Bins[c];
    for (int i = 0, n = bins.count[b]; i < n; ++i) {
      Corners(bins.face[b][i], vertices, next);
      if (prefetch) prefetch(next);
      if (pending) handler(current);
      current = next;
      pending = true;
    }
  }
  if (pending) handler(current);
}

// DrawRows on `thread`, timed for the next frame's cut.
void DrawBand(int b, int thread) {
  const TraceScope span(TraceName::kDrawBand, thread, b);
  const auto start = std::chrono::steady_clock::now();
  DrawRows(b, thread);
  const auto took = std::chrono::steady_clock::now() - start;
  Work.bandTime[b] = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
}

// Draws, on `thread`, thread `owner`'s bands not yet begun.
void DrawBandsOf(int owner, int thread) {
  for (;;) {
    const int k = Work.cursor[owner].next.fetch_add(1, std::memory_order_relaxed);
    if (k >= kBandsPerThread) return;
    DrawBand(owner * kBandsPerThread + k, thread);
  }
}

// The pool's meeting, traced as the time spent waiting at it.
void Meet(int thread) {
  const TraceScope span(TraceName::kSync, thread);
  FramePool.Sync();
}

void FrameShare(void*, int thread) {
  {
    const TraceScope span(TraceName::kRotateAndProject, thread);
    RotateAndProject(thread);
  }
  Meet(thread);
  BinFaces(thread);
  Meet(thread);
  const int t = Work.threads;
  for (int k = 0; k < t; ++k) DrawBandsOf((thread + k) % t, thread);
}

void RenderFrameOnThreads() {
  const int threads = FramePool.Threads();
  Work.rotation = FrameRotation();
  Work.orbit = OrbitRotation();
  Work.scale = ProjectionScale;
  Work.vertices = VerticesInUse();
  Work.faces = FacesInUse();
  Work.chunks = (Work.faces + kBinChunk - 1) / kBinChunk;
  Work.threads = threads;
  Work.bands = threads * kBandsPerThread;
  CutBands(Work.bands);
  Work.trail = TrailOn != 0;
  Work.depthClear = DepthClearValue();
  Work.handler = CurrentHandler();
  Work.prefetch = Work.handler ? ModePrefetchers[RenderMode] : nullptr;
  Work.nextChunk.store(0, std::memory_order_relaxed);
  Work.trailTaken.store(false, std::memory_order_relaxed);
  for (int t = 0; t < threads; ++t) Work.cursor[t].next.store(0, std::memory_order_relaxed);
  FramePool.Run(FrameShare, nullptr);
  KeepRowCosts(threads);
}

}  // namespace

void ClearFrame() { Fill32(FrameBuffer, kFramePixels, 0); }

void ClearDepth() { Fill32(DepthBuffer, kFramePixels, DepthClearValue()); }

void RotateVertices() {
  const Rotation r = FrameRotation();
  const int count = VerticesInUse();
  Rotate(MeshVertices, ViewVertices, count, r);
  Rotate(VertexNormals, ViewNormals, count, r);
  const Orbit orbit = OrbitRotation();
  if (orbit.on) {
    ApplyOrbit(ViewVertices, count, orbit);
    ApplyOrbit(ViewNormals, count, orbit);
  }
}

void FaceLoop() {
  const ModeHandler handler = CurrentHandler();
  if (!handler) return;
  const FacePrefetch prefetch = ModePrefetchers[RenderMode];
  const int vertices = VerticesInUse();
  const int faces = FacesInUse();
  ProjectVertices(0, vertices, ProjectionScale);
  // Each face's map entries are asked for one face ahead of its drawing.
  // Faces are still drawn one by one in face order.
  FaceContext current{}, next{};
  bool pending = false;
  for (int f = 0; f < faces; ++f) {
    if (!Corners(f, vertices, next)) continue;
    if (prefetch) prefetch(next);
    if (pending) handler(current);
    current = next;
    pending = true;
  }
  if (pending) handler(current);
}

void RenderFrame() {
  const TraceScope frame(TraceName::kRenderFrame);
  if (FramePool.Threads() > 1) {
    RenderFrameOnThreads();
    return;
  }
  if (TrailOn == 0) {
    const TraceScope span(TraceName::kClearFrame);
    ClearFrame();
  } else {
    const TraceScope span(TraceName::kTrailPass);
    TrailPass();
  }
  {
    const TraceScope span(TraceName::kClearDepth);
    ClearDepth();
  }
  {
    const TraceScope span(TraceName::kRotateVertices);
    RotateVertices();
  }
  const TraceScope span(TraceName::kFaceLoop);
  FaceLoop();
}

float FitScale() {
  // The sphere about the rotation centre through the farthest vertex holds
  // the model at every pose; its radius in double from the stored floats.
  double farthest = 0;
  for (int i = 0, n = VerticesInUse(); i < n; ++i) {
    const double x = MeshVertices[i].x, y = MeshVertices[i].y, z = MeshVertices[i].z;
    farthest = std::max(farthest, x * x + y * y + z * z);
  }
  if (!(farthest > 0) || !std::isfinite(farthest)) return ProjectionScale;
  return ToFloat(kFitFill * kScreenCentreY / std::sqrt(farthest));
}

int LastFrameFaces() { return FacesInUse(); }

bool LastFrameFace(int f, FaceContext& face) {
  if (f < 0 || f >= FacesInUse()) return false;
  face.band = RowBand{};
  return Corners(f, VerticesInUse(), face);
}

ModeHandler CurrentModeHandler() { return CurrentHandler(); }

std::uint32_t CurrentDepthClear() { return DepthClearValue(); }

void SetRenderThreads(int threads) { FramePool.SetThreads(std::clamp(threads, 1, kMaxRenderThreads)); }

int RenderThreads() { return FramePool.Threads(); }

void RestRenderThreads() { FramePool.Rest(); }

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
