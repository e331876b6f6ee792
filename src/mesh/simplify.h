// Fitting a mesh larger than the Mesh store into it, with the mesh
// simplification library.
#pragma once

#include <cstddef>
#include <string>

#include "mesh/triangle_mesh.h"

namespace kelvora {

struct Simplification {
  bool simplified = false;
  std::size_t facesBefore = 0;
  std::size_t facesAfter = 0;
};

// A mesh that fits the store is left exactly as it is. A larger one, when
// `allowed`, is simplified to at most 8333 faces (and as few vertices),
// its faces in the order the simplifier leaves them, the vertices no face
// uses dropped and the rest renumbered in their own order. False, with
// `why`, when not allowed, when it has no face, or when the simplifier
// cannot bring it within.
bool FitMeshToStore(TriangleMesh& mesh, bool allowed, Simplification& report, std::string& why);

}  // namespace kelvora
