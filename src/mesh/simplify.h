// Fitting a mesh larger than the Mesh store into it: exact duplicate faces
// dropped, then, where that is not enough, the mesh simplification library
// run in a forked child under a time and memory limit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "mesh/child_process.h"
#include "mesh/triangle_mesh.h"

namespace kelvora {

struct Simplification {
  bool simplified = false;            // the mesh was changed to fit (either step below, or both)
  std::size_t duplicatesDropped = 0;  // exact duplicate faces dropped first
  std::size_t facesBefore = 0;        // the faces the simplifier was given, and those it kept
  std::size_t facesAfter = 0;         // (both 0 when dropping the duplicates was enough)
};

// What one simplification may take: half a minute, a gigabyte of memory,
// and an answer of a 16-byte header and at most 3 x 8333 indices.
inline constexpr ChildLimits kSimplifyLimits{30000, 16 + std::size_t{3} * kMaxFaces * 4, std::size_t{1} << 30};

// The simplifier's attempts at bringing the faces `indices` (three
// corners each, every one below `vertexCount`) within the store: the
// index list of the faces it keeps, at most 8333 of them on at most 8333
// distinct vertices, or an empty list when no attempt fits. The child runs
// exactly this, so tests can run it in-process and compare.
std::vector<unsigned> SimplifyForStore(const std::vector<unsigned>& indices, const MeshVertex* vertices,
                                       std::size_t vertexCount);

// A mesh that fits the store is left exactly as it is. A larger one, when
// `allowed`, first loses every face whose three corner positions (the
// floats' bits, -0 as 0) in the same cyclic order are those of an earlier
// face; the reversed winding is another face. If it then fits once the
// vertices no face uses are dropped, that is all. Otherwise it is
// simplified (SimplifyForStore, in a child within `limits`) to at most
// 8333 faces, in the order the simplifier leaves them. Either way the
// vertices no face uses are dropped and the rest renumbered in their own
// order. False, with `why`, when not allowed, when it has no face, when
// the simplifier cannot bring it within, or when its child crashes,
// outlasts the time, runs out of memory or cannot be started.
bool FitMeshToStore(TriangleMesh& mesh, bool allowed, Simplification& report, std::string& why,
                    ChildLimits limits = kSimplifyLimits);

}  // namespace kelvora
