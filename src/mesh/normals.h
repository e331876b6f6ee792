// Face and vertex normals of the Mesh and the small vector operations that
// the normals, the lights, the light map and the lathe share.
//
// Every operation forms its products, sums, square roots and quotients in
// double and rounds to a 32-bit float only where a result is stored.
#pragma once

#include "core/state.h"

namespace kelvora {

// q - p, each component rounded to a float.
Vector VecSub(const Vector& p, const Vector& q);

// u x v; each component is formed from its two products in double and
// rounded once.
Vector VecCross(const Vector& u, const Vector& v);

// Scales v to unit length in place (true divisions by the length); the
// zero vector stays zero.
void VecNormalise(Vector& v);

// u.x*v.x + (u.y*v.y + u.z*v.z), unrounded. Inline: the light map forms
// three per texel.
inline double VecDot(const Vector& u, const Vector& v) {
  const double ux = u.x, uy = u.y, uz = u.z;
  const double vx = v.x, vy = v.y, vz = v.z;
  return ux * vx + (uy * vy + uz * vz);
}

// FaceNormals[0 .. FaceCount) from the corners: (B - A) x (C - B),
// normalised; a degenerate face (or one naming a vertex beyond
// VertexCount) gets the zero vector.
void ComputeFaceNormals();

// VertexNormals[0 .. VertexCount): the mean of the normals of the faces
// that use each vertex (a face naming a vertex more than once counts once),
// normalised. Sums are accumulated in face order, so the result is that of
// the vertex-by-face scan. A vertex no face uses gets the zero vector.
// Runs after ComputeFaceNormals.
void ComputeVertexNormals();

// The vertex-by-face scan itself (VertexCount x FaceCount comparisons);
// ComputeVertexNormals must give the same bits.
void ComputeVertexNormalsReference();

}  // namespace kelvora
