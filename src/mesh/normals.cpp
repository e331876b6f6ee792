#include "mesh/normals.h"

#include <cmath>
#include <cstdint>

#include "core/numeric.h"

namespace kelvora {

namespace {

// Per-vertex running sums of ComputeVertexNormals, sized for the largest
// Mesh so that nothing is allocated when the Mesh changes.
Vector NormalSums[kMaxVertices];
std::uint16_t NormalCounts[kMaxVertices];

// sum / count per component, then normalised; the zero vector for count 0.
Vector MeanNormal(const Vector& sum, std::uint16_t count) {
  if (count == 0) return Vector{0.0f, 0.0f, 0.0f};
  const double n = count;
  Vector mean{ToFloat(sum.x / n), ToFloat(sum.y / n), ToFloat(sum.z / n)};
  VecNormalise(mean);
  return mean;
}

void AddTo(Vector& sum, const Vector& v) {
  sum.x += v.x;
  sum.y += v.y;
  sum.z += v.z;
}

}  // namespace

Vector VecSub(const Vector& p, const Vector& q) { return Vector{q.x - p.x, q.y - p.y, q.z - p.z}; }

Vector VecCross(const Vector& u, const Vector& v) {
  const double ux = u.x, uy = u.y, uz = u.z;
  const double vx = v.x, vy = v.y, vz = v.z;
  return Vector{ToFloat(uy * vz - uz * vy), ToFloat(uz * vx - ux * vz), ToFloat(ux * vy - uy * vx)};
}

void VecNormalise(Vector& v) {
  const double x = v.x, y = v.y, z = v.z;
  const double len = std::sqrt(x * x + (y * y + z * z));
  if (len == 0.0) {
    v = Vector{0.0f, 0.0f, 0.0f};
    return;
  }
  v = Vector{ToFloat(x / len), ToFloat(y / len), ToFloat(z / len)};
}

// A face naming a vertex beyond VertexCount has no corners to read; it
// gets the zero normal like a degenerate face.
void ComputeFaceNormals() {
  for (int i = 0; i < FaceCount; ++i) {
    const MeshFace& f = MeshFaces[i];
    if (f.a >= VertexCount || f.b >= VertexCount || f.c >= VertexCount) {
      FaceNormals[i] = Vector{0.0f, 0.0f, 0.0f};
      continue;
    }
    const Vector& a = MeshVertices[f.a];
    const Vector& b = MeshVertices[f.b];
    const Vector& c = MeshVertices[f.c];
    Vector n = VecCross(VecSub(a, b), VecSub(b, c));
    VecNormalise(n);
    FaceNormals[i] = n;
  }
}

// One pass over the faces: each face adds its normal to every distinct
// vertex it names, so every vertex sees the same additions in the same
// (face) order as in the scan. Indices beyond VertexCount are ignored, as
// the scan never compares with them.
void ComputeVertexNormals() {
  const int vertices = VertexCount;
  for (int v = 0; v < vertices; ++v) {
    NormalSums[v] = Vector{0.0f, 0.0f, 0.0f};
    NormalCounts[v] = 0;
  }
  for (int i = 0; i < FaceCount; ++i) {
    const MeshFace& f = MeshFaces[i];
    const Vector& n = FaceNormals[i];
    if (f.a < vertices) {
      AddTo(NormalSums[f.a], n);
      ++NormalCounts[f.a];
    }
    if (f.b < vertices && f.b != f.a) {
      AddTo(NormalSums[f.b], n);
      ++NormalCounts[f.b];
    }
    if (f.c < vertices && f.c != f.a && f.c != f.b) {
      AddTo(NormalSums[f.c], n);
      ++NormalCounts[f.c];
    }
  }
  for (int v = 0; v < vertices; ++v) VertexNormals[v] = MeanNormal(NormalSums[v], NormalCounts[v]);
}

void ComputeVertexNormalsReference() {
  for (int v = 0; v < VertexCount; ++v) {
    Vector sum{0.0f, 0.0f, 0.0f};
    std::uint16_t count = 0;
    for (int i = 0; i < FaceCount; ++i) {
      const MeshFace& f = MeshFaces[i];
      if (f.a == v || f.b == v || f.c == v) {
        AddTo(sum, FaceNormals[i]);
        ++count;
      }
    }
    VertexNormals[v] = MeanNormal(sum, count);
  }
}

}  // namespace kelvora
