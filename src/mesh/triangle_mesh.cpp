/*
 * Checks a mesh's counts against the store's limits, words the refusal, copies a fitting mesh into
 * the store, and merges vertices that share a position. The check has to pass before the copy,
 * which narrows counts and indices to 16 bits without testing them. The merge changes only the
 * mesh passed in, so it can shrink one before it is measured.
 */
#include "mesh/triangle_mesh.h"

#include <unordered_map>

namespace kelvora {

namespace {

// A position's identity: the bits of its three floats, with -0 as 0.
struct PositionKey {
  std::uint32_t x, y, z;
  bool operator==(const PositionKey&) const = default;
};

struct PositionHash {
  std::size_t operator()(const PositionKey& k) const {
    std::uint64_t h = k.x;
    h = h * 0x9E3779B97F4A7C15ull ^ k.y;
    h = h * 0x9E3779B97F4A7C15ull ^ k.z;
    // Multiplying carries bits only upward, and floats such as 1.0 (0x3F800000) end in zeros, so
    // the shift folds high bits into the low ones.
    return static_cast<std::size_t>(h ^ h >> 29);
  }
};

}  // namespace

bool FitsMeshStore(const TriangleMesh& mesh) {
  return mesh.vertices.size() <= static_cast<std::size_t>(kMaxVertices) &&
         mesh.faces.size() <= static_cast<std::size_t>(kMaxFaces);
}

std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string TooLargeReason(std::size_t vertices, std::size_t faces) {
  return "too many vertices or faces: " + Counted(vertices, "vertex", "vertices") + " and " +
         Counted(faces, "face", "faces") + ", the mesh store holds " + std::to_string(kMaxVertices) + " of each";
}

void StoreMesh(const TriangleMesh& mesh) {
  const int vertices = static_cast<int>(mesh.vertices.size());
  const int faces = static_cast<int>(mesh.faces.size());
  for (int i = 0; i < vertices; ++i) MeshVertices[i] = mesh.vertices[static_cast<std::size_t>(i)];
  for (int j = 0; j < faces; ++j) {
    const Triangle& t = mesh.faces[static_cast<std::size_t>(j)];
    MeshFaces[j] = {static_cast<std::uint16_t>(t[0]), static_cast<std::uint16_t>(t[1]),
                    static_cast<std::uint16_t>(t[2])};
  }
  VertexCount = static_cast<std::uint16_t>(vertices);
  FaceCount = static_cast<std::uint16_t>(faces);
  WriteVertexEndMarker(vertices);
  WriteFaceEndMarker(faces);
}

void JoinIdenticalPositions(TriangleMesh& mesh) {
  std::unordered_map<PositionKey, std::uint32_t, PositionHash> index;
  index.reserve(mesh.vertices.size());
  std::vector<MeshVertex> joined;
  std::vector<Triangle> kept;
  kept.reserve(mesh.faces.size());
  const auto key = [&](std::uint32_t i) {
    const MeshVertex& v = mesh.vertices[i];
    return PositionKey{PositionBits(v.x), PositionBits(v.y), PositionBits(v.z)};
  };
  const auto corner = [&](const PositionKey& k, std::uint32_t i) {
    // The size before the push is the number a new vertex gets; a repeated position returns its
    // earlier number and keeps the first vertex's floats.
    const auto [at, added] = index.try_emplace(k, static_cast<std::uint32_t>(joined.size()));
    if (added) joined.push_back(mesh.vertices[i]);
    return at->second;
  };
  for (const Triangle& t : mesh.faces) {
    // A face that collapses adds no vertex: its corners join the list
    // only when it stays.
    const PositionKey ka = key(t[0]), kb = key(t[1]), kc = key(t[2]);
    if (ka == kb || kb == kc || ka == kc) continue;
    // Braces evaluate left to right, which fixes the numbering: a first face with three distinct
    // positions gets 0, 1, 2.
    kept.push_back({corner(ka, t[0]), corner(kb, t[1]), corner(kc, t[2])});
  }
  // Replaced only after the loop, since both lambdas read the old vertices.
  mesh.vertices = std::move(joined);
  mesh.faces = std::move(kept);
}

}  // namespace kelvora
