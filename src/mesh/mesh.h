// The Mesh store's producers and fitting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/state.h"
#include "mesh/triangle_mesh.h"

namespace kelvora {

// Replace the Mesh with one of the two objects carried by the program.
void LoadBuiltInObject();
void LoadTetrahedron();

// Centres `vertices[0..n)` on the origin and scales them into the unit
// box. Leaves them untouched when n < 2, the vertices all coincide or
// their extremes are not finite. A mesh whose fit would overflow (coordinates
// near the largest float, or an extent near the smallest) is fitted as the
// same mesh scaled by a power of two, to the same result.
void FitToUnitSize(MeshVertex* vertices, std::uint32_t n);

// The built-in object's stored tables (signed 16-bit vertex triples and
// face triples, each followed by the end marker), also used by the
// wireframe texture.
inline constexpr int kBuiltInVertexCount = 76;
inline constexpr int kBuiltInFaceCount = 108;
extern const std::int16_t BuiltInVertexTable[kBuiltInVertexCount * 3 + 2];
extern const std::uint16_t BuiltInFaceTable[kBuiltInFaceCount * 3 + 2];

// Fills the Mesh from the 3DS chunks in FileBytes. False (and the Mesh
// left empty) when the bytes are not a valid 3DS file within the store's
// limits, with `why` saying what is wrong and where; the reader never
// reads outside FileBytes or writes past the Mesh.
bool Read3ds();
bool Read3ds(const std::uint8_t* data, std::size_t size);
bool Read3ds(const std::uint8_t* data, std::size_t size, std::string& why);

// As Read3ds, but a file refused only for its totals (the store cannot
// hold them) is read whole into `whole` instead: every object's vertices
// and faces, one object after another, the faces' indices offset by the
// vertices before their object, exactly as the Mesh would hold them. That
// gives kBeyondStore, the Mesh left empty and `why` giving the counts.
// Otherwise `whole` is left empty and the Mesh and `why` are as Read3ds
// leaves them. `whole` holds no more records than the file does.
ReadOutcome Read3dsAnySize(const std::uint8_t* data, std::size_t size, TriangleMesh& whole, std::string& why);

}  // namespace kelvora
