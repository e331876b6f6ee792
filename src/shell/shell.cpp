#include "shell/shell.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"
#include "mesh/asc.h"
#include "mesh/child_process.h"
#include "editor/editor_panel.h"
#include "editor/lathe.h"
#include "inspect/comparison.h"
#include "lighting/lights.h"
#include "lighting/setup.h"
#include "lighting/textures.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "pipeline/frame.h"
#include "pipeline/processors.h"
#include "pipeline/trace.h"
#include "shell/frame_graph.h"
#include "shell/overlay.h"
#include "shell/watch.h"

namespace kelvora {

using platform::Platform;
using platform::Rect;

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

namespace {

// While it lives, a load of `path` is shown in the strip: "loading
// NAME..." at once, then the seconds it has taken, presented whenever a
// child the load waits on lets the hook run.
class LoadProgress {
 public:
  LoadProgress(Platform& platform, const std::string& path) : platform_(platform), name_(FileName(path)) {
    if (!StateShown) return;
    start_ = Seconds();
    Draw();
    ChildWaitHook = [this] { Draw(); };
  }
  ~LoadProgress() { ChildWaitHook = nullptr; }
  LoadProgress(const LoadProgress&) = delete;
  LoadProgress& operator=(const LoadProgress&) = delete;

 private:
  void Draw() {
    DrawLoadProgress(platform_.Surface(), CleanText(name_, kReasonChars), Seconds() - start_);
    platform_.Show();
  }
  Platform& platform_;
  std::string name_;
  double start_ = 0;
};

}  // namespace

std::optional<int> StartUp(Platform& platform, const std::optional<std::string>& path) {
  ResetViewSettings();
  DragState = {};
  HelpShown = false;
  FrameGraphShown = false;
  RotationPaused = false;
  ResetOverlay();
  ResetFrameGraph();
  ResetViews();
  StateShown = ReadoutOn;
  std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  RandomState = 0;
  std::optional<LoadProgress> progress;
  if (path) progress.emplace(platform, *path);
  const OpenResult opened = OpenObjectFile(platform, path);
  progress.reset();
  switch (opened) {
    case OpenResult::kCancelled:
      return kExitSuccess;
    case OpenResult::kFailed:
      return kExitLoadError;
    case OpenResult::kLoaded:
      break;
  }
  PrepareMesh();
  PrepareLighting();
  if (WatchEnabled) WatchFile(LoadedFilePath, NowMilliseconds());
  return std::nullopt;
}

void ShowNotice(const std::string& text) {
  // A notice names a file and may carry a reason: any bytes, shown as one
  // clean line.
  const std::string line = CleanText(text, std::string::npos);
  std::fprintf(stderr, "kelvora: %s\n", line.c_str());
  ShowStripMessage(line, Seconds(), kLoadMessageSeconds);
}

void ShowStateNotice(const std::string& text) {
  if (StateShown) ShowStripMessage(text, Seconds());
}

std::string LoadedNotice(const std::string& path, const std::string& notice) {
  const std::string name = FileName(path);
  std::string text = "loaded " + name + ": " + std::to_string(VertexCount) + " vertices, " +
                     std::to_string(FaceCount) + " faces";
  if (notice.empty()) return text;
  const std::string prefix = name + ": ";
  return text + ", " + (notice.rfind(prefix, 0) == 0 ? notice.substr(prefix.size()) : notice);
}

void OpenAtRunTime(Platform& platform, const std::string& path, bool quiet) {
  std::string notice, why;
  std::optional<LoadProgress> progress(std::in_place, platform, path);
  const bool loaded = LoadMeshFile(path, notice, why);
  progress.reset();
  if (!loaded) {
    why = CleanText(why, kReasonChars);
    if (quiet) {
      ShowNotice(FileName(path) + ": kept the last good mesh, the file cannot be read: " + why);
    } else {
      platform.ShowMessageBox(LoadErrorMessage(path, why));
      // The message box has said it on stderr already.
      ShowStripMessage(CleanText(FileName(path) + ": kept the current mesh: " + why, std::string::npos), Seconds(),
                       kLoadMessageSeconds);
    }
    return;
  }
  ObjectSource = kLoadedFileObject;
  DragState = {};
  PrepareMesh();
  MakeTexCoords();
  if (WatchEnabled) WatchFile(LoadedFilePath, NowMilliseconds());
  if (StateShown && !quiet) {
    // The simplification on stderr as ever; the strip says what was loaded.
    if (!notice.empty()) std::fprintf(stderr, "kelvora: %s\n", CleanText(notice, std::string::npos).c_str());
    ShowStripMessage(CleanText(LoadedNotice(path, notice), std::string::npos), Seconds(), kLoadMessageSeconds);
  } else if (!notice.empty()) {
    ShowNotice(notice);
  } else if (quiet) {
    ShowNotice(FileName(path) + ": changed on disk, read again");
  }
}

void Present(Platform& platform) {
  const Rect frame{0, 0, kFrameWidth, kFrameHeight};
  // A view shows its own picture in the frame's place.
  const Pixel* picture = ViewOn() ? ViewPicture() : FrameBuffer;
  // The picture is stretched from 675 to 705 rows; rows that land below
  // the client area are clipped.
  if (ObjectSource != kLatheObject) {
    StretchBlit(platform.Surface(), picture, kFrameWidth, kFrameHeight, frame,
                Rect{0, kCaptionHeight, kClientWidth, kClientHeight});
  } else {
    StretchBlit(platform.Surface(), picture, kFrameWidth, kFrameHeight, frame,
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
  RecordFrameTimes(start, (drawn - start) * 1000);
  // Outside the timing, and at the frame's own pose.
  {
    const TraceScope span(TraceName::kComposeView);
    ComposeView();
  }
  if (!RotationPaused) ++FrameCounter;  // wraps at 256: one revolution
  const TraceScope span(TraceName::kPresent);
  Present(platform);
  DrawText(platform.Surface(), 10, 10, ModeNameTable[RenderMode], kModeNameLength);
  // Under the help panel, which DrawOverlay draws.
  if (FrameGraphShown) DrawFrameGraph(platform.Surface());
  DrawOverlay(platform.Surface(), (drawn - start) * 1000, drawn);
  platform.Show();
}

bool ParseThreadCounts(const std::string& text, bool list, std::vector<int>& counts, std::string& error) {
  counts.clear();
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    int n = 0;
    if (item == "auto") {
      n = AllowedProcessors();
    } else {
      const bool digits = !item.empty() && item.size() <= 3 &&
                          std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
      n = digits ? std::stoi(item) : 0;
      if (n < 1 || n > kMaxRenderThreads) {
        error = "--threads: \"" + item + "\" is not a thread count (1 to 64, or auto)";
        return false;
      }
    }
    counts.push_back(n);
    if (comma == std::string::npos) break;
    if (!list) {
      error = "--threads: one thread count here (1 to 64, or auto); lists are for --bench";
      return false;
    }
    at = comma + 1;
  }
  return true;
}

int NextThreadCount(int current, int allowed) {
  if (current >= allowed) return 1;
  int next = 1;
  while (next <= current) next *= 2;
  return std::min(next, allowed);
}

// The loop's pause between passes, and how long before its end the
// render workers wake to spin for the next frame (a thread woken by the
// kernel takes tens of microseconds to run, more on an idle core).
inline constexpr int kPauseMilliseconds = 2;
inline constexpr int kWorkerWakeLeadMicroseconds = 250;

int RunMainLoop(Platform& platform) {
  while (true) {
    DrawPass(platform);
    {
      const TraceScope span(TraceName::kPause);
      // The workers sleep through the pause and wake by themselves just
      // before its end, so that the next frame finds them awake rather
      // than waiting for the kernel to wake them.
      RestRenderThreads(kPauseMilliseconds * 1000 - kWorkerWakeLeadMicroseconds);
      platform.Sleep(kPauseMilliseconds);
    }
    // A file that changed on disk is read again between two frames, like
    // any command.
    if (WatchEnabled && WatchedFileSettled(NowMilliseconds())) {
      const std::string path = WatchedPath();
      OpenAtRunTime(platform, path, true);
    }
    if (!platform.PeekMessage()) continue;
    const platform::Message message = platform.GetMessage();
    if (message.message == platform::kMsgQuit) return static_cast<int>(message.wParam);
    const TraceScope span(TraceName::kWindowProc);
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
