// Writes the bundled sample mesh: a torus standing on a box, laid out as a
// modelling tool would save it (version, editor data with materials, master
// scale, two mesh objects with a light and a camera among them, keyframer
// data after the editor chunk). The output is deterministic; the tool reads
// it back with the program's own reader before writing it.
//
//   make_sample_mesh data/sample.3ds

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string_view>
#include <vector>

#include "chunk_writer.h"
#include "mesh/mesh.h"

namespace {

using kelvora::tools::ChunkWriter;

constexpr int kRingSegments = 48;  // around the torus axis
constexpr int kTubeSegments = 32;  // around the tube
constexpr float kRingRadius = 1.0f;
constexpr float kTubeRadius = 0.35f;

struct Point {
  float x, y, z;
};
struct Triangle {
  std::uint16_t a, b, c, flags;
};

struct Object {
  std::vector<Point> vertices;
  std::vector<Triangle> faces;
  std::vector<Point> mapping;         // u, v in x, y; empty for none
  std::vector<std::uint32_t> smooth;  // one smoothing-group word per face
};

// Coordinates are kept on a 1/4096 grid so that the file does not depend
// on the last bits of the maths library.
float Grid(double value) { return static_cast<float>(std::round(value * 4096.0) / 4096.0); }

std::uint16_t Index(int value) { return static_cast<std::uint16_t>(value); }

// The ring lies in the file's XZ plane (its axis along Y), so it stands
// upright on the base; faces wind counter-clockwise seen from outside.
Object MakeTorus() {
  Object torus;
  for (int i = 0; i < kRingSegments; ++i) {
    const double u = 2.0 * std::numbers::pi * i / kRingSegments;
    for (int j = 0; j < kTubeSegments; ++j) {
      const double v = 2.0 * std::numbers::pi * j / kTubeSegments;
      const double reach = kRingRadius + kTubeRadius * std::cos(v);
      torus.vertices.push_back({Grid(reach * std::cos(u)), Grid(kTubeRadius * std::sin(v)),
                                Grid(reach * std::sin(u))});
      torus.mapping.push_back({static_cast<float>(i) / kRingSegments,
                               static_cast<float>(j) / kTubeSegments, 0.0f});
    }
  }
  for (int i = 0; i < kRingSegments; ++i) {
    const int next = (i + 1) % kRingSegments;
    for (int j = 0; j < kTubeSegments; ++j) {
      const int up = (j + 1) % kTubeSegments;
      const std::uint16_t a = Index(i * kTubeSegments + j);
      const std::uint16_t b = Index(next * kTubeSegments + j);
      const std::uint16_t c = Index(next * kTubeSegments + up);
      const std::uint16_t d = Index(i * kTubeSegments + up);
      torus.faces.push_back({a, c, b, 0x0003});
      torus.faces.push_back({a, d, c, 0x0006});
      torus.smooth.push_back(1);
      torus.smooth.push_back(1);
    }
  }
  return torus;
}

// A flat box under the ring; vertex k has x, y, z from bits 0, 1, 2 of k.
Object MakeBase() {
  constexpr float kHalf = 0.8f;
  constexpr float kTop = -(kRingRadius + kTubeRadius);
  constexpr float kBottom = kTop - 0.3f;
  Object base;
  for (int k = 0; k < 8; ++k) {
    base.vertices.push_back({k & 1 ? kHalf : -kHalf, k & 2 ? kHalf : -kHalf, k & 4 ? kTop : kBottom});
  }
  const std::uint16_t sides[6][6] = {
      {0, 2, 3, 0, 3, 1}, {4, 5, 7, 4, 7, 6}, {0, 1, 5, 0, 5, 4},
      {2, 6, 7, 2, 7, 3}, {0, 4, 6, 0, 6, 2}, {1, 3, 7, 1, 7, 5},
  };
  for (int s = 0; s < 6; ++s) {
    base.faces.push_back({sides[s][0], sides[s][1], sides[s][2], 0x0003});
    base.faces.push_back({sides[s][3], sides[s][4], sides[s][5], 0x0006});
    base.smooth.push_back(1u << s);
    base.smooth.push_back(1u << s);
  }
  return base;
}

void WriteColour(ChunkWriter& w, std::uint16_t id, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  w.Begin(id);
  w.Begin(0x0011);  // 24-bit colour
  w.U8(r);
  w.U8(g);
  w.U8(b);
  w.End();
  w.End();
}

void WriteMaterial(ChunkWriter& w, std::string_view name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  w.Begin(0xAFFF);
  w.Begin(0xA000);
  w.Name(name);
  w.End();
  WriteColour(w, 0xA010, r / 4, g / 4, b / 4);  // ambient
  WriteColour(w, 0xA020, r, g, b);              // diffuse
  w.End();
}

void WriteMeshObject(ChunkWriter& w, std::string_view name, const Object& object, std::string_view material) {
  w.Begin(0x4000);
  w.Name(name);
  w.Begin(0x4100);

  w.Begin(0x4110);  // vertex list
  w.U16(Index(static_cast<int>(object.vertices.size())));
  for (const Point& p : object.vertices) {
    w.F32(p.x);
    w.F32(p.y);
    w.F32(p.z);
  }
  w.End();

  if (!object.mapping.empty()) {
    w.Begin(0x4140);  // mapping coordinates
    w.U16(Index(static_cast<int>(object.mapping.size())));
    for (const Point& p : object.mapping) {
      w.F32(p.x);
      w.F32(p.y);
    }
    w.End();
  }

  w.Begin(0x4160);  // local axes and origin
  const float axes[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (float value : axes) w.F32(value);
  w.End();

  w.Begin(0x4120);  // face list, then its sub-chunks
  w.U16(Index(static_cast<int>(object.faces.size())));
  for (const Triangle& f : object.faces) {
    w.U16(f.a);
    w.U16(f.b);
    w.U16(f.c);
    w.U16(f.flags);
  }
  w.Begin(0x4130);  // material group: every face
  w.Name(material);
  w.U16(Index(static_cast<int>(object.faces.size())));
  for (std::size_t k = 0; k < object.faces.size(); ++k) w.U16(Index(static_cast<int>(k)));
  w.End();
  w.Begin(0x4150);  // smoothing groups
  for (std::uint32_t group : object.smooth) w.U32(group);
  w.End();
  w.End();

  w.End();
  w.End();
}

void WriteLight(ChunkWriter& w) {
  w.Begin(0x4000);
  w.Name("Lamp");
  w.Begin(0x4600);
  w.F32(-3.0f);
  w.F32(-4.0f);
  w.F32(5.0f);
  w.Begin(0x0010);  // float colour
  w.F32(1.0f);
  w.F32(0.95f);
  w.F32(0.9f);
  w.End();
  w.End();
  w.End();
}

void WriteCamera(ChunkWriter& w) {
  w.Begin(0x4000);
  w.Name("Camera");
  w.Begin(0x4700);
  const float view[8] = {0.0f, -6.0f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 35.0f};  // eye, target, bank, lens
  for (float value : view) w.F32(value);
  w.End();
  w.End();
}

void WriteNode(ChunkWriter& w, std::uint16_t id, std::string_view name) {
  w.Begin(0xB002);  // object node
  w.Begin(0xB030);
  w.U16(id);
  w.End();
  w.Begin(0xB010);  // node header: name, flags, no parent
  w.Name(name);
  w.U16(0x4000);
  w.U16(0);
  w.U16(0xFFFF);
  w.End();
  w.Begin(0xB013);  // pivot
  w.F32(0.0f);
  w.F32(0.0f);
  w.F32(0.0f);
  w.End();
  w.End();
}

std::vector<std::uint8_t> MakeSampleFile() {
  const Object torus = MakeTorus();
  const Object base = MakeBase();
  ChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0x0002);  // file version
  w.U32(3);
  w.End();

  w.Begin(0x3D3D);
  w.Begin(0x3D3E);  // mesh version
  w.U32(3);
  w.End();
  WriteMaterial(w, "Gold", 230, 180, 60);
  WriteMaterial(w, "Stone", 120, 120, 130);
  w.Begin(0x0100);  // master scale
  w.F32(1.0f);
  w.End();
  WriteMeshObject(w, "Torus", torus, "Gold");
  WriteLight(w);
  WriteMeshObject(w, "Base", base, "Stone");
  WriteCamera(w);
  w.End();

  w.Begin(0xB000);  // keyframer
  w.Begin(0xB00A);
  w.U16(5);
  w.Name("Sample");
  w.U32(100);
  w.End();
  w.Begin(0xB008);  // frame range
  w.U32(0);
  w.U32(100);
  w.End();
  w.Begin(0xB009);  // current frame
  w.U32(0);
  w.End();
  WriteNode(w, 0, "Torus");
  WriteNode(w, 1, "Base");
  w.End();

  w.End();
  return std::move(w.Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_mesh OUTPUT.3ds\n");
    return 2;
  }
  const std::vector<std::uint8_t> bytes = MakeSampleFile();
  constexpr int kVertices = kRingSegments * kTubeSegments + 8;
  constexpr int kFaces = 2 * kRingSegments * kTubeSegments + 12;
  if (!kelvora::Read3ds(bytes.data(), bytes.size()) || kelvora::VertexCount != kVertices ||
      kelvora::FaceCount != kFaces) {
    std::fprintf(stderr, "make_sample_mesh: the file does not read back as %d vertices, %d faces\n",
                 kVertices, kFaces);
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes, %d vertices, %d faces\n", argv[1], bytes.size(), kVertices, kFaces);
  return 0;
}
