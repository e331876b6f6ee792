// The application shell: start-up, the main loop, presentation and the
// window procedure. The same code runs in a real window and headless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kelvora {

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitLoadError = 1;
inline constexpr int kExitUsage = 2;

inline constexpr char kLoadErrorText[] = "Not an 3d object file or read error.";

// Whether a profile node is being dragged, and which.
struct DragStateRecord {
  bool dragging = false;
  std::uint8_t id = 0;
};
inline DragStateRecord DragState;

// The loaded file's name without directory and extension, for screenshot
// names.
inline std::string LoadedFileStem;

// Outcome of OpenObjectFile.
enum class OpenResult { kLoaded, kCancelled, kFailed };

// Reads the mesh file (the given path, else the one the user chooses) whole
// into FileBytes and sets FileIsAsc. kFailed after the load-error message
// has been shown. Throws std::runtime_error when there is no path and no
// file chooser.
OpenResult OpenObjectFile(platform::Platform& platform, const std::optional<std::string>& path);

// Fills the Mesh from FileBytes with the reader FileIsAsc selects. False
// when the bytes are not a valid mesh (the Mesh is then empty).
bool ReadLoadedFile();

// Refits the Mesh and rebuilds everything derived from it.
void PrepareMesh();

// Loads the object of the current ObjectSource and prepares it.
void LoadCurrentObject();

// Start-up after the window exists: ProjectionScale, the file, the Mesh and
// the tables derived from it. Returns an exit status when the program must
// end before the loop (cancel or load error), nullopt to go on.
std::optional<int> StartUp(platform::Platform& platform, const std::optional<std::string>& path);

// One pass of the main loop but its message handling: render (timed),
// advance the counter unless the rotation is paused, present, print the
// mode name, draw the strip's figures or message and the help panel.
void DrawPass(platform::Platform& platform);

// Presents the FrameBuffer (and, for the lathe object, the editor panel).
void Present(platform::Platform& platform);

// Runs the main loop until the quit message; returns its exit code.
int RunMainLoop(platform::Platform& platform);

// The whole program on one backend: window, start-up, loop, quit.
int RunProgram(platform::Platform& platform, const std::optional<std::string>& path);

// Turns one window message into its command.
std::uint32_t WindowProc(platform::Platform& platform, const platform::Message& message);

}  // namespace kelvora
