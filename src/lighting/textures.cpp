#include "lighting/textures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/numeric.h"
#include "lighting/lights.h"
#include "mesh/mesh.h"
#include "raster/simple_line.h"

namespace kelvora {

namespace {

inline constexpr int kStripeWidth = 16;
inline constexpr int kSmoothingPasses = 4;

// Wireframe placement: fitted coordinates scaled by 100 about the centre,
// then reduced to nine bits (0..511).
inline constexpr double kWireframeScale = 100.0;
inline constexpr double kTextureCentre = 256.0;
inline constexpr int kNineBits = 0x1FF;

// Texture coordinates: planar scale 256 about 256.
inline constexpr double kTexCoordScale = 256.0;

// The built-in object's vertices, fitted without touching the Mesh.
MeshVertex WireframeVertices[kBuiltInVertexCount];

// Nearest integer, ties to even, for values well inside 32 bits; the
// result is stored modulo 2^16 as the caller's 16-bit field wants.
inline int RoundToInt(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

inline std::uint32_t WireframeCoord(float c) {
  return static_cast<std::uint32_t>(RoundToInt(static_cast<double>(c) * kWireframeScale + kTextureCentre) & kNineBits);
}

inline std::uint16_t TexCoordValue(double v) { return static_cast<std::uint16_t>(RoundToInt(v)); }

inline unsigned Brightness(Pixel p) { return ((p & 0xFFu) + (p >> 8 & 0xFFu) + (p >> 16 & 0xFFu)) / 3; }

inline std::uint8_t MeanOfFour(unsigned a, unsigned b, unsigned c, unsigned d) {
  return static_cast<std::uint8_t>((a + b + c + d) >> 2);
}

}  // namespace

void MakeStripeTexture() {
  Pixel row[kMapSize];
  for (int c = 0; c < kMapSize; ++c) row[c] = (c / kStripeWidth) % 2 == 0 ? kStripeWhite : kStripeRed;
  for (int r = 0; r < kMapSize; ++r) std::copy(row, row + kMapSize, SurfaceTexture + r * kMapSize);
}

void MakeWireframeTexture() {
  for (int i = 0; i < kBuiltInVertexCount; ++i) {
    WireframeVertices[i] = MeshVertex{static_cast<float>(BuiltInVertexTable[3 * i]),
                                      static_cast<float>(BuiltInVertexTable[3 * i + 1]),
                                      static_cast<float>(BuiltInVertexTable[3 * i + 2])};
  }
  FitToUnitSize(WireframeVertices, kBuiltInVertexCount);
  std::fill(SurfaceTexture, SurfaceTexture + kMapTexels, kWireframeBackground);

  const LineTargetSettings saved = LineTarget;
  LineTarget = LineTargetSettings{SurfaceTexture, kMapSize};
  for (int f = 0; f < kBuiltInFaceCount; ++f) {
    std::uint32_t px[3], py[3];
    for (int k = 0; k < 3; ++k) {
      const MeshVertex& v = WireframeVertices[BuiltInFaceTable[3 * f + k]];
      px[k] = WireframeCoord(v.x);
      py[k] = WireframeCoord(v.y);
    }
    SimpleLine(px[0], py[0], px[1], py[1]);
    SimpleLine(px[0], py[0], px[2], py[2]);
    SimpleLine(px[1], py[1], px[2], py[2]);
  }
  LineTarget = saved;
}

void MakeTexCoords() {
  for (int i = 0; i < VertexCount; ++i) {
    const double x = MeshVertices[i].x, y = MeshVertices[i].y, z = MeshVertices[i].z;
    if (TexCoordProjection == 0) {
      TexCoords[i] = TexCoord{TexCoordValue(x * kTexCoordScale + kTextureCentre),
                              TexCoordValue(y * kTexCoordScale + kTextureCentre)};
    } else {
      const double r = std::sqrt(x * x + y * y + z * z);
      TexCoords[i] = TexCoord{TexCoordValue(kTexCoordScale * std::atan2(x, z) / (2 * std::numbers::pi) + kTextureCentre),
                              TexCoordValue(kTexCoordScale * std::atan2(y, r) / std::numbers::pi + kTextureCentre)};
    }
  }
}

namespace {

// One smoothing pass over the heights `h`, in place.
void SmoothHeights(std::uint8_t* h) {
  constexpr int n = kMapTexels;
  constexpr int row = kMapSize;
  // The first row's neighbours wrap to the end of the map.
  for (int i = 0; i < row; ++i) h[i] = MeanOfFour(h[(i - 1 + n) % n], h[i + 1], h[i - row + n], h[i + row]);
  for (int i = row; i < n - row; ++i) h[i] = MeanOfFour(h[i - 1], h[i + 1], h[i - row], h[i + row]);
  // The last row's neighbours wrap to the start (already smoothed there).
  for (int i = n - row; i < n; ++i) h[i] = MeanOfFour(h[i - 1], h[(i + 1) % n], h[i - row], h[i + row - n]);
}

void FillHeights(std::uint8_t* h) {
  if (BumpSource == 1) {
    for (int i = 0; i < kMapTexels; ++i) h[i] = static_cast<std::uint8_t>(Brightness(SurfaceTexture[i]));
  } else {
    // Continues the shared generator; 0..254, so the byte holds it.
    for (int i = 0; i < kMapTexels; ++i) h[i] = static_cast<std::uint8_t>(RandomInRange(0, 255));
  }
}

}  // namespace

void SmoothBumpMap() { SmoothHeights(BumpMap.Write().data()); }

void FillBumpHeights() { FillHeights(BumpMap.Write().data()); }

void MakeBumpMap() {
  BumpMapStore::Writer map = BumpMap.Write();
  FillHeights(map.data());
  for (int pass = 0; pass < kSmoothingPasses; ++pass) SmoothHeights(map.data());
}

}  // namespace kelvora
