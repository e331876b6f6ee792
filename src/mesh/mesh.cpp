#include "mesh/mesh.h"

#include <cmath>
#include <cstddef>
#include <iterator>

namespace kelvora {

namespace {

constexpr std::uint32_t WordAt(const std::int16_t* table, std::size_t at) {
  return static_cast<std::uint16_t>(table[at]) |
         static_cast<std::uint32_t>(static_cast<std::uint16_t>(table[at + 1])) << 16;
}

float Coord(const MeshVertex& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

}  // namespace

constexpr std::int16_t BuiltInVertexTable[kBuiltInVertexCount * 3 + 2] = {
    125, 175, 0,    175, 175, 0,    212, 212, 0,    250, 175, 0,    300, 175, 0,    325, 200, 0,
    325, 250, 0,    300, 300, 0,    212, 350, 0,    125, 300, 0,    100, 250, 0,    100, 200, 0,
    175, 250, -20,  250, 250, -20,  175, 125, 0,    200, 125, 0,    200, 100, 0,    225, 100, 0,
    225, 125, 0,    250, 125, 0,    250, 150, 0,    225, 150, 0,    225, 200, 0,    200, 200, 0,
    200, 150, 0,    175, 150, 0,    125, 175, 20,   175, 175, 20,   212, 212, 20,   250, 175, 20,
    300, 175, 20,   325, 200, 20,   325, 250, 20,   300, 300, 20,   212, 350, 20,   125, 300, 20,
    100, 250, 20,   100, 200, 20,   175, 250, 40,   250, 250, 40,   175, 125, 20,   200, 125, 20,
    200, 100, 20,   225, 100, 20,   225, 125, 20,   250, 125, 20,   250, 150, 20,   225, 150, 20,
    225, 200, 20,   200, 200, 20,   200, 150, 20,   175, 150, 20,   50, 250, -25,   50, 250, 25,
    100, 250, 75,   175, 250, 100,  275, 250, 100,  350, 250, 75,   380, 250, 25,   380, 250, -25,
    350, 250, -75,  275, 250, -100, 175, 250, -100, 100, 250, -75,  50, 265, -25,   100, 265, 75,
    275, 265, 100,  380, 265, 25,   350, 265, -75,  175, 265, -100, 50, 250, -50,   75, 260, 103,
    275, 240, 150,  365, 250, 25,   350, 260, -41,  150, 240, -125,
    -1, -1,  // end marker 0xFFFFFFFF
};

constexpr std::uint16_t BuiltInFaceTable[kBuiltInFaceCount * 3 + 2] = {
    0,  1,  12, 1,  2,  12, 8,  9,  12, 9,  10, 12, 10, 11, 12, 11, 0,  12, 12, 13, 2,  12, 13, 8,  2,  3,  13,
    3,  4,  13, 4,  5,  13, 5,  6,  13, 6,  7,  13, 7,  8,  13, 21, 22, 23, 23, 24, 21, 24, 25, 14, 24, 14, 18,
    24, 18, 20, 18, 19, 20, 15, 16, 18, 16, 17, 18, 26, 27, 38, 27, 28, 38, 34, 35, 38, 35, 36, 38, 36, 37, 38,
    37, 26, 38, 38, 39, 34, 28, 29, 39, 29, 30, 39, 30, 31, 39, 31, 32, 39, 32, 33, 39, 33, 34, 39, 38, 39, 28,
    47, 48, 49, 49, 50, 47, 50, 51, 40, 50, 40, 44, 50, 42, 44, 42, 43, 44, 46, 50, 44, 44, 45, 46, 0,  1,  26,
    26, 27, 1,  1,  2,  27, 27, 28, 2,  2,  3,  28, 28, 29, 3,  3,  4,  29, 29, 30, 4,  4,  5,  30, 30, 31, 5,
    5,  6,  31, 31, 32, 6,  6,  7,  32, 32, 33, 7,  7,  8,  33, 33, 34, 8,  8,  9,  34, 34, 35, 9,  9,  10, 35,
    35, 36, 10, 10, 11, 36, 36, 37, 11, 11, 0,  37, 37, 26, 0,  14, 15, 40, 40, 41, 15, 15, 16, 41, 41, 42, 16,
    16, 17, 42, 42, 43, 17, 17, 18, 43, 43, 44, 18, 18, 19, 44, 44, 45, 19, 19, 20, 45, 45, 46, 20, 20, 21, 46,
    46, 47, 21, 21, 22, 47, 47, 48, 22, 23, 24, 49, 49, 50, 24, 24, 25, 50, 50, 51, 25, 25, 14, 51, 14, 51, 40,
    52, 53, 64, 53, 54, 65, 54, 55, 65, 55, 56, 66, 56, 57, 66, 57, 58, 67, 58, 59, 67, 59, 60, 68, 60, 61, 68,
    61, 62, 69, 62, 63, 69, 63, 64, 52, 52, 64, 70, 54, 65, 71, 56, 66, 72, 58, 67, 73, 68, 60, 74, 69, 62, 75,
    0xFFFF, 0xFFFF,  // end marker
};

// The vertex walk below stops on the marker; make sure the table ends
// with it and holds no earlier vertex that would read as one.
static_assert(WordAt(BuiltInVertexTable, kBuiltInVertexCount * 3) == kEndMarker);
static_assert([] {
  for (int i = 1; i < kBuiltInVertexCount; ++i) {
    if (WordAt(BuiltInVertexTable, static_cast<std::size_t>(i) * 3) == kEndMarker) return false;
  }
  return true;
}());
static_assert(BuiltInFaceTable[kBuiltInFaceCount * 3] == 0xFFFF &&
              BuiltInFaceTable[kBuiltInFaceCount * 3 + 1] == 0xFFFF);

void LoadBuiltInObject() {
  const std::uint16_t* f = BuiltInFaceTable;
  for (int i = 0; i < kBuiltInFaceCount; ++i, f += 3) MeshFaces[i] = {f[0], f[1], f[2]};
  WriteFaceEndMarker(kBuiltInFaceCount);
  FaceCount = kBuiltInFaceCount;

  // Vertices are taken until the word where the next one would begin is
  // the end marker; the walk also stops before it could leave the table.
  const std::int16_t* t = BuiltInVertexTable;
  std::size_t at = 0;
  int count = 0;
  for (;;) {
    MeshVertices[count] = {static_cast<float>(t[at]), static_cast<float>(t[at + 1]),
                           static_cast<float>(t[at + 2])};
    ++count;
    at += 3;
    if (at + 3 > std::size(BuiltInVertexTable) || count == kMaxVertices ||
        WordAt(t, at) == kEndMarker) {
      break;
    }
  }
  VertexCount = static_cast<std::uint16_t>(count);
  WriteVertexEndMarker(count);
}

void LoadTetrahedron() {
  static constexpr MeshVertex kVertices[4] = {{-1, -1, 1}, {1, -1, 1}, {0, 1, 0}, {0, -1, -1}};
  static constexpr MeshFace kFaces[4] = {{0, 2, 1}, {3, 2, 0}, {1, 2, 3}, {0, 1, 3}};
  for (int i = 0; i < 4; ++i) {
    MeshVertices[i] = kVertices[i];
    MeshFaces[i] = kFaces[i];
  }
  VertexCount = 4;
  FaceCount = 4;
  WriteVertexEndMarker(4);
  WriteFaceEndMarker(4);
}

namespace {

// Each axis's centre, and m, the largest signed centred coordinate over all
// axes.
struct Extent {
  float centre[3];
  float m;
};

// c * 2^shift: exact unless the result falls below the normal range.
float Scaled(float c, int shift) { return shift == 0 ? c : std::ldexp(c, shift); }

// The extent of the vertices with every coordinate multiplied by 2^shift.
Extent MeasureExtent(const MeshVertex* vertices, std::uint32_t n, int shift) {
  // Rounded subtraction of a fixed centre keeps the order of the
  // coordinates, so the largest centred coordinate of an axis is
  // hi - centre: the same float a pass over every centred vertex would find.
  Extent e{{}, 0.0f};
  for (int axis = 0; axis < 3; ++axis) {
    float lo = Scaled(Coord(vertices[0], axis), shift);
    float hi = lo;
    for (std::uint32_t i = 1; i < n; ++i) {
      const float c = Scaled(Coord(vertices[i], axis), shift);
      if (c > hi) hi = c;
      if (c < lo) lo = c;
    }
    const float sum = hi + lo;  // rounded to single precision before halving
    e.centre[axis] = sum / 2.0f;
    const float top = hi - e.centre[axis];
    if (top > e.m) e.m = top;
  }
  return e;
}

// A scale exists: the vertices do not all coincide, and the centres, m and
// its reciprocal are finite.
bool Scalable(const Extent& e) {
  return e.m > 0.0f && std::isfinite(e.m) && std::isfinite(1.0f / e.m) && std::isfinite(e.centre[0]) &&
         std::isfinite(e.centre[1]) && std::isfinite(e.centre[2]);
}

// The power of two that brings the largest coordinate magnitude into
// [2^125, 2^126): the sum of two extremes then stays finite, and m below
// 2^126, so its reciprocal is a normal float. 0 when a coordinate is not
// finite or all are zero.
int RangeShift(const MeshVertex* vertices, std::uint32_t n) {
  float largest = 0.0f;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      const float c = std::fabs(Coord(vertices[i], axis));
      if (!std::isfinite(c)) return 0;
      if (c > largest) largest = c;
    }
  }
  if (largest == 0.0f) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);  // largest in [2^(exponent - 1), 2^exponent)
  return 126 - exponent;
}

}  // namespace

void FitToUnitSize(MeshVertex* vertices, std::uint32_t n) {
  if (n < 2) return;
  int shift = 0;
  Extent extent = MeasureExtent(vertices, n, shift);
  if (!Scalable(extent)) {
    // Near either end of the float range the fit overflows on the way: the
    // sum of two extremes beyond the largest float, or the reciprocal of a
    // tiny m. Such a mesh is fitted with its coordinates scaled by a power
    // of two, which is exact (only a coordinate pushed below the normal
    // range loses bits, and it is nothing beside the largest), so it gets
    // the very result of the same mesh at a moderate size.
    shift = RangeShift(vertices, n);
    if (shift != 0) extent = MeasureExtent(vertices, n, shift);
    // All vertices in one point (m = 0), non-finite input, or a flat mesh
    // too thin beside its distance from the origin for any one scale.
    if (shift == 0 || !Scalable(extent)) return;
  }
  const float r = 1.0f / extent.m;
  for (std::uint32_t i = 0; i < n; ++i) {
    MeshVertex& v = vertices[i];
    v.x = (Scaled(v.x, shift) - extent.centre[0]) * r;
    v.y = (Scaled(v.y, shift) - extent.centre[1]) * r;
    v.z = (Scaled(v.z, shift) - extent.centre[2]) * r;
  }
}

}  // namespace kelvora
