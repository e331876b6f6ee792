// The promise both mesh readers keep whatever bytes they are given: either
// they refuse the file and leave the Mesh empty, or they fill it within the
// store's limits with every face index below the vertex count; asked for a
// mesh of any size, they end the same way or give one beyond the store
// whose faces name only its vertices. Shared by the fuzz targets and the
// test that replays the corpus and regressions.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/state.h"
#include "mesh/triangle_mesh.h"

namespace kelvora::fuzz {

inline bool EndMarkerAt(const void* slot) {
  std::uint32_t word;
  std::memcpy(&word, slot, sizeof word);
  return word == kEndMarker;
}

// Null when the Mesh agrees with the reader's result `ok`, else what is wrong.
inline const char* CheckReadResult(bool ok) {
  if (!ok) {
    if (VertexCount != 0 || FaceCount != 0) return "refused, but the counts are not 0";
    if (!EndMarkerAt(&MeshVertices[0]) || !EndMarkerAt(&MeshFaces[0])) {
      return "refused, but the end markers are not in slot 0";
    }
    return nullptr;
  }
  if (VertexCount < 1 || VertexCount > kMaxVertices) return "vertex count outside 1..8333";
  if (FaceCount < 1 || FaceCount > kMaxFaces) return "face count outside 1..8333";
  for (int j = 0; j < FaceCount; ++j) {
    const MeshFace& f = MeshFaces[j];
    if (f.a >= VertexCount || f.b >= VertexCount || f.c >= VertexCount) {
      return "a face index is not below the vertex count";
    }
  }
  if (!EndMarkerAt(&MeshVertices[VertexCount]) || !EndMarkerAt(&MeshFaces[FaceCount])) {
    return "the end markers are not after the last records";
  }
  return nullptr;
}

// Null when the read of any size (`outcome`, `whole`, after the plain read
// gave `ok`) keeps the promise, else what is wrong. The Mesh is as the
// read of any size left it.
inline const char* CheckWholeReadResult(bool ok, ReadOutcome outcome, const TriangleMesh& whole) {
  if (outcome == ReadOutcome::kStored) {
    if (!ok) return "stored by the read of any size but refused by the plain read";
    if (!whole.vertices.empty() || !whole.faces.empty()) return "stored, but the whole mesh is not empty";
    return CheckReadResult(true);
  }
  if (const char* fault = CheckReadResult(false)) return fault;
  if (ok) return "refused by the read of any size but stored by the plain read";
  if (outcome == ReadOutcome::kRefused) {
    if (!whole.vertices.empty() || !whole.faces.empty()) return "refused, but the whole mesh is not empty";
    return nullptr;
  }
  if (FitsMeshStore(whole)) return "beyond the store, but the whole mesh fits it";
  for (const Triangle& t : whole.faces) {
    if (t[0] >= whole.vertices.size() || t[1] >= whole.vertices.size() || t[2] >= whole.vertices.size())
      return "a face of the whole mesh names a vertex it does not have";
  }
  return nullptr;
}

}  // namespace kelvora::fuzz
