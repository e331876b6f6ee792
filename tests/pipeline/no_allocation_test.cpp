// Counts heap allocations while frames are drawn: this file replaces the
// global allocation functions of the whole test binary with ones that
// count, but only between StartCounting and StopCounting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>

#include "core/state.h"
#include "lighting/setup.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "pipeline/frame.h"
#include "pipeline/trace.h"
#include "platform/headless_platform.h"
#include "shell/frame_graph.h"
#include "shell/overlay.h"
#include "shell/shell.h"
#include "raster/flat_triangle.h"
#include "raster/float_depth_triangle.h"
#include "raster/gouraud_triangle.h"
#include "raster/texture_triangle.h"
#include "platform/headless_platform.h"
#include "shell/shell.h"
#include "shell/watch.h"

namespace {

std::atomic<bool> Counting{false};
std::atomic<long> Allocations{0};

void* Allocate(std::size_t size) {
  if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1, std::memory_order_relaxed);
  // As the standard allocation functions do: the new-handler is called
  // until memory comes (a sandboxed child's ends the child instead).
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    if (const std::new_handler handler = std::get_new_handler()) {
      handler();
    } else {
      throw std::bad_alloc();
    }
  }
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
  for (;;) {
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
    if (const std::new_handler handler = std::get_new_handler()) {
      handler();
    } else {
      throw std::bad_alloc();
    }
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace kelvora {
namespace {

void StartCounting() {
  Allocations = 0;
  Counting = true;
}
long StopCounting() {
  Counting = false;
  return Allocations;
}

// Handlers of this subsystem's modes, filled in where the table has none,
// so that they are covered whatever the table holds.
struct OwnHandler {
  int mode;
  ModeHandler handler;
};
const OwnHandler kOwnHandlers[] = {{1, FlatShadingFace},
                                   {2, GouraudShadingFace},
                                   {3, EnvMapFace},
                                   {5, TextureMapFace},
                                   {10, FloatShadingFace}};

class NoAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::copy(std::begin(ModeHandlers), std::end(ModeHandlers), handlers_);
    mode_ = RenderMode;
    reference_ = UseReferenceSpans;
    trail_ = TrailOn;
    for (const OwnHandler& h : kOwnHandlers) {
      if (ModeHandlers[h.mode] == nullptr) ModeHandlers[h.mode] = h.handler;
    }
    LoadBuiltInObject();
    FitToUnitSize(MeshVertices, VertexCount);
    ComputeFaceNormals();
    ComputeVertexNormals();
    PrepareLighting();
  }
  void TearDown() override {
    std::copy(std::begin(handlers_), std::end(handlers_), ModeHandlers);
    RenderMode = mode_;
    UseReferenceSpans = reference_;
    TrailOn = trail_;
    FrameCounter = 0;
  }

 private:
  ModeHandler handlers_[kModeCount]{};
  int mode_ = 0;
  bool reference_ = false;
  std::uint8_t trail_ = 0;
};

// The counter itself counts.
TEST_F(NoAllocationTest, CounterSeesAnAllocation) {
  StartCounting();
  int* volatile p = new int(3);
  delete p;
  EXPECT_EQ(StopCounting(), 1);
}

TEST_F(NoAllocationTest, FramesAllocateNothing) {
  int drawn = 0;
  for (int mode = 0; mode < kModeCount; ++mode) {
    if (ModeHandlers[mode] == nullptr) continue;
    ++drawn;
    RenderMode = mode;
    for (const bool reference : {false, true}) {
      UseReferenceSpans = reference;
      for (const std::uint8_t trail : {std::uint8_t{0}, std::uint8_t{255}}) {
        TrailOn = trail;
        // The workers are started before counting: a frame only hands them
        // work.
        for (const int threads : {1, 4}) {
          SetRenderThreads(threads);
          RenderFrame();
          StartCounting();
          for (int frame = 0; frame < 4; ++frame) {
            FrameCounter = static_cast<std::uint8_t>(frame * 37);
            RenderFrame();
          }
          EXPECT_EQ(StopCounting(), 0) << "mode " << mode << (reference ? ", reference spans" : "") << ", "
                                       << threads << " threads";
        }
        SetRenderThreads(1);
      }
    }
  }
  EXPECT_GE(drawn, 6);  // mode 0 and this subsystem's five at least
}

// The whole loop pass around the frame: presentation, the mode name, the
// live figures refreshed, a message and the help panel; full width and with
// the editor panel.
TEST_F(NoAllocationTest, LoopPassesWithFiguresMessagesAndHelpAllocateNothing) {
  platform::HeadlessPlatform headless({}, 1, false);
  ReadoutOn = true;
  StateShown = true;  // the state line too
  HelpShown = true;
  for (const int source : {kBuiltInObject, kLatheObject}) {
    ObjectSource = source;
    for (int k = 0; k < 2; ++k) DrawPass(headless);  // text cells rendered once
    ShowStripMessage("saved kelvora-builtin-m11-0001.png", Seconds());
    StartCounting();
    for (int k = 0; k < 8; ++k) DrawPass(headless);
    // Refreshes and the message's end, with the times given.
    for (int k = 0; k < 40; ++k) DrawOverlay(headless.Surface(), 1.5 + k, 1e6 + k * 0.1);
    EXPECT_EQ(StopCounting(), 0) << "object " << source;
  }
  EXPECT_STRNE(ReadoutText(), "");
  EXPECT_STRNE(StateText(), "");
  ReadoutOn = StateShown = HelpShown = false;
  ObjectSource = kLoadedFileObject;
  ResetOverlay();
}

// Traced (the frame's steps on every thread and the loop's) with the
// frame-time graph shown: the rings and the graph's figures are fixed.
TEST_F(NoAllocationTest, TracedPassesWithTheGraphAllocateNothing) {
  platform::HeadlessPlatform headless({}, 1, false);
  FrameGraphShown = true;
  StartTracing();
  for (const int threads : {1, 4}) {
    SetRenderThreads(threads);
    // The loop's thread leaves the drawing to the workers, so that their
    // tracks are written even where they wake too late to claim work.
    if (threads > 1) DelayRenderThreadForTest(0, kFrameHeight, HoldPoint::kBeforeFirstClaim);
    for (int k = 0; k < 2; ++k) DrawPass(headless);  // text cells rendered once
    StartCounting();
    for (int k = 0; k < 8; ++k) DrawPass(headless);
    EXPECT_EQ(StopCounting(), 0) << threads << " threads";
  }
  DelayRenderThreadForTest(-1, 0, HoldPoint::kBeforeFirstClaim);
  StopTracing();
  EXPECT_GE(TraceSummary().threads, 2);
  SetRenderThreads(1);
  FrameGraphShown = false;
  ResetFrameGraph();
}

// The watch's look at the file, once a second as the loop makes it, and
// the file changing and settling under it.
TEST_F(NoAllocationTest, TheWatchAllocatesNothing) {
  const std::string file = ::testing::TempDir() + "kelvora-watched.obj";
  std::ofstream(file) << "v 0 0 0\n";
  WatchFile(file, 0);
  long allocations = 0;
  int settled = 0;
  for (int look = 1; look <= 8; ++look) {
    if (look == 3) std::ofstream(file) << "v 0 0 0\nv 1 0 0\n";
    StartCounting();
    for (int pass = 0; pass < 4; ++pass) settled += WatchedFileSettled(1000 * look + pass) ? 1 : 0;
    allocations += StopCounting();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(settled, 1);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace kelvora
