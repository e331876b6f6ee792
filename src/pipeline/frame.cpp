#include "pipeline/frame.h"

#include "core/simd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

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

// Vertices and normals first .. end - 1 into the view arrays: the frame's
// rotation, then the drag's turn.
void RotateRange(int first, int end, const Rotation& r, const Orbit& orbit) {
  Rotate(MeshVertices + first, ViewVertices + first, end - first, r);
  Rotate(VertexNormals + first, ViewNormals + first, end - first, r);
  if (orbit.on) {
    ApplyOrbit(ViewVertices + first, end - first, orbit);
    ApplyOrbit(ViewNormals + first, end - first, orbit);
  }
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

// A face's first and last row, as its corners give them (not clipped).
struct FaceRows {
  int top, bottom;
};
inline FaceRows RowsOf(const FaceContext& c) {
  return {std::min({c.corner[0].y, c.corner[1].y, c.corner[2].y}),
          std::max({c.corner[0].y, c.corner[1].y, c.corner[2].y})};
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
// thread: it clears its rows and walks every face that reaches them, in
// face order, drawing only into its own rows. A pixel therefore sees the
// same faces in the same order as in the one-thread frame, and the walkers
// step an edge straight to a band's first row with the same values as row
// by row.
//
// A frame is one job of the pool in three steps: the vertices are rotated
// and projected, a chunk at a time; the faces are filed under the bands
// they reach, a chunk at a time, while one item runs the trail pass (one
// serial recurrence over the whole buffer: each pixel reads the new value
// four places before it, across row ends); then the bands are drawn. The
// items of a step are claimed one by one by whichever threads come, and a
// step begins when the last item of the one before is done. A thread the
// system has put aside therefore holds up only an item it has begun, and
// a thread that comes late finds the frame's items taken and returns.
//
// The bands are cut anew each frame so that each takes about the same
// time, judged by the previous frames: each band's measured time is shared
// among its rows by their clearing and the faces that reached them, and
// blended with the earlier estimate. Thread t owns band t: about the same
// rows every frame, so that they stay in the cache of the core that draws
// them. Each band is also cut, by cost, into kPieces pieces. On a quiet
// machine a thread that comes for its band first draws it whole; while
// the processors are contended it takes its pieces one at a time, so that
// if the system puts it aside, it holds up only the piece it has begun. A
// thread out of work takes the pieces of others' bands, bottom up, so that
// a late owner still finds its top pieces. One band a thread keeps down
// the faces set up more than once (once in each band, or piece, they
// reach).

ThreadPool FramePool;

static_assert(kMaxRenderThreads <= kTraceThreads);
inline constexpr int kMaxBands = kMaxRenderThreads;
static_assert(kMaxBands <= 256 && kMaxBands <= kFrameHeight);
inline constexpr int kPieces = 4;
inline constexpr std::int64_t kDrawnWhole = -1;
inline constexpr int kVertexChunk = 256;  // vertices rotated and projected per item
inline constexpr int kBinChunk = 128;     // faces filed per item
inline constexpr int kMaxChunks = (kMaxFaces + kBinChunk - 1) / kBinChunk;
// A row's clearing, in units of one face's span in it.
inline constexpr double kRowClearCost = 3;
// The weight of the last frame's times against the earlier estimate.
inline constexpr double kNewTimeWeight = 0.5;

// The items of one step of one frame, handed out one at a time from
// either end, and only to a thread working on that frame: one that comes
// late with an older frame's number takes nothing. One word holds the
// frame's number and both ends, so that a claim is one compare-and-swap.
class WorkList {
 public:
  // Items 0 .. count - 1 of `frame`. The release publishes what the
  // caller wrote for the frame to every thread that claims an item.
  void Set(std::uint32_t frame, int count) { word_.store(Pack(frame, 0, count), std::memory_order_release); }

  // All `count` items at once, when none is taken yet.
  bool TakeAll(std::uint32_t frame, int count) {
    std::uint64_t w = word_.load(std::memory_order_acquire);
    while (FrameOf(w) == frame && Front(w) == 0 && Back(w) == count)
      if (word_.compare_exchange_weak(w, Pack(frame, count, count), std::memory_order_acquire,
                                      std::memory_order_acquire))
        return true;
    return false;
  }

  // The front item (the back one with `fromBack`), or -1 when `frame`'s
  // items are all taken or the list holds another frame's.
  int Take(std::uint32_t frame, bool fromBack = false) {
    std::uint64_t w = word_.load(std::memory_order_acquire);
    for (;;) {
      const int front = Front(w), back = Back(w);
      if (FrameOf(w) != frame || front >= back) return -1;
      const std::uint64_t rest = fromBack ? Pack(frame, front, back - 1) : Pack(frame, front + 1, back);
      if (word_.compare_exchange_weak(w, rest, std::memory_order_acquire, std::memory_order_acquire))
        return fromBack ? back - 1 : front;
    }
  }

 private:
  // The word: the frame's number in the high 32 bits, then the front and
  // the back (one past the last item left), 16 bits each.
  static std::uint64_t Pack(std::uint32_t frame, int front, int back) {
    return std::uint64_t{frame} << 32 | static_cast<std::uint64_t>(front) << 16 | static_cast<std::uint64_t>(back);
  }
  static std::uint32_t FrameOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 32); }
  static int Front(std::uint64_t w) { return static_cast<int>(w >> 16 & 0xFFFF); }
  static int Back(std::uint64_t w) { return static_cast<int>(w & 0xFFFF); }
  alignas(64) std::atomic<std::uint64_t> word_{0};
};

// A step's items done in the current frame, against the step's count.
struct alignas(64) StepProgress {
  std::atomic<int> done{0};
  std::atomic<int> total{0};
  bool Over() const { return done.load(std::memory_order_acquire) >= total.load(std::memory_order_relaxed); }
};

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
// first row, -1 after its last; and the frame they were counted in (a
// thread that filed nothing this frame holds an older frame's).
std::int32_t CoverSteps[kMaxRenderThreads][kFrameHeight + 1];
std::uint32_t CoverFrame[kMaxRenderThreads];

// What the caller writes before it hands a frame out, read by a thread
// only after it has claimed one of that frame's items; and the lists and
// counts, which any thread may read at any time.
struct FrameWork {
  std::atomic<std::uint32_t> frame{0};  // the frame being drawn, from 1
  Rotation rotation;
  Orbit orbit;
  double scale;
  int vertices, faces, vertexChunks, chunks;
  int bands, threads;
  bool trail;
  // The processors found shared with other work when the frame began;
  // read before a claim, so by a thread that may come late.
  std::atomic<bool> shared{false};
  std::uint32_t depthClear;
  ModeHandler handler;
  FacePrefetch prefetch;
  WorkList rotating, filing;  // filing's item 0 is the trail pass, 1 + c chunk c
  WorkList pieces[kMaxBands];  // each band's pieces
  StepProgress rotated, filed, drawn;
  std::atomic<int> rowsDrawn{0};
  // Band b is rows bandTop[b] .. bandTop[b + 1] - 1, its piece k rows
  // pieceTop[b][k] .. pieceTop[b][k + 1] - 1 (maybe none); bandOfRow is
  // the inverse.
  std::int16_t bandTop[kMaxBands + 1];
  std::int16_t pieceTop[kMaxBands][kPieces + 1];
  std::uint8_t bandOfRow[kFrameHeight];
  // How long each band took to draw, in nanoseconds: each piece's time, or
  // the whole band's in piece 0 and kDrawnWhole in piece 1.
  std::int64_t pieceTime[kMaxBands][kPieces];
  // Each row's estimated time, in nanoseconds (before the first frame, all
  // alike); it only places the bands' edges, never a pixel.
  bool timed = false;
  std::array<double, kFrameHeight> rowCost = [] {
    std::array<double, kFrameHeight> cost;
    cost.fill(1);
    return cost;
  }();
  // For the figures: each thread's time inside items, pieces drawn by a
  // thread not their owner, waits and their time, faces filed and their
  // filings.
  std::atomic<std::int64_t> busy[kMaxRenderThreads];
  // Each thread's first item's start and last item's end on the steady
  // clock, in nanoseconds (0: none this frame).
  std::atomic<std::int64_t> firstItem[kMaxRenderThreads], lastItem[kMaxRenderThreads];
  std::atomic<int> takenOver{0}, splits{0}, waits{0}, filedFaces{0}, filings{0};
  std::atomic<std::int64_t> waitTime{0};
};
FrameWork Work;

// A band its owner draws whole may be split once while it is drawn, by a
// thread out of work: the owner draws the band's faces before entry p of
// its list on all the band's rows and those from p on only above row s,
// the other thread those from p on from row s down. Every pixel still
// meets its faces in face order, each drawn by one thread. One word per
// band holds the frame's number, the state and (s, p), so that each step
// of the hand-over is one compare-and-swap.
enum SplitState : std::uint32_t { kOpen, kReserved, kRequested, kAcked, kDone };
struct alignas(64) BandSplit {
  std::atomic<std::uint64_t> word{0};
  std::atomic<int> entries{0};   // the band's list entries, once its owner began
  std::atomic<int> progress{0};  // of them, the ones its owner has drawn or passed
  std::atomic<std::int64_t> began{0};  // when the owner began its faces, on the steady clock in nanoseconds
  std::int64_t takerTime = 0;    // the other thread's time on the band, in nanoseconds
};
BandSplit Splits[kMaxBands];
inline std::uint64_t SplitWord(std::uint32_t frame, SplitState state, int row = 0, int entry = 0) {
  return std::uint64_t{frame} << 32 | std::uint64_t{state} << 29 | static_cast<std::uint64_t>(row) << 17 |
         static_cast<std::uint64_t>(entry);
}
inline SplitState StateOf(std::uint64_t w) { return static_cast<SplitState>(w >> 29 & 7); }
inline int SplitRowOf(std::uint64_t w) { return static_cast<int>(w >> 17 & 0xFFF); }
inline int SplitEntryOf(std::uint64_t w) { return static_cast<int>(w & 0x1FFFF); }
static_assert(kFrameHeight < 0x1000 && kMaxFaces < 0x1FFFF);

ThreadedFrameFigures LastFigures;

// The test-only delay: the thread it names waits at the point it names
// (see DelayRenderThreadForTest).
std::atomic<int> DelayedThread{-1};
std::atomic<int> DelayedRows{0};
std::atomic<HoldPoint> DelayPoint{HoldPoint::kBeforeFirstClaim};

// Whether the test delay holds `thread` back at this point.
bool Delayed(int thread, HoldPoint at) {
  return DelayedThread.load(std::memory_order_relaxed) == thread && DelayPoint.load(std::memory_order_relaxed) == at;
}

// The thread the test delay holds inside its band (-1: none). Its band is
// drawn whole, by it: no other thread takes its pieces, and bands are not
// drawn in pieces even while the processors are found shared.
int HeldInBand() {
  return DelayPoint.load(std::memory_order_relaxed) == HoldPoint::kDrawingBand
             ? DelayedThread.load(std::memory_order_relaxed)
             : -1;
}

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
  for (int b = 0; b < bands; ++b) {
    const int top = Work.bandTop[b], bottom = Work.bandTop[b + 1];
    // The pieces by cost; in a band of few rows the last may be empty.
    Work.pieceTop[b][0] = static_cast<std::int16_t>(top);
    int r = top;
    for (int k = 1; k < kPieces; ++k) {
      const double share = before[top] + (before[bottom] - before[top]) * k / kPieces;
      r = std::max(r + 1, top + 1);
      while (r < bottom && before[r] < share) ++r;
      r = std::min(r, bottom);
      Work.pieceTop[b][k] = static_cast<std::int16_t>(r);
    }
    Work.pieceTop[b][kPieces] = static_cast<std::int16_t>(bottom);
    for (int row = top; row < bottom; ++row) Work.bandOfRow[row] = static_cast<std::uint8_t>(b);
  }
}

// Row costs for the next frame's bands: each band's time shared among its
// rows in proportion to their clearing and the faces that reached them
// (this frame's coverage, summed over the threads that filed faces).
void KeepRowCosts(std::uint32_t frame) {
  // The threads' steps summed a thread at a time, each array read in order.
  std::int32_t steps[kFrameHeight] = {};
  for (int t = 0; t < Work.threads; ++t)
    if (CoverFrame[t] == frame)
      for (int y = 0; y < kFrameHeight; ++y) steps[y] += CoverSteps[t][y];
  double weight[kFrameHeight];
  std::int32_t cover = 0;
  for (int y = 0; y < kFrameHeight; ++y) {
    cover += steps[y];
    weight[y] = kRowClearCost + cover;
  }
  const double keep = Work.timed ? 1 - kNewTimeWeight : 0;
  const auto share = [&](int top, int bottom, std::int64_t time) {
    double total = 0;
    for (int y = top; y < bottom; ++y) total += weight[y];
    const double perWeight = static_cast<double>(time) / total;
    for (int y = top; y < bottom; ++y) Work.rowCost[y] = keep * Work.rowCost[y] + (1 - keep) * weight[y] * perWeight;
  };
  for (int b = 0; b < Work.bands; ++b) {
    if (Work.pieceTime[b][1] == kDrawnWhole) {
      share(Work.bandTop[b], Work.bandTop[b + 1], Work.pieceTime[b][0] + Splits[b].takerTime);
    } else {
      for (int k = 0; k < kPieces; ++k) share(Work.pieceTop[b][k], Work.pieceTop[b][k + 1], Work.pieceTime[b][k]);
    }
  }
  Work.timed = true;
}

void RotateChunk(int k) {
  const int first = k * kVertexChunk, end = std::min(first + kVertexChunk, Work.vertices);
  RotateRange(first, end, Work.rotation, Work.orbit);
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
  int filed = 0, filings = 0;
  for (int f = first; f < end; ++f) {
    if (!Corners(f, vertices, c)) continue;
    const FaceRows rows = RowsOf(c);
    const int top = std::max(rows.top, 0), bottom = std::min(rows.bottom, kFrameHeight - 1);
    if (top > bottom) continue;
    ++cover[top];
    --cover[bottom + 1];
    const int last = Work.bandOfRow[bottom];
    ++filed;
    filings += last - Work.bandOfRow[top] + 1;
    for (int b = Work.bandOfRow[top]; b <= last; ++b) bins.face[b][bins.count[b]++] = static_cast<std::uint16_t>(f);
  }
  Work.filedFaces.fetch_add(filed, std::memory_order_relaxed);
  Work.filings.fetch_add(filings, std::memory_order_relaxed);
}

void FileItem(int item, int thread, std::uint32_t frame) {
  if (item == 0) {
    if (Work.trail) {
      const TraceScope span(TraceName::kTrailPass, thread);
      TrailPass();
    }
    return;
  }
  if (CoverFrame[thread] != frame) {
    std::fill_n(CoverSteps[thread], kFrameHeight + 1, 0);
    CoverFrame[thread] = frame;
  }
  BinChunk(item - 1, CoverSteps[thread]);
}

// A band's faces' corners and normals were written by the threads that
// projected them, so each is a miss in this core's cache: they are asked
// for this many faces ahead, so that the misses overlap.
inline constexpr int kCornerLookAhead = 6;
inline void PrefetchCorners(int f, int vertices) {
  const MeshFace& face = MeshFaces[f];
  for (const std::uint16_t v : {face.a, face.b, face.c}) {
    if (v >= vertices) continue;
    __builtin_prefetch(&VertexCorners[v]);
    __builtin_prefetch(&ViewNormals[v]);
  }
}

// Whether a face's corners' rows reach `band` (a piece of the band it was
// filed under; faces filed there reach the whole band).
inline bool Reaches(const FaceContext& c, RowBand band) {
  const FaceRows rows = RowsOf(c);
  return rows.top < band.bottom && rows.bottom >= band.top;
}

// Waits, for the test delay, until another thread asks to split the band;
// once the other bands are drawn, 100 ms at most (a band too small to
// split is never asked for).
void AwaitSplitRequest(const BandSplit& split) {
  ThreadPool::Clock::time_point othersDone{};
  while (StateOf(split.word.load(std::memory_order_relaxed)) != kRequested) {
    if (Work.drawn.done.load(std::memory_order_relaxed) + kPieces >= Work.drawn.total.load(std::memory_order_relaxed)) {
      const auto now = ThreadPool::Clock::now();
      if (othersDone == ThreadPool::Clock::time_point{}) othersDone = now;
      if (now - othersDone > std::chrono::milliseconds(100)) return;
    }
    std::this_thread::yield();
  }
}

// Draws band b's list entries from `first` on that reach rows `band` (the
// whole band, a piece, or a split's part; with `clip`, entries are checked
// against the rows). With `split`, the band is drawn whole and open to a
// split: `band` then ends at the split row from the hand-over on. Returns
// whether a split was handed over.
bool DrawRows(int b, RowBand& band, bool clip, int first, BandSplit* split, std::uint32_t frame, int thread) {
  const ModeHandler handler = Work.handler;
  if (!handler) return false;
  const FacePrefetch prefetch = Work.prefetch;
  const int vertices = Work.vertices;
  bool handedOver = false;
  bool hold = split && Delayed(thread, HoldPoint::kDrawingBand);
  // As the one-thread loop: each face's map entries are asked for one
  // face ahead of its drawing.
  FaceContext current{}, next{};
  next.band = band;
  bool pending = false;
  int entry = 0;  // the list entry, counted over the chunks
  int c = 0;
  while (c < Work.chunks && entry + Bins[c].count[b] <= first) entry += Bins[c++].count[b];
  for (; c < Work.chunks; ++c) {
    const ChunkBins& bins = Bins[c];
    const int n = bins.count[b];
    const int from = std::max(first - entry, 0);
    if (c + 1 < Work.chunks) __builtin_prefetch(&Bins[c + 1].count[b]);
    for (int i = from; i < std::min(n, from + kCornerLookAhead); ++i) PrefetchCorners(bins.face[b][i], vertices);
    for (int i = from; i < n; ++i) {
      if (i + kCornerLookAhead < n) PrefetchCorners(bins.face[b][i + kCornerLookAhead], vertices);
      Corners(bins.face[b][i], vertices, next);
      if (clip && !Reaches(next, band)) continue;
      if (prefetch) prefetch(next);
      if (pending) handler(current);
      pending = true;
      current = next;
      if (split) {
        // Every entry before this one is drawn: a split asked for now
        // begins here.
        const int at = entry + i;
        split->progress.store(at, std::memory_order_relaxed);
        if (hold && at > 0) [[unlikely]] {
          AwaitSplitRequest(*split);
          hold = false;
        }
        std::uint64_t w = split->word.load(std::memory_order_relaxed);
        if (StateOf(w) == kRequested &&
            split->word.compare_exchange_strong(w, SplitWord(frame, kAcked, SplitRowOf(w), at),
                                                std::memory_order_acq_rel)) {
          band.bottom = static_cast<std::int16_t>(SplitRowOf(w));
          next.band = band;
          current.band = band;
          clip = true;
          split = nullptr;
          handedOver = true;
          pending = Reaches(current, band);
        }
      }
    }
    entry += n;
  }
  if (pending) handler(current);
  return handedOver;
}

// Waits, for the test delay, until the others have drawn the rows asked
// for, or all they can.
void HoldBack(std::uint32_t frame, int held) {
  const int rows = DelayedRows.load(std::memory_order_relaxed);
  while (Work.frame.load(std::memory_order_relaxed) == frame &&
         Work.rowsDrawn.load(std::memory_order_relaxed) < rows &&
         Work.drawn.done.load(std::memory_order_relaxed) + held < Work.drawn.total.load(std::memory_order_relaxed))
    std::this_thread::yield();
}

// A steady clock time, or a span of it, in nanoseconds, as the trace and
// the figures count them.
std::int64_t Nanoseconds(ThreadPool::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}
std::int64_t Nanoseconds(ThreadPool::Clock::time_point t) { return Nanoseconds(t.time_since_epoch()); }

// One item done: its time is the thread's, and the last item of a step
// wakes whoever waits for the step.
void Finish(StepProgress& step, int thread, ThreadPool::Clock::time_point& since, int items = 1) {
  const auto now = ThreadPool::Clock::now();
  Work.busy[thread].fetch_add(Nanoseconds(now - since), std::memory_order_relaxed);
  if (Work.firstItem[thread].load(std::memory_order_relaxed) == 0)
    Work.firstItem[thread].store(Nanoseconds(since), std::memory_order_relaxed);
  Work.lastItem[thread].store(Nanoseconds(now), std::memory_order_relaxed);
  since = now;
  if (step.done.fetch_add(items, std::memory_order_acq_rel) + items == step.total.load(std::memory_order_relaxed))
    FramePool.Notify();
}

// Draws band b on `thread`, whole or one piece, timed for the next frame's
// cut. A band drawn whole on a quiet frame is open to a split; its last
// item is then counted by the thread that took the split, or asked for it.
inline constexpr int kWhole = -1;
void DrawBand(int b, int piece, int thread, std::uint32_t frame, ThreadPool::Clock::time_point& since) {
  const int top = piece == kWhole ? Work.bandTop[b] : Work.pieceTop[b][piece];
  const int bottom = piece == kWhole ? Work.bandTop[b + 1] : Work.pieceTop[b][piece + 1];
  RowBand band{static_cast<std::int16_t>(top), static_cast<std::int16_t>(bottom)};
  BandSplit* split = piece == kWhole && !Work.shared.load(std::memory_order_relaxed) ? &Splits[b] : nullptr;
  int items = piece == kWhole ? kPieces : 1;
  {
    const TraceScope span(TraceName::kDrawBand, thread, b);
    {
      const TraceScope clear(TraceName::kClearBand, thread, b);
      Fill32(DepthBuffer + top * kFrameWidth, (bottom - top) * kFrameWidth, Work.depthClear);
      if (!Work.trail) Fill32(FrameBuffer + top * kFrameWidth, (bottom - top) * kFrameWidth, 0);
    }
    if (split) {
      int entries = 0;
      for (int c = 0; c < Work.chunks; ++c) entries += Bins[c].count[b];
      split->began.store(Nanoseconds(ThreadPool::Clock::now()), std::memory_order_relaxed);
      split->entries.store(entries, std::memory_order_relaxed);
    }
    const bool handedOver = DrawRows(b, band, piece != kWhole, 0, split, frame, thread);
    if (split && (handedOver || StateOf(split->word.exchange(SplitWord(frame, kDone), std::memory_order_acq_rel)) != kOpen))
      --items;
  }
  const auto start = since;
  Work.rowsDrawn.fetch_add(band.bottom - top, std::memory_order_relaxed);
  // Recorded before the item is counted done, which publishes it.
  const auto now = ThreadPool::Clock::now();
  const std::int64_t took = Nanoseconds(now - start);
  if (piece == kWhole) {
    Work.pieceTime[b][0] = took;
    Work.pieceTime[b][1] = kDrawnWhole;
  } else {
    Work.pieceTime[b][piece] = took;
  }
  Finish(Work.drawn, thread, since, items);
}

// A face's set-up against one row of its spans, for placing a split.
inline constexpr int kSetUpRows = 6;
// Fewer list entries left than this are not worth a split.
inline constexpr int kMinSplitEntries = 24;
// Less of the owner's time left than this is not worth a split: the rows
// taken are in the owner's cache, and the faces reaching both parts are
// set up twice.
inline constexpr std::chrono::nanoseconds kMinSplitTime = std::chrono::microseconds(50);
// How long a thread asking for a split waits for the owner to hand it over.
inline constexpr auto kHandOverWait = std::chrono::microseconds(30);

// The row that shares the rest of band b's entries, from `first` on,
// evenly between the rows above it and those from it down; 0 when none
// would give the rows below any work.
int SplitRow(int b, int first) {
  const int top = Work.bandTop[b], bottom = Work.bandTop[b + 1];
  std::int32_t begins[kFrameHeight + 1] = {}, ends[kFrameHeight + 1] = {};
  const int vertices = Work.vertices;
  FaceContext f;
  int entry = 0;
  for (int c = 0; c < Work.chunks; ++c) {
    const ChunkBins& bins = Bins[c];
    const int n = bins.count[b];
    for (int i = std::max(first - entry, 0); i < n; ++i) {
      if (!Corners(bins.face[b][i], vertices, f)) continue;
      const FaceRows rows = RowsOf(f);
      const int t = std::max(rows.top, top), e = std::min(rows.bottom, bottom - 1);
      if (t > e) continue;
      ++begins[t];
      ++ends[e];
    }
    entry += n;
  }
  // Above row s: the faces begun above it and their rows there; from s
  // down, the faces that end there or below and their rows there.
  std::int64_t faces = 0, rows = 0, live = 0;
  for (int y = top; y < bottom; ++y) {
    faces += begins[y];
    live += begins[y];
    rows += live;
    live -= ends[y];
  }
  std::int64_t begun = 0, endedAbove = 0, rowsAbove = 0, bestCost = std::numeric_limits<std::int64_t>::max();
  int best = 0;
  live = 0;
  for (int s = top + 1; s < bottom; ++s) {
    begun += begins[s - 1];
    live += begins[s - 1];
    rowsAbove += live;
    live -= ends[s - 1];
    endedAbove += ends[s - 1];
    const std::int64_t owner = kSetUpRows * begun + rowsAbove;
    const std::int64_t taker = kSetUpRows * (faces - endedAbove) + rows - rowsAbove;
    if (rows > rowsAbove && std::max(owner, taker) < bestCost) {
      bestCost = std::max(owner, taker);
      best = s;
    }
  }
  return best;
}

// Asks band b's owner for a split and draws the rows below it; false when
// the band could not be split. While the split is reserved or asked for,
// the band's last item is this thread's to count, so the frame cannot end
// under it.
bool TakeSplit(int b, std::uint32_t frame, int thread, ThreadPool::Clock::time_point& since) {
  BandSplit& split = Splits[b];
  std::uint64_t w = SplitWord(frame, kOpen);
  if (!split.word.compare_exchange_strong(w, SplitWord(frame, kReserved), std::memory_order_acq_rel)) return false;
  const auto countLast = [&] {
    Finish(Work.drawn, thread, since);
    return false;
  };
  const int row = SplitRow(b, split.progress.load(std::memory_order_relaxed));
  w = SplitWord(frame, kReserved);
  if (row == 0) {
    // Nothing worth taking: the band is open again, unless its owner ended it meanwhile.
    if (split.word.compare_exchange_strong(w, SplitWord(frame, kOpen), std::memory_order_acq_rel)) return false;
    return countLast();
  }
  if (!split.word.compare_exchange_strong(w, SplitWord(frame, kRequested, row), std::memory_order_acq_rel))
    return countLast();
  const auto giveUp = ThreadPool::Clock::now() + kHandOverWait;
  // Under the test delay the owner may wait long for a processor; the
  // request then stands until it is answered.
  const bool standing = DelayedThread.load(std::memory_order_relaxed) >= 0;
  for (;;) {
    w = split.word.load(std::memory_order_acquire);
    if (StateOf(w) == kDone) return countLast();
    if (StateOf(w) == kAcked) break;
    if (!standing && ThreadPool::Clock::now() > giveUp) {
      // The owner is held up: the request is withdrawn, unless it was
      // answered meanwhile.
      w = SplitWord(frame, kRequested, row);
      if (split.word.compare_exchange_strong(w, SplitWord(frame, kOpen), std::memory_order_acq_rel)) return false;
      if (StateOf(w) == kDone) return countLast();
      break;
    }
  }
  RowBand band{static_cast<std::int16_t>(row), Work.bandTop[b + 1]};
  {
    const TraceScope span(TraceName::kDrawSplit, thread, b);
    DrawRows(b, band, true, SplitEntryOf(w), nullptr, frame, thread);
  }
  Work.rowsDrawn.fetch_add(band.bottom - band.top, std::memory_order_relaxed);
  split.takerTime = Nanoseconds(ThreadPool::Clock::now() - since);
  Work.splits.fetch_add(1, std::memory_order_relaxed);
  Finish(Work.drawn, thread, since);
  return true;
}

// Splits, while the frame is quiet, the band whose owner has the most time
// left, until none is worth it; each band is tried once. Only the
// bands' atomics are read before a split is reserved: the frame may be
// over, and the next one being set up.
void TakeSplits(std::uint32_t frame, int bands, int thread, ThreadPool::Clock::time_point& since) {
  std::uint64_t tried = std::uint64_t{1} << thread;
  static_assert(kMaxBands <= 64);
  // Under the test delay inside a band, the band waits to be split: its
  // owner may not have begun it yet.
  if (const int held = HeldInBand(); held >= 0 && held != thread) [[unlikely]] {
    const BandSplit& split = Splits[held];
    while (split.word.load(std::memory_order_relaxed) == SplitWord(frame, kOpen) &&
           split.entries.load(std::memory_order_relaxed) == 0)
      std::this_thread::yield();
  }
  for (;;) {
    int best = -1;
    double most = static_cast<double>(kMinSplitTime.count());
    const std::int64_t now = Nanoseconds(ThreadPool::Clock::now());
    for (int b = 0; b < bands; ++b) {
      if (tried >> b & 1) continue;
      const BandSplit& split = Splits[b];
      if (split.word.load(std::memory_order_relaxed) != SplitWord(frame, kOpen)) continue;
      const int done = split.progress.load(std::memory_order_relaxed);
      const int left = split.entries.load(std::memory_order_relaxed) - done;
      if (left < kMinSplitEntries || done == 0) continue;
      // The owner's time left, at its pace so far.
      const double time = static_cast<double>(now - split.began.load(std::memory_order_relaxed)) * left / done;
      if (time > most) {
        most = time;
        best = b;
      }
    }
    if (best < 0) return;
    tried |= std::uint64_t{1} << best;
    TakeSplit(best, frame, thread, since);
  }
}

// Waits until `step` of `frame` is over; false when the thread came so
// late that the frame is no longer the one being drawn.
bool AwaitStep(const StepProgress& step, std::uint32_t frame, int thread) {
  const auto over = [&] { return step.Over() || Work.frame.load(std::memory_order_relaxed) != frame; };
  if (!over()) {
    const TraceScope span(TraceName::kSync, thread);
    const auto start = ThreadPool::Clock::now();
    FramePool.Await(over);
    Work.waits.fetch_add(1, std::memory_order_relaxed);
    Work.waitTime.fetch_add(Nanoseconds(ThreadPool::Clock::now() - start), std::memory_order_relaxed);
  }
  return Work.frame.load(std::memory_order_relaxed) == frame;
}

// A step's span on this thread, kept only when it took an item: from its
// first item's start to its last item's end, so that it lies within the
// frame like the work itself.
class ItemsSpan {
 public:
  ItemsSpan(TraceName name, int thread) : name_(name), thread_(thread) {}
  void Took(ThreadPool::Clock::time_point start) {
    if (begin_ < 0 && TraceOn.load(std::memory_order_relaxed)) [[unlikely]] {
      begin_ = Nanoseconds(start);
      frame_ = CurrentTraceFrame();
    }
  }
  void Done(ThreadPool::Clock::time_point end) { end_ = Nanoseconds(end); }
  ~ItemsSpan() {
    if (begin_ >= 0) [[unlikely]] RecordSpan(thread_, name_, begin_, end_, -1, frame_);
  }
  ItemsSpan(const ItemsSpan&) = delete;
  ItemsSpan& operator=(const ItemsSpan&) = delete;

 private:
  TraceName name_;
  int thread_;
  std::int32_t frame_ = 0;
  std::int64_t begin_ = -1, end_ = -1;
};

void FrameShare(void*, int thread) {
  const std::uint32_t frame = Work.frame.load(std::memory_order_acquire);
  if (Delayed(thread, HoldPoint::kBeforeFirstClaim)) HoldBack(frame, 0);
  auto since = ThreadPool::Clock::now();
  {
    ItemsSpan span(TraceName::kRotateAndProject, thread);
    for (int k; (k = Work.rotating.Take(frame)) >= 0;) {
      span.Took(since);
      RotateChunk(k);
      Finish(Work.rotated, thread, since);
      span.Done(since);
    }
  }
  if (!AwaitStep(Work.rotated, frame, thread)) return;
  since = ThreadPool::Clock::now();
  {
    ItemsSpan span(TraceName::kBinFaces, thread);
    for (int k; (k = Work.filing.Take(frame)) >= 0;) {
      span.Took(since);
      FileItem(k, thread, frame);
      Finish(Work.filed, thread, since);
      span.Done(since);
    }
  }
  if (!AwaitStep(Work.filed, frame, thread)) return;
  since = ThreadPool::Clock::now();
  // The pool's thread count only changes while no frame is drawn.
  const int threads = FramePool.Threads();
  if (!Work.shared.load(std::memory_order_relaxed) && Work.pieces[thread].TakeAll(frame, kPieces)) {
    if (Delayed(thread, HoldPoint::kHoldingBand)) {
      HoldBack(frame, kPieces);
      since = ThreadPool::Clock::now();
    }
    DrawBand(thread, kWhole, thread, frame, since);
  } else {
    for (int k; (k = Work.pieces[thread].Take(frame)) >= 0;) DrawBand(thread, k, thread, frame, since);
  }
  const int held = HeldInBand();
  for (int i = 1; i < threads; ++i) {
    const int owner = (thread + i) % threads;
    if (owner == held) [[unlikely]]
      continue;
    for (int k; (k = Work.pieces[owner].Take(frame, true)) >= 0;) {
      DrawBand(owner, k, thread, frame, since);
      Work.takenOver.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (!Work.shared.load(std::memory_order_relaxed)) TakeSplits(frame, threads, thread, since);  // a band a thread
  if (thread == 0) AwaitStep(Work.drawn, frame, thread);
}

void RenderFrameOnThreads() {
  const auto start = ThreadPool::Clock::now();
  const int threads = FramePool.Threads();
  const std::uint32_t frame = Work.frame.load(std::memory_order_relaxed) + 1;
  Work.rotation = FrameRotation();
  Work.orbit = OrbitRotation();
  Work.scale = ProjectionScale;
  Work.vertices = VerticesInUse();
  Work.faces = FacesInUse();
  Work.vertexChunks = (Work.vertices + kVertexChunk - 1) / kVertexChunk;
  Work.chunks = (Work.faces + kBinChunk - 1) / kBinChunk;
  Work.threads = threads;
  Work.bands = threads;
  CutBands(Work.bands);
  Work.trail = TrailOn != 0;
  // While the processors are shared with other work, owners take their
  // bands a piece at a time, so that a thread taken off its processor
  // holds up only the piece it has begun.
  Work.shared.store(FramePool.Contended() && HeldInBand() < 0, std::memory_order_relaxed);
  Work.depthClear = DepthClearValue();
  Work.handler = CurrentHandler();
  Work.prefetch = Work.handler ? ModePrefetchers[RenderMode] : nullptr;
  for (StepProgress* step : {&Work.rotated, &Work.filed, &Work.drawn}) step->done.store(0, std::memory_order_relaxed);
  Work.rotated.total.store(Work.vertexChunks, std::memory_order_relaxed);
  Work.filed.total.store(Work.chunks + 1, std::memory_order_relaxed);
  Work.drawn.total.store(Work.bands * kPieces, std::memory_order_relaxed);
  Work.rowsDrawn.store(0, std::memory_order_relaxed);
  for (int t = 0; t < threads; ++t) {
    Work.busy[t].store(0, std::memory_order_relaxed);
    Work.firstItem[t].store(0, std::memory_order_relaxed);
    Work.lastItem[t].store(0, std::memory_order_relaxed);
  }
  Work.takenOver.store(0, std::memory_order_relaxed);
  Work.splits.store(0, std::memory_order_relaxed);
  Work.waits.store(0, std::memory_order_relaxed);
  Work.waitTime.store(0, std::memory_order_relaxed);
  Work.filedFaces.store(0, std::memory_order_relaxed);
  Work.filings.store(0, std::memory_order_relaxed);
  Work.rotating.Set(frame, Work.vertexChunks);
  Work.filing.Set(frame, Work.chunks + 1);
  for (int t = 0; t < threads; ++t) Work.pieces[t].Set(frame, kPieces);
  for (int b = 0; b < Work.bands; ++b) {
    Splits[b].word.store(SplitWord(frame, kOpen), std::memory_order_relaxed);
    Splits[b].entries.store(0, std::memory_order_relaxed);
    Splits[b].progress.store(0, std::memory_order_relaxed);
    Splits[b].takerTime = 0;
  }
  Work.frame.store(frame, std::memory_order_release);
  const auto handedOut = ThreadPool::Clock::now();
  FramePool.Run(FrameShare, nullptr);
  const auto drawn = ThreadPool::Clock::now();
  KeepRowCosts(frame);

  ThreadedFrameFigures& f = LastFigures;
  f.threads = threads;
  f.bands = Work.bands;
  f.pieces = kPieces;
  f.shared = Work.shared.load(std::memory_order_relaxed);
  f.joined = 0;
  f.busyNs = 0;
  for (int t = 0; t < threads; ++t) {
    f.threadBusyNs[t] = Work.busy[t].load(std::memory_order_relaxed);
    const std::int64_t first = Work.firstItem[t].load(std::memory_order_relaxed);
    f.threadStartNs[t] = first > 0 ? first - Nanoseconds(start) : -1;
    f.threadEndNs[t] = first > 0 ? Work.lastItem[t].load(std::memory_order_relaxed) - Nanoseconds(start) : -1;
    f.busyNs += f.threadBusyNs[t];
    f.joined += f.threadBusyNs[t] > 0;
  }
  f.takenOver = Work.takenOver.load(std::memory_order_relaxed);
  f.splits = Work.splits.load(std::memory_order_relaxed);
  f.waits = Work.waits.load(std::memory_order_relaxed);
  f.waitNs = Work.waitTime.load(std::memory_order_relaxed);
  const int filed = Work.filedFaces.load(std::memory_order_relaxed);
  f.bandsPerFace = filed > 0 ? static_cast<double>(Work.filings.load(std::memory_order_relaxed)) / filed : 0;
  const auto end = ThreadPool::Clock::now();
  f.wallNs = Nanoseconds(end - start);
  f.callerOnlyNs = Nanoseconds((handedOut - start) + (end - drawn));
}

}  // namespace

void ClearFrame() { Fill32(FrameBuffer, kFramePixels, 0); }

void ClearDepth() { Fill32(DepthBuffer, kFramePixels, DepthClearValue()); }

void RotateVertices() { RotateRange(0, VerticesInUse(), FrameRotation(), OrbitRotation()); }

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

void RestRenderThreads(int wakeInMicroseconds) {
  FramePool.Rest(wakeInMicroseconds > 0 ? ThreadPool::Clock::now() + std::chrono::microseconds(wakeInMicroseconds)
                                        : ThreadPool::Clock::time_point{});
}

const ThreadedFrameFigures& LastThreadedFrame() { return LastFigures; }

void DelayRenderThreadForTest(int thread, int rows, HoldPoint at) {
  DelayedRows.store(rows, std::memory_order_relaxed);
  DelayPoint.store(at, std::memory_order_relaxed);
  DelayedThread.store(thread, std::memory_order_relaxed);
}

void PlotNodes(const FaceContext& face) {
  for (const FaceCorner& c : face.corner) {
    if (!(c.y > 0 && c.y < kFrameHeight && c.x > 0 && c.x < kFrameWidth)) return;
    if (c.y >= face.band.top && c.y < face.band.bottom) FrameBuffer[c.y * kFrameWidth + c.x] = kNodeColour;
  }
}

}  // namespace kelvora
