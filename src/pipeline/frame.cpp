#include "pipeline/frame.h"

#include "core/simd.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/numeric.h"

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

}  // namespace

void ClearFrame() { Fill32(FrameBuffer, kFramePixels, 0); }

void ClearDepth() {
  Fill32(DepthBuffer, kFramePixels,
         RenderMode == kFloatDepthMode ? kDepthClearFloatBits : static_cast<std::uint32_t>(kDepthClearInt));
}

void RotateVertices() {
  const Rotation r = FrameRotation();
  const int count = VerticesInUse();
  Rotate(MeshVertices, ViewVertices, count, r);
  Rotate(VertexNormals, ViewNormals, count, r);
}

void FaceLoop() {
  const ModeHandler handler =
      RenderMode >= 0 && RenderMode < kModeCount ? ModeHandlers[RenderMode] : nullptr;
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
                            ProjectCorner(face.c, scale)}};
    if (prefetch) prefetch(next);
    if (pending) handler(current);
    current = next;
    pending = true;
  }
  if (pending) handler(current);
}

void RenderFrame() {
  if (TrailOn == 0) {
    ClearFrame();
  } else {
    TrailPass();
  }
  ClearDepth();
  RotateVertices();
  FaceLoop();
}

void PlotNodes(const FaceContext& face) {
  for (const FaceCorner& c : face.corner) {
    if (!(c.y > 0 && c.y < kFrameHeight && c.x > 0 && c.x < kFrameWidth)) return;
    FrameBuffer[c.y * kFrameWidth + c.x] = kNodeColour;
  }
}

}  // namespace kelvora
