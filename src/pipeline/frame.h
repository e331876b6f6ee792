// The frame pipeline: clearing (or the trail pass), the depth clear, the
// rotation of vertices and normals, projection, and one ModeHandler call
// per face.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "raster/face.h"

namespace kelvora {

// Handlers indexed by RenderMode; a null entry draws nothing.
extern ModeHandler ModeHandlers[kModeCount];

// Optional per-mode hints, called with each face one face before its
// handler: they ask for the map entries the handler will look up for that
// face (a random place in a 1 MB map, seldom in the cache), so that the
// read does not hold up the drawing. A null entry asks for nothing. They
// only fetch: the picture is the same with or without them.
using FacePrefetch = void (*)(const FaceContext&);
extern FacePrefetch ModePrefetchers[kModeCount];

// Names indexed by RenderMode, each exactly 36 characters, no terminator
// counted.
inline constexpr int kModeNameLength = 36;
extern const char ModeNameTable[kModeCount][kModeNameLength + 1];

// Rotation step per frame: 2*pi/256 rounded down to single precision.
inline constexpr std::uint32_t kRotationStepBits = 0x3CC90FDA;

// The ProjectionScale at which the model fits the frame at every pose: its
// bounding sphere about the rotation centre spans kFitFill of the 337 rows
// above and below the centre. The scale as it is for an empty or
// degenerate Mesh.
inline constexpr double kFitFill = 0.95;
float FitScale();

// Draws one frame on the threads SetRenderThreads chose. Every thread
// count gives the same FrameBuffer and DepthBuffer, bit for bit.
void RenderFrame();

// The threads a frame is drawn on (1 to 64, the calling thread included).
// Changing the count stops and starts worker threads; drawing a frame
// never does. One thread draws as the plain face loop below.
inline constexpr int kMaxRenderThreads = 64;
void SetRenderThreads(int threads);
int RenderThreads();
// Before a pause: the worker threads block at once instead of spinning,
// waiting for the next frame. With `wakeInMicroseconds` > 0 they wake by
// themselves that long from now and spin for the next frame.
void RestRenderThreads(int wakeInMicroseconds = 0);

// How the last frame drawn on several threads shared its work, read
// after it for the bench's figures.
struct ThreadedFrameFigures {
  int threads = 0;          // the pool's threads
  int joined = 0;           // threads that did any of the work
  int bands = 0;            // bands the rows were cut into
  int pieces = 0;           // pieces each band is cut into, for taking over
  int takenOver = 0;        // pieces drawn by a thread other than their band's owner
  int splits = 0;           // bands drawn whole whose lower rows a thread out of work took over
  bool shared = false;      // the processors were found shared with other work: bands drawn a piece at a time
  int waits = 0;            // times a thread waited for a step's last items
  double bandsPerFace = 0;  // bands a filed face reaches: it is set up in each
  std::int64_t wallNs = 0;  // the whole frame, on the calling thread
  std::int64_t callerOnlyNs = 0;  // of it, the caller's alone (before the hand-out, after the work)
  std::int64_t busyNs = 0;  // time inside work items, all threads together
  std::int64_t waitNs = 0;  // time waiting for a step's last items, all threads together
  std::int64_t threadBusyNs[kMaxRenderThreads] = {};
  // From the frame's start to each thread's first item's start and last
  // item's end (-1: it did none).
  std::int64_t threadStartNs[kMaxRenderThreads] = {};
  std::int64_t threadEndNs[kMaxRenderThreads] = {};
};
const ThreadedFrameFigures& LastThreadedFrame();

// Test only: from the next frame on, render thread `thread` (-1: none)
// holds back at point `at`, so that the others' taking over always runs:
// before its first claim, or holding its first band of its own, until the
// other threads have drawn `rows` rows (or all they can); or, drawing its
// band whole, after the band's first face until another thread asks to
// split the band (`rows` unused; the bands are then drawn whole even when
// the processors are found shared).
enum class HoldPoint { kBeforeFirstClaim, kHoldingBand, kDrawingBand };
void DelayRenderThreadForTest(int thread, int rows, HoldPoint at);

// Steps of RenderFrame, public for the bench and tests.
void ClearFrame();           // all FrameBuffer pixels to 0
void ClearDepth();           // the current mode's clear value
void RotateVertices();       // MeshVertices/VertexNormals into View*
void FaceLoop();             // project and hand every face to its handler

// What the last frame drew, read back after it for views and counts (never
// on the timed path). Both the one-thread and the threaded frame leave
// every vertex's projection in place.
int LastFrameFaces();  // the faces the face loop walks
// Face f's corners as the last frame projected them, with the whole frame
// as its band; false when it names a vertex the Mesh does not hold (the
// face loop skips it).
bool LastFrameFace(int f, FaceContext& face);
// The current mode's handler (null when it draws nothing) and depth clear
// value, as a frame uses them.
ModeHandler CurrentModeHandler();
std::uint32_t CurrentDepthClear();

// Fades and smears the FrameBuffer in place (trail effect), four pixels per
// step; TrailPassReference states the same rule one pixel at a time.
void TrailPass();
void TrailPassReference();

// The ModeHandler of RenderMode 0: plots the corners (those in the face's
// band).
void PlotNodes(const FaceContext& face);

}  // namespace kelvora
