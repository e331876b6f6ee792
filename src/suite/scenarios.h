// The golden suite's scenarios: headless runs of the program, each of one
// mesh, a frame count and a script, whose dumps are compared word for
// word between builds; and the meshes the suite writes for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora {

struct Scenario {
  std::string name;  // letters, digits, '-' and '.': also a directory name
  std::string mesh;  // relative to the suite's directory
  int frames = 1;
  std::string script;
  int threads = 1;
  int mode = 0;    // the render mode the last frame is drawn in
  int object = 0;  // 0 the file, 1 the built-in object, 2 the tetrahedron, 3 the lathe
  bool maps = false;  // the four maps are dumped too
};

inline constexpr int kSuiteObjectCount = 4;

// A mesh file the suite writes into its directory.
struct SuiteMesh {
  std::string path;  // relative to the suite's directory
  std::string text;
};

// The generated meshes: a small torus in OBJ, one beyond the mesh store
// (simplified to fit when loaded) and an ASC file of two objects and lights.
std::vector<SuiteMesh> GeneratedMeshes();

// A torus of `around` x `across` quads as OBJ text.
std::string TorusObj(int around, int across);

// Where the file object's mesh goes: meshes/ and its file name, unless
// that is a generated mesh's.
std::string FileMeshPath(const std::string& fileName);

// Every scenario, with `fileMesh` (relative to the suite's directory) as
// the loaded file of the scenarios not drawn on a generated mesh.
std::vector<Scenario> SuiteScenarios(const std::string& fileMesh);

// Whether a scenario's name can serve as a directory name.
bool IsScenarioName(const std::string& name);

}  // namespace kelvora
