#include "core/state.h"

#include <cstring>

namespace kelvora {

void WriteVertexEndMarker(int count) {
  std::memcpy(&MeshVertices[count], &kEndMarker, sizeof kEndMarker);
}

void WriteFaceEndMarker(int count) {
  std::memcpy(&MeshFaces[count], &kEndMarker, sizeof kEndMarker);
}

void ResetViewSettings() {
  ProjectionScale = kStartProjectionScale;
  FrameCounter = 0;
  TrailOn = 0;
  TexCoordProjection = 0;
  BumpSource = 0;
  SurfacePattern = 0;
  RenderMode = kStartRenderMode;
  ObjectSource = 0;
}

}  // namespace kelvora
