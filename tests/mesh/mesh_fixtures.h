// Mesh files of the library's formats and of our own readers', made here:
// no model file of anyone else's is kept in the repository.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../tools/chunk_writer.h"
#include "mesh/triangle_mesh.h"

namespace kelvora::testing {

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// A torus of n x m quads, each split into two triangles: n*m vertices and
// 2*n*m faces, every vertex used, in the box x, y in [-1.4, 1.4], z in
// [-0.4, 0.4].
inline TriangleMesh Torus(int n, int m) {
  TriangleMesh mesh;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    for (int j = 0; j < m; ++j) {
      const double b = 2 * M_PI * j / m;
      const double r = 1 + 0.4 * std::cos(b);
      mesh.vertices.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                               static_cast<float>(0.4 * std::sin(b))});
    }
  }
  const auto at = [&](int i, int j) { return static_cast<std::uint32_t>((i % n) * m + j % m); };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      mesh.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// Binary little-endian PLY: float x, y, z; faces as a uchar count and int
// indices. `corners` overrides every face's count byte when not 3 (the
// indices written stay three).
inline std::string BinaryPly(const TriangleMesh& mesh, int corners = 3) {
  std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(mesh.vertices.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(mesh.faces.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const MeshVertex& v : mesh.vertices) {
    Put(out, v.x);
    Put(out, v.y);
    Put(out, v.z);
  }
  for (const Triangle& t : mesh.faces) {
    Put(out, static_cast<std::uint8_t>(corners));
    for (std::uint32_t i : t) Put(out, static_cast<std::int32_t>(i));
  }
  return out;
}

inline std::string AsciiPly(const TriangleMesh& mesh) {
  std::string out = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(mesh.vertices.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(mesh.faces.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const MeshVertex& v : mesh.vertices)
    out += std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  for (const Triangle& t : mesh.faces)
    out += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
  return out;
}

// Positions written with nine significant digits, which read back to the
// same floats.
inline std::string Obj(const TriangleMesh& mesh) {
  std::string out;
  char line[128];
  for (const MeshVertex& v : mesh.vertices) {
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", v.x, v.y, v.z);
    out += line;
  }
  for (const Triangle& t : mesh.faces) {
    std::snprintf(line, sizeof line, "f %u %u %u\n", t[0] + 1, t[1] + 1, t[2] + 1);
    out += line;
  }
  return out;
}

// Binary STL: 80 header bytes (never "solid"), a count, then per triangle
// a normal, three corners and a 16-bit attribute word.
inline std::string BinaryStl(const TriangleMesh& mesh) {
  std::string out(80, 'k');
  Put(out, static_cast<std::uint32_t>(mesh.faces.size()));
  for (const Triangle& t : mesh.faces) {
    for (int k = 0; k < 3; ++k) Put(out, 0.0f);
    for (std::uint32_t i : t) {
      Put(out, mesh.vertices[i].x);
      Put(out, mesh.vertices[i].y);
      Put(out, mesh.vertices[i].z);
    }
    Put(out, std::uint16_t{0});
  }
  return out;
}

inline std::string Base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t w = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16 |
                            std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(w >> s) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t w = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) w |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    out += kDigits[(w >> 18) & 63];
    out += kDigits[(w >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(w >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// glTF 2 with its buffer inline: one triangle mesh, (0,0,0) (1,0,0)
// (0,1,0), on two nodes: the scene's root, moved by (0, 0, 5), and its
// child, moved by (2, 0, 0) and scaled by 3 in its own frame. So the
// root's triangle lies at z = 5 and the child's at (2,0,5) (5,0,5) (2,3,5).
inline std::string TwoNodeGltf() {
  std::string buffer;
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) Put(buffer, f);
  for (int i : {0, 1, 2}) Put(buffer, static_cast<std::uint16_t>(i));
  Put(buffer, std::uint16_t{0});  // pads the buffer to a multiple of 4
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
         R"("nodes":[{"mesh":0,"translation":[0,0,5],"children":[1]},)"
         R"({"mesh":0,"translation":[2,0,0],"scale":[3,3,3]}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
         R"("buffers":[{"byteLength":44,"uri":"data:application/octet-stream;base64,)" +
         Base64(buffer) +
         R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},)"
         R"({"buffer":0,"byteOffset":36,"byteLength":6}],"accessors":[)"
         R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
         R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})";
}

// A 3DS file with each mesh an object of its own (each within the 16-bit
// counts of an object), positions stored as (z, x, y) so that the
// reader's (Y, Z, X) gives them back bit for bit.
inline std::string Our3ds(const std::vector<TriangleMesh>& objects) {
  tools::ChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  for (std::size_t k = 0; k < objects.size(); ++k) {
    const TriangleMesh& mesh = objects[k];
    w.Begin(0x4000);
    w.Name("Part" + std::to_string(k));
    w.Begin(0x4100);
    w.Begin(0x4110);
    w.U16(static_cast<std::uint16_t>(mesh.vertices.size()));
    for (const MeshVertex& v : mesh.vertices) {
      w.F32(v.z);
      w.F32(v.x);
      w.F32(v.y);
    }
    w.End();
    w.Begin(0x4120);
    w.U16(static_cast<std::uint16_t>(mesh.faces.size()));
    for (const Triangle& t : mesh.faces) {
      for (std::uint32_t i : t) w.U16(static_cast<std::uint16_t>(i));
      w.U16(0);
    }
    w.End();
    w.End();
    w.End();
  }
  w.End();
  w.End();
  return std::string(w.Bytes().begin(), w.Bytes().end());
}

// The objects as the 3DS reader joins them: one after another, each
// one's faces indexed past the vertices before it.
inline TriangleMesh Joined(const std::vector<TriangleMesh>& objects) {
  TriangleMesh all;
  for (const TriangleMesh& mesh : objects) {
    const auto base = static_cast<std::uint32_t>(all.vertices.size());
    all.vertices.insert(all.vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    for (const Triangle& t : mesh.faces) all.faces.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return all;
}

// The mesh with every coordinate moved by `dx` along x and rounded to a
// multiple of 1/64, which six fraction digits write exactly.
inline TriangleMesh OnGrid(TriangleMesh mesh, float dx = 0) {
  const auto grid = [](float c) { return std::round(c * 64) / 64; };
  for (MeshVertex& v : mesh.vertices) v = {grid(v.x + dx), grid(v.y), grid(v.z)};
  return mesh;
}

// The mesh as one object of ASC text, coordinates with six fraction
// digits (exact for a mesh OnGrid).
inline std::string AscText(const TriangleMesh& mesh) {
  std::string out = "Named object: \"Big\"\r\nTri-mesh, Vertices: " + std::to_string(mesh.vertices.size()) +
                    " Faces: " + std::to_string(mesh.faces.size()) + "\r\nVertex list:\r\n";
  char line[160];
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const MeshVertex& v = mesh.vertices[i];
    std::snprintf(line, sizeof line, "Vertex %zu: X: %.6f Y: %.6f Z: %.6f\r\n", i, v.x, v.y, v.z);
    out += line;
  }
  out += "Face list:\r\n";
  for (std::size_t j = 0; j < mesh.faces.size(); ++j) {
    const Triangle& t = mesh.faces[j];
    std::snprintf(line, sizeof line, "Face %zu: A:%u B:%u C:%u AB:1 BC:1 CA:1\r\n", j, t[0], t[1], t[2]);
    out += line;
  }
  return out;
}

}  // namespace kelvora::testing
