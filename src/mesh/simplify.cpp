// The simplifier runs in a forked child: its cost grows with the square of
// the faces around one edge (its vertex classification walks each edge's
// neighbours), and no limit holds in the program itself. The child has
// the mesh by the fork and writes one answer to the pipe:
//   header: magic, kind (kept or cannot fit), 64-bit index count
//   kept:   that many 32-bit indices, three a face
// The parent checks every index against the vertex count before using it.

#include "mesh/simplify.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace kelvora {

namespace {

// The simplifier may deform the mesh as far as it must: reaching the
// store matters more than staying close to the original.
constexpr float kAnyError = 1.0f;
constexpr int kAttempts = 8;

constexpr std::uint32_t kMagic = 0x494D534B;  // "KSMI"
constexpr std::uint32_t kKindKept = 0;
constexpr std::uint32_t kKindCannotFit = 1;

struct Header {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t count;  // indices that follow
};
static_assert(sizeof(Header) == 16 && kSimplifyLimits.maxBytes == sizeof(Header) + std::size_t{3} * kMaxFaces * 4);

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

bool Fits(std::size_t indexCount, std::size_t usedVertices) {
  return indexCount <= kMaxFaces * std::size_t{3} && usedVertices <= static_cast<std::size_t>(kMaxVertices);
}

using Corners = std::array<std::uint32_t, 3>;

// Whether each face repeats the corner positions of an earlier one in the
// same cyclic order. Positions are numbered by their bits first: our own
// readers hand over the mesh unjoined, one vertex per corner.
std::vector<std::uint8_t> DuplicateFaces(const TriangleMesh& mesh) {
  std::vector<Corners> bits(mesh.vertices.size());
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const MeshVertex& v = mesh.vertices[i];
    bits[i] = {PositionBits(v.x), PositionBits(v.y), PositionBits(v.z)};
  }
  std::vector<std::uint32_t> order(bits.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return bits[a] < bits[b]; });
  std::vector<std::uint32_t> position(bits.size());
  std::uint32_t id = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && bits[order[k]] != bits[order[k - 1]]) ++id;
    position[order[k]] = id;
  }

  // Each face by the least of its three rotations, then by its number, so
  // that the first of equal faces comes first.
  struct Face {
    Corners corners;
    std::uint32_t face;
    bool operator<(const Face& o) const { return corners != o.corners ? corners < o.corners : face < o.face; }
  };
  std::vector<Face> faces(mesh.faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const Triangle& t = mesh.faces[f];
    const std::uint32_t a = position[t[0]], b = position[t[1]], c = position[t[2]];
    faces[f] = {std::min({Corners{a, b, c}, Corners{b, c, a}, Corners{c, a, b}}), static_cast<std::uint32_t>(f)};
  }
  std::sort(faces.begin(), faces.end());
  std::vector<std::uint8_t> duplicate(faces.size());
  for (std::size_t k = 1; k < faces.size(); ++k)
    if (faces[k].corners == faces[k - 1].corners) duplicate[faces[k].face] = 1;
  return duplicate;
}

// The faces `kept` with the vertices no face uses dropped and the rest
// renumbered, keeping their order.
TriangleMesh Compacted(const TriangleMesh& mesh, const std::vector<unsigned>& kept) {
  std::vector<std::uint8_t> used(mesh.vertices.size());
  UsedVertices(kept, kept.size(), used);
  std::vector<std::uint32_t> renumber(mesh.vertices.size());
  TriangleMesh fitted;
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    if (!used[i]) continue;
    renumber[i] = static_cast<std::uint32_t>(fitted.vertices.size());
    fitted.vertices.push_back(mesh.vertices[i]);
  }
  for (std::size_t i = 0; i < kept.size(); i += 3)
    fitted.faces.push_back({renumber[kept[i]], renumber[kept[i + 1]], renumber[kept[i + 2]]});
  return fitted;
}

void SimplifyInChild(const std::vector<unsigned>& indices, const TriangleMesh& mesh, int fd) {
  const std::vector<unsigned> kept = SimplifyForStore(indices, mesh.vertices.data(), mesh.vertices.size());
  const Header h{kMagic, kept.empty() ? kKindCannotFit : kKindKept, kept.size()};
  if (WriteAll(fd, &h, sizeof h)) WriteAll(fd, kept.data(), kept.size() * sizeof(unsigned));
}

enum class Answer { kKept, kCannotFit, kMalformed };

// Reads the child's answer into `kept`: a whole header, a whole list of
// faces, every index naming one of the vertices, and the whole within the
// store.
Answer ParseAnswer(const std::vector<std::uint8_t>& bytes, std::size_t vertexCount, std::vector<unsigned>& kept) {
  Header h{};
  if (bytes.size() < sizeof h) return Answer::kMalformed;
  std::memcpy(&h, bytes.data(), sizeof h);
  const std::size_t body = bytes.size() - sizeof h;
  if (h.magic != kMagic || h.count != body / sizeof(unsigned) || body % sizeof(unsigned) != 0)
    return Answer::kMalformed;
  if (h.kind == kKindCannotFit) return body == 0 ? Answer::kCannotFit : Answer::kMalformed;
  if (h.kind != kKindKept || h.count == 0 || h.count % 3 != 0 || h.count > kMaxFaces * std::size_t{3})
    return Answer::kMalformed;
  kept.resize(h.count);
  std::memcpy(kept.data(), bytes.data() + sizeof h, body);
  for (const unsigned i : kept)
    if (i >= vertexCount) return Answer::kMalformed;
  std::vector<std::uint8_t> used(vertexCount);
  return Fits(kept.size(), UsedVertices(kept, kept.size(), used)) ? Answer::kKept : Answer::kMalformed;
}

}  // namespace

std::vector<unsigned> SimplifyForStore(const std::vector<unsigned>& indices, const MeshVertex* vertices,
                                       std::size_t vertexCount) {
  const float* positions = &vertices->x;
  std::vector<unsigned> kept(indices.size());
  std::vector<std::uint8_t> used(vertexCount);
  // The simplifier asserts that the target is no more than it is given.
  std::size_t target = std::min<std::size_t>(kMaxFaces, indices.size() / 3);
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
    fits = Fits(keptCount, usedCount);
    // Too many vertices for the faces kept (a mesh of loose triangles):
    // aim lower, in proportion.
    if (!fits) target = std::max<std::size_t>(1, std::min(target - 1, target * kMaxVertices / usedCount * 15 / 16));
  }
  kept.resize(fits ? keptCount : 0);
  return kept;
}

bool FitMeshToStore(TriangleMesh& mesh, bool allowed, Simplification& report, std::string& why, ChildLimits limits) {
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

  // Copies of one face add nothing to the picture, yet many around one
  // edge make the simplifier's time grow with the square of their count.
  const std::vector<std::uint8_t> duplicate = DuplicateFaces(mesh);
  std::vector<unsigned> indices;
  indices.reserve(mesh.faces.size() * 3);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    if (!duplicate[f]) indices.insert(indices.end(), mesh.faces[f].begin(), mesh.faces[f].end());
  const std::size_t dropped = mesh.faces.size() - indices.size() / 3;
  if (dropped > 0) {
    std::vector<std::uint8_t> used(mesh.vertices.size());
    if (Fits(indices.size(), UsedVertices(indices, indices.size(), used))) {
      report = {true, dropped, 0, 0};
      mesh = Compacted(mesh, indices);
      return true;
    }
  }

  const std::string cannotFit =
      TooLargeReason(mesh.vertices.size(), mesh.faces.size()) + ", and it cannot be simplified to fit";
  const ChildAnswer answer = RunInChild([&](int fd) { SimplifyInChild(indices, mesh, fd); }, limits);
  std::vector<unsigned> kept;
  if (answer.outcome == ChildOutcome::kCrashed) {
    why = "the simplifier crashed on this mesh";
    return false;
  }
  if (answer.outcome == ChildOutcome::kTooLarge) {
    why = "the simplifier gave a malformed answer";
    return false;
  }
  if (answer.outcome != ChildOutcome::kAnswered) {
    why = LimitReason(answer.outcome, limits, "the simplifier");
    return false;
  }
  switch (ParseAnswer(answer.bytes, mesh.vertices.size(), kept)) {
    case Answer::kKept:
      break;
    case Answer::kCannotFit:
      why = cannotFit;
      return false;
    case Answer::kMalformed:
      why = "the simplifier gave a malformed answer";
      return false;
  }
  TriangleMesh fitted = Compacted(mesh, kept);
  report = {true, dropped, indices.size() / 3, fitted.faces.size()};
  mesh = std::move(fitted);
  return true;
}

}  // namespace kelvora
