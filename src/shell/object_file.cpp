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

#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "mesh/read_library.h"
#include "mesh/simplify.h"
#include "shell/shell.h"

namespace kelvora {

namespace {

// Reads the whole file; on failure returns false with errno's reason.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = S_ISDIR(info.st_mode) ? "cannot open it: it is a directory" : "cannot open it: not a regular file";
    ::close(fd);
    return false;
  }
  bytes.assign(static_cast<std::size_t>(info.st_size), 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? std::string("cannot read it: ") + std::strerror(errno)
                  : std::string("cannot read it: it shrank while being read");
      ::close(fd);
      bytes.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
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

// The notice of a simplification: both face counts.
std::string SimplifiedNotice(const std::string& path, const Simplification& report) {
  return FileName(path) + ": " + std::to_string(report.facesBefore) + " faces simplified to " +
         std::to_string(report.facesAfter) + " to fit the mesh store";
}

// The file read becomes the loaded file.
void BecomeLoadedFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  FileBytes = std::move(bytes);
  LoadedFilePath = path;
  LoadedFileStem = std::filesystem::path(path).stem().string();
}

}  // namespace

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LoadErrorMessage(const std::string& path, const std::string& why) {
  return std::string(kLoadErrorText) + "\n" + path + ": " + why;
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
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, why)) return false;

  // The first word decides first: 4D 4D is always our 3DS reader's.
  const bool is3ds = bytes.size() >= 2 && bytes[0] == 0x4D && bytes[1] == 0x4D;
  if (!is3ds && HasLibraryExtension(path)) {
    TriangleMesh mesh;
    if (!ImportWithLibrary(path, mesh, why)) return false;
    Simplification report;
    if (!FitMeshToStore(mesh, SimplifyLargeMeshes, report, why)) return false;
    if (report.simplified) notice = SimplifiedNotice(path, report);
    StoreMesh(mesh);
    KeptFileMesh = std::move(mesh);
    FileMeshKept = true;
    FileIsAsc = 1;
    BecomeLoadedFile(path, bytes);
    return true;
  }

  // Anything else is ASC text, as it always was. Our readers fill the Mesh
  // themselves; a mesh beyond the store they read whole, and it is fitted
  // as the library's is.
  SaveMesh();
  TriangleMesh whole;
  const ReadOutcome read = is3ds ? Read3dsAnySize(bytes.data(), bytes.size(), whole, why)
                                 : ReadAscMeshAnySize(bytes.data(), bytes.size(), whole, why);
  Simplification report;
  if (read == ReadOutcome::kRefused ||
      (read == ReadOutcome::kBeyondStore && !FitMeshToStore(whole, SimplifyLargeMeshes, report, why))) {
    RestoreMesh();
    if (!is3ds && HasExtension(path, "3ds"))
      why = "not a 3DS file (it does not begin with 4D 4D), and as ASC text: " + why;
    else if (!is3ds && !HasExtension(path, "asc"))
      why = "unknown format: not a 3DS file, no reader for its name, and as ASC text: " + why;
    return false;
  }
  if (read == ReadOutcome::kBeyondStore) {
    why.clear();
    notice = SimplifiedNotice(path, report);
    StoreMesh(whole);
    KeptFileMesh = std::move(whole);
    FileMeshKept = true;
  } else {
    FileMeshKept = false;
    KeptFileMesh = {};
  }
  FileIsAsc = is3ds ? 0 : 1;
  BecomeLoadedFile(path, bytes);
  return true;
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
