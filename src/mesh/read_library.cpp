// The library reader. The library runs only in a forked child: it is built
// with assertions that abort, and no fault of its own can be fixed from
// here, so a file that trips one must end the child, never the program.
// The child walks the scene and writes one answer to the pipe:
//   header: magic, kind (mesh or error), two 64-bit counts
//   mesh:   vertex count V and face count F, then V x 3 floats, F x 3
//           32-bit indices
//   error:  the length of the library's message, then its text
//   refused: the length of a reference that leads outside the model's
//            directory, then the reference
// The parent trusts none of it: sizes, indices and numbers are checked,
// and text is cleaned before anyone sees it.

#include "mesh/read_library.h"

#include <sys/stat.h>

#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/numeric.h"
#include "core/text.h"

namespace kelvora {

namespace {

constexpr std::uint32_t kMagic = 0x494D564B;  // "KVMI"
constexpr std::uint32_t kKindMesh = 0;
constexpr std::uint32_t kKindError = 1;
constexpr std::uint32_t kKindRefused = 2;
constexpr std::size_t kMaxMessage = 400;

namespace fs = std::filesystem;

struct Header {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t first;   // vertices, or the message length
  std::uint64_t second;  // faces
};
static_assert(sizeof(Header) == 24);

// An affine node transform, rows of the 3 x 4 matrix, in double.
struct Transform {
  double m[3][4];
};

Transform Compose(const Transform& parent, const aiMatrix4x4& local) {
  const double l[3][4] = {{local.a1, local.a2, local.a3, local.a4},
                          {local.b1, local.b2, local.b3, local.b4},
                          {local.c1, local.c2, local.c3, local.c4}};
  Transform out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += parent.m[r][k] * l[k][c];
      out.m[r][c] = c == 3 ? v + parent.m[r][3] : v;
    }
  }
  return out;
}

// Calls visit(mesh, transform) for every mesh of every node, depth first,
// a node's own meshes before its children's.
template <class Visit>
void WalkNodes(const aiScene& scene, Visit visit) {
  constexpr Transform kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  std::vector<std::pair<const aiNode*, Transform>> stack;
  stack.emplace_back(scene.mRootNode, Compose(kIdentity, scene.mRootNode->mTransformation));
  while (!stack.empty()) {
    const auto [node, transform] = stack.back();
    stack.pop_back();
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
      const unsigned index = node->mMeshes[k];
      if (index >= scene.mNumMeshes || scene.mMeshes[index] == nullptr) continue;
      const aiMesh& mesh = *scene.mMeshes[index];
      if (mesh.mVertices == nullptr || mesh.mNumVertices == 0) continue;
      visit(mesh, transform);
    }
    for (unsigned c = node->mNumChildren; c-- > 0;) {
      if (const aiNode* child = node->mChildren[c])
        stack.emplace_back(child, Compose(transform, child->mTransformation));
    }
  }
}

bool IsTriangle(const aiMesh& mesh, const aiFace& face) {
  if (face.mNumIndices != 3 || face.mIndices == nullptr) return false;
  return face.mIndices[0] < mesh.mNumVertices && face.mIndices[1] < mesh.mNumVertices &&
         face.mIndices[2] < mesh.mNumVertices;
}

void SendError(int fd, std::string_view message, std::uint32_t kind = kKindError) {
  message = message.substr(0, kMaxMessage);
  const Header h{kMagic, kind, message.size(), 0};
  if (WriteAll(fd, &h, sizeof h)) WriteAll(fd, message.data(), message.size());
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `path` made absolute, with ".." and symbolic links resolved (a part that
// does not exist is taken as written); nullopt when it cannot be resolved.
std::optional<fs::path> Resolve(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  fs::path out = fs::weakly_canonical(absolute, error);
  if (error) return std::nullopt;
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();  // no trailing '/'
  return out;
}

bool Within(const fs::path& path, const fs::path& directory) {
  return std::mismatch(directory.begin(), directory.end(), path.begin(), path.end()).first == directory.end();
}

// Where the model lies: as given, and resolved.
struct ModelPlace {
  std::string path;
  std::string prefix;    // the path as given up to its last '/': what the library puts before a reference
  fs::path directory;    // the directory of the path as given, resolved
  fs::path file;         // the model itself, resolved (it may be a link to elsewhere)
};

ModelPlace PlaceOf(const std::string& path) {
  ModelPlace place{path, path.substr(0, path.find_last_of('/') + 1), {}, {}};
  const fs::path given = fs::path(path).parent_path();
  place.directory = Resolve(given.empty() ? fs::path(".") : given).value_or(fs::path());
  place.file = Resolve(path).value_or(fs::path());
  return place;
}

// The library's file access: the model may refer only to files in its own
// directory tree. Whatever the library opens or looks for besides the
// model itself is resolved first; what lies outside is not there for it,
// and the first such reference is kept for the answer.
class ContainedIOSystem : public Assimp::DefaultIOSystem {
 public:
  explicit ContainedIOSystem(const ModelPlace& place) : place_(place) {}

  // A named pipe or a device (the model swapped for one after the program
  // looked, or a reference to one) is neither looked for nor opened: the
  // library looks for a file by opening it, and the open would wait.
  bool Exists(const char* file) const override {
    return Allowed(file, false) && !Special(file) && DefaultIOSystem::Exists(file);
  }

  Assimp::IOStream* Open(const char* file, const char* mode) override {
    return Allowed(file, true) && !Special(file) ? DefaultIOSystem::Open(file, mode) : nullptr;
  }

  // The first reference refused: as the file wrote it where that shows
  // (the path without the model's directory before it), else resolved.
  const std::optional<std::string>& Refused() const { return refused_; }

 private:
  bool Allowed(const std::string& file, bool opening) const {
    if (file == place_.path) return true;
    const std::optional<fs::path> resolved = Resolve(file);
    const bool written = file.compare(0, place_.prefix.size(), place_.prefix) == 0;
    const std::string reference = written ? file.substr(place_.prefix.size()) : std::string();
    bool inside = resolved && Inside(*resolved);
    // An absolute path or a file: URI is put after the model's directory
    // and so finds nothing; still it names a file elsewhere, and is
    // refused as such. Only the library's own opens are judged so: its
    // search for a missing file probes "directory//tail" with Exists.
    std::error_code error;
    if (inside && opening && written && !fs::exists(file, error)) {
      if (const std::optional<fs::path> target = WrittenTarget(reference)) {
        const std::optional<fs::path> named = Resolve(*target);
        inside = named && Inside(*named);
      }
    }
    if (!inside && !refused_) refused_ = written ? reference : resolved ? resolved->string() : file;
    return inside;
  }

  static bool Special(const char* file) {
    struct stat info {};
    return ::stat(file, &info) == 0 && !S_ISREG(info.st_mode);
  }

  bool Inside(const fs::path& resolved) const {
    return resolved == place_.file || (!place_.directory.empty() && Within(resolved, place_.directory));
  }

  // The file an absolute reference or a file: URI names (a URI's host is
  // ignored: only local files are read); nullopt for a relative reference.
  std::optional<fs::path> WrittenTarget(std::string_view reference) const {
    const bool uri = reference.size() >= 5 && Lower(reference.substr(0, 5)) == "file:";
    if (uri) {
      reference.remove_prefix(5);
      if (reference.substr(0, 2) == "//") {
        const std::size_t slash = reference.find('/', 2);
        reference = slash == std::string_view::npos ? std::string_view() : reference.substr(slash);
      }
      if (reference.empty()) return std::nullopt;
      if (reference.front() != '/') return place_.directory / reference;
      return fs::path(reference);
    }
    if (!reference.empty() && reference.front() == '/') return fs::path(reference);
    return std::nullopt;
  }

  const ModelPlace& place_;
  mutable std::optional<std::string> refused_;
};

// The child's whole work: import, then write the answer in pieces.
void ImportInChild(const ModelPlace& place, int fd) {
  Assimp::Importer importer;
  importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
  auto* files = new ContainedIOSystem(place);
  importer.SetIOHandler(files);  // the importer owns it
  const aiScene* scene = importer.ReadFile(place.path, aiProcess_Triangulate);
  // Whatever the library made of the missing file (a scene without its
  // materials, or an error of its own), the reference is the reason.
  if (files->Refused()) return SendError(fd, *files->Refused(), kKindRefused);
  if (scene == nullptr) return SendError(fd, importer.GetErrorString());
  if (scene->mRootNode == nullptr) return SendError(fd, "the file holds no scene");

  std::uint64_t vertices = 0, faces = 0;
  WalkNodes(*scene, [&](const aiMesh& mesh, const Transform&) {
    vertices += mesh.mNumVertices;
    if (mesh.mFaces == nullptr) return;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) faces += IsTriangle(mesh, mesh.mFaces[f]) ? 1 : 0;
  });
  const Header h{kMagic, kKindMesh, vertices, faces};
  if (!WriteAll(fd, &h, sizeof h)) return;

  std::vector<float> positions;
  WalkNodes(*scene, [&](const aiMesh& mesh, const Transform& t) {
    positions.clear();
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
      const double p[3] = {mesh.mVertices[i].x, mesh.mVertices[i].y, mesh.mVertices[i].z};
      for (const auto& row : t.m)
        positions.push_back(ToFloat(row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + row[3]));
    }
    WriteAll(fd, positions.data(), positions.size() * sizeof(float));
  });
  std::vector<std::uint32_t> indices;
  std::uint64_t base = 0;
  WalkNodes(*scene, [&](const aiMesh& mesh, const Transform&) {
    indices.clear();
    if (mesh.mFaces != nullptr) {
      for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (!IsTriangle(mesh, face)) continue;
        for (int k = 0; k < 3; ++k) indices.push_back(static_cast<std::uint32_t>(base + face.mIndices[k]));
      }
    }
    base += mesh.mNumVertices;
    WriteAll(fd, indices.data(), indices.size() * sizeof(std::uint32_t));
  });
}

// Reads the child's answer into `mesh`; false with `why` when it is not a
// whole, consistent answer.
bool ParseAnswer(const std::vector<std::uint8_t>& bytes, TriangleMesh& mesh, std::string& why) {
  Header h{};
  if (bytes.size() < sizeof h) {
    why = "the importer gave no answer";
    return false;
  }
  std::memcpy(&h, bytes.data(), sizeof h);
  const std::size_t body = bytes.size() - sizeof h;
  if (h.magic == kMagic && (h.kind == kKindError || h.kind == kKindRefused) && h.first == body && h.second == 0) {
    std::string_view message(reinterpret_cast<const char*>(bytes.data() + sizeof h), body);
    // The text may hold any bytes of the file: it is shown as one clean line.
    if (h.kind == kKindRefused) {
      why = CleanText("it refers to a file outside its own directory: " + std::string(message), kReasonChars);
    } else {
      while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.remove_suffix(1);
      if (message.empty()) message = "no reason given";
      why = CleanText("the library cannot read it: " + std::string(message), kReasonChars);
    }
    return false;
  }
  // Each count is bounded by the body, so the products cannot overflow.
  if (h.magic != kMagic || h.kind != kKindMesh || h.first > body / 12 || h.second > body / 12 ||
      h.first * 12 + h.second * 12 != body) {
    why = "the importer gave an incomplete answer";
    return false;
  }
  mesh.vertices.resize(h.first);
  mesh.faces.resize(h.second);
  const std::uint8_t* at = bytes.data() + sizeof h;
  if (h.first > 0) std::memcpy(mesh.vertices.data(), at, h.first * 12);
  if (h.second > 0) std::memcpy(mesh.faces.data(), at + h.first * 12, h.second * 12);
  for (const MeshVertex& v : mesh.vertices) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
      why = "a vertex position is not a finite number";
      return false;
    }
  }
  for (const Triangle& t : mesh.faces) {
    if (t[0] >= h.first || t[1] >= h.first || t[2] >= h.first) {
      why = "the importer gave a face naming a vertex it does not have";
      return false;
    }
  }
  return true;
}

}  // namespace

const std::vector<std::string>& LibraryExtensions() {
  static const std::vector<std::string> extensions = [] {
    std::string list;  // "*.3d;*.3ds;..."
    Assimp::Importer().GetExtensionList(list);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string_view item(list.data() + start, end - start);
      if (item.substr(0, 2) == "*.") item.remove_prefix(2);
      std::string ext = Lower(item);
      // Our own readers take these.
      if (!ext.empty() && ext != "3ds" && ext != "asc") out.push_back(std::move(ext));
      start = end + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return extensions;
}

bool HasLibraryExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = Lower(slash == std::string::npos ? path : path.substr(slash + 1));
  for (const std::string& ext : LibraryExtensions()) {
    if (name.size() > ext.size() + 1 && name.compare(name.size() - ext.size(), ext.size(), ext) == 0 &&
        name[name.size() - ext.size() - 1] == '.')
      return true;
  }
  return false;
}

bool ImportWithLibrary(const std::string& path, TriangleMesh& mesh, std::string& why, ChildLimits limits) {
  mesh = {};
  const ModelPlace place = PlaceOf(path);
  // The kernel's file rules agree with the library's: the model's
  // directory tree and the model itself, nothing else.
  std::vector<std::string> readable;
  for (const fs::path& p : {place.directory, place.file})
    if (!p.empty()) readable.push_back(p.string());
  const ChildAnswer answer = RunInChild([&place](int fd) { ImportInChild(place, fd); }, limits, readable);
  if (answer.outcome == ChildOutcome::kCrashed) {
    why = kImporterCrashed;
    return false;
  }
  if (answer.outcome == ChildOutcome::kTooLarge) {
    why = "the file holds more than the importer hands back (" + std::to_string(limits.maxBytes >> 20) +
          " MiB of positions and faces)";
    return false;
  }
  if (answer.outcome != ChildOutcome::kAnswered) {
    why = LimitReason(answer.outcome, limits, "the importer");
    return false;
  }
  TriangleMesh read;
  if (!ParseAnswer(answer.bytes, read, why)) return false;
  JoinIdenticalPositions(read);
  if (read.faces.empty()) {
    why = "empty mesh: the file holds no triangle with three distinct corners";
    return false;
  }
  mesh = std::move(read);
  return true;
}

}  // namespace kelvora
