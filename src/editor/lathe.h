// The lathe: the editor's twenty-point profile turned about the axis of the
// two axis nodes into 19 rings of 20 vertices and 722 triangles, which
// become the Mesh.
#pragma once

#include "core/state.h"
#include "editor/editor_panel.h"

namespace kelvora {

inline constexpr int kLatheRings = 19;
inline constexpr int kLatheRingVertices = kCurveSamples;                   // 20
inline constexpr int kLatheVertexCount = kLatheRings * kLatheRingVertices;  // 380
// Two triangles per quad: 18 ring pairs of 19 quads, then the closing strip
// between the last ring and the first.
inline constexpr int kLatheFaceCount = 2 * (kLatheRings - 1) * (kLatheRingVertices - 1) + 2 * (kLatheRingVertices - 1);
static_assert(kLatheVertexCount == 380 && kLatheFaceCount == 722);
static_assert(kLatheVertexCount <= kMaxVertices && kLatheFaceCount <= kMaxFaces);

// The 380 unfitted vertices: vertex 20 k + j is ProfilePoints[j] turned
// about the axis from AxisEndPoints[0] (node 253) to AxisEndPoints[1]
// (node 254) by 90 - 18 k degrees. Coinciding axis nodes give the zero
// axis, which scales ring k by sin(18 k degrees).
void BuildLatheVertices(MeshVertex* out);

// The 722 faces: the strips between rings 0..18 in order, then the
// closing strip between ring 18 and ring 0.
void BuildLatheFaces(MeshFace* out);

// Replaces the Mesh with the lathe of the stored profile, then fits it and
// computes its normals and TexCoords. Always uses the 20 stored profile
// points, whatever the latest evaluation stored.
void BuildLatheMesh();

// Switching to the lathe object: the curve is evaluated, the panel redrawn
// with ProfileChanged set (which stores the profile) and the lathe built.
// The object switch then fits the Mesh and computes normals and TexCoords
// as for every other object.
void ShowLatheObject();

// What one drag move does after the node has been stored: the same
// evaluation, redraw and lathe build.
void DragRebuild();

}  // namespace kelvora
