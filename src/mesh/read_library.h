// Mesh files in the formats of the mesh library (OBJ, PLY, STL, glTF, OFF,
// Collada, FBX, ...): every format it reads but 3DS and ASC, which keep
// readers of their own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "mesh/child_process.h"
#include "mesh/triangle_mesh.h"

namespace kelvora {

// The file-name extensions that go to the library: lower case, without
// the dot, sorted; some hold a dot of their own ("mesh.xml").
const std::vector<std::string>& LibraryExtensions();

// Whether the file name ends in "." and one of them, in any case.
bool HasLibraryExtension(const std::string& path);

// What one import may take: half a minute, a quarter of a gigabyte of
// positions and faces (some ten million of each), and a quarter of a
// gigabyte of address space beyond what the program maps at the fork.
inline constexpr ChildLimits kImportLimits{30000, std::size_t{256} << 20, std::size_t{256} << 20};

// The reason given when the library's child ends by a signal or an exit of
// its own.
inline constexpr char kImporterCrashed[] = "the importer crashed on this file";

// Reads `path` through the library in a forked child, which hands back
// only positions and faces: every mesh of the scene in node order (depth
// first, a node before its children), each through its node's transform,
// triangles only (polygons triangulated, points and lines left out). Then
// identical positions are joined and degenerate faces dropped. False, with
// `why`, when the library refuses the file, the child crashes, outlasts
// the time limit or hands back more than the size bound, a position is
// not a finite number, or no face is left.
bool ImportWithLibrary(const std::string& path, TriangleMesh& mesh, std::string& why,
                       ChildLimits limits = kImportLimits);

}  // namespace kelvora
