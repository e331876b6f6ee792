#include "mesh/simplify.h"

#include <meshoptimizer.h>

#include <algorithm>

namespace kelvora {

namespace {

// The simplifier may deform the mesh as far as it must: reaching the
// store matters more than staying close to the original.
constexpr float kAnyError = 1.0f;
constexpr int kAttempts = 8;

std::size_t UsedVertices(const std::vector<unsigned>& indices, std::size_t count, std::vector<std::uint8_t>& used) {
  used.assign(used.size(), 0);
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!used[indices[i]]) {
      used[indices[i]] = 1;
      ++n;
    }
  }
  return n;
}

}  // namespace

bool FitMeshToStore(TriangleMesh& mesh, bool allowed, Simplification& report, std::string& why) {
  report = {};
  if (FitsMeshStore(mesh)) return true;
  if (!allowed) {
    why = TooLargeReason(mesh.vertices.size(), mesh.faces.size()) + " (--no-simplify)";
    return false;
  }
  // Vertices alone (a 3DS file may hold them without faces) give nothing
  // to simplify and nothing to draw.
  if (mesh.faces.empty()) {
    why = "empty mesh: no faces";
    return false;
  }
  const std::size_t vertexCount = mesh.vertices.size();
  std::vector<unsigned> indices;
  indices.reserve(mesh.faces.size() * 3);
  for (const Triangle& t : mesh.faces) indices.insert(indices.end(), t.begin(), t.end());
  const float* positions = &mesh.vertices.front().x;

  std::vector<unsigned> kept(indices.size());
  std::vector<std::uint8_t> used(vertexCount);
  // The simplifier asserts that the target is no more than it is given.
  std::size_t target = std::min<std::size_t>(kMaxFaces, mesh.faces.size());
  std::size_t keptCount = 0;
  bool fits = false;
  for (int attempt = 0; attempt < kAttempts && !fits; ++attempt) {
    keptCount = meshopt_simplify(kept.data(), indices.data(), indices.size(), positions, vertexCount,
                                 sizeof(MeshVertex), target * 3, kAnyError, 0, nullptr);
    // Where the mesh's shape stops the careful simplifier short (many
    // separate pieces, open borders), the one that merges vertices on a
    // grid goes on.
    if (keptCount > target * 3)
      keptCount = meshopt_simplifySloppy(kept.data(), indices.data(), indices.size(), positions, vertexCount,
                                         sizeof(MeshVertex), target * 3, kAnyError, nullptr);
    if (keptCount == 0) break;
    const std::size_t usedCount = UsedVertices(kept, keptCount, used);
    fits = keptCount <= kMaxFaces * std::size_t{3} && usedCount <= static_cast<std::size_t>(kMaxVertices);
    // Too many vertices for the faces kept (a mesh of loose triangles):
    // aim lower, in proportion.
    if (!fits) target = std::max<std::size_t>(1, std::min(target - 1, target * kMaxVertices / usedCount * 15 / 16));
  }
  if (!fits) {
    why = TooLargeReason(mesh.vertices.size(), mesh.faces.size()) + ", and it cannot be simplified to fit";
    return false;
  }

  // Renumber the vertices that stay, keeping their order.
  std::vector<std::uint32_t> renumber(vertexCount);
  TriangleMesh fitted;
  for (std::size_t i = 0; i < vertexCount; ++i) {
    if (!used[i]) continue;
    renumber[i] = static_cast<std::uint32_t>(fitted.vertices.size());
    fitted.vertices.push_back(mesh.vertices[i]);
  }
  for (std::size_t i = 0; i < keptCount; i += 3)
    fitted.faces.push_back({renumber[kept[i]], renumber[kept[i + 1]], renumber[kept[i + 2]]});
  report = {true, mesh.faces.size(), fitted.faces.size()};
  mesh = std::move(fitted);
  return true;
}

}  // namespace kelvora
