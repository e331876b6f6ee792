// The 3DS reader: the vertex and face lists of every triangle-mesh object,
// appended one after another.
//
// The walk is one flat pass over the chunk headers. It steps over every
// chunk by its length and enters only the editor chunk (0x3D3D), named
// objects (0x4000) and their triangle mesh (0x4100). After an object's face
// records it goes on from right there: through the face list's own
// sub-chunks, then whatever follows at the enclosing levels, up to the end
// of the main chunk.
//
// A file is refused (false, the Mesh left empty) when:
// - it is shorter than one chunk header or does not start with 0x4D4D;
// - the main chunk's length is below 6 or beyond the data;
// - a chunk the walk steps over or enters has no whole header, a length
//   below 6, or reaches past the chunk it lies in (the main chunk for the
//   flat walk, the object or mesh chunk inside an object);
// - there is no editor chunk;
// - an object's name has no NUL inside its chunk;
// - a mesh has a vertex list but no face list after it;
// - a vertex or face list's records do not fit inside its chunk;
// - a face names a vertex that its object does not have;
// - the totals exceed the Mesh (checked before anything is stored);
// - it holds no face at all.
// Named objects without a triangle mesh (lights, cameras) and meshes
// without a vertex list are passed over. Each refusal says why; a file
// beyond the store is walked to its end, storing nothing more, so that
// the reason gives its whole counts. Asked for the whole mesh, the walk
// then goes on into a TriangleMesh instead, from the records the Mesh
// holds so far; a file within the store never touches it.

#include <algorithm>
#include <cstring>
#include <string>

#include "mesh/mesh.h"
#include "mesh/triangle_mesh.h"

namespace kelvora {

namespace {

constexpr std::uint16_t kMainChunk = 0x4D4D;
constexpr std::uint16_t kEditorChunk = 0x3D3D;
constexpr std::uint16_t kObjectChunk = 0x4000;
constexpr std::uint16_t kMeshChunk = 0x4100;
constexpr std::uint16_t kVertexListChunk = 0x4110;
constexpr std::uint16_t kFaceListChunk = 0x4120;

constexpr std::size_t kHeaderSize = 6;      // id, length
constexpr std::size_t kListHeaderSize = 8;  // chunk header, 16-bit count
constexpr std::size_t kVertexRecordSize = 12;
constexpr std::size_t kFaceRecordSize = 8;  // a, b, c, flags

struct Bytes {
  const std::uint8_t* data;

  std::uint16_t U16(std::size_t at) const {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
  }
  std::uint32_t U32(std::size_t at) const {
    return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
  }
  float F32(std::size_t at) const {
    const std::uint32_t bits = U32(at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
};

enum class Seek { kFound, kEnd, kBad };

// Steps over chunks from p until one with `id` starts at p (kFound) or p
// reaches `limit` (kEnd). Every chunk looked at, the found one included,
// must have a whole header and a length from 6 up to `limit`.
Seek SeekChunk(Bytes file, std::size_t& p, std::size_t limit, std::uint16_t id) {
  while (p < limit) {
    if (limit - p < kHeaderSize) return Seek::kBad;
    const std::uint32_t length = file.U32(p + 2);
    if (length < kHeaderSize || length > limit - p) return Seek::kBad;
    if (file.U16(p) == id) return Seek::kFound;
    p += length;
  }
  return Seek::kEnd;
}

bool Refuse(std::string& why, std::string reason) {
  VertexCount = 0;
  FaceCount = 0;
  WriteVertexEndMarker(0);
  WriteFaceEndMarker(0);
  why = std::move(reason);
  return false;
}

std::string Offset(std::size_t p) { return "offset " + std::to_string(p); }

// Why SeekChunk gave kBad for the chunk at p inside a chunk ending at `limit`.
std::string BadChunk(Bytes file, std::size_t p, std::size_t limit) {
  if (limit - p < kHeaderSize) return "the chunk header at " + Offset(p) + " runs past the end, at " + Offset(limit);
  const std::uint32_t length = file.U32(p + 2);
  if (length < kHeaderSize)
    return "the chunk at " + Offset(p) + " has a length of " + std::to_string(length) + ", less than its header";
  return "the chunk at " + Offset(p) + " (length " + std::to_string(length) + ") runs past the end, at " +
         Offset(limit);
}

// The Mesh's first records, as the start of the whole mesh.
void StartWhole(TriangleMesh& whole, std::size_t vertices, std::size_t faces) {
  whole.vertices.assign(MeshVertices, MeshVertices + vertices);
  whole.faces.clear();
  for (std::size_t j = 0; j < faces; ++j) whole.faces.push_back({MeshFaces[j].a, MeshFaces[j].b, MeshFaces[j].c});
}

// The walk. With `whole`, a file beyond the store is read into it to the
// end (every record lies inside the file, so it holds no more than the
// file does) and gives kBeyondStore; without, it is refused.
ReadOutcome Walk(const std::uint8_t* data, std::size_t size, std::string& why, TriangleMesh* whole) {
  const auto refuse = [&why](std::string reason) {
    Refuse(why, std::move(reason));
    return ReadOutcome::kRefused;
  };
  if (size < kHeaderSize) return refuse("the file ends inside the first chunk header");
  const Bytes file{data};
  if (file.U16(0) != kMainChunk) return refuse("not a 3DS file: no main chunk at offset 0");
  const std::uint32_t mainLength = file.U32(2);
  if (mainLength < kHeaderSize || mainLength > size) return refuse(BadChunk(file, 0, size));
  const std::size_t mainEnd = mainLength;

  std::size_t p = kHeaderSize;
  switch (SeekChunk(file, p, mainEnd, kEditorChunk)) {
    case Seek::kFound:
      break;
    case Seek::kBad:
      return refuse(BadChunk(file, p, mainEnd));
    case Seek::kEnd:
      return refuse("no vertex list found: the main chunk holds no editor chunk");
  }
  p += kHeaderSize;

  std::size_t vertexTotal = 0;
  std::size_t faceTotal = 0;
  bool vertexListSeen = false;
  bool overflow = false;  // the totals went past the store: nothing more is stored
  std::size_t base = 0;   // the first index of the current object
  // Past the store, the records go to `whole` from where the Mesh stopped.
  const auto overflowIf = [&](bool beyond) {
    if (overflow || !beyond) return;
    overflow = true;
    if (whole) StartWhole(*whole, vertexTotal, faceTotal);
  };
  for (;;) {
    Seek found = SeekChunk(file, p, mainEnd, kObjectChunk);
    if (found == Seek::kBad) return refuse(BadChunk(file, p, mainEnd));
    if (found == Seek::kEnd) break;
    const std::size_t objectEnd = p + file.U32(p + 2);
    p += kHeaderSize;
    const void* nul = std::memchr(data + p, 0, objectEnd - p);
    if (nul == nullptr) return refuse("the object name at " + Offset(p) + " has no end inside its chunk");
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) + 1;

    found = SeekChunk(file, p, objectEnd, kMeshChunk);
    if (found == Seek::kBad) return refuse(BadChunk(file, p, objectEnd));
    if (found == Seek::kEnd) {  // a light, a camera or an empty object
      p = objectEnd;
      continue;
    }
    const std::size_t meshEnd = p + file.U32(p + 2);
    p += kHeaderSize;

    found = SeekChunk(file, p, meshEnd, kVertexListChunk);
    if (found == Seek::kBad) return refuse(BadChunk(file, p, meshEnd));
    if (found == Seek::kEnd) {  // nothing to draw in this object
      p = objectEnd;
      continue;
    }
    vertexListSeen = true;
    std::size_t length = file.U32(p + 2);
    if (length < kListHeaderSize) return refuse("the vertex list at " + Offset(p) + " has no count");
    const std::uint16_t n = file.U16(p + 6);
    if (n * kVertexRecordSize > length - kListHeaderSize)
      return refuse("the vertex list at " + Offset(p) + " holds " + Counted(n, "vertex", "vertices") +
                             ", more than its chunk has room for");
    overflowIf(vertexTotal + n > static_cast<std::size_t>(kMaxVertices));
    p += kListHeaderSize;
    for (std::uint16_t i = 0; i < n; ++i, p += kVertexRecordSize) {
      // Stored (X, Y, Z) becomes (Y, Z, X), bit for bit.
      const MeshVertex v{file.F32(p + 4), file.F32(p + 8), file.F32(p)};
      if (!overflow)
        MeshVertices[vertexTotal] = v;
      else if (whole)
        whole->vertices.push_back(v);
      ++vertexTotal;
    }

    // The face list is looked for from directly after the vertex records.
    found = SeekChunk(file, p, meshEnd, kFaceListChunk);
    if (found == Seek::kBad) return refuse(BadChunk(file, p, meshEnd));
    if (found == Seek::kEnd)
      return refuse("the mesh chunk ending at " + Offset(meshEnd) + " has a vertex list but no face list after it");
    length = file.U32(p + 2);
    if (length < kListHeaderSize) return refuse("the face list at " + Offset(p) + " has no count");
    const std::uint16_t m = file.U16(p + 6);
    if (m * kFaceRecordSize > length - kListHeaderSize)
      return refuse("the face list at " + Offset(p) + " holds " + Counted(m, "face", "faces") +
                             ", more than its chunk has room for");
    overflowIf(faceTotal + m > static_cast<std::size_t>(kMaxFaces));
    p += kListHeaderSize;
    for (std::uint16_t i = 0; i < m; ++i, p += kFaceRecordSize) {
      const std::uint16_t a = file.U16(p);
      const std::uint16_t b = file.U16(p + 2);
      const std::uint16_t c = file.U16(p + 4);
      if (a >= n || b >= n || c >= n)
        return refuse("the face at " + Offset(p) + " names vertex " + std::to_string(std::max({a, b, c})) +
                               " of an object with " + Counted(n, "vertex", "vertices"));
      if (!overflow)
        MeshFaces[faceTotal] = {static_cast<std::uint16_t>(a + base), static_cast<std::uint16_t>(b + base),
                                static_cast<std::uint16_t>(c + base)};
      else if (whole)
        whole->faces.push_back({static_cast<std::uint32_t>(a + base), static_cast<std::uint32_t>(b + base),
                                static_cast<std::uint32_t>(c + base)});
      ++faceTotal;
    }
    base += n;
    // The search goes on from here, directly after the last face record.
  }

  if (overflow) {
    Refuse(why, TooLargeReason(vertexTotal, faceTotal));
    return whole ? ReadOutcome::kBeyondStore : ReadOutcome::kRefused;
  }
  if (!vertexListSeen) return refuse("no vertex list found");
  if (faceTotal == 0) return refuse("empty mesh: no faces");
  VertexCount = static_cast<std::uint16_t>(vertexTotal);
  FaceCount = static_cast<std::uint16_t>(faceTotal);
  WriteVertexEndMarker(VertexCount);
  WriteFaceEndMarker(FaceCount);
  return ReadOutcome::kStored;
}

}  // namespace

bool Read3ds() { return Read3ds(FileBytes.data(), FileBytes.size()); }

bool Read3ds(const std::uint8_t* data, std::size_t size) {
  std::string why;
  return Read3ds(data, size, why);
}

bool Read3ds(const std::uint8_t* data, std::size_t size, std::string& why) {
  return Walk(data, size, why, nullptr) == ReadOutcome::kStored;
}

ReadOutcome Read3dsAnySize(const std::uint8_t* data, std::size_t size, TriangleMesh& whole, std::string& why) {
  whole = {};
  const ReadOutcome outcome = Walk(data, size, why, &whole);
  if (outcome != ReadOutcome::kBeyondStore) whole = {};
  return outcome;
}

}  // namespace kelvora
