// The promise both mesh readers keep whatever bytes they are given: either
// they refuse the file and leave the Mesh empty, or they fill it within the
// store's limits with every face index below the vertex count. Shared by
// the fuzz targets and the test that replays the corpus and regressions.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/state.h"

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

}  // namespace kelvora::fuzz
