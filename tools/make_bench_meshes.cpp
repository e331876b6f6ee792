// Writes the bench's two meshes as .asc text: a torus of 4000 vertices and
// 8000 faces and a sphere of 4034 vertices and 8064 faces, both closed,
// wound outwards and filling the unit box, with every coordinate on a
// 1/4096 grid (exact in a float and written with all its decimals). They
// are the shapes, counts and vertex and face order the peer bench draws,
// so that the two benches' figures compare. The build runs it into the
// build tree; it reads each text back with the program's own reader
// before writing it.
//
//   make_bench_meshes DIR     writes DIR/torus8000.asc, DIR/sphere8064.asc

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "core/state.h"
#include "mesh/asc.h"
#include "platform/output.h"

namespace {

constexpr double kGrid = 4096.0;

struct Point {
  float x, y, z;
};
struct Face {
  std::uint32_t a, b, c;
};
struct Shape {
  std::vector<Point> vertices;
  std::vector<Face> faces;
};

// The nearest grid step, halves away from zero (so a shape symmetric
// about 0 stays symmetric), never beyond +-1 and never -0, which the text
// would carry as a sign.
float Grid(double value) {
  const double steps = std::clamp(std::round(value * kGrid), -kGrid, kGrid);
  return steps == 0 ? 0.0f : static_cast<float>(steps / kGrid);
}

// A torus around the z axis: `ring` segments around the axis, `tube`
// around the tube; ring radius + tube radius = 1. Vertex i * tube + j is
// segment i's tube point j; each quad is split along its a-c diagonal.
Shape Torus(int ring, int tube, double ringRadius, double tubeRadius) {
  Shape s;
  for (int i = 0; i < ring; ++i) {
    for (int j = 0; j < tube; ++j) {
      const double u = 2 * std::numbers::pi * i / ring;
      const double w = 2 * std::numbers::pi * j / tube;
      const double reach = ringRadius + tubeRadius * std::cos(w);
      s.vertices.push_back({Grid(reach * std::cos(u)), Grid(reach * std::sin(u)), Grid(tubeRadius * std::sin(w))});
    }
  }
  const auto at = [tube, ring](int i, int j) { return static_cast<std::uint32_t>((i % ring) * tube + j % tube); };
  for (int i = 0; i < ring; ++i) {
    for (int j = 0; j < tube; ++j) {
      s.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      s.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return s;
}

// A sphere of radius 1: the north pole (vertex 0), `bands` - 1 rings of
// `meridians` points from north to south, the south pole last; a fan of
// triangles at each pole and two triangles per quad between.
Shape Sphere(int meridians, int bands) {
  Shape s;
  s.vertices.push_back({0, 0, 1});
  for (int k = 1; k < bands; ++k) {
    for (int m = 0; m < meridians; ++m) {
      const double polar = std::numbers::pi * k / bands;
      const double around = 2 * std::numbers::pi * m / meridians;
      s.vertices.push_back({Grid(std::sin(polar) * std::cos(around)), Grid(std::sin(polar) * std::sin(around)),
                            Grid(std::cos(polar))});
    }
  }
  s.vertices.push_back({0, 0, -1});
  const auto south = static_cast<std::uint32_t>(s.vertices.size() - 1);
  const auto ringPoint = [meridians](int k, int m) {
    return static_cast<std::uint32_t>(1 + (k - 1) * meridians + m % meridians);
  };
  for (int m = 0; m < meridians; ++m) s.faces.push_back({0, ringPoint(1, m), ringPoint(1, m + 1)});
  for (int k = 1; k < bands - 1; ++k) {
    for (int m = 0; m < meridians; ++m) {
      s.faces.push_back({ringPoint(k, m), ringPoint(k + 1, m), ringPoint(k + 1, m + 1)});
      s.faces.push_back({ringPoint(k, m), ringPoint(k + 1, m + 1), ringPoint(k, m + 1)});
    }
  }
  for (int m = 0; m < meridians; ++m) s.faces.push_back({ringPoint(bands - 1, m), south, ringPoint(bands - 1, m + 1)});
  return s;
}

// A grid value's exact decimals: at most twelve fraction digits (1/4096 =
// 0.000244140625), trailing zeros dropped but one kept.
std::string Decimal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.12f", static_cast<double>(value));
  std::string s = text;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s += '0';
  return s;
}

std::string AscText(const Shape& s) {
  std::string text = "Named Object: \"Object01\"\r\n";
  text += "Tri-mesh, Vertices:  " + std::to_string(s.vertices.size()) + " Faces:  " + std::to_string(s.faces.size()) +
          " \r\nVertex list: \r\n";
  for (std::size_t i = 0; i < s.vertices.size(); ++i) {
    const Point& p = s.vertices[i];
    text += "Vertex  " + std::to_string(i) + ":  X:  " + Decimal(p.x) + " Y:  " + Decimal(p.y) + " Z:  " +
            Decimal(p.z) + "\r\n";
  }
  text += "Face list: \r\n";
  for (std::size_t j = 0; j < s.faces.size(); ++j) {
    const Face& f = s.faces[j];
    text += "Face " + std::to_string(j) + ":    A: " + std::to_string(f.a) + "  B:  " + std::to_string(f.b) +
            " C: " + std::to_string(f.c) + "  AB:1 BC:1 CA:1  \r\nMaterial:\"r0g0b255a255\"\r\n";
  }
  return text;
}

// The program's reader takes the text back to the same faces and to the
// coordinates within its own precision (seven fraction digits).
bool ReadsBack(const std::string& text, const Shape& s, std::string& why) {
  if (!kelvora::ReadAscMesh(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), why)) return false;
  if (kelvora::VertexCount != s.vertices.size() || kelvora::FaceCount != s.faces.size()) {
    why = "read back other counts";
    return false;
  }
  for (std::size_t i = 0; i < s.vertices.size(); ++i) {
    const kelvora::MeshVertex& v = kelvora::MeshVertices[i];
    const Point& p = s.vertices[i];
    if (std::fabs(v.x - p.x) > 1e-6f || std::fabs(v.y - p.y) > 1e-6f || std::fabs(v.z - p.z) > 1e-6f) {
      why = "vertex " + std::to_string(i) + " read back elsewhere";
      return false;
    }
  }
  for (std::size_t j = 0; j < s.faces.size(); ++j) {
    const kelvora::MeshFace& f = kelvora::MeshFaces[j];
    if (f.a != s.faces[j].a || f.b != s.faces[j].b || f.c != s.faces[j].c) {
      why = "face " + std::to_string(j) + " read back otherwise";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bench_meshes DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "make_bench_meshes: cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const struct {
    const char* name;
    Shape shape;
  } meshes[] = {
      {"torus8000.asc", Torus(80, 50, 0.7, 0.3)},
      {"sphere8064.asc", Sphere(64, 64)},
  };
  for (const auto& m : meshes) {
    const std::string text = AscText(m.shape);
    const std::string path = (dir / m.name).string();
    std::string why;
    if (!ReadsBack(text, m.shape, why)) {
      std::fprintf(stderr, "make_bench_meshes: %s: %s\n", m.name, why.c_str());
      return 1;
    }
    if (!kelvora::WriteFileWhole(path, text.data(), text.size(), why)) {
      std::fprintf(stderr, "make_bench_meshes: %s\n", why.c_str());
      return 1;
    }
  }
  return 0;
}
