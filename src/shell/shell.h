// The application shell: start-up, the main loop, presentation and the
// window procedure. The same code runs in a real window and headless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mesh/triangle_mesh.h"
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
// False with --no-simplify: a mesh beyond the store is then refused
// instead of simplified to fit.
inline bool SimplifyLargeMeshes = true;

// The loaded file: its path as given and, for a file the mesh library
// read or one beyond the store that our readers read whole, its mesh as
// read and fitted to the store, which cycling back to the file stores
// again (FileBytes and FileIsAsc serve our own readers otherwise).
inline std::string LoadedFilePath;
inline bool FileMeshKept = false;
inline TriangleMesh KeptFileMesh;

// Every file-name extension a mesh file is read by: our two readers' and
// the mesh library's, sorted.
std::vector<std::string> MeshFileExtensions();

// The last part of a path.
std::string FileName(const std::string& path);

// Reads the mesh file at `path` and fills the Mesh from it: a file that
// begins with 4D 4D through our 3DS reader; one whose name the mesh
// library reads through the library; any other as ASC text. A named pipe,
// a device, a directory or a file beyond kMaxMeshFileBytes is refused
// before any of it is read, and running out of memory for the file or its
// mesh is a failure like any other (kNotEnoughMemory). A mesh beyond
// the store, from any of them, is simplified to fit it unless
// --no-simplify. On success it is the loaded file, and `notice` tells of
// a simplification (empty when there was none). On failure the Mesh and
// the loaded file are as they were and `why` says why. The Mesh is not
// fitted and nothing derived from it is rebuilt.
bool LoadMeshFile(const std::string& path, std::string& notice, std::string& why);

// The most a mesh file may hold; a larger one is refused before any of it
// is read.
inline constexpr std::int64_t kMaxMeshFileBytes = std::int64_t{256} << 20;

// The reason a load fails when the file or its mesh does not fit in memory.
inline constexpr char kNotEnoughMemory[] = "not enough memory to read it";

// Reads the whole mesh file at `path` into `bytes` as LoadMeshFile does:
// a regular file within kMaxMeshFileBytes, never waiting on a named pipe
// or a device. False with `why` (and `bytes` empty) otherwise.
bool ReadMeshFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& why);

// The load-error message: its fixed first line, then the file and why.
std::string LoadErrorMessage(const std::string& path, const std::string& why);

// Prints `text` on stderr and shows it in the caption strip for
// kLoadMessageSeconds.
void ShowNotice(const std::string& text);

// Shows `text` in the caption strip for kMessageSeconds, when StateShown:
// what a key did (Tab, F5, F6, F7), nothing on stderr.
void ShowStateNotice(const std::string& text);

// What the strip says after a load of `path` with the Mesh as it is now:
// "loaded NAME: V vertices, F faces", then ", " and the simplification
// `notice` without its file name, when there is one.
std::string LoadedNotice(const std::string& path, const std::string& notice);

// Outcome of OpenObjectFile.
enum class OpenResult { kLoaded, kCancelled, kFailed };

// Loads the mesh file (the given path, else the one the user chooses) with
// LoadMeshFile. kFailed after the load-error message has been shown.
// Throws std::runtime_error when there is no path and no file chooser.
OpenResult OpenObjectFile(platform::Platform& platform, const std::optional<std::string>& path);

// Fills the Mesh again from the loaded file as kept in memory. False when
// the bytes are not a valid mesh (the Mesh is then empty).
bool ReadLoadedFile();

// Opens `path` while the program runs (a dropped file, Ctrl+O, a script's
// open:PATH, the watch): on success it is the loaded file, shown at once
// as object 0. A failure keeps the current mesh and says why: in a message
// box, or with `quiet` (the watch) only on stderr and in the caption strip.
void OpenAtRunTime(platform::Platform& platform, const std::string& path, bool quiet);

// Refits the Mesh and rebuilds everything derived from it.
void PrepareMesh();

// Loads the object of the current ObjectSource and prepares it.
void LoadCurrentObject();

// Start-up after the window exists: ProjectionScale, the file, the Mesh and
// the tables derived from it. Returns an exit status when the program must
// end before the loop (cancel or load error), nullopt to go on.
std::optional<int> StartUp(platform::Platform& platform, const std::optional<std::string>& path);

// One pass of the main loop but its message handling: render (timed),
// compose the view when one is on (C, O), advance the counter unless the
// rotation is paused, present, print the mode name, draw the frame-time
// graph (G), the strip's figures or message and the help panel.
void DrawPass(platform::Platform& platform);

// Presents the FrameBuffer, or while a view is on the view's picture (and,
// for the lathe object, the editor panel).
void Present(platform::Platform& platform);

// Runs the main loop until the quit message; returns its exit code.
int RunMainLoop(platform::Platform& platform);

// The whole program on one backend: window, start-up, loop, quit.
int RunProgram(platform::Platform& platform, const std::optional<std::string>& path);

// Reads a --threads value: a count 1 to 64 or "auto" (the processors
// allowed, AllowedProcessors), or, where `list` is allowed, several
// separated by commas.
// False with a message for anything else.
bool ParseThreadCounts(const std::string& text, bool list, std::vector<int>& counts, std::string& error);

// The thread count F11 steps to from `current`: 1, 2, 4, 8, ... up to
// the `allowed` processors (which itself comes last, if it is not a power
// of two), then back to 1; from beyond `allowed`, back to 1.
int NextThreadCount(int current, int allowed);

// Turns one window message into its command.
std::uint32_t WindowProc(platform::Platform& platform, const platform::Message& message);

}  // namespace kelvora
