// Loading a mesh file: reading it, choosing its reader, fitting a mesh
// beyond the store to it, and the load error's two lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "core/text.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "mesh/read_library.h"
#include "mesh/simplify.h"
#include "shell/shell.h"

namespace kelvora {

namespace {

// Why a file given as the mesh is refused before any of it is read; empty
// for a regular file within the size limit.
std::string Refusal(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "cannot open it: it is a directory";
  if (!S_ISREG(info.st_mode)) return "cannot open it: not a regular file";
  if (info.st_size > kMaxMeshFileBytes)
    return "too large: " + std::to_string(info.st_size) + " bytes, a mesh file may hold at most " +
           std::to_string(kMaxMeshFileBytes >> 20) + " MiB";
  return {};
}

// Opens the mesh file for reading: its descriptor and size, or -1 with the
// reason. A named pipe or a device is refused from a look at its name and
// never opened (a pipe opened for reading waits for a writer); the open
// does not block either, and what it opened is looked at again, for a
// file swapped in between.
int OpenMeshFile(const std::string& path, std::size_t& size, std::string& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    why = std::string("cannot open it: ") + std::strerror(errno);
    return -1;
  }
  if (why = Refusal(info); !why.empty()) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot open it: ") + std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &info) != 0) why = std::string("cannot open it: ") + std::strerror(errno);
  else why = Refusal(info);
  if (!why.empty()) {
    ::close(fd);
    return -1;
  }
  size = static_cast<std::size_t>(info.st_size);
  return fd;
}

// Reads `size` bytes from the start of `fd` into `bytes`; false with the
// reason when the read fails or the file ends first.
bool ReadBytes(int fd, std::uint8_t* bytes, std::size_t size, std::string& why) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? std::string("cannot read it: ") + std::strerror(errno)
                  : std::string("cannot read it: it shrank while being read");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The first two bytes of the file, as many as it has: they decide whether
// it is a 3DS file.
bool ReadHead(int fd, std::size_t size, std::vector<std::uint8_t>& head, std::string& why) {
  head.assign(std::min<std::size_t>(size, 2), 0);
  return ReadBytes(fd, head.data(), head.size(), why);
}

// The Mesh as it was before a load, put back when the load fails: our two
// readers fill the Mesh as they go.
struct SavedMesh {
  MeshVertex vertices[kMaxVertices + 1];
  MeshFace faces[kMaxFaces + 1];
  std::uint16_t vertexCount, faceCount;
};
SavedMesh Saved;

void SaveMesh() {
  std::copy(std::begin(MeshVertices), std::end(MeshVertices), Saved.vertices);
  std::copy(std::begin(MeshFaces), std::end(MeshFaces), Saved.faces);
  Saved.vertexCount = VertexCount;
  Saved.faceCount = FaceCount;
}

void RestoreMesh() {
  std::copy(std::begin(Saved.vertices), std::end(Saved.vertices), MeshVertices);
  std::copy(std::begin(Saved.faces), std::end(Saved.faces), MeshFaces);
  VertexCount = Saved.vertexCount;
  FaceCount = Saved.faceCount;
}

bool HasExtension(const std::string& path, const char* ext) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string tail = path.substr(dot + 1);
  return tail.size() == std::strlen(ext) &&
         std::equal(tail.begin(), tail.end(), ext,
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The notice of a mesh fitted to the store: the duplicate faces dropped,
// the face counts before and after the simplifier, or both.
std::string SimplifiedNotice(const std::string& path, const Simplification& report) {
  std::string text = FileName(path) + ": ";
  if (report.duplicatesDropped > 0) {
    text += Counted(report.duplicatesDropped, "duplicate face", "duplicate faces") + " dropped";
    if (report.facesBefore == 0) return text + " to fit the mesh store";
    text += ", then ";
  }
  return text + std::to_string(report.facesBefore) + " faces simplified to " + std::to_string(report.facesAfter) +
         " to fit the mesh store";
}

// The loaded file's path and stem, made before anything changes, so that
// running out of memory for them leaves the loaded file as it was.
struct LoadedNames {
  std::string path, stem;
};

// The file read becomes the loaded file; allocates nothing.
void BecomeLoadedFile(LoadedNames& names, std::vector<std::uint8_t>& bytes) {
  FileBytes = std::move(bytes);
  LoadedFilePath = std::move(names.path);
  LoadedFileStem = std::move(names.stem);
}

// Closes the descriptor however the load ends.
struct OpenFile {
  int fd = -1;
  ~OpenFile() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// LoadMeshFile, but running out of memory throws std::bad_alloc (with the
// Mesh as it was).
bool LoadMeshFileOrThrow(const std::string& path, std::string& notice, std::string& why) {
  OpenFile file;
  std::size_t size = 0;
  file.fd = OpenMeshFile(path, size, why);
  if (file.fd < 0) return false;
  std::vector<std::uint8_t> bytes;
  if (!ReadHead(file.fd, size, bytes, why)) return false;
  LoadedNames names{path, std::filesystem::path(path).stem().string()};

  // The first word decides first: 4D 4D is always our 3DS reader's.
  const bool is3ds = bytes.size() == 2 && bytes[0] == 0x4D && bytes[1] == 0x4D;
  if (!is3ds && HasLibraryExtension(path)) {
    // The library's child opens the file by its name, and its mesh is kept
    // for cycling back: none of the file's bytes are needed here.
    file.Close();
    bytes = std::vector<std::uint8_t>();
    TriangleMesh mesh;
    if (!ImportWithLibrary(path, mesh, why)) return false;
    Simplification report;
    if (!FitMeshToStore(mesh, SimplifyLargeMeshes, report, why)) return false;
    if (report.simplified) notice = SimplifiedNotice(path, report);
    StoreMesh(mesh);
    KeptFileMesh = std::move(mesh);
    FileMeshKept = true;
    FileIsAsc = 1;
    BecomeLoadedFile(names, bytes);
    return true;
  }
  bytes.resize(size);
  if (!ReadBytes(file.fd, bytes.data(), size, why)) return false;
  file.Close();

  // Anything else is ASC text, as it always was. Our readers fill the Mesh
  // themselves; a mesh beyond the store they read whole, and it is fitted
  // as the library's is.
  SaveMesh();
  TriangleMesh whole;
  ReadOutcome read = ReadOutcome::kRefused;
  Simplification report;
  bool fitted = true;
  try {
    read = is3ds ? Read3dsAnySize(bytes.data(), bytes.size(), whole, why)
                 : ReadAscMeshAnySize(bytes.data(), bytes.size(), whole, why);
    if (read == ReadOutcome::kBeyondStore) {
      fitted = FitMeshToStore(whole, SimplifyLargeMeshes, report, why);
      if (fitted) notice = SimplifiedNotice(path, report);
    }
  } catch (const std::bad_alloc&) {
    RestoreMesh();
    throw;
  }
  if (read == ReadOutcome::kRefused || !fitted) {
    RestoreMesh();
    if (!is3ds && HasExtension(path, "3ds"))
      why = "not a 3DS file (it does not begin with 4D 4D), and as ASC text: " + why;
    else if (!is3ds && !HasExtension(path, "asc"))
      why = "unknown format: not a 3DS file, no reader for its name, and as ASC text: " + why;
    return false;
  }
  if (read == ReadOutcome::kBeyondStore) {
    why.clear();
    StoreMesh(whole);
    KeptFileMesh = std::move(whole);
    FileMeshKept = true;
  } else {
    FileMeshKept = false;
    KeptFileMesh = {};
  }
  FileIsAsc = is3ds ? 0 : 1;
  BecomeLoadedFile(names, bytes);
  return true;
}

}  // namespace

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LoadErrorMessage(const std::string& path, const std::string& why) {
  // The path and the reason may hold any bytes; the second line is made
  // one clean line.
  return std::string(kLoadErrorText) + "\n" + CleanText(path, std::string::npos) + ": " +
         CleanText(why, kReasonChars);
}

bool ReadLoadedFile() {
  if (FileMeshKept) {
    StoreMesh(KeptFileMesh);
    return true;
  }
  return FileIsAsc == 0 ? Read3ds() : ReadAscMesh();
}

bool LoadMeshFile(const std::string& path, std::string& notice, std::string& why) {
  notice.clear();
  // A file's bytes and meshes are the largest allocations the program
  // makes; running out of memory for them fails that load, not the run.
  try {
    return LoadMeshFileOrThrow(path, notice, why);
  } catch (const std::bad_alloc&) {
    notice.clear();
    why = kNotEnoughMemory;
    return false;
  }
}

bool ReadMeshFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& why) {
  OpenFile file;
  std::size_t size = 0;
  file.fd = OpenMeshFile(path, size, why);
  if (file.fd < 0) return false;
  bytes = std::vector<std::uint8_t>();
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    why = kNotEnoughMemory;
    return false;
  }
  if (ReadBytes(file.fd, bytes.data(), size, why)) return true;
  bytes = std::vector<std::uint8_t>();
  return false;
}

OpenResult OpenObjectFile(platform::Platform& platform, const std::optional<std::string>& path) {
  std::optional<std::string> chosen = path;
  if (!chosen) chosen = platform.ChooseObjectFile(MeshFileExtensions());
  if (!chosen) return OpenResult::kCancelled;
  std::string notice, why;
  if (!LoadMeshFile(*chosen, notice, why)) {
    platform.ShowMessageBox(LoadErrorMessage(*chosen, why));
    return OpenResult::kFailed;
  }
  if (!notice.empty()) ShowNotice(notice);
  platform.InvalidateClient();
  return OpenResult::kLoaded;
}

std::vector<std::string> MeshFileExtensions() {
  std::vector<std::string> all = LibraryExtensions();
  all.push_back("3ds");
  all.push_back("asc");
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace kelvora
