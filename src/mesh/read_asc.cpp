// The ASC reader. It does not parse lines: it finds a few fixed tokens by
// scanning the text character by character and reads the numbers that
// follow them, which makes it indifferent to spacing and to extra fields.
// Every position is checked against the end of the text; a scan that runs
// out of text refuses the file.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "core/extended.h"
#include "mesh/asc.h"
#include "mesh/triangle_mesh.h"

namespace kelvora {

namespace {

constexpr std::size_t kNotFound = std::string_view::npos;
constexpr std::size_t kMaxDigits = 9;  // counts and indices
constexpr int kMaxFractionDigits = 7;  // further coordinate digits are ignored

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  Scanner(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}

  // The first position at or after `from` where `token` begins.
  std::size_t Find(std::string_view token, std::size_t from) const {
    if (from > text_.size()) return kNotFound;
    return text_.find(token, from);
  }

  // The first digit at or after `from`.
  std::size_t FindDigit(std::size_t from) const {
    for (std::size_t p = from; p < text_.size(); ++p) {
      if (IsDigit(text_[p])) return p;
    }
    return kNotFound;
  }

  // The first ".", "-" or digit at or after `from`: where a coordinate starts.
  std::size_t FindNumber(std::size_t from) const {
    for (std::size_t p = from; p < text_.size(); ++p) {
      if (text_[p] == '.' || text_[p] == '-' || IsDigit(text_[p])) return p;
    }
    return kNotFound;
  }

  // The position just after the digit run that starts at `at`.
  std::size_t RunEnd(std::size_t at) const {
    while (at < text_.size() && IsDigit(text_[at])) ++at;
    return at;
  }

  // ParseCount: passes over non-digits from `from` and reads the next digit
  // run, whole (the callers refuse what the Mesh cannot hold). False when
  // there is none or it is longer than nine digits. `end` is the position
  // just after its last digit.
  bool ParseCount(std::size_t from, std::uint32_t& value, std::size_t& end) const {
    const std::size_t start = FindDigit(from);
    if (start == kNotFound) return false;
    end = RunEnd(start);
    if (end - start > kMaxDigits) return false;
    std::uint32_t n = 0;
    for (std::size_t p = start; p < end; ++p) n = n * 10 + static_cast<std::uint32_t>(text_[p] - '0');
    value = n;
    return true;
  }

  // The digit at `at` as a number.
  Extended Digit(std::size_t at) const { return Extended(static_cast<std::uint64_t>(text_[at] - '0')); }

  // How a coordinate reads.
  enum class Real {
    kRead,
    kTooLarge,     // it would round to infinity
    kExponent,     // it goes on with "e" or "E", which is not read
    kSecondPoint,  // it goes on with another "."
  };

  // ParseReal from `at`: an optional "-", integer digits, and after a "."
  // up to seven fraction digits, summed in extended precision (further
  // fraction digits are passed over). There is no exponent: a number that
  // goes on with one, or with a second point, is not read at all rather
  // than read as its first part.
  Real ParseReal(std::size_t at, float& result) const {
    bool negative = false;
    if (at < text_.size() && text_[at] == '-') {
      negative = true;
      ++at;
    }
    Extended integer;
    for (; at < text_.size() && IsDigit(text_[at]); ++at) integer = integer * Extended(10) + Digit(at);
    Extended fraction;
    bool point = false;
    if (at < text_.size() && text_[at] == '.') {
      point = true;
      ++at;
      Extended scale(1);
      for (int k = 1; k <= kMaxFractionDigits && at < text_.size() && IsDigit(text_[at]); ++k, ++at) {
        scale = scale * Extended(10);
        fraction = fraction + Digit(at) / scale;
      }
      at = RunEnd(at);
    }
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) return Real::kExponent;
    if (point && at < text_.size() && text_[at] == '.') return Real::kSecondPoint;
    const auto value = static_cast<float>(fraction + integer);
    if (std::isinf(value)) return Real::kTooLarge;
    result = negative ? -value : value;
    return Real::kRead;
  }

  // Finds `label` from `from` and reads the coordinate after it. `start`
  // is where the number begins; the next search goes on just after it.
  // False when there is none, and then `how` is kRead; or when it does not
  // read.
  bool ReadCoordinate(char label, std::size_t from, float& value, std::size_t& start, Real& how) const {
    how = Real::kRead;
    const std::size_t at = Find(std::string_view(&label, 1), from);
    if (at == kNotFound) return false;
    start = FindNumber(at + 1);
    if (start == kNotFound) return false;
    how = ParseReal(start, value);
    return how == Real::kRead;
  }

 private:
  std::string_view text_;
};

bool Refuse(std::string& why, std::string reason) {
  VertexCount = 0;
  FaceCount = 0;
  WriteVertexEndMarker(0);
  WriteFaceEndMarker(0);
  why = std::move(reason);
  return false;
}

// Why a coordinate that was found does not read.
const char* NotRead(Scanner::Real how) {
  switch (how) {
    case Scanner::Real::kTooLarge: return "that is too large for a float";
    case Scanner::Real::kExponent: return "with an exponent (coordinates are plain decimals)";
    case Scanner::Real::kSecondPoint: return "with a second decimal point";
    case Scanner::Real::kRead: break;
  }
  return "";
}

bool CountFits(std::uint32_t count, std::uint32_t capacity) { return count >= 1 && count <= capacity; }

// Where the records go: the Mesh, slot by slot.
struct IntoMesh {
  MeshVertex& Vertex(std::uint32_t i) { return MeshVertices[i]; }
  void Face(std::uint32_t j, const std::uint32_t (&index)[3]) {
    MeshFaces[j] = {static_cast<std::uint16_t>(index[0]), static_cast<std::uint16_t>(index[1]),
                    static_cast<std::uint16_t>(index[2])};
  }
};

// Or a mesh beyond the store, one record after another.
struct IntoWhole {
  TriangleMesh& mesh;
  MeshVertex& Vertex(std::uint32_t) { return mesh.vertices.emplace_back(); }
  void Face(std::uint32_t, const std::uint32_t (&index)[3]) { mesh.faces.push_back({index[0], index[1], index[2]}); }
};

// The vertex and face lists after the counts, which end at `at`.
template <class Into>
bool ReadRecords(const Scanner& text, std::size_t at, std::uint32_t vertexCount, std::uint32_t faceCount, Into into,
                 std::string& why) {
  // The vertex list heading, then one "Vert" and its X, Y, Z per vertex.
  at = text.Find("Vert", at);
  if (at == kNotFound) return Refuse(why, "no vertex list found after the counts");
  std::size_t next = at + 4;
  for (std::uint32_t i = 0; i < vertexCount; ++i) {
    Scanner::Real how = Scanner::Real::kRead;
    std::size_t start = 0;
    const auto cut = [&] {
      const std::string vertex = "vertex " + std::to_string(i) + " of " + std::to_string(vertexCount);
      if (how == Scanner::Real::kRead) return Refuse(why, vertex + " is missing or cut short");
      return Refuse(why, vertex + " has a coordinate at offset " + std::to_string(start) + " " + NotRead(how));
    };
    at = text.Find("Vert", next);
    if (at == kNotFound) return cut();
    MeshVertex& v = into.Vertex(i);
    if (!text.ReadCoordinate('X', at + 4, v.x, start, how)) return cut();
    if (!text.ReadCoordinate('Y', start + 1, v.y, start, how)) return cut();
    if (!text.ReadCoordinate('Z', start + 1, v.z, start, how)) return cut();
    next = start + 1;
  }

  // The face list heading, then per face: "Face", its own number (not
  // used) and the three indices. Each index search starts a fixed number
  // of characters after the previous digit run, passing over its label.
  at = text.Find("Face", next);
  if (at == kNotFound) return Refuse(why, "no face list found after the vertex list");
  next = at + 4;
  for (std::uint32_t j = 0; j < faceCount; ++j) {
    const auto cut = [&] {
      return Refuse(why, "face " + std::to_string(j) + " of " + std::to_string(faceCount) +
                             " is missing, cut short or has an index of more than nine digits");
    };
    at = text.Find("Face", next);
    if (at == kNotFound) return cut();
    at = text.FindDigit(at + 4);
    if (at == kNotFound) return cut();
    at = text.RunEnd(at) + 1;  // the second character after its last digit
    std::uint32_t index[3];
    for (std::uint32_t& n : index) {
      if (!text.ParseCount(at, n, at)) return cut();
      if (n >= vertexCount)
        return Refuse(why, "face " + std::to_string(j) + " names vertex " + std::to_string(n) + " of a list of " +
                               Counted(vertexCount, "vertex", "vertices"));
      at += 2;  // the third character after the last digit
    }
    into.Face(j, index);
    next = at;
  }
  return true;
}

// The reader. With `whole`, counts beyond the store send the records into
// it instead of refusing the file.
ReadOutcome Read(const std::uint8_t* data, std::size_t size, std::string& why, TriangleMesh* whole) {
  const Scanner text(data, size);
  const auto refuse = [&why](std::string reason) {
    Refuse(why, std::move(reason));
    return ReadOutcome::kRefused;
  };

  // Counts: the first "Vertices" and the "Face" after its number.
  std::size_t at = text.Find("Vertices", 0);
  if (at == kNotFound) return refuse("no vertex list found: the text has no \"Vertices\"");
  std::uint32_t vertices = 0;
  if (!text.ParseCount(at + 8, vertices, at))
    return refuse("the vertex count after \"Vertices\" is missing or has more than nine digits");
  at = text.Find("Face", at);
  if (at == kNotFound) return refuse("no \"Face\" count after the vertex count");
  std::uint32_t faces = 0;
  if (!text.ParseCount(at + 4, faces, at))
    return refuse("the face count after \"Face\" is missing or has more than nine digits");
  if (vertices == 0 || faces == 0)
    return refuse("empty mesh: " + Counted(vertices, "vertex", "vertices") + " and " +
                  Counted(faces, "face", "faces"));
  if (!CountFits(vertices, kMaxVertices) || !CountFits(faces, kMaxFaces)) {
    if (!whole) return refuse(TooLargeReason(vertices, faces));
    // The counts may claim more than the text holds: every record has a
    // four-letter token of its own, so no more than size / 4 of them fit.
    whole->vertices.reserve(std::min<std::size_t>(vertices, size / 4));
    whole->faces.reserve(std::min<std::size_t>(faces, size / 4));
    if (!ReadRecords(text, at, vertices, faces, IntoWhole{*whole}, why)) return ReadOutcome::kRefused;
    Refuse(why, TooLargeReason(vertices, faces));
    return ReadOutcome::kBeyondStore;
  }

  if (!ReadRecords(text, at, vertices, faces, IntoMesh{}, why)) return ReadOutcome::kRefused;
  VertexCount = static_cast<std::uint16_t>(vertices);
  FaceCount = static_cast<std::uint16_t>(faces);
  WriteVertexEndMarker(VertexCount);
  WriteFaceEndMarker(FaceCount);
  return ReadOutcome::kStored;
}

}  // namespace

bool ReadAscMesh() { return ReadAscMesh(FileBytes.data(), FileBytes.size()); }

bool ReadAscMesh(const std::uint8_t* data, std::size_t size) {
  std::string why;
  return ReadAscMesh(data, size, why);
}

bool ReadAscMesh(const std::uint8_t* data, std::size_t size, std::string& why) {
  return Read(data, size, why, nullptr) == ReadOutcome::kStored;
}

ReadOutcome ReadAscMeshAnySize(const std::uint8_t* data, std::size_t size, TriangleMesh& whole, std::string& why) {
  whole = {};
  const ReadOutcome outcome = Read(data, size, why, &whole);
  if (outcome != ReadOutcome::kBeyondStore) whole = {};
  return outcome;
}

}  // namespace kelvora
