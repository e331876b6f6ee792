// A mesh as a file holds it, before it is fitted to the Mesh store:
// positions and triangles with 32-bit indices, of any size.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"

namespace kelvora {

using Triangle = std::array<std::uint32_t, 3>;

struct TriangleMesh {
  std::vector<MeshVertex> vertices;
  std::vector<Triangle> faces;
};

// How a read by one of our readers that can also take a mesh beyond the
// store ended: the Mesh filled, the mesh read whole into a TriangleMesh
// (the Mesh left empty), or the file refused.
enum class ReadOutcome { kStored, kBeyondStore, kRefused };

// A coordinate's identity as a position: its float's bits, with -0 as 0.
inline std::uint32_t PositionBits(float v) { return v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v); }

// Whether the mesh fits the store as it is (both counts within 8333).
bool FitsMeshStore(const TriangleMesh& mesh);

// "1 face", "2 faces".
std::string Counted(std::size_t n, const char* one, const char* many);

// Why a mesh of these counts is refused by the store.
std::string TooLargeReason(std::size_t vertices, std::size_t faces);

// Replaces the Mesh with `mesh`, which must fit the store and name only
// vertices it has; both end markers are written.
void StoreMesh(const TriangleMesh& mesh);

// Joins vertices at identical positions (0 and -0 alike) and drops the
// faces left with two equal corners and the vertices no face uses. The
// vertices that stay are numbered in the order faces first use them; the
// faces keep their order.
void JoinIdenticalPositions(TriangleMesh& mesh);

}  // namespace kelvora
