#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../../fuzz/mesh_check.h"
#include "mesh_fixtures.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"

namespace kelvora {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// Reads `text` from a buffer of exactly its size, so that a read past the
// end is caught by the sanitizer build.
bool Read(std::string_view text, std::string* why = nullptr) {
  const Bytes bytes(text.begin(), text.end());
  std::string reason;
  const bool read = ReadAscMesh(bytes.data(), bytes.size(), reason);
  if (why) *why = reason;
  return read;
}

// The same through the read that takes a mesh beyond the store whole.
ReadOutcome ReadWhole(std::string_view text, TriangleMesh& whole, std::string& why) {
  const Bytes bytes(text.begin(), text.end());
  return ReadAscMeshAnySize(bytes.data(), bytes.size(), whole, why);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void ExpectEmptyMesh() {
  EXPECT_EQ(VertexCount, 0);
  EXPECT_EQ(FaceCount, 0);
  EXPECT_TRUE(fuzz::EndMarkerAt(&MeshVertices[0]));
  EXPECT_TRUE(fuzz::EndMarkerAt(&MeshFaces[0]));
}

// The plain read refuses `text` with `reason`; the read of any size, into
// `whole` as given, with `wholeReason`, leaving it empty. Neither leaves
// anything of the mesh loaded before.
void ExpectRefusedBothWays(std::string_view text, const std::string& reason, const std::string& wholeReason,
                           TriangleMesh whole) {
  LoadTetrahedron();
  std::string why;
  EXPECT_FALSE(Read(text, &why));
  EXPECT_EQ(why, reason);
  ExpectEmptyMesh();
  LoadTetrahedron();
  why.clear();
  EXPECT_EQ(ReadWhole(text, whole, why), ReadOutcome::kRefused);
  EXPECT_EQ(why, wholeReason);
  ExpectEmptyMesh();
  EXPECT_TRUE(whole.vertices.empty() && whole.faces.empty());
}

void ExpectVertex(int i, float x, float y, float z) {
  EXPECT_EQ(MeshVertices[i].x, x) << "vertex " << i;
  EXPECT_EQ(MeshVertices[i].y, y) << "vertex " << i;
  EXPECT_EQ(MeshVertices[i].z, z) << "vertex " << i;
}

void ExpectFace(int j, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  EXPECT_EQ(MeshFaces[j].a, a) << "face " << j;
  EXPECT_EQ(MeshFaces[j].b, b) << "face " << j;
  EXPECT_EQ(MeshFaces[j].c, c) << "face " << j;
}

// A text with `header` as its count line, vertices (i, 2i, -i) and faces
// (j, j + 1, j + 2) modulo the vertex count.
std::string CountedText(const std::string& header, int vertices, int faces) {
  std::string text = header + "\r\nVertex list:\r\n";
  for (int i = 0; i < vertices; ++i) {
    text += "Vertex " + std::to_string(i) + ": X: " + std::to_string(i) + " Y: " + std::to_string(2 * i) +
            " Z: -" + std::to_string(i) + "\r\n";
  }
  text += "Face list:\r\n";
  for (int j = 0; j < faces; ++j) {
    text += "Face " + std::to_string(j) + ": A:" + std::to_string(j % vertices) +
            " B:" + std::to_string((j + 1) % vertices) + " C:" + std::to_string((j + 2) % vertices) + "\r\n";
  }
  return text;
}

// A text of one vertex with `fields` after its "Vertex 0:" and one face.
std::string OneVertexText(const std::string& fields) {
  return "Tri-mesh, Vertices: 1 Faces: 1\r\nVertex list:\r\nVertex 0: " + fields +
         "\r\nFace list:\r\nFace 0: A:0 B:0 C:0\r\n";
}

// ---- Reader ----------------------------------------------------------------

struct CoordinateCase {
  const char* name;
  std::string field;  // what follows "X:"
  float expected;
};

const CoordinateCase kCoordinates[] = {
    {"minus1p5", " -1.5", -1.5f},
    {"minus1p5_unspaced", "-1.5", -1.5f},
    {"point5", " .5", 0.5f},
    {"minus_point5", " -.5", -0.5f},
    {"plus2", " +2", 2.0f},
    {"integer3", " 3", 3.0f},
    {"trailing_point", " 12.", 12.0f},
    {"nine_fraction_digits", " 0.123456789", 0.1234567f},
    {"lone_minus", " -", -0.0f},
    {"lone_point", " .", 0.0f},
    {"minus_zero", " -0.0", -0.0f},
    {"decimal250p75", " 250.75", 250.75f},
    // A letter other than an exponent's ends the number.
    {"letter_ends_number", " 1.5x", 1.5f},
    {"comma_ends_number", " 4,5", 4.0f},
    {"digits_3e38", " 300000000000000000000000000000000000000", 3e38f},
    {"flt_max_digits", " 340282346638528859811704183484516925440", FLT_MAX},
    {"minus_flt_max_point0", " -340282346638528859811704183484516925440.0", -FLT_MAX},
    // Below the point from which a float is infinite.
    {"minus_below_infinity", " -340282356000000000000000000000000000000.5", -FLT_MAX},
    // The largest integer that reads: its digits summed with 64-bit
    // significands stay below the float halfway past FLT_MAX, one
    // more does not (refused below).
    {"largest_integer_read", " 340282356779733661619999999999999999999", FLT_MAX},
    // (2^24 + 1) * 2^82, halfway between two floats; its digits
    // summed with 64-bit significands land just above it.
    {"halfway_sum_above", " 81129643250309960154305703968768", std::bit_cast<float>(0x74800001u)},
    {"minus_halfway_sum_above", " -81129643250309960154305703968768.5", std::bit_cast<float>(0xF4800001u)},
    // Halfway, ties to even; a half above it rounds up.
    {"tie_to_even", " 16777217", 16777216.0f},
    {"above_tie_rounds_up", " 16777217.5", 16777218.0f},
    // The smallest number the seven fraction digits hold, and
    // 1 - 1e-7, which rounds to 1 - 2^-23.
    {"smallest_fraction", " 0.0000001", std::bit_cast<float>(0x33D6BF95u)},
    {"minus_smallest_fraction", " -0.0000001", std::bit_cast<float>(0xB3D6BF95u)},
    {"one_minus_1e7", " 0.9999999", std::bit_cast<float>(0x3F7FFFFEu)},
    // The smallest normal float and the smallest subnormal written
    // out: zero, their digits all past the seventh.
    {"smallest_normal_written", " 0.0000000117549435", 0.0f},
    {"minus_smallest_normal_written", " -0.0000000117549435", -0.0f},
    {"smallest_subnormal_written", " 0.0000000000000000000000000000000000000000000014", 0.0f},
    // Y is looked for only after the start of the X number.
    {"y_after_x_start", " Y 1", 1.0f},
};

void PrintTo(const CoordinateCase& c, std::ostream* out) { *out << c.name << ": \"" << c.field << '"'; }

class AscCoordinate : public ::testing::TestWithParam<CoordinateCase> {};

// Compared bit for bit: the sign of a zero counts.
TEST_P(AscCoordinate, ReadsTheNumberAfterTheLabel) {
  const std::string text = "Tri-mesh, Vertices: 1 Faces: 1\r\nVertex list:\r\nVertex 0: X:" + GetParam().field +
                           " Y: 7 Z: -8.25\r\nFace list:\r\nFace 0: A:0 B:0 C:0\r\n";
  std::string why;
  ASSERT_TRUE(Read(text, &why)) << why;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(MeshVertices[0].x), std::bit_cast<std::uint32_t>(GetParam().expected))
      << MeshVertices[0].x;
  ExpectVertex(0, GetParam().expected, 7.0f, -8.25f);
}

INSTANTIATE_TEST_SUITE_P(Fields, AscCoordinate, ::testing::ValuesIn(kCoordinates),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AscReader, SpacingAfterTheCountLabelsDoesNotMatter) {
  for (const char* header : {"Tri-mesh, Vertices:8 Faces:8", "Tri-mesh, Vertices:    8     Faces:    8"}) {
    SCOPED_TRACE(header);
    ASSERT_TRUE(Read(CountedText(header, 8, 8)));
    EXPECT_EQ(VertexCount, 8);
    EXPECT_EQ(FaceCount, 8);
    ExpectVertex(5, 5.0f, 10.0f, -5.0f);
    ExpectFace(7, 7, 0, 1);
    EXPECT_TRUE(fuzz::EndMarkerAt(&MeshVertices[8]));
    EXPECT_TRUE(fuzz::EndMarkerAt(&MeshFaces[8]));
  }
}

TEST(AscReader, ExtraVertexFieldsAreNotRead) {
  ASSERT_TRUE(Read("Tri-mesh, Vertices: 2 Faces: 1\r\nVertex list:\r\n"
                   "Vertex 0: X: 1 Y: 2 Z: 3 U: 0.5 V: 0.25\r\n"
                   "Vertex 1: X: 4 Y: 5 Z: 6 U: 0.75 V: 1.0\r\n"
                   "Face list:\r\nFace 0: A:0 B:1 C:1\r\n"));
  ExpectVertex(0, 1, 2, 3);
  ExpectVertex(1, 4, 5, 6);
}

TEST(AscReader, FaceIndicesFollowTheirLabels) {
  ASSERT_TRUE(Read(CountedText("Tri-mesh, Vertices: 13 Faces: 6", 13, 5) +
                   "Face 5:    A:12 B:7 C:3 AB:1 BC:1 CA:1\r\n"));
  ExpectFace(5, 12, 7, 3);
  // Each index is looked for from a fixed distance after the previous digit
  // run: two characters after the face number, three after an index.
  ASSERT_TRUE(Read(CountedText("Tri-mesh, Vertices: 6 Faces: 1", 6, 0) + "Face 0:1 2 3 4 5\r\n"));
  ExpectFace(0, 1, 3, 5);
}

TEST(AscReader, OnlyTheFirstObjectIsRead) {
  ASSERT_TRUE(Read("Named object: \"One\"\r\n" + CountedText("Tri-mesh, Vertices: 3 Faces: 1", 3, 1) +
                   "Named object: \"Two\"\r\n" + CountedText("Tri-mesh, Vertices: 4 Faces: 2", 4, 2)));
  EXPECT_EQ(VertexCount, 3);
  EXPECT_EQ(FaceCount, 1);
  ExpectVertex(2, 2, 4, -2);
  ExpectFace(0, 0, 1, 2);
}

// A file as modelling tools write it: lights, several objects, mapping
// coordinates on the vertex lines, materials and smoothing groups.
TEST(AscReader, ReadsTheFirstMeshOfAToolWrittenFile) {
  FileBytes = ReadFile(std::string(KELVORA_DATA_DIR) + "/../tests/fixtures/asc/two_objects_with_lights.asc");
  ASSERT_FALSE(FileBytes.empty());
  ASSERT_TRUE(ReadAscMesh());
  EXPECT_EQ(VertexCount, 8);
  EXPECT_EQ(FaceCount, 12);
  ExpectVertex(0, -10, -10, 0);
  ExpectVertex(7, 10, 10, 20.5f);
  ExpectFace(0, 0, 2, 3);
  ExpectFace(11, 4, 6, 2);
  FileBytes.clear();
}

// Each row is refused and leaves the Mesh empty.
TEST(AscReader, RefusesMalformedText) {
  const std::string valid = CountedText("Tri-mesh, Vertices: 3 Faces: 1", 3, 1);
  ASSERT_TRUE(Read(valid));
  const std::string vertices3 = "Vertex list:\r\nVertex 0: X: 0 Y: 0 Z: 0\r\nVertex 1: X: 1 Y: 0 Z: 0\r\n"
                                "Vertex 2: X: 0 Y: 1 Z: 0\r\n";
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "",
       "no vertex list found: the text has no \"Vertices\""},
      {"no vertex count label", "Tri-mesh, Verts: 3 Faces: 1\r\n",
       "no vertex list found: the text has no \"Vertices\""},
      {"no vertex count", "Tri-mesh, Vertices:",
       "the vertex count after \"Vertices\" is missing or has more than nine digits"},
      {"no face label", "Tri-mesh, Vertices: 3",
       "no \"Face\" count after the vertex count"},
      {"no face count", "Tri-mesh, Vertices: 3 Faces:",
       "the face count after \"Face\" is missing or has more than nine digits"},
      {"no vertex list", "Tri-mesh, Vertices: 3 Faces: 1\r\n",
       "no vertex list found after the counts"},
      {"vertex count 0", CountedText("Tri-mesh, Vertices: 0 Faces: 1", 3, 1),
       "empty mesh: 0 vertices and 1 face"},
      {"face count 0", CountedText("Tri-mesh, Vertices: 3 Faces: 0", 3, 1),
       "empty mesh: 3 vertices and 0 faces"},
      {"ten-digit count", CountedText("Tri-mesh, Vertices: 0000000003 Faces: 1", 3, 1),
       "the vertex count after \"Vertices\" is missing or has more than nine digits"},
      {"a vertex record missing", CountedText("Tri-mesh, Vertices: 4 Faces: 1", 3, 1),
       "vertex 3 of 4 is missing or cut short"},
      {"no Z", "Tri-mesh, Vertices: 1 Faces: 1\r\nVertex list:\r\nVertex 0: X: 1 Y: 2\r\n",
       "vertex 0 of 1 is missing or cut short"},
      {"no number after X", "Tri-mesh, Vertices: 1 Faces: 1\r\nVertex list:\r\nVertex 0: X: ",
       "vertex 0 of 1 is missing or cut short"},
      {"no face list", "Tri-mesh, Vertices: 3 Faces: 1\r\n" + vertices3,
       "no face list found after the vertex list"},
      {"a face record missing", CountedText("Tri-mesh, Vertices: 3 Faces: 2", 3, 1),
       "face 1 of 2 is missing, cut short or has an index of more than nine digits"},
      {"no index C", "Tri-mesh, Vertices: 3 Faces: 1\r\n" + vertices3 + "Face list:\r\nFace 0: A:0 B:1",
       "face 0 of 1 is missing, cut short or has an index of more than nine digits"},
      {"index equal to the vertex count",
       "Tri-mesh, Vertices: 3 Faces: 1\r\n" + vertices3 + "Face list:\r\nFace 0: A:0 B:1 C:3\r\n",
       "face 0 names vertex 3 of a list of 3 vertices"},
      {"index 65536 + 3",
       "Tri-mesh, Vertices: 3 Faces: 1\r\n" + vertices3 + "Face list:\r\nFace 0: A:0 B:65539 C:2\r\n",
       "face 0 names vertex 65539 of a list of 3 vertices"},
      {"index 65536 + 1",
       "Tri-mesh, Vertices: 3 Faces: 1\r\n" + vertices3 + "Face list:\r\nFace 0: A:0 B:65537 C:2\r\n",
       "face 0 names vertex 65537 of a list of 3 vertices"},
      {"ten-digit index",
       "Tri-mesh, Vertices: 3 Faces: 1\r\n" + vertices3 + "Face list:\r\nFace 0: A:0000000000 B:1 C:2\r\n",
       "face 0 of 1 is missing, cut short or has an index of more than nine digits"},
      {"NUL bytes", "Tri-mesh, Vertices:\0\0\0 Faces:\0\0"s,
       "the vertex count after \"Vertices\" is missing or has more than nine digits"},
      {"binary junk", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x01"s,
       "no vertex list found: the text has no \"Vertices\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked for a mesh of any size, the reader refuses them the same way.
    ExpectRefusedBothWays(c.text, c.reason, c.reason, TriangleMesh{{{1, 2, 3}}, {{0, 0, 0}}});
  }
}

// A coordinate that does not read whole is refused with the offset where
// it starts, never read as its first part: beyond the float range, or going
// on with an exponent (none is read) or a second point. The vertex is the
// first, whose fields start at offset 56, or the second, whose Z starts at 95.
TEST(AscReader, RefusesCoordinatesItCannotReadWhole) {
  const std::string second = "Tri-mesh, Vertices: 2 Faces: 1\r\nVertex list:\r\nVertex 0: X: 1 Y: 2 Z: 3\r\n"
                             "Vertex 1: X: 4 Y: 5 Z: ";
  ASSERT_EQ(second.size(), 95u);
  const auto secondZ = [&](const std::string& z) {
    return second + z + "\r\nFace list:\r\nFace 0: A:0 B:1 C:1\r\n";
  };
  const std::string tooLarge = " that is too large for a float";
  const std::string exponent = " with an exponent (coordinates are plain decimals)";
  const std::string point = " with a second decimal point";
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {OneVertexText("X: 1" + std::string(60, '0') + " Y: 0 Z: 0"),
       "vertex 0 of 1 has a coordinate at offset 59" + tooLarge},
      {OneVertexText("X: 0 Y: 0 Z: -" + std::string(61, '9')),
       "vertex 0 of 1 has a coordinate at offset 69" + tooLarge},
      {OneVertexText("X: 0 Y: 340282357000000000000000000000000000000 Z: 0"),
       "vertex 0 of 1 has a coordinate at offset 64" + tooLarge},
      {OneVertexText("X: 340282356779733661620000000000000000000 Y: 0 Z: 0"),
       "vertex 0 of 1 has a coordinate at offset 59" + tooLarge},
      {OneVertexText("X: 1e39 Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      {OneVertexText("X: 1.5e-3 Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      {OneVertexText("X: -2E+4 Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      {OneVertexText("X: 0 Y: 3.4e38 Z: 0"), "vertex 0 of 1 has a coordinate at offset 64" + exponent},
      {OneVertexText("X: 0 Y: 3.5e38 Z: 0"), "vertex 0 of 1 has a coordinate at offset 64" + exponent},
      {OneVertexText("X: 1.5e Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      {OneVertexText("X: 1e+ Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      {OneVertexText("X: 1e" + std::string(400, '9') + " Y: 0 Z: 0"),
       "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      // The exponent after fraction digits past the seventh, which are
      // passed over.
      {OneVertexText("X: 0.123456789e2 Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      {OneVertexText("X: .e5 Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + exponent},
      {OneVertexText("X: 1.2.3 Y: 0 Z: 0"), "vertex 0 of 1 has a coordinate at offset 59" + point},
      {OneVertexText("X: 0 Y: 0 Z: -12.."), "vertex 0 of 1 has a coordinate at offset 69" + point},
      // At the end of the text.
      {"Tri-mesh, Vertices: 1 Faces: 1\r\nVertex list:\r\nVertex 0: X: 0 Y: 0 Z: 7e",
       "vertex 0 of 1 has a coordinate at offset 69" + exponent},
      {secondZ("2.5e1"), "vertex 1 of 2 has a coordinate at offset 95" + exponent},
      {secondZ("-" + std::string(40, '9')), "vertex 1 of 2 has a coordinate at offset 95" + tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectRefusedBothWays(c.text, c.reason, c.reason, TriangleMesh{{{1, 2, 3}}, {{0, 0, 0}}});
  }
  // Within the range, the same fields read.
  ASSERT_TRUE(Read(secondZ("2.5")));
  ExpectVertex(1, 4, 5, 2.5f);
}

// Counts beyond the store: the plain read refuses them with the counts.
// Read whole, the records must then all be there, as within the store.
TEST(AscReader, CountsBeyondTheStoreNeedTheirRecords) {
  const struct {
    const char* name;
    std::string text;
    const char* reason;       // the plain read's
    const char* wholeReason;  // the whole read's
  } cases[] = {
      {"vertex count 65536", CountedText("Tri-mesh, Vertices: 65536 Faces: 1", 3, 1),
       "too many vertices or faces: 65536 vertices and 1 face, the mesh store holds 8333 of each",
       "vertex 3 of 65536 is missing or cut short"},
      {"counts 65544 and 65548 over 8 and 12 records", CountedText("Tri-mesh, Vertices: 65544 Faces: 65548", 8, 12),
       "too many vertices or faces: 65544 vertices and 65548 faces, the mesh store holds 8333 of each",
       "vertex 8 of 65544 is missing or cut short"},
      {"counts 65539 and 65538 over 3 and 2 records", CountedText("Tri-mesh, Vertices: 65539 Faces: 65538", 3, 2),
       "too many vertices or faces: 65539 vertices and 65538 faces, the mesh store holds 8333 of each",
       "vertex 3 of 65539 is missing or cut short"},
      {"vertex count 8334", CountedText("Tri-mesh, Vertices: 8334 Faces: 1", 3, 1),
       "too many vertices or faces: 8334 vertices and 1 face, the mesh store holds 8333 of each",
       "vertex 3 of 8334 is missing or cut short"},
      {"face count 8334", CountedText("Tri-mesh, Vertices: 3 Faces: 8334", 3, 1),
       "too many vertices or faces: 3 vertices and 8334 faces, the mesh store holds 8333 of each",
       "face 1 of 8334 is missing, cut short or has an index of more than nine digits"},
      {"face count 8334, an index past the vertices",
       CountedText("Tri-mesh, Vertices: 3 Faces: 8334", 3, 0) + "Face 0: A:0 B:1 C:2\r\nFace 1: A:0 B:3 C:2\r\n",
       "too many vertices or faces: 3 vertices and 8334 faces, the mesh store holds 8333 of each",
       "face 1 names vertex 3 of a list of 3 vertices"},
      {"nine-digit counts over 3 and 1 records", CountedText("Tri-mesh, Vertices: 999999999 Faces: 999999999", 3, 1),
       "too many vertices or faces: 999999999 vertices and 999999999 faces, the mesh store holds 8333 of each",
       "vertex 3 of 999999999 is missing or cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedBothWays(c.text, c.reason, c.wholeReason, TriangleMesh{});
  }
}

// A mesh beyond the store with all its records: refused by the plain read
// with its counts, read whole exactly (coordinates on a 1/64 grid, which
// the text holds exactly), the Mesh left empty.
TEST(AscReader, MeshBeyondTheStoreIsReadWhole) {
  const TriangleMesh torus = testing::OnGrid(testing::Torus(100, 100));
  const std::string text = testing::AscText(torus);
  const char* reason = "too many vertices or faces: 10000 vertices and 20000 faces, the mesh store holds 8333 of each";
  std::string why;
  EXPECT_FALSE(Read(text, &why));
  EXPECT_EQ(why, reason);
  LoadTetrahedron();
  TriangleMesh whole;
  why.clear();
  ASSERT_EQ(ReadWhole(text, whole, why), ReadOutcome::kBeyondStore);
  EXPECT_EQ(why, reason);
  ExpectEmptyMesh();
  ASSERT_EQ(whole.vertices.size(), torus.vertices.size());
  for (std::size_t i = 0; i < torus.vertices.size(); ++i) {
    const MeshVertex &v = whole.vertices[i], &e = torus.vertices[i];
    ASSERT_TRUE(v.x == e.x && v.y == e.y && v.z == e.z) << "vertex " << i;
  }
  EXPECT_EQ(whole.faces, torus.faces);
}

// What is set aside for the records is bounded by the text, whatever its
// counts claim: a child allowed a gigabyte more address space than it has
// reads nine-digit counts over three records to their refusal (set aside
// as claimed, they would take 24 gigabytes).
TEST(AscReader, CountsBeyondTheTextSetAsideOnlyWhatItHolds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unbounded address space";
#else
  const std::string text = CountedText("Tri-mesh, Vertices: 999999999 Faces: 999999999", 3, 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    try {
      TriangleMesh whole;
      std::string why;
      const bool refused = ReadWhole(text, whole, why) == ReadOutcome::kRefused &&
                           why == "vertex 3 of 999999999 is missing or cut short";
      ::_exit(refused ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
#endif
}

// Every prefix of a valid text is read from a buffer of exactly its size:
// all are refused until the prefix holds the first digit of the last
// index, which is all the scan needs.
TEST(AscReader, StopsAtTheEndOfEveryPrefix) {
  LoadTetrahedron();
  const std::string text = FormatAscMesh();
  const std::size_t lastIndex = text.rfind(" C: ") + 4;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const bool ok = Read(std::string_view(text).substr(0, n));
    ASSERT_EQ(ok, n > lastIndex) << "prefix of " << n << " bytes";
    if (!ok) ExpectEmptyMesh();
  }
  EXPECT_EQ(VertexCount, 4);
}

// ---- Writer ----------------------------------------------------------------

std::string Real(float value) {
  std::string text;
  AppendAscReal(text, value);
  return text;
}

TEST(AscWriter, FormatsCoordinates) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {-0.25f, "-0.25"},
      {0.1f, "0.100000"},
      {2.0f / 3.0f, "0.666666"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-123.75f, "-123.75"},
      {1e-7f, "0.000000"},
      {0.999999f, "0.999998"},  // the float just below 0.999999
      {3e9f, "3000000000.0"},
      {1e20f, "100000002004087734272.0"},
      {FLT_MAX, "340282346638528859811704183484516925440.0"},
      {std::numeric_limits<float>::denorm_min(), "0.000000"},
      {std::numeric_limits<float>::infinity(), "0.0"},
      {-std::numeric_limits<float>::infinity(), "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Real(c.value), c.text) << c.value;
}

// The exact decimal value of a finite float cut to one to six fraction
// digits, found from the C library's exact conversion.
std::string TruncatedDecimal(float value) {
  char exact[400];
  std::snprintf(exact, sizeof exact, "%.160f", static_cast<double>(std::fabs(value)));
  std::string text = exact;
  const std::size_t point = text.find('.');
  std::string fraction = text.substr(point + 1);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (fraction.empty()) fraction = "0";
  return (std::signbit(value) ? "-" : "") + text.substr(0, point) + "." + fraction.substr(0, 6);
}

TEST(AscWriter, CoordinatesAreExactTruncations) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(Real(value), TruncatedDecimal(value)) << "bits " << std::hex << bits;
  }
}

// The tetrahedron with vertex 3 moved to (0.5, -0.25, 1).
TEST(AscWriter, WritesTheWholeText) {
  LoadTetrahedron();
  MeshVertices[3] = {0.5f, -0.25f, 1.0f};
  const std::string material = "Material:\"r0g0b255a255\"\r\n";
  EXPECT_EQ(FormatAscMesh(),
            "Ambient light color: Red=0.3 Green=0.3 Blue=0.3\r\n"
            "Named Object: \"Object01\"\r\n"
            "Tri-mesh, Vertices:  4 Faces:  4 \r\n"
            "Vertex list: \r\n"
            "Vertex  0:  X: -1.0 Y: -1.0 Z:  1.0\r\n"
            "Vertex  1:  X:  1.0 Y: -1.0 Z:  1.0\r\n"
            "Vertex  2:  X:  0.0 Y:  1.0 Z:  0.0\r\n"
            "Vertex  3:  X:  0.5 Y: -0.25 Z:  1.0\r\n"
            "Face list: \r\n"
            "Face 0:    A: 0  B:  2 C: 1  AB:1 BC:1 CA:1  \r\n" +
                material + "Face 1:    A: 3  B:  2 C: 0  AB:1 BC:1 CA:1  \r\n" + material +
                "Face 2:    A: 1  B:  2 C: 3  AB:1 BC:1 CA:1  \r\n" + material +
                "Face 3:    A: 0  B:  1 C: 3  AB:1 BC:1 CA:1  \r\n" + material);
}

// ---- Round trip --------------------------------------------------------------

struct MeshCopy {
  std::vector<MeshVertex> vertices;
  std::vector<MeshFace> faces;
};

MeshCopy CopyMesh() {
  return {std::vector<MeshVertex>(MeshVertices, MeshVertices + VertexCount),
          std::vector<MeshFace>(MeshFaces, MeshFaces + FaceCount)};
}

float ExpectedReadBack(float value) { return std::strtof(TruncatedDecimal(value).c_str(), nullptr); }

// Exports the current Mesh, reads the text back and compares.
void ExpectRoundTrip() {
  const MeshCopy before = CopyMesh();
  ASSERT_TRUE(Read(FormatAscMesh()));
  ASSERT_EQ(VertexCount, before.vertices.size());
  ASSERT_EQ(FaceCount, before.faces.size());
  for (std::size_t i = 0; i < before.vertices.size(); ++i) {
    const MeshVertex& v = before.vertices[i];
    ExpectVertex(static_cast<int>(i), ExpectedReadBack(v.x), ExpectedReadBack(v.y), ExpectedReadBack(v.z));
  }
  for (std::size_t j = 0; j < before.faces.size(); ++j) {
    const MeshFace& f = before.faces[j];
    ExpectFace(static_cast<int>(j), f.a, f.b, f.c);
  }
}

TEST(AscRoundTrip, BuiltInObjects) {
  LoadBuiltInObject();
  ExpectRoundTrip();
  LoadBuiltInObject();
  FitToUnitSize(MeshVertices, VertexCount);
  ExpectRoundTrip();
  LoadTetrahedron();
  ExpectRoundTrip();
}

TEST(AscRoundTrip, SampleMesh) {
  const Bytes sample = ReadFile(std::string(KELVORA_DATA_DIR) + "/sample.3ds");
  ASSERT_TRUE(Read3ds(sample.data(), sample.size()));
  ExpectRoundTrip();
  ASSERT_TRUE(Read3ds(sample.data(), sample.size()));
  FitToUnitSize(MeshVertices, VertexCount);
  ExpectRoundTrip();
}

TEST(AscRoundTrip, RandomMeshes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> count(1, 400);
  std::uniform_real_distribution<float> coordinate(-1000.0f, 1000.0f);
  for (int round = 0; round < 50; ++round) {
    VertexCount = static_cast<std::uint16_t>(count(random));
    FaceCount = static_cast<std::uint16_t>(count(random));
    std::uniform_int_distribution<int> index(0, VertexCount - 1);
    // Coordinates from large to tiny magnitudes.
    const float scale = std::ldexp(1.0f, round % 25 - 20);
    for (int i = 0; i < VertexCount; ++i) {
      MeshVertices[i] = {coordinate(random) * scale, coordinate(random) * scale, coordinate(random) * scale};
    }
    for (int j = 0; j < FaceCount; ++j) {
      MeshFaces[j] = {static_cast<std::uint16_t>(index(random)), static_cast<std::uint16_t>(index(random)),
                      static_cast<std::uint16_t>(index(random))};
    }
    WriteVertexEndMarker(VertexCount);
    WriteFaceEndMarker(FaceCount);
    SCOPED_TRACE(round);
    ExpectRoundTrip();
  }
}

// ---- File output -------------------------------------------------------------

// Runs a test inside a fresh temporary directory.
class AscExport : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/asc_export_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    ::chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> DirectoryNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// A mesh that fills the store, with coordinates of nine characters.
void FillTheStore() {
  for (int i = 0; i < kMaxVertices; ++i) {
    MeshVertices[i] = {-0.123456f, 0.654321f, -0.5f + static_cast<float>(i) / 65536.0f};
    MeshFaces[i] = {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(kMaxVertices - 1 - i),
                    static_cast<std::uint16_t>((i * 7) % kMaxVertices)};
  }
  VertexCount = kMaxVertices;
  FaceCount = kMaxFaces;
  WriteVertexEndMarker(VertexCount);
  WriteFaceEndMarker(FaceCount);
}

TEST_F(AscExport, WritesTheLargestMeshWhole) {
  FillTheStore();
  const MeshCopy before = CopyMesh();
  const std::string text = FormatAscMesh();
  EXPECT_GT(text.size(), 1048576u);
  std::string error;
  ASSERT_TRUE(ExportAscMesh(error)) << error;
  EXPECT_EQ(ReadText("object.asc"), text);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"object.asc"});
  // The export leaves the Mesh as it was.
  ASSERT_EQ(VertexCount, kMaxVertices);
  ASSERT_EQ(FaceCount, kMaxFaces);
  EXPECT_EQ(std::memcmp(before.vertices.data(), MeshVertices, sizeof(MeshVertex) * kMaxVertices), 0);
  EXPECT_EQ(std::memcmp(before.faces.data(), MeshFaces, sizeof(MeshFace) * kMaxFaces), 0);
  EXPECT_TRUE(fuzz::EndMarkerAt(&MeshVertices[kMaxVertices]));
  EXPECT_TRUE(fuzz::EndMarkerAt(&MeshFaces[kMaxFaces]));

  ASSERT_TRUE(ReadAscMesh(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(VertexCount, kMaxVertices);
  EXPECT_EQ(FaceCount, kMaxFaces);
}

TEST_F(AscExport, ReplacesAnEarlierFile) {
  { std::ofstream("object.asc") << "old"; }
  LoadTetrahedron();
  std::string error;
  ASSERT_TRUE(ExportAscMesh(error)) << error;
  EXPECT_EQ(ReadText("object.asc"), FormatAscMesh());
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"object.asc"});
}

// A write that fails halfway (here: the file-size limit) leaves the earlier
// file as it was and no temporary file behind.
TEST_F(AscExport, FailedWriteKeepsTheEarlierFile) {
  { std::ofstream("object.asc") << "old"; }
  FillTheStore();
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 65536;
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = ExportAscMesh(error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("object.asc"), std::string::npos) << error;
  EXPECT_EQ(ReadText("object.asc"), "old");
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"object.asc"});
  EXPECT_EQ(VertexCount, kMaxVertices);
}

TEST_F(AscExport, ReadOnlyDirectoryKeepsTheEarlierFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  { std::ofstream("object.asc") << "old"; }
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  LoadTetrahedron();
  std::string error;
  EXPECT_FALSE(ExportAscMesh(error));
  EXPECT_NE(error.find("object.asc"), std::string::npos) << error;
  EXPECT_EQ(ReadText("object.asc"), "old");
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"object.asc"});
}

}  // namespace
}  // namespace kelvora
