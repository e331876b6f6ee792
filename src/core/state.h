// Shared types and global state of the whole program.
//
// Every buffer, table and setting is one global record or array sized for
// its maximum and alive for the whole run; routines read and write them
// directly. Nothing here is allocated per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bump_map.h"

namespace kelvora {

// ---- Sizes ---------------------------------------------------------------

inline constexpr int kFrameWidth = 1200;
inline constexpr int kFrameHeight = 675;
inline constexpr int kFramePixels = kFrameWidth * kFrameHeight;  // 810000

inline constexpr int kClientWidth = 1200;
inline constexpr int kClientHeight = 705;
inline constexpr int kCaptionHeight = 30;

inline constexpr int kMapSize = 512;  // LightMap, EnvMap, SurfaceTexture, BumpMap
inline constexpr int kMapTexels = kMapSize * kMapSize;

inline constexpr int kPanelSize = 400;  // EditorPanel is 400 x 400
inline constexpr int kPanelLeft = 800;  // where the panel sits in the client area
inline constexpr int kPanelTop = 305;

inline constexpr int kMaxVertices = 8333;
inline constexpr int kMaxFaces = 8333;

// The word every Mesh producer writes directly after the last record.
inline constexpr std::uint32_t kEndMarker = 0xFFFFFFFFu;

// ---- Pixels --------------------------------------------------------------

// A pixel is a 32-bit word: byte 0 blue, byte 1 green, byte 2 red as shown,
// byte 3 never shown (each producer says what it keeps there).
using Pixel = std::uint32_t;

// ---- Mesh ----------------------------------------------------------------

struct MeshVertex {
  float x, y, z;
};
using Vector = MeshVertex;  // normals and light directions share the layout

struct MeshFace {
  std::uint16_t a, b, c;
};
static_assert(sizeof(MeshVertex) == 12 && sizeof(MeshFace) == 6);

struct TexCoord {
  std::uint16_t u, v;
};

// One spare record behind each array holds the end marker when the array
// is full (8333 vertices + marker = 100000 bytes, as the store is laid out).
alignas(16) inline MeshVertex MeshVertices[kMaxVertices + 1];
alignas(16) inline MeshFace MeshFaces[kMaxFaces + 1];
inline std::uint16_t VertexCount = 0;
inline std::uint16_t FaceCount = 0;

// Writes the end marker into the record slot directly after the last one.
void WriteVertexEndMarker(int count);
void WriteFaceEndMarker(int count);

// Arrays parallel to the Mesh.
alignas(16) inline Vector FaceNormals[kMaxFaces];
alignas(16) inline Vector VertexNormals[kMaxVertices];
alignas(16) inline Vector ViewVertices[kMaxVertices];
alignas(16) inline Vector ViewNormals[kMaxVertices];
alignas(16) inline TexCoord TexCoords[kMaxVertices];

// ---- Frame and depth -----------------------------------------------------

// Rows top .. bottom - 1 of the FrameBuffer and DepthBuffer: the share of
// the picture one drawing call may write. A frame drawn on several threads
// gives each thread its own bands; one thread draws the whole frame.
struct RowBand {
  std::int32_t top = 0;
  std::int32_t bottom = kFrameHeight;
};

// Pixel (x, y) is element y * 1200 + x.
alignas(64) inline Pixel FrameBuffer[kFramePixels];
// Signed depth x 256 in every mode but 10, where each entry holds the bits
// of a single-precision float; see DepthFloat / DepthBits.
alignas(64) inline std::int32_t DepthBuffer[kFramePixels];

inline constexpr std::int32_t kDepthClearInt = 0x13880000;          // 5000 * 65536
inline constexpr std::uint32_t kDepthClearFloatBits = 0x45BB80CDu;  // 6000.10009765625f

// ---- Maps ----------------------------------------------------------------

alignas(64) inline Pixel LightMap[kMapTexels];
alignas(64) inline Pixel EnvMap[kMapTexels];
alignas(64) inline Pixel SurfaceTexture[kMapTexels];
// Heights, read as BumpMap[i]; changed only through BumpMap.Write(), which
// bakes the slope table again when it ends.
alignas(64) inline BumpMapStore BumpMap;
static_assert(BumpMapStore::kSize == kMapSize);

// ---- Editor panel --------------------------------------------------------

// Byte 3 of each panel pixel holds the id of what was drawn there.
alignas(64) inline Pixel EditorPanel[kPanelSize * kPanelSize];

struct ControlNode {
  std::uint16_t x, y;
};

// Ids 0-3: the profile's Bezier control points; ids 253, 254: the lathe
// axis (AxisNodes[id - 253]). Id 255 in the panel means "no node here".
inline constexpr int kFirstAxisNodeId = 253;
inline constexpr std::uint8_t kNoNodeId = 255;
inline ControlNode ControlNodes[4] = {{10, 20}, {40, 320}, {150, 90}, {170, 220}};
inline ControlNode AxisNodes[2] = {{100, 100}, {30, 30}};

// ---- View settings -------------------------------------------------------

inline constexpr int kModeCount = 14;
inline constexpr int kStartRenderMode = 11;
inline constexpr float kStartProjectionScale = 337.0f;
inline constexpr std::int16_t kScreenCentreX = 600;
inline constexpr std::int16_t kScreenCentreY = 337;
inline constexpr std::int16_t kDepthOffset = 1000;

inline float ProjectionScale = kStartProjectionScale;
inline std::uint8_t FrameCounter = 0;      // 0..255, one revolution per 256 frames
inline std::uint8_t TrailOn = 0;           // 0 or 255
inline std::uint8_t TexCoordProjection = 0;  // 0 planar, 1 spherical
inline std::uint8_t BumpSource = 0;          // 0 noise, 1 texture brightness
inline std::uint8_t SurfacePattern = 0;      // 0 stripes, 1 wireframe
// The mode the program starts in (--mode); ResetViewSettings selects it.
inline int StartRenderMode = kStartRenderMode;
inline int RenderMode = kStartRenderMode;    // 0..13
inline constexpr int kLoadedFileObject = 0;
inline constexpr int kBuiltInObject = 1;
inline constexpr int kTetrahedronObject = 2;
inline constexpr int kLatheObject = 3;  // shown with the editor panel
inline int ObjectSource = kLoadedFileObject;

// The turn a left drag on the picture adds after the frame's own rotation,
// as the pixels dragged: yaw about the view's vertical axis from the
// horizontal motion, then pitch about its horizontal axis from the
// vertical motion, kOrbitStepBits radians a pixel. Each is kept in
// -600 .. 599 (1200 pixels, about a whole turn, are taken off or added).
// Both zero (at start and after R) adds no rotation at all.
inline constexpr std::uint32_t kOrbitStepBits = 0x3BAB92A6;  // 2*pi/1200 rounded to a float
inline constexpr std::int32_t kOrbitPixelsPerTurn = 1200;
inline std::int32_t OrbitYawPixels = 0;
inline std::int32_t OrbitPitchPixels = 0;
// Whether a left drag is turning the model, and where it last was.
struct OrbitDragRecord {
  bool dragging = false;
  std::int16_t x = 0, y = 0;
};
inline OrbitDragRecord OrbitDrag;

// Puts every view setting back to its start-up value.
void ResetViewSettings();

// Asks the kernel to back the frame-sized buffers and the maps with 2 MiB
// pages: a row of pixels spans more than a 4 KiB page, a frame touches
// every row of two buffers and a map or two, and with small pages every
// few spans would wait on an address translation. Advice only, and it
// must come before they are first written: pages already there stay
// small. Where the kernel has no large pages nothing changes.
void AdviseLargePages();

// ---- Span implementation -------------------------------------------------

// When set, every renderer draws its rows with the plain one-pixel
// reference span instead of the 4-lane span (chosen once per triangle or
// line, never per pixel). Set from KELVORA_SPANS=reference or
// --reference-spans; the bench reports which ran.
inline bool UseReferenceSpans = false;

// ---- Loaded file ---------------------------------------------------------

// The loaded file's whole content, kept for the run so that cycling back
// to it re-reads the same bytes without touching the disk.
inline std::vector<std::uint8_t> FileBytes;
inline std::uint8_t FileIsAsc = 0;

}  // namespace kelvora
