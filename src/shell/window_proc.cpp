#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "editor/editor_panel.h"
#include "editor/lathe.h"
#include "inspect/comparison.h"
#include "lighting/setup.h"
#include "lighting/textures.h"
#include "mesh/asc.h"
#include "pipeline/frame.h"
#include "pipeline/processors.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "shell/frame_graph.h"
#include "shell/overlay.h"
#include "shell/shell.h"

namespace kelvora {

using namespace platform;

namespace {

// The 32-bit floats nearest 1.2 and 0.8; each product is rounded to float.
constexpr float kZoomIn = 1.2f;
constexpr float kZoomOut = 0.8f;

void Zoom(float factor) {
  ProjectionScale = static_cast<float>(static_cast<double>(ProjectionScale) * factor);
}

// Every mode change clears the strip.
void SelectRenderMode(Platform& platform, int mode) {
  RenderMode = mode;
  // Blacken the caption strip by stretching one black pixel over it; the
  // next frame prints the new name.
  static const Pixel kBlack = 0;
  StretchBlit(platform.Surface(), &kBlack, 1, 1, Rect{0, 0, 1, 1},
              Rect{0, 0, kClientWidth, kCaptionHeight});
}

// Space steps forward, Shift+Space back.
void StepRenderMode(Platform& platform, bool back) {
  if (back) SelectRenderMode(platform, RenderMode == 0 ? kModeCount - 1 : RenderMode - 1);
  else SelectRenderMode(platform, RenderMode == kModeCount - 1 ? 0 : RenderMode + 1);
}

// A digit selects its mode, 0-9; with Shift, 0 selects mode 10 and 1-3
// modes 11-13. Shift with 4-9 names no mode.
void DigitRenderMode(Platform& platform, std::uint32_t digit, bool shift) {
  const int mode = static_cast<int>(digit) + (shift ? 10 : 0);
  if (mode < kModeCount) SelectRenderMode(platform, mode);
}

// The wheel zooms as F3 (away from the user) and F4 do, a notch a press.
// A burst is held to kMaxWheelNotches a message.
constexpr int kMaxWheelNotches = 100;
void WheelZoom(std::uint32_t wParam) {
  const int notches = std::clamp(static_cast<std::int32_t>(wParam), -kMaxWheelNotches, kMaxWheelNotches);
  for (int i = 0; i < notches; ++i) Zoom(kZoomIn);
  for (int i = 0; i > notches; --i) Zoom(kZoomOut);
}

void NextObject() {
  ObjectSource = ObjectSource >= kLatheObject ? kLoadedFileObject : ObjectSource + 1;
  LoadCurrentObject();
}

// Says what a command did, in the strip and on stderr.
void Report(const std::string& text) {
  std::fprintf(stderr, "kelvora: %s\n", text.c_str());
  ShowStripMessage(text, Seconds());
}

// Writes the Mesh to "object.asc"; a failure is reported and the program
// goes on.
void ExportMesh() {
  std::string error;
  Report(ExportAscMesh(error) ? "wrote object.asc" : "export failed: " + error);
}

// The mesh shown, as a file-name part: the loaded file's stem (characters
// other than letters, digits, '-', '_' and '.' as '_', at most 64 of them)
// or the object's name.
std::string MeshNameForFiles() {
  switch (ObjectSource) {
    case kBuiltInObject: return "builtin";
    case kTetrahedronObject: return "tetrahedron";
    case kLatheObject: return "lathe";
    default: break;
  }
  std::string name = LoadedFileStem.substr(0, 64);
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) c = '_';
  }
  return name.empty() ? "mesh" : name;
}

// The client area as shown now, into the current directory.
void SaveScreenshot(Platform& platform) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "-m%02d-", RenderMode);
  const std::string prefix = "kelvora-" + MeshNameForFiles() + mode;
  std::string written, error;
  if (WritePngNumbered(prefix, platform.Surface().pixels, kClientWidth, kClientHeight, written, error))
    Report("saved " + written);
  else
    Report(error);
}

// Ctrl+O: the file chooser, then the chosen file as a drop would open it.
void OpenChosenFile(Platform& platform) {
  std::optional<std::string> path;
  try {
    path = platform.ChooseObjectFile(MeshFileExtensions());
  } catch (const std::runtime_error& e) {
    Report(e.what());
    return;
  }
  if (path) OpenAtRunTime(platform, *path, false);
}

// [ and ]: the other side's mode; a loaded --against frame stays the
// other side.
void StepOther(bool up) {
  if (!StepOtherMode(up)) ShowStripMessage("the other side is the --against frame", Seconds());
}

void HandleKey(Platform& platform, std::uint32_t code, std::uint32_t flags) {
  if (code >= key::kDigit0 && code <= key::kDigit9) {
    DigitRenderMode(platform, code - key::kDigit0, (flags & key::kShiftHeld) != 0);
    return;
  }
  switch (code) {
    case key::kSpace:
      StepRenderMode(platform, (flags & key::kShiftHeld) != 0);
      break;
    case key::kTab:
      NewLights();
      ShowStateNotice("new lights");
      break;
    case key::kF1:
      TrailOn = static_cast<std::uint8_t>(~TrailOn);
      break;
    case key::kF2:
      NextObject();
      break;
    case key::kF3:
    case key::kKeypadAdd:
      Zoom(kZoomIn);
      break;
    case key::kF4:
    case key::kKeypadSubtract:
      Zoom(kZoomOut);
      break;
    case key::kF5:
      TexCoordProjection = static_cast<std::uint8_t>(1 - TexCoordProjection);
      MakeTexCoords();
      ShowStateNotice(TexCoordProjection ? "spherical texture coordinates" : "planar texture coordinates");
      break;
    case key::kF6:
      BumpSource = static_cast<std::uint8_t>(1 - BumpSource);
      MakeBumpMap();
      ShowStateNotice(BumpSource ? "bump heights from texture brightness" : "bump heights from noise");
      break;
    case key::kF7:
      SurfacePattern = static_cast<std::uint8_t>(1 - SurfacePattern);
      if (SurfacePattern == 0) {
        MakeStripeTexture();
      } else {
        MakeWireframeTexture();
      }
      MakeBumpMap();
      ShowStateNotice(SurfacePattern ? "wireframe texture" : "stripe texture");
      break;
    case key::kF8:
      ExportMesh();
      break;
    case key::kF9:
      UseReferenceSpans = !UseReferenceSpans;
      break;
    case key::kF12:
      SaveScreenshot(platform);
      break;
    case key::kZ:
      ReadoutOn = !ReadoutOn;
      break;
    case key::kH:
      HelpShown = !HelpShown;
      break;
    case key::kG:
      FrameGraphShown = !FrameGraphShown;
      break;
    case key::kP:
      RotationPaused = !RotationPaused;
      break;
    case key::kR:
      OrbitYawPixels = OrbitPitchPixels = 0;
      break;
    case key::kV:
      ProjectionScale = FitScale();
      break;
    case key::kF11:
      SetRenderThreads(NextThreadCount(RenderThreads(), AllowedProcessors()));
      break;
    case key::kEscape:
      platform.PostQuitMessage(kExitSuccess);
      break;
    case key::kO:
      if ((flags & key::kControlHeld) != 0) OpenChosenFile(platform);
      else NextAnatomyView();
      break;
    case key::kC:
      NextCompareView();
      break;
    case key::kBracketLeft:
    case key::kBracketRight:
      StepOther(code == key::kBracketRight);
      break;
    case key::kComma:
    case key::kPeriod:
      MoveDivider(((flags & key::kShiftHeld) != 0 ? 1 : kDividerStep) * (code == key::kComma ? -1 : 1));
      break;
    default:
      break;  // every other key does nothing
  }
}

ControlNode& NodeOfId(std::uint8_t id) {
  return id < kFirstAxisNodeId ? ControlNodes[id] : AxisNodes[id - kFirstAxisNodeId];
}

// Whether (x, y) lies in the editor panel while it is on screen.
bool InEditorPanel(std::int16_t x, std::int16_t y) {
  const int px = x - kPanelLeft, py = y - kPanelTop;
  return ObjectSource == kLatheObject && px >= 0 && py >= 0 && px < kPanelSize && py < kPanelSize;
}

// A press in the panel picks the node under the cursor, or else the
// nearest node within reach of it. Presses count only while the editor
// panel is on screen, so a click on the picture never grabs an invisible
// node.
void PickNode(std::int16_t x, std::int16_t y) {
  if (!InEditorPanel(x, y)) return;
  const int px = x - kPanelLeft, py = y - kPanelTop;
  auto id = static_cast<std::uint8_t>(EditorPanel[py * kPanelSize + px] >> 24);
  if (id == kNoNodeId || (id > 3 && id < kFirstAxisNodeId) || id > kFirstAxisNodeId + 1) id = NodeNear(px, py);
  if (id != kNoNodeId) DragState = {true, id};
}

// A move during a drag places the node and rebuilds the lathe from it. A
// drag left running across an object switch moves nothing until the lathe
// is shown again, so it never replaces another object.
void DragNode(std::int16_t x, std::int16_t y) {
  if (!DragState.dragging || ObjectSource != kLatheObject || x < kPanelLeft || y < kPanelTop) return;
  // Only positions inside the client area reach a window; keep nodes in
  // the panel whatever a script sends.
  if (x >= kClientWidth || y >= kClientHeight) return;
  NodeOfId(DragState.id) = {static_cast<std::uint16_t>(x - kPanelLeft),
                            static_cast<std::uint16_t>(y - kPanelTop)};
  DragRebuild();
}

// A press elsewhere starts turning the model, unless a node is still held.
void BeginOrbit(std::int16_t x, std::int16_t y) {
  if (!DragState.dragging) OrbitDrag = {true, x, y};
}

// An angle's pixels after a step, kept in -600 .. 599.
std::int32_t WrapOrbit(std::int32_t pixels) {
  constexpr std::int32_t kTurn = kOrbitPixelsPerTurn, kHalf = kOrbitPixelsPerTurn / 2;
  return ((pixels + kHalf) % kTurn + kTurn) % kTurn - kHalf;
}

// A move during that drag turns it by the motion since the last.
void TurnOrbit(std::int16_t x, std::int16_t y) {
  if (!OrbitDrag.dragging) return;
  OrbitYawPixels = WrapOrbit(OrbitYawPixels + (x - OrbitDrag.x));
  OrbitPitchPixels = WrapOrbit(OrbitPitchPixels + (y - OrbitDrag.y));
  OrbitDrag.x = x;
  OrbitDrag.y = y;
}

// The frame column shown at client column x: the picture spans the whole
// width, or with the lathe object the part left of the panel.
int FrameColumnAt(std::int16_t x) {
  if (ObjectSource != kLatheObject) return x;
  return static_cast<int>((2 * std::int64_t{x} + 1) * kFrameWidth / (2 * kPanelLeft));
}

// A Shift+left press on the split picture takes the divider there; moves
// carry it along until the release. It never turns the model.
bool BeginDividerDrag(std::uint32_t wParam, std::int16_t x, std::int16_t y) {
  if ((wParam & key::kShiftHeld) == 0 || Views.compare != CompareView::kSplit || InEditorPanel(x, y)) return false;
  Views.dividerDrag = true;
  SetDivider(FrameColumnAt(x));
  return true;
}

void DragDivider(std::int16_t x) {
  if (Views.dividerDrag) SetDivider(FrameColumnAt(x));
}

}  // namespace

std::uint32_t WindowProc(Platform& platform, const Message& message) {
  switch (message.message) {
    case kMsgKeyDown:
      HandleKey(platform, message.wParam, message.lParam);
      return 0;
    case kMsgDropFile:
      OpenAtRunTime(platform, message.path, false);
      return 0;
    case kMsgLeftButtonDown: {
      const std::int16_t x = MouseX(message.lParam), y = MouseY(message.lParam);
      if (BeginDividerDrag(message.wParam, x, y)) {
        OrbitDrag.dragging = false;
      } else if (InEditorPanel(x, y)) {
        OrbitDrag.dragging = false;
        PickNode(x, y);
      } else {
        BeginOrbit(x, y);
      }
      return 0;
    }
    case kMsgMouseMove:
      DragNode(MouseX(message.lParam), MouseY(message.lParam));
      TurnOrbit(MouseX(message.lParam), MouseY(message.lParam));
      DragDivider(MouseX(message.lParam));
      return 0;
    case kMsgLeftButtonUp:
      DragState.dragging = false;
      OrbitDrag.dragging = false;
      Views.dividerDrag = false;
      return 0;
    case kMsgMouseWheel:
      WheelZoom(message.wParam);
      return 0;
    case kMsgDestroy:
      platform.PostQuitMessage(kExitSuccess);
      return 0;
    default:
      return 0;
  }
}

}  // namespace kelvora
