/*
 * Builds small 3DS files in memory with ChunkWriter, runs them through the reader, and checks the
 * mesh, the outcome and the exact refusal text. Helper functions write single chunks, MakeFile
 * wraps them in a main and an editor chunk, and Read or ReadWhole hands the finished bytes to the
 * reader. Results land in the global Mesh (MeshVertices, MeshFaces and their counts), which the
 * next read overwrites, so a test must check or copy it before reading again. Valid files come
 * first, then malformed ones with pinned offsets, then files beyond the store, and last truncated,
 * cut and corrupted variants of one rich file.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../tools/chunk_writer.h"
#include "mesh/mesh.h"

namespace kelvora {
namespace {

using tools::ChunkWriter;
using Bytes = std::vector<std::uint8_t>;
using Vertices = std::vector<std::array<float, 3>>;
using Faces = std::vector<std::array<std::uint16_t, 3>>;

// Four vertices here mean that an object read after the quad has its faces shifted by 4. The sizes
// of these two shapes also fix the offsets quoted in the refusal texts below, so changing them
// changes those strings.
const Vertices kQuad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const Faces kQuadFaces = {{0, 1, 2}, {0, 2, 3}};
// Lies at z = 1, unlike the quad, so a missed axis swap shows: the first vertex (0, 0, 1) must be
// read as (0, 1, 0).
const Vertices kTriangle = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
const Faces kTriangleFaces = {{0, 1, 2}};

// ---- Fixture writing -------------------------------------------------------

void VertexList(ChunkWriter& w, const Vertices& v) {
  w.Begin(0x4110);
  // The count is 16 bits wide, so a fixture must stay at or below 65535 vertices; a larger one
  // would wrap silently. A list of n vertices takes 6 + 2 + 12n bytes, 56 for the quad.
  w.U16(static_cast<std::uint16_t>(v.size()));
  for (const auto& p : v) {
    w.F32(p[0]);
    w.F32(p[1]);
    w.F32(p[2]);
  }
  w.End();
}

// With `extras`, the face list carries material-group and smoothing
// sub-chunks, as modelling tools write them.
void FaceList(ChunkWriter& w, const Faces& f, bool extras = false) {
  w.Begin(0x4120);
  w.U16(static_cast<std::uint16_t>(f.size()));
  for (const auto& t : f) {
    w.U16(t[0]);
    w.U16(t[1]);
    w.U16(t[2]);
    // Fourth word of the 8-byte face record, not an index. It is nonzero so that a reader taking
    // three-word records would go out of step at the second face and fail the tests.
    w.U16(7);
  }
  if (extras) {
    // Sub-chunks follow the face records inside the face list's own length, so the reader has to
    // step from the end of the records, not from the end of the list, to meet them. For the quad
    // this one is 6 + 4 + 2 + 4 = 16 bytes long.
    w.Begin(0x4130);
    w.Name("Red");
    w.U16(static_cast<std::uint16_t>(f.size()));
    for (std::size_t i = 0; i < f.size(); ++i) w.U16(static_cast<std::uint16_t>(i));
    w.End();
    w.Begin(0x4150);
    // One 32-bit word for each face, so the quad's chunk is 6 + 8 = 14 bytes, the length that the
    // sub-chunk cases below raise to 15.
    for (std::size_t i = 0; i < f.size(); ++i) w.U32(1);
    w.End();
  }
  w.End();
}

void LocalAxes(ChunkWriter& w) {
  w.Begin(0x4160);
  // Indices 0, 4 and 8 are 1, which makes the first nine floats an identity matrix and the last
  // three a zero origin. The reader is expected to ignore them; the chunk takes 6 + 48 = 54 bytes.
  for (int i = 0; i < 12; ++i) w.F32(i % 4 == 0 ? 1.0f : 0.0f);
  w.End();
}

// With `extras`: mapping coordinates and local axes between the vertex and
// face lists, and the face list's sub-chunks.
void MeshObject(ChunkWriter& w, std::string_view name, const Vertices& v, const Faces& f, bool extras = false) {
  w.Begin(0x4000);
  w.Name(name);
  w.Begin(0x4100);
  VertexList(w, v);
  if (extras) {
    // Placed between the two lists so that the reader must search for the face list rather than
    // expect it straight after the vertices. With the axes it moves the quad's face list from
    // offset 95 to 189.
    w.Begin(0x4140);
    w.U16(static_cast<std::uint16_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) {
      w.F32(0.25f);
      w.F32(0.75f);
    }
    w.End();
    LocalAxes(w);
  }
  FaceList(w, f, extras);
  w.End();
  w.End();
}

void Material(ChunkWriter& w) {
  // Three levels of nesting in 31 bytes. The reader should step over the outer chunk by its length
  // without looking inside.
  w.Begin(0xAFFF);
  w.Begin(0xA000);
  w.Name("Red");
  w.End();
  w.Begin(0xA020);
  w.Begin(0x0011);
  w.U8(200);
  w.U8(10);
  w.U8(10);
  w.End();
  w.End();
  w.End();
}

void Light(ChunkWriter& w) {
  // Uses the same object chunk and name as a mesh, but with 0x4600 in place of 0x4100 inside, so
  // only the inner id tells the reader that there is no geometry here.
  w.Begin(0x4000);
  w.Name("Lamp");
  w.Begin(0x4600);
  for (float c : {1.0f, 2.0f, 3.0f}) w.F32(c);
  w.End();
  w.End();
}

void Camera(ChunkWriter& w) {
  w.Begin(0x4000);
  w.Name("Camera");
  w.Begin(0x4700);
  for (int i = 0; i < 8; ++i) w.F32(static_cast<float>(i));
  w.End();
  w.End();
}

void Keyframer(ChunkWriter& w) {
  // 47 bytes in all: 6 for the outer header, 18 for the first inner chunk and 23 for the second.
  // The cases that patch its length count on this.
  w.Begin(0xB000);
  w.Begin(0xB00A);
  w.U16(5);
  w.Name("Scene");
  w.U32(100);
  w.End();
  w.Begin(0xB002);
  w.Begin(0xB010);
  w.Name("Quad");
  w.U32(0);
  w.U16(0xFFFF);
  w.End();
  w.End();
  w.End();
}

// A main chunk holding a version chunk and the editor chunk that `editor`
// fills; `after` writes what follows the editor chunk (e.g. the keyframer).
Bytes MakeFile(const std::function<void(ChunkWriter&)>& editor,
               const std::function<void(ChunkWriter&)>& after = nullptr) {
  ChunkWriter w;
  // Fixed prefix of every fixture built here: the main header at 0, the version chunk at 6, the
  // editor header at 16 and the editor's content at 22. Changing it moves the offsets in the
  // expected reasons.
  w.Begin(0x4D4D);
  w.Begin(0x0002);
  w.U32(3);
  w.End();
  w.Begin(0x3D3D);
  editor(w);
  w.End();
  // The default nullptr makes an empty std::function, and calling that would throw, hence the
  // test.
  if (after) after(w);
  w.End();
  return w.Bytes();
}

// 119 bytes, the base of most malformed cases: object at 22, its name at 28, mesh chunk at 33,
// vertex list at 39, face list at 95 and the end at 119. The name takes 5 bytes with its NUL, the
// vertex list 56 and the face list 24. The editor, object, mesh and face list all end at 119
// together with the main chunk.
Bytes QuadFile() {
  return MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces); });
}

// ---- Reading and checking --------------------------------------------------

// Reads from a heap block of exactly the file's size, so that the
// sanitizer build sees any read past the end.
bool Read(const Bytes& bytes, std::string* why = nullptr) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes; new with size 0 still returns a usable pointer.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  std::string reason;
  const bool read = Read3ds(exact.get(), bytes.size(), reason);
  if (why) *why = reason;
  return read;
}

// The same through the read that takes a mesh beyond the store whole.
ReadOutcome ReadWhole(const Bytes& bytes, TriangleMesh& whole, std::string& why) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  // The tests expect kStored when the mesh went into the global store, kBeyondStore when it went
  // into `whole`, and kRefused when both are left empty.
  return Read3dsAnySize(exact.get(), bytes.size(), whole, why);
}

// Compares the first four bytes of the record just past the last vertex. That is a raw compare of
// the x field, so it doesn't depend on how the marker behaves as a float.
bool VertexMarkerAt(int slot) { return std::memcmp(&MeshVertices[slot], &kEndMarker, 4) == 0; }
// A face index is 16 bits, so the four marker bytes cover a and b of the record and leave c
// unchecked.
bool FaceMarkerAt(int slot) { return std::memcmp(&MeshFaces[slot], &kEndMarker, 4) == 0; }

bool MeshIsEmpty() { return VertexCount == 0 && FaceCount == 0 && VertexMarkerAt(0) && FaceMarkerAt(0); }

// A successful read leaves a Mesh within its limits: at least one face,
// every index below VertexCount, both end markers in place.
::testing::AssertionResult MeshIsSound() {
  // The counts are checked before anything is indexed by them; the loop and the marker checks
  // below rely on both being within the limits.
  if (FaceCount == 0 || VertexCount > kMaxVertices || FaceCount > kMaxFaces) {
    return ::testing::AssertionFailure() << VertexCount << " vertices, " << FaceCount << " faces";
  }
  for (int i = 0; i < FaceCount; ++i) {
    const MeshFace f = MeshFaces[i];
    if (f.a >= VertexCount || f.b >= VertexCount || f.c >= VertexCount) {
      return ::testing::AssertionFailure() << "face " << i << " out of range";
    }
  }
  // With a full mesh this looks at slot kMaxVertices or kMaxFaces, so the arrays need one record
  // more than the limit.
  if (!VertexMarkerAt(VertexCount) || !FaceMarkerAt(FaceCount)) {
    return ::testing::AssertionFailure() << "end marker missing";
  }
  return ::testing::AssertionSuccess();
}

// Held as bytes rather than floats, so that equality tells -0 from 0 and treats equal NaN patterns
// as equal.
struct MeshCopy {
  std::vector<std::uint8_t> vertices, faces;
  bool operator==(const MeshCopy&) const = default;
};

// The Mesh's records with their end markers, byte for byte.
MeshCopy CopyMesh() {
  const auto* v = reinterpret_cast<const std::uint8_t*>(MeshVertices);
  const auto* f = reinterpret_cast<const std::uint8_t*>(MeshFaces);
  // The extra 4 bytes take in the end marker. For faces that is less than one 6-byte record, so
  // the rest of the marker's slot, which may hold leftovers, stays out of the comparison.
  return {{v, v + VertexCount * sizeof(MeshVertex) + 4}, {f, f + FaceCount * sizeof(MeshFace) + 4}};
}

// For a file within the store: a sound Mesh or an empty one, and the read
// that can take a larger mesh whole ends the same way, to the byte and
// the reason, leaving its mesh empty.
::testing::AssertionResult ReadIsSoundOrRefused(const Bytes& bytes) {
  std::string why;
  const bool read = Read(bytes, &why);
  // Called a second time to return its own message, since the first call only tested the result.
  if (read && !MeshIsSound()) return MeshIsSound();
  if (!read && !MeshIsEmpty()) return ::testing::AssertionFailure() << "refused but the Mesh is not empty";
  // Must be taken before ReadWhole, which writes to the same global Mesh.
  const MeshCopy mesh = CopyMesh();
  TriangleMesh whole;
  std::string wholeWhy;
  const ReadOutcome outcome = ReadWhole(bytes, whole, wholeWhy);
  // kBeyondStore counts as a failure here, so this check suits only files whose totals fit the
  // store. A corrupted count in the small fixtures can't pass for a large mesh, because the
  // records have to fit inside their chunk.
  if (outcome != (read ? ReadOutcome::kStored : ReadOutcome::kRefused) || !(CopyMesh() == mesh) ||
      wholeWhy != why || !whole.vertices.empty() || !whole.faces.empty())
    return ::testing::AssertionFailure() << "the read of any size differs: " << wholeWhy;
  return ::testing::AssertionSuccess();
}

std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float FromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void ExpectFace(int slot, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  EXPECT_EQ(MeshFaces[slot].a, a) << "face " << slot;
  EXPECT_EQ(MeshFaces[slot].b, b) << "face " << slot;
  EXPECT_EQ(MeshFaces[slot].c, c) << "face " << slot;
}

// ---- Valid files -----------------------------------------------------------

TEST(Read3ds, SwapsAxesBitForBit) {
  const float signalling = FromBits(0x7FA00001u);  // a NaN payload survives only a plain copy
  const float tiny = FromBits(0x00000001u);
  const Vertices v = {{1, 2, 3}, {signalling, -0.0f, tiny}, {4, 5, 6}};
  ASSERT_TRUE(Read(MakeFile([&](ChunkWriter& w) { MeshObject(w, "Swap", v, kTriangleFaces); })));
  ASSERT_EQ(VertexCount, 3);
  EXPECT_EQ(MeshVertices[0].x, 2.0f);
  EXPECT_EQ(MeshVertices[0].y, 3.0f);
  EXPECT_EQ(MeshVertices[0].z, 1.0f);
  // Compared as bits because -0 equals 0 and a NaN equals nothing under float comparison. The
  // file's (signalling, -0, tiny) comes out as (-0, tiny, signalling), so each pattern has moved
  // one place.
  EXPECT_EQ(Bits(MeshVertices[1].x), 0x80000000u);
  EXPECT_EQ(Bits(MeshVertices[1].y), 0x00000001u);
  EXPECT_EQ(Bits(MeshVertices[1].z), 0x7FA00001u);
  EXPECT_TRUE(MeshIsSound());
}

TEST(Read3ds, LaterObjectsIndexPastEarlierVertices) {
  ASSERT_TRUE(Read(MakeFile([](ChunkWriter& w) {
    MeshObject(w, "Quad", kQuad, kQuadFaces);
    MeshObject(w, "Triangle", kTriangle, kTriangleFaces);
  })));
  EXPECT_EQ(VertexCount, 7);
  EXPECT_EQ(FaceCount, 3);
  ExpectFace(0, 0, 1, 2);
  ExpectFace(1, 0, 2, 3);
  // The triangle's own 0, 1, 2 with the quad's four vertices added.
  ExpectFace(2, 4, 5, 6);
  EXPECT_EQ(MeshVertices[4].z, 0.0f);  // the triangle's (0, 0, 1)
  EXPECT_EQ(MeshVertices[4].y, 1.0f);
  EXPECT_TRUE(MeshIsSound());
}

TEST(Read3ds, SkipsMaterialsMappingSmoothingAndKeyframer) {
  ASSERT_TRUE(Read(MakeFile([](ChunkWriter& w) {
    MeshObject(w, "Quad", kQuad, kQuadFaces);
    MeshObject(w, "Triangle", kTriangle, kTriangleFaces);
  })));
  // Reference without extra chunks; the decorated file below must give the same bytes, so skipped
  // chunks may change neither positions nor indices.
  const MeshCopy plain = CopyMesh();

  ASSERT_TRUE(Read(MakeFile(
      [](ChunkWriter& w) {
        w.Begin(0x3D3E);  // mesh version
        w.U32(3);
        w.End();
        Material(w);
        MeshObject(w, "Quad", kQuad, kQuadFaces, true);
        Material(w);
        w.Begin(0x0100);  // master scale
        w.F32(1.0f);
        w.End();
        MeshObject(w, "Triangle", kTriangle, kTriangleFaces, true);
      },
      Keyframer)));
  EXPECT_TRUE(CopyMesh() == plain);
}

TEST(Read3ds, PassesOverLightsCamerasAndObjectsWithoutVertices) {
  ASSERT_TRUE(Read(MakeFile(
      [](ChunkWriter& w) {
        Light(w);
        MeshObject(w, "Quad", kQuad, kQuadFaces);
        Light(w);
        Camera(w);
        // Objects without vertices must not disturb the base added to later indices: the triangle
        // after them still starts at vertex 4.
        w.Begin(0x4000);  // a named object with nothing in it
        w.Name("Empty");
        w.End();
        w.Begin(0x4000);  // a mesh without a vertex list
        w.Name("Axes");
        w.Begin(0x4100);
        LocalAxes(w);
        w.End();
        w.End();
        MeshObject(w, "Triangle", kTriangle, kTriangleFaces);
        Camera(w);
      },
      Keyframer)));
  EXPECT_EQ(VertexCount, 7);
  EXPECT_EQ(FaceCount, 3);
  ExpectFace(2, 4, 5, 6);
  EXPECT_TRUE(MeshIsSound());
}

TEST(Read3ds, IgnoresBytesAfterTheMainChunk) {
  Bytes bytes = QuadFile();
  ASSERT_TRUE(Read(bytes));
  const MeshCopy alone = CopyMesh();
  // These look like the start of a 0x4100 chunk but lie beyond the main chunk's length of 119, so
  // the walk must not reach them. Stray bytes inside the main chunk are refused instead; see the
  // case among the bad files.
  bytes.insert(bytes.end(), {0x00, 0x41, 0x01, 0x02});
  ASSERT_TRUE(Read(bytes));
  EXPECT_TRUE(CopyMesh() == alone);
}

TEST(Read3ds, FillsTheMeshToItsLimits) {
  const Vertices many(kMaxVertices, {1, 2, 3});
  ASSERT_TRUE(Read(MakeFile([&](ChunkWriter& w) { MeshObject(w, "Cloud", many, kTriangleFaces); })));
  EXPECT_EQ(VertexCount, kMaxVertices);
  EXPECT_TRUE(MeshIsSound());

  // One face short of the limit, so the second object's single face takes the last slot. Its
  // vertices follow the three of the first object, which gives 3, 4, 5.
  const Faces lots(kMaxFaces - 1, {0, 1, 2});
  ASSERT_TRUE(Read(MakeFile([&](ChunkWriter& w) {
    MeshObject(w, "Fan", kTriangle, lots);
    MeshObject(w, "Triangle", kTriangle, kTriangleFaces);
  })));
  EXPECT_EQ(FaceCount, kMaxFaces);
  ExpectFace(kMaxFaces - 1, 3, 4, 5);
  EXPECT_TRUE(MeshIsSound());
}

TEST(Read3ds, ReReadingGivesTheSameMesh) {
  const Bytes bytes = MakeFile([](ChunkWriter& w) {
    MeshObject(w, "Quad", kQuad, kQuadFaces, true);
    Light(w);
    MeshObject(w, "Triangle", kTriangle, kTriangleFaces, true);
  });
  ASSERT_TRUE(Read(bytes));
  const MeshCopy first = CopyMesh();
  // Overwrites the Mesh between the reads; otherwise a second read that stored nothing would still
  // match the first.
  LoadBuiltInObject();
  ASSERT_TRUE(Read(bytes));
  EXPECT_TRUE(CopyMesh() == first);
}

TEST(Read3ds, ReadsTheSampleFileFromFileBytes) {
  std::ifstream in(std::string(KELVORA_DATA_DIR) + "/sample.3ds", std::ios::binary);
  ASSERT_TRUE(in) << "data/sample.3ds missing";
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0x4D);
  EXPECT_EQ(bytes[1], 0x4D);

  // The overload without arguments reads the global FileBytes. Swapping lends it the sample
  // without a copy and keeps the old content in `bytes`.
  std::swap(FileBytes, bytes);
  const bool read = Read3ds();
  const MeshCopy first = CopyMesh();
  const bool again = Read3ds();
  const MeshCopy second = CopyMesh();
  // Restored before the assertions, since a failing ASSERT leaves the test at once and would leave
  // the sample in FileBytes for later tests.
  std::swap(FileBytes, bytes);

  ASSERT_TRUE(read);
  ASSERT_TRUE(again);
  EXPECT_TRUE(first == second);
  // A 48 x 32 torus, then an 8-corner box; a light and a camera between
  // and after them carry no mesh.
  EXPECT_EQ(VertexCount, 48 * 32 + 8);
  EXPECT_EQ(FaceCount, 2 * 48 * 32 + 12);
  EXPECT_TRUE(MeshIsSound());
  // The torus starts at file (1.35, 0, 0) on a 1/4096 grid.
  EXPECT_EQ(MeshVertices[0].x, 0.0f);
  EXPECT_EQ(MeshVertices[0].y, 0.0f);
  // 1.35 * 4096 = 5529.6, which rounds to 5530 on the grid. The file's X becomes z, so x and y are
  // 0.
  EXPECT_EQ(MeshVertices[0].z, 5530.0f / 4096.0f);
  // The torus holds 48 * 32 = 1536 vertices and 3072 faces, so the box's local face 0, 2, 3 sits
  // in slot 3072 with 1536 added.
  ExpectFace(2 * 48 * 32, 1536, 1538, 1539);  // the box's first face
}

// ---- Refused files ---------------------------------------------------------

// The offset of the first chunk header with `id` (searched byte by byte).
std::size_t FindChunk(const Bytes& bytes, std::uint16_t id) {
  // The bound keeps a whole 6-byte header after a match, so callers may read or patch the length.
  // A match inside a payload would count too: a new case must make sure the two id bytes don't
  // occur earlier in its file.
  for (std::size_t p = 0; p + 6 <= bytes.size(); ++p) {
    if (bytes[p] == (id & 0xFF) && bytes[p + 1] == id >> 8) return p;
  }
  ADD_FAILURE() << "no chunk " << id;
  return 0;
}

void PatchLength(Bytes& bytes, std::uint16_t id, std::uint32_t length) {
  const std::size_t p = FindChunk(bytes, id);
  // The length is 32 bits, low byte first, after the 2-byte id. It counts the header as well, so 6
  // is the smallest valid value, and enclosing chunks keep their old lengths.
  for (int k = 0; k < 4; ++k) bytes[p + 2 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * k));
}

std::uint32_t LengthOf(const Bytes& bytes, std::uint16_t id) {
  const std::size_t p = FindChunk(bytes, id);
  // The top byte is widened to unsigned before the shift so that it can't land in the sign bit of
  // an int.
  return bytes[p + 2] | bytes[p + 3] << 8 | bytes[p + 4] << 16 | static_cast<std::uint32_t>(bytes[p + 5]) << 24;
}

Bytes WithLength(Bytes bytes, std::uint16_t id, std::uint32_t length) {
  PatchLength(bytes, id, length);
  return bytes;
}

struct BadFile {
  const char* name;
  std::function<Bytes()> make;
  // Compared as a whole string, offsets included, so it pins which check fires first as well as
  // the refusal itself.
  const char* reason;  // as the reader gives it
};

// Each case breaks one rule and leaves the rest of the file valid where it can, so that the
// expected reason is the first fault met. `make` is a function because the file is built anew for
// each of the two reads.
const BadFile kBadFiles[] = {
    {"empty", [] { return Bytes{}; }, "the file ends inside the first chunk header"},
    {"five bytes", [] { return Bytes{0x4D, 0x4D, 0x05, 0x00, 0x00}; }, "the file ends inside the first chunk header"},
    {"text", [] { return Bytes{'*', '3', 'D', 'S', '-', 'A', 'S', 'C'}; }, "not a 3DS file: no main chunk at offset 0"},
    {"first id not the main chunk",
     [] {
       Bytes b = QuadFile();
       b[0] = 0x4C;
       return b;
     },
     "not a 3DS file: no main chunk at offset 0"},
    {"main chunk header only", [] { return Bytes{0x4D, 0x4D, 0x06, 0x00, 0x00, 0x00}; },
     "no vertex list found: the main chunk holds no editor chunk"},
    {"main length below 6", [] { return WithLength(QuadFile(), 0x4D4D, 5); },
     "the chunk at offset 0 has a length of 5, less than its header"},
    {"main length past the data",
     [] {
       const Bytes b = QuadFile();
       return WithLength(b, 0x4D4D, static_cast<std::uint32_t>(b.size() + 1));
     },
     "the chunk at offset 0 (length 120) runs past the end, at offset 119"},
    {"zero-length chunk before the editor", [] { return WithLength(QuadFile(), 0x0002, 0); },
     "the chunk at offset 6 has a length of 0, less than its header"},
    {"chunk before the editor past the main end", [] { return WithLength(QuadFile(), 0x0002, 0x10000); },
     "the chunk at offset 6 (length 65536) runs past the end, at offset 119"},
    {"no editor chunk",
     [] {
       ChunkWriter w;
       w.Begin(0x4D4D);
       w.Begin(0x0002);
       w.U32(3);
       w.End();
       Keyframer(w);
       w.End();
       return w.Bytes();
     },
     "no vertex list found: the main chunk holds no editor chunk"},
    {"editor past the main end",
     [] {
       Bytes b = QuadFile();
       // The editor is 103 bytes long and ends exactly with the file; 16 + 104 = 120 goes one byte
       // past 119.
       PatchLength(b, 0x3D3D, LengthOf(b, 0x3D3D) + 1);
       return b;
     },
     "the chunk at offset 16 (length 104) runs past the end, at offset 119"},
    {"editor past a main chunk that ends before the data",
     [] {
       Bytes b = MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces); }, Keyframer);
       // The whole file is 119 + 47 = 166 bytes, and the main chunk is cut to 166 - 47 - 1 = 118.
       // The editor still ends at 119, inside the data but outside its parent, so a check against
       // the file size alone would miss it.
       PatchLength(b, 0x4D4D, LengthOf(b, 0x4D4D) - LengthOf(b, 0xB000) - 1);
       return b;
     },
     "the chunk at offset 16 (length 103) runs past the end, at offset 118"},
    {"empty editor", [] { return MakeFile([](ChunkWriter&) {}); }, "no vertex list found"},
    {"only a light and a camera",
     [] {
       return MakeFile([](ChunkWriter& w) {
         Light(w);
         Camera(w);
       });
     },
     "no vertex list found"},
    {"a face list without faces",
     [] { return MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, Faces{}); }); },
     "empty mesh: no faces"},
    {"stray bytes after the editor",
     [] {
       // Three bytes at 119 to 121 are too few for a header. They follow a complete mesh, so this
       // also shows that the walk goes on after the editor and that a mesh already read is
       // dropped.
       return MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces); },
                       [](ChunkWriter& w) { w.Raw("\x00\xB0\x06", 3); });
     },
     "the chunk header at offset 119 runs past the end, at offset 122"},
    {"keyframer past the main end",
     [] {
       Bytes b = MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces); }, Keyframer);
       PatchLength(b, 0xB000, LengthOf(b, 0xB000) + 1);
       return b;
     },
     "the chunk at offset 119 (length 48) runs past the end, at offset 166"},
    {"zero-length keyframer",
     [] {
       return WithLength(MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces); }, Keyframer),
                         0xB000, 0);
     },
     "the chunk at offset 119 has a length of 0, less than its header"},
    {"object name without NUL",
     [] {
       return MakeFile([](ChunkWriter& w) {
         w.Begin(0x4000);
         w.Raw("Quad", 4);
         w.End();
       });
     },
     "the object name at offset 28 has no end inside its chunk"},
    {"object name running past its chunk",
     [] {
       return MakeFile([](ChunkWriter& w) {
         w.Begin(0x4000);
         // The next byte in the file is the low byte of the following object's id, 0x00. A search
         // for the NUL that ignored the chunk's end would accept the name "Qu".
         w.Raw("Qu", 2);
         w.End();
         MeshObject(w, "Quad", kQuad, kQuadFaces);
       });
     },
     "the object name at offset 28 has no end inside its chunk"},
    {"object length below 6", [] { return WithLength(QuadFile(), 0x4000, 5); },
     "the chunk at offset 22 has a length of 5, less than its header"},
    {"object past the main end",
     [] {
       Bytes b = QuadFile();
       PatchLength(b, 0x4000, LengthOf(b, 0x4000) + 1);
       return b;
     },
     "the chunk at offset 22 (length 98) runs past the end, at offset 119"},
    {"mesh past its object",
     [] {
       Bytes b = QuadFile();
       PatchLength(b, 0x4100, LengthOf(b, 0x4100) + 1);
       return b;
     },
     "the chunk at offset 33 (length 87) runs past the end, at offset 119"},
    {"zero-length chunk inside the mesh",
     [] {
       Bytes b = MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces, true); });
       // A walk that advances by the stored length would stay at offset 95 forever, so a length
       // below 6 has to be refused before stepping.
       PatchLength(b, 0x4140, 0);
       return b;
     },
     "the chunk at offset 95 has a length of 0, less than its header"},
    {"chunk inside the mesh past the mesh end",
     [] {
       return MakeFile([](ChunkWriter& w) {
         w.Begin(0x4000);
         w.Name("Quad");
         w.Begin(0x4100);
         // Offset of the axes' header, 39, kept for patching once the sizes of its neighbours are
         // settled.
         const std::size_t axes = w.Size();
         LocalAxes(w);
         VertexList(w, kQuad);
         FaceList(w, kQuadFaces);
         w.End();
         Material(w);  // inside the object, after the mesh
         // Axes of 54 bytes, a vertex list of 56, a face list of 24 and one more make 135, so the
         // chunk ends at 174 while the mesh ends at 173. The 31-byte material after the mesh keeps
         // that end within the object and the file, leaving the mesh's own end as the limit that
         // is broken.
         w.PatchU32(axes + 2, 6 + 48 + 8 + 4 * 12 + 8 + 2 * 8 + 1);
         w.End();
       });
     },
     "the chunk at offset 39 (length 135) runs past the end, at offset 173"},
    {"vertex list without face list",
     [] {
       return MakeFile([](ChunkWriter& w) {
         w.Begin(0x4000);
         w.Name("Quad");
         w.Begin(0x4100);
         VertexList(w, kQuad);
         LocalAxes(w);
         w.End();
         w.End();
       });
     },
     "the mesh chunk ending at offset 149 has a vertex list but no face list after it"},
    {"face list outside its mesh chunk",
     [] {
       return MakeFile([](ChunkWriter& w) {
         w.Begin(0x4000);
         w.Name("Quad");
         w.Begin(0x4100);
         VertexList(w, kQuad);
         w.End();
         // Still inside the object, but after the mesh chunk has ended at 95, so the search for a
         // face list must stop at the mesh's end and not at the object's.
         FaceList(w, kQuadFaces);
         w.End();
       });
     },
     "the mesh chunk ending at offset 95 has a vertex list but no face list after it"},
    {"vertex list too short for its count",
     [] {
       return MakeFile([](ChunkWriter& w) {
         w.Begin(0x4000);
         w.Name("Quad");
         w.Begin(0x4100);
         w.Begin(0x4110);
         // One byte of content where the count needs two, so the reader must check for room before
         // it reads the count.
         w.U8(4);
         w.End();
         FaceList(w, kQuadFaces);
         w.End();
         w.End();
       });
     },
     "the vertex list at offset 39 has no count"},
    {"vertex records past their chunk",
     [] {
       Bytes b = QuadFile();
       // The length drops from 56 to 55, leaving 47 bytes after the header and count where four
       // vertices need 48.
       PatchLength(b, 0x4110, LengthOf(b, 0x4110) - 1);
       return b;
     },
     "the vertex list at offset 39 holds 4 vertices, more than its chunk has room for"},
    {"vertex count past its chunk",
     [] {
       Bytes b = MakeFile([](ChunkWriter& w) {
         MeshObject(w, "Quad", kQuad, kQuadFaces);
         MeshObject(w, "Triangle", kTriangle, kTriangleFaces);
       });
       const std::size_t list = FindChunk(b, 0x4110);
       // Five records need 60 bytes and the chunk has 48. The missing 12 could be read from the
       // face list that follows at 95, so comparing with the file's size would not catch it.
       b[list + 6] = 5;  // five vertices claimed, four stored
       return b;
     },
     "the vertex list at offset 39 holds 5 vertices, more than its chunk has room for"},
    {"face list too short for its count",
     [] {
       return MakeFile([](ChunkWriter& w) {
         w.Begin(0x4000);
         w.Name("Quad");
         w.Begin(0x4100);
         VertexList(w, kQuad);
         w.Begin(0x4120);
         w.U8(1);
         w.End();
         w.End();
         w.End();
       });
     },
     "the face list at offset 95 has no count"},
    {"face records past their chunk",
     [] {
       Bytes b = QuadFile();
       // 23 bytes leave 15 for two 8-byte records.
       PatchLength(b, 0x4120, LengthOf(b, 0x4120) - 1);
       return b;
     },
     "the face list at offset 95 holds 2 faces, more than its chunk has room for"},
    {"face index equal to the vertex count",
     [] { return MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, Faces{{0, 1, 2}, {0, 4, 3}}); }); },
     "the face at offset 111 names vertex 4 of an object with 4 vertices"},
    {"face index of an earlier object's vertex",
     [] {
       return MakeFile([](ChunkWriter& w) {
         MeshObject(w, "Quad", kQuad, kQuadFaces);
         // Vertex 3 exists in the joined mesh of seven, so the index has to be checked against the
         // object's own count of 3 before the base is added.
         MeshObject(w, "Triangle", kTriangle, Faces{{0, 1, 3}});
       });
     },
     "the face at offset 192 names vertex 3 of an object with 3 vertices"},
    {"a face and no vertex",
     [] { return MakeFile([](ChunkWriter& w) { MeshObject(w, "None", {}, Faces{{0, 0, 0}}); }); },
     "the face at offset 55 names vertex 0 of an object with 0 vertices"},
    {"zero-length sub-chunk of the face list",
     [] {
       Bytes b = MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces, true); });
       PatchLength(b, 0x4150, 0);
       return b;
     },
     "the chunk at offset 229 has a length of 0, less than its header"},
    {"sub-chunk of the face list past the main end",
     [] {
       Bytes b = MakeFile([](ChunkWriter& w) { MeshObject(w, "Quad", kQuad, kQuadFaces, true); });
       // The face list ends at 243 along with its mesh, and 229 + 15 = 244 passes it by one.
       PatchLength(b, 0x4150, LengthOf(b, 0x4150) + 1);
       return b;
     },
     "the chunk at offset 229 (length 15) runs past the end, at offset 243"},
};

TEST(Read3ds, RefusesMalformedFilesAndLeavesTheMeshEmpty) {
  for (const BadFile& bad : kBadFiles) {
    // Fills the Mesh first, so that finding it empty afterwards proves the refusal cleared it.
    LoadBuiltInObject();
    std::string why;
    EXPECT_FALSE(Read(bad.make(), &why)) << bad.name;
    EXPECT_EQ(why, bad.reason) << bad.name;
    EXPECT_TRUE(MeshIsEmpty()) << bad.name;
    // Asked for a mesh of any size, the reader refuses them the same way.
    LoadBuiltInObject();
    // Starts with a vertex and a face for the same reason: a refused read must empty the caller's
    // mesh too.
    TriangleMesh whole{{{1, 2, 3}}, {{0, 0, 0}}};
    why.clear();
    EXPECT_EQ(ReadWhole(bad.make(), whole, why), ReadOutcome::kRefused) << bad.name;
    EXPECT_EQ(why, bad.reason) << bad.name;
    EXPECT_TRUE(MeshIsEmpty()) << bad.name;
    EXPECT_TRUE(whole.vertices.empty() && whole.faces.empty()) << bad.name;
  }
}

// ---- Files beyond the store ------------------------------------------------

using Object = std::pair<Vertices, Faces>;

// `n` distinct vertices and the n - 2 faces of a strip over them.
Object Strip(int n) {
  Object strip;
  // The three coordinates differ in scale, so a lost record or a swapped axis changes the result.
  // Vertex 3 is (3, 6, -1.5) in the file and must be read as (6, -1.5, 3).
  for (int i = 0; i < n; ++i) strip.first.push_back({static_cast<float>(i), 2.0f * static_cast<float>(i), -0.5f * static_cast<float>(i)});
  // Written as i + 2 < n so that fewer than three vertices give no face. The indices are cast to
  // 16 bits, which limits n to 65536.
  for (int i = 0; i + 2 < n; ++i)
    strip.second.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 2),
                            static_cast<std::uint16_t>(i + 1)});
  return strip;
}

// Refused by the plain read for their totals alone, with the counts; read
// whole, they give every object's records in file order, (X, Y, Z) as
// (Y, Z, X), each object's faces indexed past the vertices before it.
TEST(Read3ds, FilesBeyondTheStoreAreReadWhole) {
  // The totals in the reasons cover the whole file, not the point where the store ran out: in the
  // third case 4 + 9000 + 3 = 9007 vertices and 2 + 8998 + 1 = 9001 faces. The first two cases
  // exceed the limit of 8333 by exactly one.
  const struct {
    const char* name;
    std::vector<Object> objects;
    const char* reason;
  } cases[] = {
      {"more vertices than the Mesh holds",
       {{Vertices(kMaxVertices - 2, {1, 2, 3}), kTriangleFaces}, {kTriangle, kTriangleFaces}},
       "too many vertices or faces: 8334 vertices and 2 faces, the mesh store holds 8333 of each"},
      {"more faces than the Mesh holds",
       {{kTriangle, Faces(kMaxFaces, {0, 1, 2})}, {kTriangle, kTriangleFaces}},
       "too many vertices or faces: 6 vertices and 8334 faces, the mesh store holds 8333 of each"},
      {"an object beyond the store, then two within",
       {{kQuad, kQuadFaces}, Strip(9000), {kTriangle, {{2, 1, 0}}}},
       "too many vertices or faces: 9007 vertices and 9001 faces, the mesh store holds 8333 of each"},
      {"vertices beyond the store and no face", {{Vertices(9000, {4, 5, 6}), {}}},
       "too many vertices or faces: 9000 vertices and 0 faces, the mesh store holds 8333 of each"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = MakeFile([&](ChunkWriter& w) {
      for (std::size_t k = 0; k < c.objects.size(); ++k) {
        MeshObject(w, "Part" + std::to_string(k), c.objects[k].first, c.objects[k].second);
        // A light after the first object checks that objects without geometry are passed over in
        // this read as well.
        if (k == 0) Light(w);
      }
    });
    TriangleMesh expected;
    for (const auto& [vertices, faces] : c.objects) {
      // Taken before this object's vertices are appended, so it is the number of vertices ahead of
      // it. At 32 bits the sums can go beyond what a stored 16-bit index could hold.
      const auto base = static_cast<std::uint32_t>(expected.vertices.size());
      for (const auto& p : vertices) expected.vertices.push_back({p[1], p[2], p[0]});
      for (const auto& f : faces) expected.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }

    LoadBuiltInObject();
    std::string why;
    EXPECT_FALSE(Read(bytes, &why));
    EXPECT_EQ(why, c.reason);
    EXPECT_TRUE(MeshIsEmpty());

    LoadBuiltInObject();
    TriangleMesh whole;
    why.clear();
    ASSERT_EQ(ReadWhole(bytes, whole, why), ReadOutcome::kBeyondStore);
    // The reason is filled in although the read succeeded, with the same text that the plain read
    // gives as its refusal.
    EXPECT_EQ(why, c.reason);
    EXPECT_TRUE(MeshIsEmpty());
    ASSERT_EQ(whole.vertices.size(), expected.vertices.size());
    for (std::size_t i = 0; i < whole.vertices.size(); ++i) {
      const MeshVertex& v = whole.vertices[i];
      const MeshVertex& e = expected.vertices[i];
      ASSERT_TRUE(Bits(v.x) == Bits(e.x) && Bits(v.y) == Bits(e.y) && Bits(v.z) == Bits(e.z)) << "vertex " << i;
    }
    EXPECT_EQ(whole.faces, expected.faces);
  }
}

// Past the store the records are checked as within it: a later object's
// face naming a vertex outside it, or a face list claiming one record more
// than its chunk holds, refuses the file.
TEST(Read3ds, FilesBeyondTheStoreAreStillCheckedToTheEnd) {
  const Object strip = Strip(9000);
  const Bytes badIndex = MakeFile([&](ChunkWriter& w) {
    MeshObject(w, "Strip", strip.first, strip.second);
    // Appended after the strip has already passed the store's limit, so the bad index is met only
    // if checking goes on from there. The strip ends at 180040, and 33 bytes of headers and name,
    // 32 of coordinates and counts lie among the 73 bytes before the face at 180113.
    MeshObject(w, "Triangle", kTriangle, Faces{{0, 1, 3}});
  });
  // The strip's face list follows 48 bytes of headers and its 9000 vertex
  // records; its count is 6 bytes in.
  Bytes badCount = MakeFile([&](ChunkWriter& w) { MeshObject(w, "Strip", strip.first, strip.second); });
  constexpr std::size_t kFaceList = 48 + 9000 * 12;
  // Guards the computed offset: if the layout changes, the test stops here instead of patching
  // unrelated bytes.
  ASSERT_EQ(badCount[kFaceList] | badCount[kFaceList + 1] << 8, 0x4120);
  // The strip has 8998 faces in 8998 * 8 = 71984 bytes, so claiming 8999 asks for 8 bytes more
  // than the chunk holds. The count is written low byte first.
  badCount[kFaceList + 6] = 8999 & 0xFF;
  badCount[kFaceList + 7] = 8999 >> 8;
  const std::pair<const Bytes*, const char*> cases[] = {
      {&badIndex, "the face at offset 180113 names vertex 3 of an object with 3 vertices"},
      {&badCount, "the face list at offset 108048 holds 8999 faces, more than its chunk has room for"},
  };
  for (const auto& [bytes, reason] : cases) {
    TriangleMesh whole;
    std::string why;
    EXPECT_EQ(ReadWhole(*bytes, whole, why), ReadOutcome::kRefused);
    EXPECT_EQ(why, reason);
    EXPECT_TRUE(MeshIsEmpty());
    EXPECT_TRUE(whole.vertices.empty() && whole.faces.empty());
  }
}

// A small file with every kind of chunk the walk meets.
Bytes RichFile() {
  return MakeFile(
      [](ChunkWriter& w) {
        Material(w);
        MeshObject(w, "Quad", kQuad, kQuadFaces, true);
        Light(w);
        MeshObject(w, "Triangle", kTriangle, kTriangleFaces, true);
        Camera(w);
      },
      Keyframer);
}

TEST(Read3ds, TruncatedFilesAreRefused) {
  const Bytes whole = RichFile();
  ASSERT_TRUE(Read(whole));
  // The main chunk keeps its full length, so a cut of 6 bytes or more fails because that length
  // runs past the data, and a shorter one because the first header is incomplete.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(Read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)))) << size;
    EXPECT_TRUE(MeshIsEmpty()) << size;
  }
}

// Cut at every offset with the main chunk's length cut to match, so the
// walk runs into every broken inner chunk.
TEST(Read3ds, CutFilesNeverReadOutside) {
  const Bytes whole = RichFile();
  int read = 0;
  // Starts at 6 because patching the main length needs a complete header.
  for (std::size_t size = 6; size <= whole.size(); ++size) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    PatchLength(cut, 0x4D4D, static_cast<std::uint32_t>(size));
    const bool ok = Read(cut);
    read += ok;
    if (ok) {
      EXPECT_TRUE(MeshIsSound()) << size;
    } else {
      EXPECT_TRUE(MeshIsEmpty()) << size;
    }
  }
  // Only the cuts at the end of the editor chunk and at the end of the
  // file leave every chunk whole.
  EXPECT_EQ(read, 2);
}

// Every byte set in turn to values that upset lengths, counts and ids.
TEST(Read3ds, CorruptedBytesGiveASoundMeshOrNone) {
  const Bytes whole = RichFile();
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // Set in a length's low byte, 0 and 1 fall below the header size and 6 leaves an empty chunk;
    // 0x7F and 0xFF in a high byte make lengths far past the end. 0x40 and 0x41 are the high bytes
    // of the object and mesh ids, so they can turn one chunk into another.
    for (int value : {0x00, 0x01, 0x06, 0x40, 0x41, 0x7F, 0xFF}) {
      Bytes bytes = whole;
      bytes[at] = static_cast<std::uint8_t>(value);
      EXPECT_TRUE(ReadIsSoundOrRefused(bytes)) << "byte " << at << " := " << value;
    }
  }
}

}  // namespace
}  // namespace kelvora
