#include "core/state.h"

#include <sys/mman.h>

#include <cstdint>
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
  RenderMode = StartRenderMode;
  ObjectSource = 0;
  OrbitYawPixels = 0;
  OrbitPitchPixels = 0;
  OrbitDrag = {};
}

void AdviseLargePages() {
  // Each range is widened to whole large pages (the kernel uses them only
  // for aligned 2 MiB stretches wholly advised); what else lies in those
  // stretches gains as well. The buffers keep their own alignment, so that
  // equal offsets in two of them do not share cache sets. A range reaching
  // past the mapping is still advised where it is mapped; the result is
  // only advice taken or not.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
  const auto advise = [](const void* buffer, std::size_t bytes) {
    const auto first = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t start = first & ~(kLargePage - 1);
    const std::uintptr_t end = (first + bytes + kLargePage - 1) & ~(kLargePage - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  };
  advise(FrameBuffer, sizeof FrameBuffer);
  advise(DepthBuffer, sizeof DepthBuffer);
  advise(LightMap, sizeof LightMap);
  advise(EnvMap, sizeof EnvMap);
  advise(SurfaceTexture, sizeof SurfaceTexture);
  advise(&BumpMap, sizeof BumpMap);
}

}  // namespace kelvora
