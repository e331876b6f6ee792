/*
 * Keeps timed spans in one fixed ring per thread and turns them into trace-event JSON.
 * StartTracing sizes the rings and must run before RecordSpan can keep anything; StopTracing only
 * clears the flag, so the rings stay readable for TraceSummary and WriteTrace. No ring has a lock:
 * that works because each is written by its own thread alone. Readers find the kept spans from a
 * ring's running count and the shared capacity.
 */
#include "pipeline/trace.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/output.h"

namespace kelvora {

namespace {

struct Span {
  std::int64_t begin, end;  // steady clock, ns
  std::int32_t frame;
  std::int16_t band;
  TraceName name;
};
// 8 + 8 + 4 + 2 + 1 bytes make 23, padded to 24; a wider field would enlarge every ring.
static_assert(sizeof(Span) == 24);

// One thread's spans, on cache lines of its own: span `i` ever recorded
// sits at i & mask. Left uninitialised, so that the pages of a ring no
// thread writes are never touched.
struct alignas(64) Ring {
  std::unique_ptr<Span[]> spans;
  std::uint64_t written = 0;
};

Ring Rings[kTraceThreads];
// 0 until the first StartTracing, which RecordSpan takes to mean that there are no rings yet.
std::uint64_t Capacity = 0;  // spans a ring holds, a power of two

// Indexed by TraceName's value, so the order must follow the enum; the assertion below checks the
// count, not the order.
constexpr const char* kNames[] = {
    "RenderFrame", "RotateAndProject", "Sync",       "BinFaces",       "TrailPass",   "DrawBand",
    "ClearBand",   "DrawSplit",        "ClearFrame", "ClearDepth",     "RotateVertices", "FaceLoop",
    "ComposeView", "Present",          "Pause",      "WindowProc",
};
static_assert(std::size(kNames) == static_cast<std::size_t>(TraceName::kCount));

std::string ThreadName(int thread) {
  return thread == kLoopThread ? "loop" : "render worker " + std::to_string(thread);
}

}  // namespace

const char* TraceNameText(TraceName name) {
  const auto i = static_cast<std::size_t>(name);
  return i < std::size(kNames) ? kNames[i] : "?";
}

const char* TraceCategory(TraceName name) {
  // Relies on the enum listing the loop's steps last, from kComposeView on.
  return name >= TraceName::kComposeView && name < TraceName::kCount ? "loop" : "pipeline";
}

void StartTracing(int frames) {
  // 100 frames need 1600 spans and get 2048; a power of two lets a mask replace the modulo.
  const std::uint64_t capacity = std::bit_ceil(static_cast<std::uint64_t>(std::max(frames, 1)) * kSpansPerFrame);
  if (capacity != Capacity) {
    // Plain new[] leaves the spans uninitialised, where make_unique would write to every page.
    for (Ring& ring : Rings) ring.spans.reset(new Span[capacity]);
    Capacity = capacity;
  }
  for (Ring& ring : Rings) ring.written = 0;
  TraceFrames.store(0, std::memory_order_relaxed);
  TraceOn.store(true, std::memory_order_relaxed);
}

void StopTracing() { TraceOn.store(false, std::memory_order_relaxed); }

std::int64_t TraceNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RecordSpan(int thread, TraceName name, std::int64_t begin, std::int64_t end, int band, std::int32_t frame) {
  if (thread < 0 || thread >= kTraceThreads || Capacity == 0) return;
  Ring& ring = Rings[thread];
  // With a capacity of 16, the span numbered 16 lands in slot 0, over the oldest.
  ring.spans[ring.written++ & (Capacity - 1)] =
      Span{begin, end, frame, static_cast<std::int16_t>(band), name};
}

TraceTotals TraceSummary() {
  TraceTotals totals;
  for (const Ring& ring : Rings) {
    // 20 spans written to a ring of 16 count as 16 kept and 4 dropped.
    const auto kept = static_cast<std::int64_t>(std::min(ring.written, Capacity));
    totals.spans += kept;
    totals.dropped += static_cast<std::int64_t>(ring.written) - kept;
    totals.threads += kept > 0;
  }
  totals.frames = TraceFrames.load(std::memory_order_relaxed);
  return totals;
}

bool WriteTrace(const std::string& path, std::string& error) {
  using nlohmann::json;
  // Times from the first span's begin, so they stay small and exact.
  std::int64_t origin = 0;
  bool any = false;
  for (const Ring& ring : Rings) {
    // Starts at the oldest span still held: 20 written and a capacity of 16 give 4 to 19.
    for (std::uint64_t i = ring.written - std::min(ring.written, Capacity); i < ring.written; ++i) {
      const std::int64_t begin = ring.spans[i & (Capacity - 1)].begin;
      // Every span has to be looked at: a TraceScope records when it ends, so an enclosing span
      // comes after the inner ones though it began earlier.
      origin = any ? std::min(origin, begin) : begin;
      any = true;
    }
  }
  const int pid = static_cast<int>(::getpid());
  json events = json::array();
  events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", pid}, {"tid", 0}, {"args", {{"name", "kelvora"}}}});
  for (int t = 0; t < kTraceThreads; ++t) {
    const Ring& ring = Rings[t];
    if (ring.written == 0) continue;
    events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", pid}, {"tid", t}, {"args", {{"name", ThreadName(t)}}}});
    events.push_back(
        {{"name", "thread_sort_index"}, {"ph", "M"}, {"pid", pid}, {"tid", t}, {"args", {{"sort_index", t}}}});
  }
  for (int t = 0; t < kTraceThreads; ++t) {
    const Ring& ring = Rings[t];
    for (std::uint64_t i = ring.written - std::min(ring.written, Capacity); i < ring.written; ++i) {
      const Span& s = ring.spans[i & (Capacity - 1)];
      json args = {{"frame", s.frame}};
      if (s.band >= 0) args["band"] = s.band;
      // Nanoseconds over 1000.0 keep the fraction: 1500 ns is written as 1.5 microseconds.
      events.push_back({{"name", TraceNameText(s.name)},
                        {"cat", TraceCategory(s.name)},
                        {"ph", "X"},
                        {"ts", static_cast<double>(s.begin - origin) / 1000},
                        {"dur", static_cast<double>(s.end - s.begin) / 1000},
                        {"pid", pid},
                        {"tid", t},
                        {"args", std::move(args)}});
    }
  }
  const TraceTotals totals = TraceSummary();
  const json trace = {{"traceEvents", std::move(events)},
                      {"displayTimeUnit", "ms"},
                      {"otherData",
                       {{"frames", totals.frames},
                        {"spans", totals.spans},
                        {"dropped_spans", totals.dropped},
                        {"ring_spans", Capacity}}}};
  const std::string text = trace.dump() + "\n";
  return WriteFileWhole(path, text.data(), text.size(), error);
}

}  // namespace kelvora
