#include "shell/shell.h"

#include <algorithm>
#include <cstdio>

#include "mesh/asc.h"
#include "editor/editor_panel.h"
#include "editor/lathe.h"
#include "lighting/lights.h"
#include "lighting/setup.h"
#include "lighting/textures.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "pipeline/frame.h"
#include "shell/overlay.h"

namespace kelvora {

using platform::Platform;
using platform::Rect;

bool ReadLoadedFile() { return FileIsAsc == 0 ? Read3ds() : ReadAscMesh(); }

void PrepareMesh() {
  FitToUnitSize(MeshVertices, VertexCount);
  ComputeFaceNormals();
  ComputeVertexNormals();
}

void LoadCurrentObject() {
  switch (ObjectSource) {
    case kBuiltInObject:
      LoadBuiltInObject();
      break;
    case kTetrahedronObject:
      LoadTetrahedron();
      break;
    case kLatheObject:
      ShowLatheObject();
      break;
    default:
      // The loaded file again, from the bytes kept since start-up; they
      // were valid then, so they read the same Mesh now.
      ReadLoadedFile();
      break;
  }
  PrepareMesh();
  MakeTexCoords();
}

std::optional<int> StartUp(Platform& platform, const std::optional<std::string>& path) {
  ResetViewSettings();
  DragState = {};
  HelpShown = false;
  RotationPaused = false;
  ResetOverlay();
  std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  RandomState = 0;
  switch (OpenObjectFile(platform, path)) {
    case OpenResult::kCancelled:
      return kExitSuccess;
    case OpenResult::kFailed:
      return kExitLoadError;
    case OpenResult::kLoaded:
      break;
  }
  if (!ReadLoadedFile()) {
    platform.ShowMessageBox(kLoadErrorText);
    return kExitLoadError;
  }
  PrepareMesh();
  PrepareLighting();
  return std::nullopt;
}

void Present(Platform& platform) {
  const Rect frame{0, 0, kFrameWidth, kFrameHeight};
  // The picture is stretched from 675 to 705 rows; rows that land below
  // the client area are clipped.
  if (ObjectSource != kLatheObject) {
    StretchBlit(platform.Surface(), FrameBuffer, kFrameWidth, kFrameHeight, frame,
                Rect{0, kCaptionHeight, kClientWidth, kClientHeight});
  } else {
    StretchBlit(platform.Surface(), FrameBuffer, kFrameWidth, kFrameHeight, frame,
                Rect{0, kCaptionHeight, kPanelLeft, kClientHeight});
    // Above the editor panel nothing is shown: the window background, not
    // what the full-width picture or the help panel left there.
    for (int y = kCaptionHeight; y < kPanelTop; ++y)
      std::fill_n(platform.Surface().pixels + y * kClientWidth + kPanelLeft, kClientWidth - kPanelLeft,
                  platform::kWindowBackground);
    DrawEditorPanel();
    StretchBlit(platform.Surface(), EditorPanel, kPanelSize, kPanelSize,
                Rect{0, 0, kPanelSize, kPanelSize}, Rect{kPanelLeft, kPanelTop, kPanelSize, kPanelSize});
  }
}

void DrawPass(Platform& platform) {
  const double start = Seconds();
  RenderFrame();
  const double drawn = Seconds();
  if (!RotationPaused) ++FrameCounter;  // wraps at 256: one revolution
  Present(platform);
  DrawText(platform.Surface(), 10, 10, ModeNameTable[RenderMode], kModeNameLength);
  DrawOverlay(platform.Surface(), (drawn - start) * 1000, drawn);
  platform.Show();
}

int RunMainLoop(Platform& platform) {
  while (true) {
    DrawPass(platform);
    platform.Sleep(2);
    if (!platform.PeekMessage()) continue;
    const platform::Message message = platform.GetMessage();
    if (message.message == platform::kMsgQuit) return static_cast<int>(message.wParam);
    WindowProc(platform, message);
  }
}

int RunProgram(Platform& platform, const std::optional<std::string>& path) {
  if (!platform.CreateMainWindow()) return kExitLoadError;
  platform.Show();
  std::optional<int> early;
  try {
    early = StartUp(platform, path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvora: %s\n", e.what());
    platform.DestroyMainWindow();
    return kExitUsage;
  }
  if (early) {
    platform.DestroyMainWindow();
    return *early;
  }
  const int code = RunMainLoop(platform);
  platform.DestroyMainWindow();
  return code;
}

}  // namespace kelvora
