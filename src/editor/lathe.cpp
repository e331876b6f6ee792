#include "editor/lathe.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "lighting/textures.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"

namespace kelvora {

namespace {

// The rings and faces are built here and then copied into the Mesh.
MeshVertex LatheVertices[kLatheVertexCount];
MeshFace LatheFaces[kLatheFaceCount];

inline constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Rotation about the unit axis u, with q standing for the cosine and p for
// the sine of the ring's angle; entries formed in extended precision and
// stored as floats.
struct RingMatrix {
  float m[9];
};

RingMatrix MakeRingMatrix(const Vector& u, float p, float q) {
  const long double ux = u.x, uy = u.y, uz = u.z;
  const long double lp = p, lq = q;
  const long double rq = 1.0L - lq;
  const auto f = [](long double v) { return ToFloat(v); };
  return RingMatrix{{
      f(ux * ux + (1.0L - ux * ux) * lq),
      f(ux * uy * rq + uz * lp),
      f(ux * uz * rq - uy * lp),
      f(ux * uy * rq - uz * lp),
      f(uy * uy + (1.0L - uy * uy) * lq),
      f(uy * uz * rq + ux * lp),
      f(ux * uz * rq + uy * lp),
      f(uy * uz * rq - ux * lp),
      f(uz * uz + (1.0L - uz * uz) * lq),
  }};
}

inline std::uint16_t Index(int v) { return static_cast<std::uint16_t>(v); }

void RebuildFromCurve() {
  EvaluateProfileCurve();
  ProfileChanged = 1;
  DrawEditorPanel();
  BuildLatheMesh();
}

}  // namespace

void BuildLatheVertices(MeshVertex* out) {
  Vector u = VecSub(AxisEndPoints[0], AxisEndPoints[1]);  // node 253 to node 254
  VecNormalise(u);
  const float theta = ToFloat(2.0L * kPi / kLatheRingVertices);
  for (int k = 0; k < kLatheRings; ++k) {
    const long double a = static_cast<long double>(theta) * k;
    const float p = ToFloat(std::cos(a));
    const float q = ToFloat(std::sin(a));
    const RingMatrix r = MakeRingMatrix(u, p, q);
    const float* m = r.m;
    MeshVertex* ring = out + k * kLatheRingVertices;
    for (int j = 0; j < kLatheRingVertices; ++j) {
      const Vector& v = ProfilePoints[j];
      // Every product and sum rounded to float, in this order.
      ring[j] = MeshVertex{(v.x * m[0] + v.y * m[3]) + v.z * m[6], (v.x * m[1] + v.y * m[4]) + v.z * m[7],
                           (v.x * m[2] + v.y * m[5]) + v.z * m[8]};
    }
  }
}

void BuildLatheFaces(MeshFace* out) {
  constexpr int n = kLatheRingVertices;
  MeshFace* f = out;
  for (int r = 0; r + 1 < kLatheRings; ++r) {
    for (int j = 0; j + 1 < n; ++j) {
      const int here = n * r + j;
      const int next = n * (r + 1) + j;
      *f++ = MeshFace{Index(here), Index(next), Index(here + 1)};
      *f++ = MeshFace{Index(next), Index(here + 1), Index(next + 1)};
    }
  }
  // The closing strip, split along the other diagonal.
  constexpr int last = n * (kLatheRings - 1);
  for (int j = 0; j + 1 < n; ++j) {
    *f++ = MeshFace{Index(j), Index(j + 1), Index(last + j)};
    *f++ = MeshFace{Index(last + j), Index(j + 1), Index(last + j + 1)};
  }
}

void BuildLatheMesh() {
  BuildLatheVertices(LatheVertices);
  BuildLatheFaces(LatheFaces);
  std::copy(std::begin(LatheVertices), std::end(LatheVertices), MeshVertices);
  WriteVertexEndMarker(kLatheVertexCount);
  std::copy(std::begin(LatheFaces), std::end(LatheFaces), MeshFaces);
  WriteFaceEndMarker(kLatheFaceCount);
  VertexCount = kLatheVertexCount;
  FaceCount = kLatheFaceCount;
  FitToUnitSize(MeshVertices, VertexCount);
  ComputeFaceNormals();
  ComputeVertexNormals();
  MakeTexCoords();
}

void ShowLatheObject() { RebuildFromCurve(); }

void DragRebuild() { RebuildFromCurve(); }

}  // namespace kelvora
