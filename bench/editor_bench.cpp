// Micro-benchmarks of the profile editor: one drag move's whole rebuild
// (curve, panel redraw with the profile stored, the lathe with its fit,
// normals and TexCoords) and the panel redraw that runs every frame while
// the lathe object is shown. Each restores the globals it changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>

#include "core/state.h"
#include "editor/editor_panel.h"
#include "editor/lathe.h"

namespace kelvora::bench {

namespace {

// Keeps the Mesh with its parallel arrays, the panel, the nodes and the
// stored profile across a benchmark.
class EditorKept {
 public:
  EditorKept() : vertexCount_(VertexCount), faceCount_(FaceCount), profileCount_(ProfilePointCount),
                 profileChanged_(ProfileChanged) {
    std::copy(std::begin(MeshVertices), std::end(MeshVertices), vertices_);
    std::copy(std::begin(MeshFaces), std::end(MeshFaces), faces_);
    std::copy(std::begin(FaceNormals), std::end(FaceNormals), faceNormals_);
    std::copy(std::begin(VertexNormals), std::end(VertexNormals), vertexNormals_);
    std::copy(std::begin(TexCoords), std::end(TexCoords), texCoords_);
    std::copy(std::begin(EditorPanel), std::end(EditorPanel), panel_);
    std::copy(std::begin(ControlNodes), std::end(ControlNodes), controls_);
    std::copy(std::begin(AxisNodes), std::end(AxisNodes), axis_);
    std::copy(std::begin(ProfilePoints), std::end(ProfilePoints), profile_);
  }
  ~EditorKept() {
    VertexCount = vertexCount_;
    FaceCount = faceCount_;
    ProfilePointCount = profileCount_;
    ProfileChanged = profileChanged_;
    std::copy(std::begin(vertices_), std::end(vertices_), MeshVertices);
    std::copy(std::begin(faces_), std::end(faces_), MeshFaces);
    std::copy(std::begin(faceNormals_), std::end(faceNormals_), FaceNormals);
    std::copy(std::begin(vertexNormals_), std::end(vertexNormals_), VertexNormals);
    std::copy(std::begin(texCoords_), std::end(texCoords_), TexCoords);
    std::copy(std::begin(panel_), std::end(panel_), EditorPanel);
    std::copy(std::begin(controls_), std::end(controls_), ControlNodes);
    std::copy(std::begin(axis_), std::end(axis_), AxisNodes);
    std::copy(std::begin(profile_), std::end(profile_), ProfilePoints);
  }
  EditorKept(const EditorKept&) = delete;
  EditorKept& operator=(const EditorKept&) = delete;

 private:
  std::uint16_t vertexCount_, faceCount_;
  std::uint32_t profileCount_;
  std::uint8_t profileChanged_;
  static inline MeshVertex vertices_[kMaxVertices + 1];
  static inline MeshFace faces_[kMaxFaces + 1];
  static inline Vector faceNormals_[kMaxFaces], vertexNormals_[kMaxVertices];
  static inline TexCoord texCoords_[kMaxVertices];
  static inline Pixel panel_[kPanelSize * kPanelSize];
  ControlNode controls_[4]{}, axis_[2]{};
  Vector profile_[kCurveSamples]{};
};

// One drag move: node 1 steps along a row of the panel, then the rebuild.
void BM_LatheRebuild(benchmark::State& state) {
  EditorKept kept;
  ShowLatheObject();
  std::uint16_t x = 0;
  for (auto _ : state) {
    ControlNodes[1] = {static_cast<std::uint16_t>(40 + x), 320};
    x = static_cast<std::uint16_t>((x + 1) % 200);
    DragRebuild();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LatheRebuild)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The redraw of every frame while the lathe object is shown.
void BM_DrawEditorPanel(benchmark::State& state) {
  EditorKept kept;
  for (auto _ : state) {
    DrawEditorPanel();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawEditorPanel)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

}  // namespace kelvora::bench
