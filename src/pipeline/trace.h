// Trace recording: spans of work (what, on which thread, from when to when
// on the steady clock, in which frame) kept in a ring per thread and
// written at the end as trace-event JSON, one track per thread.
//
// Off, a span site costs one test of TraceOn; on, a span is two clock
// reads and one store into rings sized at the start: nothing is allocated
// per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kelvora {

// What a span timed: the frame's steps, then the loop's.
enum class TraceName : std::uint8_t {
  kRenderFrame,       // the whole frame, on the thread that called it
  kRotateAndProject,  // threaded: the chunks of vertices this thread took
  kSync,              // threaded: waiting for a step's last items, begun by others
  kBinFaces,          // threaded: filing faces under the bands they reach
  kTrailPass,         // the trail pass (threaded: inside one thread's filing)
  kDrawBand,          // threaded: one band's clears and faces
  kClearBand,         // threaded: one band's two clears, inside its drawing
  kDrawSplit,         // threaded: a band's lower rows, split off while its owner drew it
  kClearFrame,        // one thread: the FrameBuffer cleared
  kClearDepth,        // one thread: the DepthBuffer cleared
  kRotateVertices,    // one thread: vertices and normals rotated
  kFaceLoop,          // one thread: projection and every face's handler
  kComposeView,       // the views' work after the frame (C, O)
  kPresent,           // the picture, the mode name, the overlay, Show
  kPause,             // the loop's pause between passes
  kWindowProc,        // one message's command
  kCount
};

// The span's name in the trace, and its category ("pipeline" or "loop").
const char* TraceNameText(TraceName name);
const char* TraceCategory(TraceName name);

// Spans are kept per render thread: index 0 is the thread that calls
// RenderFrame (the frame's share 0 runs on it), which is the loop's own;
// 1 .. kTraceThreads - 1 are the render workers.
inline constexpr int kTraceThreads = 64;
inline constexpr int kLoopThread = 0;

// Each ring keeps the spans of about this many frames (kSpansPerFrame a
// frame); when it is full the oldest spans give way to new ones.
inline constexpr int kTraceFrames = 1024;
inline constexpr int kSpansPerFrame = 16;

// Read at every span site. Set only between frames (StartTracing,
// StopTracing); atomic, since a render worker that came late to a frame
// may still pass a span site then.
inline std::atomic<bool> TraceOn{false};
// Frames begun since tracing started (RenderFrame counts them); a span
// carries the number, from 0, of the frame begun last when it began.
// Atomic: a render worker may pass a span site while the next frame
// begins.
inline std::atomic<std::int32_t> TraceFrames{0};

// Forgets every span, makes the rings when their size changes (room for
// frames * kSpansPerFrame spans each, rounded up to a power of two) and
// starts recording.
void StartTracing(int frames = kTraceFrames);
// Stops recording; the spans stay for WriteTrace.
void StopTracing();

// Nanoseconds on the steady clock.
std::int64_t TraceNow();

// The number a span that begins now carries.
inline std::int32_t CurrentTraceFrame() { return TraceFrames.load(std::memory_order_relaxed) - 1; }

// Keeps one span of `thread`'s ring; called only by that thread. `band`
// is the band drawn (DrawBand, ClearBand, DrawSplit), -1 for none; `frame` is
// CurrentTraceFrame() as it was at `begin`.
void RecordSpan(int thread, TraceName name, std::int64_t begin, std::int64_t end, int band, std::int32_t frame);

// Times its own life as one span when tracing is on. Off, its constructor
// and destructor test one flag each and do nothing else.
class TraceScope {
 public:
  explicit TraceScope(TraceName name, int thread = kLoopThread, int band = -1)
      : name_(name), thread_(thread), band_(band) {
    if (TraceOn.load(std::memory_order_relaxed)) [[unlikely]] {
      if (name == TraceName::kRenderFrame) TraceFrames.fetch_add(1, std::memory_order_relaxed);
      frame_ = CurrentTraceFrame();
      begin_ = TraceNow();
    }
  }
  ~TraceScope() {
    if (begin_ >= 0) [[unlikely]] RecordSpan(thread_, name_, begin_, TraceNow(), band_, frame_);
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  TraceName name_;
  int thread_;
  int band_;
  std::int32_t frame_ = 0;
  std::int64_t begin_ = -1;  // -1: not recording
};

// What the rings hold: spans kept, spans that gave way to newer ones, the
// threads with any span kept, and the frames begun while recording.
struct TraceTotals {
  std::int64_t spans = 0, dropped = 0;
  int threads = 0;
  std::int32_t frames = 0;
};
TraceTotals TraceSummary();

// Writes every span kept as trace-event JSON: {"traceEvents": [...],
// "displayTimeUnit": "ms", "otherData": {...}}, a complete ("X") event a
// span with "ts" and "dur" in microseconds from the first span's begin,
// "tid" its thread and "args": {"frame": N} (and "band" where it has
// one), after metadata ("M") events naming the process and each thread
// with spans ("loop", "render worker 1", ...). False with `error` when
// the file cannot be written.
bool WriteTrace(const std::string& path, std::string& error);

}  // namespace kelvora
