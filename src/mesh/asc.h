// 3D Studio ASCII text meshes (.asc): the reader of the first object's
// vertex and face lists, and the writer of the current Mesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/state.h"
#include "mesh/triangle_mesh.h"

namespace kelvora {

// Fills the Mesh from the text in FileBytes (or in data[0..size)): the
// first object's counts, vertex list and face list, X/Y/Z kept as x/y/z.
// False, with the Mesh left empty, when the text ends before a token,
// number or record the scan needs, a count is 0 or beyond the store, a
// face index is not below the vertex count, a count or index has more
// than nine digits, or a coordinate is too large for a float or goes on
// past what is read (an exponent, a second point); `why` then says which,
// and for a coordinate its offset. Never reads outside the text.
bool ReadAscMesh();
bool ReadAscMesh(const std::uint8_t* data, std::size_t size);
bool ReadAscMesh(const std::uint8_t* data, std::size_t size, std::string& why);

// As ReadAscMesh, but a text refused only for its counts (beyond the
// store) has its records read whole into `whole` instead, by the same
// rules: then kBeyondStore, the Mesh left empty and `why` giving the
// counts. Records missing or malformed still refuse it. Otherwise `whole`
// is left empty and the Mesh and `why` are as ReadAscMesh leaves them.
// What is reserved for `whole` is bounded by the text's size, whatever the
// counts claim.
ReadOutcome ReadAscMeshAnySize(const std::uint8_t* data, std::size_t size, TriangleMesh& whole, std::string& why);

// Appends a coordinate as the writer formats it: "-" when the sign bit is
// set, the truncated integer part, ".", then one to six truncated fraction
// digits, ending early once the rest of the fraction is exactly zero.
// Values that are not finite are written as zero.
void AppendAscReal(std::string& text, float value);

// The whole export text of the current Mesh, lines ending in CR LF.
std::string FormatAscMesh();

// Writes FormatAscMesh() to "object.asc" in the current directory, through
// a temporary file beside it that is renamed over it only once complete.
// On failure any earlier "object.asc" is left as it was and `error` says
// why. The Mesh is not changed.
bool ExportAscMesh(std::string& error);

}  // namespace kelvora
