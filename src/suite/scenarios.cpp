/*
 * Builds the fixed list of scenarios the suite draws and the text of the meshes that some of them
 * load. SuiteScenarios feeds a List, whose Add turns an object, a mode and extra input into one
 * comma-separated script of key presses and mouse events. Meshes are tied to scenarios by path
 * alone: GeneratedMeshes pairs each path with its contents, and FileMeshPath keeps a caller's own
 * file off those paths. Nothing here reads or writes a file, and the same mesh path gives the same
 * list.
 */
#include "suite/scenarios.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace kelvora {

namespace {

// A path added here must also be listed in FileMeshPath, or a caller's file of the same name could
// take it.
constexpr char kSmallTorus[] = "meshes/small-torus.obj";
constexpr char kBigTorus[] = "meshes/big-torus.obj";
constexpr char kAscMesh[] = "meshes/two-objects-with-lights.asc";

// Two objects, one mapped, with an ambient colour, a direct light and a
// spotlight.
constexpr char kTwoObjectsWithLights[] = R"(Ambient light color: Red=0.039216 Green=0.039216 Blue=0.039216

Named object: "Sun"
Direct light
Position:  X: 120.5 Y: -80.25 Z: 200.0
Light color: Red=1.0 Green=0.95 Blue=0.9

Named object: "Lamp"
Spotlight to:  X: 0.0 Y: 0.0 Z: 0.0
Hotspot size: 43.0 degrees
Falloff size: 45.0 degrees
Light color: Red=0.5 Green=0.5 Blue=1.0

Named object: "Box01"
Tri-mesh, Vertices: 8     Faces: 12
Mapped
Vertex list:
Vertex 0:  X:-10.000000     Y:-10.000000     Z:0.000000     U:0.000000     V:0.000000
Vertex 1:  X:10.000000     Y:-10.000000     Z:0.000000     U:1.000000     V:0.000000
Vertex 2:  X:-10.000000     Y:10.000000     Z:0.000000     U:0.000000     V:1.000000
Vertex 3:  X:10.000000     Y:10.000000     Z:0.000000     U:1.000000     V:1.000000
Vertex 4:  X:-10.000000     Y:-10.000000     Z:20.500000     U:0.000000     V:0.000000
Vertex 5:  X:10.000000     Y:-10.000000     Z:20.500000     U:1.000000     V:0.000000
Vertex 6:  X:-10.000000     Y:10.000000     Z:20.500000     U:0.000000     V:1.000000
Vertex 7:  X:10.000000     Y:10.000000     Z:20.500000     U:1.000000     V:1.000000
Face list:
Face 0:    A:0 B:2 C:3 AB:1 BC:1 CA:0
Material:"Red plastic"
Smoothing:  2
Face 1:    A:3 B:1 C:0 AB:1 BC:1 CA:0
Material:"Red plastic"
Smoothing:  2
Face 2:    A:4 B:5 C:7 AB:1 BC:1 CA:0
Material:"Red plastic"
Smoothing:  3
Face 3:    A:7 B:6 C:4 AB:1 BC:1 CA:0
Material:"Red plastic"
Smoothing:  3
Face 4:    A:0 B:1 C:5 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  4
Face 5:    A:5 B:4 C:0 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  4
Face 6:    A:1 B:3 C:7 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  5
Face 7:    A:7 B:5 C:1 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  5
Face 8:    A:3 B:2 C:6 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  6
Face 9:    A:6 B:7 C:3 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  6
Face 10:    A:2 B:0 C:4 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  7
Face 11:    A:4 B:6 C:2 AB:1 BC:1 CA:0
Material:"Blue metal"
Smoothing:  7

Named object: "Pyramid01"
Tri-mesh, Vertices: 4     Faces: 2
Vertex list:
Vertex 0:  X:0.000000     Y:0.000000     Z:30.000000
Vertex 1:  X:5.000000     Y:0.000000     Z:25.000000
Vertex 2:  X:0.000000     Y:5.000000     Z:25.000000
Vertex 3:  X:-5.000000     Y:0.000000     Z:25.000000
Face list:
Face 0:    A:0 B:1 C:2 AB:1 BC:1 CA:1
Material:"Red plastic"
Smoothing:  1
Face 1:    A:0 B:2 C:3 AB:1 BC:1 CA:1
Material:"Red plastic"
Smoothing:  1
)";

// Empty items are dropped, so no stray comma appears: "", "Space", "" gives "Space". An item may
// itself hold several script items separated by commas.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// Zero times gives an empty string, which Join then drops. A negative count must not be passed,
// since the cast would make it huge.
std::string Repeat(const std::string& item, int times) {
  std::vector<std::string> items(static_cast<std::size_t>(times), item);
  return Join(items);
}

// The script that shows object o (F2 presses) in mode m (Space presses;
// the program starts in mode 11), then the extra items.
std::string To(int o, int m, const std::string& extra = "") {
  // Space only steps forward through the 14 modes, so a lower mode is reached by wrapping round;
  // adding 14 keeps the remainder from going negative. Mode 13 takes 2 presses, mode 0 takes 3,
  // mode 10 takes 13 and mode 11 none.
  return Join({Repeat("F2", o), Repeat("Space", (m - 11 + 14) % 14), extra});
}

// Panel nodes in client coordinates (the panel sits at 800, 305; a node's
// square lies just left of its position).
constexpr char kNode2[] = "947:395";
// These stay text because they are pasted straight after "down:" in a script.
constexpr char kNode1[] = "837:625";
constexpr char kAxis0[] = "897:405";
constexpr char kAxis1[] = "827:335";

class List {
 public:
  explicit List(std::string fileMesh) : file_(std::move(fileMesh)) {}

  // Frame k sees the first k script items, so the last frame (`pose`)
  // sees them all as long as the pose is at least the item count.
  void Add(const std::string& name, int pose, const std::string& mesh, int o, int m, const std::string& extra,
           bool maps = false, int threads = 1) {
    // An empty mesh stands for the caller's file. Frames count from 0, so pose 31 needs 32 of
    // them; the longest script that only selects an object and a mode has 3 + 13 = 16 items and
    // fits well within that.
    Scenario s;
    s.name = name;
    s.mesh = mesh.empty() ? file_ : mesh;
    s.frames = pose + 1;
    s.script = To(o, m, extra);
    s.threads = threads;
    s.mode = m;
    s.object = o;
    s.maps = maps;
    list_.push_back(std::move(s));
  }
  // Moves the list out, so it is called once, after the last Add.
  std::vector<Scenario> Take() { return std::move(list_); }

 private:
  std::string file_;
  std::vector<Scenario> list_;
};

std::string Name(const std::string& what, int o, int m) {
  return what + "-o" + std::to_string(o) + "-m" + std::to_string(m);
}

}  // namespace

// Writes a torus about the Y axis, with ring radius 1 and tube radius 0.4, as OBJ text: around
// rings of across points, then one quad for each point.
std::string TorusObj(int around, int across) {
  std::string out;
  char line[128];
  const double pi = std::numbers::pi;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      const double u = 2 * pi * i / around, v = 2 * pi * j / across;
      std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", (1 + 0.4 * std::cos(v)) * std::cos(u),
                    0.4 * std::sin(v), (1 + 0.4 * std::cos(v)) * std::sin(u));
      out += line;
    }
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      // Vertex (i, j) is number i * across + j, and OBJ counts from 1. Both directions wrap to
      // close the surface: with 24 by 16, the last point (23, 15) has a = 383, b = 15 and next =
      // 0, which gives "f 384 16 1 369".
      const int a = i * across + j, b = ((i + 1) % around) * across + j, next = (j + 1) % across;
      std::snprintf(line, sizeof line, "f %d %d %d %d\n", a + 1, b + 1, b - j + next + 1, a - j + next + 1);
      out += line;
    }
  return out;
}

std::vector<SuiteMesh> GeneratedMeshes() {
  // The ASC file's lines end in CR LF, as the files the format comes from.
  std::string asc;
  for (const char* c = kTwoObjectsWithLights; *c; ++c) asc += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
  // 120 x 90 quads are 21 600 faces: beyond the store.
  return {{kSmallTorus, TorusObj(24, 16)}, {kBigTorus, TorusObj(120, 90)}, {kAscMesh, asc}};
}

// The caller's "small-torus.obj" becomes "meshes/given-small-torus.obj"; a name that matches no
// generated mesh is kept as it is.
std::string FileMeshPath(const std::string& fileName) {
  const std::string path = "meshes/" + fileName;
  for (const char* generated : {kSmallTorus, kBigTorus, kAscMesh})
    if (path == generated) return "meshes/given-" + fileName;
  return path;
}

std::vector<Scenario> SuiteScenarios(const std::string& fileMesh) {
  List list(fileMesh);
  // Every mode with every object at two poses; the maps once.
  for (int o = 0; o < kSuiteObjectCount; ++o)
    for (int m = 0; m < 14; ++m) {
      // Spreads the second pose from 32 up to 192 at object 3, mode 13. It is never 31, so the two
      // names of a pair cannot coincide.
      const int pose = 32 + 7 * m + 23 * o;
      std::string name = "o";
      name += std::to_string(o) + "-m" + std::to_string(m);
      list.Add(name + "-p31", 31, "", o, m, "", m == 0);
      list.Add(name + "-p" + std::to_string(pose), pose, "", o, m, "");
    }
  // Zooms, the F5, F6 and F7 variants and the ASC file in every mode.
  for (int m = 0; m < 14; ++m) {
    // Cycles the objects through the modes instead of drawing every pairing. zoom-near takes 3 -
    // o, which always differs from o: mode 5 zooms object 1 in and out, and object 2 near.
    const int o = m % 4;
    list.Add(Name("zoom-in", o, m), 40, "", o, m, Repeat("F3", 3) + "," + Repeat("KP_Add", 3));
    list.Add(Name("zoom-out", o, m), 40, "", o, m, Repeat("F4", 4));
    list.Add(Name("zoom-near", 3 - o, m), 45, "", 3 - o, m, Repeat("F3", 12));
    for (const char* variant : {"F5", "F6", "F7", "F5,F6,F7"}) {
      std::string name = variant;
      // IsScenarioName refuses commas, so "F5,F6,F7" is named "F5-F6-F7" while the script keeps
      // the commas.
      for (char& c : name)
        if (c == ',') c = '-';
      list.Add(Name(name, o, m), 36, "", o, m, variant, m == 4);
    }
    list.Add("asc-m" + std::to_string(m), 33, kAscMesh, 0, m, "", m == 0);
  }
  for (int m : {1, 3, 6, 8, 12}) list.Add(Name("trail", m % 4, m), 120, "", m % 4, m, "F1");
  // Lathe drags: a profile node, two, the axis, the axis onto itself.
  const std::string node2 = kNode2, node1 = kNode1, axis0 = kAxis0, axis1 = kAxis1;
  // All drags use object 3, and the script selects it and the mode before the button goes down.
  // Each drag is a down, one or more moves and an up at the last move's position.
  for (int m : {2, 4, 8, 12}) {
    const std::string mode = "-m" + std::to_string(m);
    list.Add("drag-node2" + mode, 40, "", 3, m, "down:" + node2 + ",move:1000:400,up:1000:400");
    list.Add("drag-node1" + mode, 40, "", 3, m, "down:" + node1 + ",move:900:560,move:950:500,up:950:500");
    list.Add("drag-axis" + mode, 40, "", 3, m,
             "down:" + axis0 + ",move:960:380,up:960:380,down:" + axis1 + ",move:850:300,up:850:300");
    // The target 827:335 is the position in kAxis1, so the first axis point is dropped exactly on
    // the second.
    list.Add("drag-axis-onto-axis" + mode, 40, "", 3, m, "down:" + axis0 + ",move:827:335,up:827:335");
  }
  list.Add("export-o0", 31, "", 0, 2, "F8");
  for (int m : {0, 5, 11}) {
    list.Add("obj-m" + std::to_string(m), 31, kSmallTorus, 0, m, "");
    list.Add("big-obj-m" + std::to_string(m), 31, kBigTorus, 0, m, "");
  }
  list.Add("export-obj", 31, kSmallTorus, 0, 2, "F8");
  list.Add("export-big-obj", 31, kBigTorus, 0, 2, "F8");
  // F8 follows the release, so the export comes after the drag has ended.
  list.Add("export-lathe", 40, "", 3, 2, "down:" + node2 + ",move:1000:400,up:1000:400,F8");
  // A frame drawn on four threads is the frame drawn on one.
  for (int m : {1, 6, 11, 13}) list.Add(Name("threads4", m % 4, m), 47, "", m % 4, m, "", false, 4);
  // These three repeat asc-m9, big-obj-m5 and drag-node2-m4 with the same mesh, script and pose,
  // so that only the thread count differs.
  list.Add("threads4-asc-m9", 33, kAscMesh, 0, 9, "", false, 4);
  list.Add("threads4-big-obj-m5", 31, kBigTorus, 0, 5, "", false, 4);
  list.Add("threads4-drag-node2-m4", 40, "", 3, 4, "down:" + node2 + ",move:1000:400,up:1000:400", false, 4);
  return list.Take();
}

bool IsScenarioName(const std::string& name) {
  // Without slashes or a leading dot, a name is always a single path component and never "." or
  // "..". The ranges are spelled out so that the answer does not depend on the locale.
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return false;
  return true;
}

}  // namespace kelvora
