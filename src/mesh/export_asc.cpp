// The ASC writer: the current Mesh as one small text file, "object.asc".

#include <charconv>
#include <cmath>

#include "mesh/asc.h"
#include "platform/output.h"

namespace kelvora {

namespace {

constexpr int kMaxFractionDigits = 6;
constexpr double kTwoTo64 = 18446744073709551616.0;

// A rough upper size of one vertex line and one face's two lines, so that
// the text is reserved once for ordinary coordinates.
constexpr std::size_t kVertexLineSize = 80;
constexpr std::size_t kFaceLinesSize = 100;
constexpr std::size_t kHeaderSize = 200;

void AppendUnsigned(std::string& text, std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, result.ptr);
}

// A label whose last character is a space that a "-" takes the place of.
void AppendLabelled(std::string& text, const char* label, float value) {
  text += label;
  if (std::signbit(value)) text.pop_back();
  AppendAscReal(text, value);
}

}  // namespace

void AppendAscReal(std::string& text, float value) {
  if (std::signbit(value)) text += '-';
  // A float has at most 24 significant bits, so the integer part, the
  // fraction and each of the six times-ten steps below are exact in double.
  double magnitude = std::isfinite(value) ? std::fabs(static_cast<double>(value)) : 0.0;
  const double integer = std::trunc(magnitude);
  if (integer < kTwoTo64) {
    AppendUnsigned(text, static_cast<std::uint64_t>(integer));
  } else {
    char digits[48];  // up to 39 digits for the largest float
    const auto result = std::to_chars(digits, digits + sizeof digits, integer, std::chars_format::fixed, 0);
    text.append(digits, result.ptr);
  }
  text += '.';
  double fraction = magnitude - integer;
  int written = 0;
  do {
    fraction *= 10;
    const double digit = std::trunc(fraction);
    fraction -= digit;
    text += static_cast<char>('0' + static_cast<int>(digit));
    ++written;
  } while (fraction != 0 && written < kMaxFractionDigits);
}

std::string FormatAscMesh() {
  std::string text;
  text.reserve(kHeaderSize + VertexCount * kVertexLineSize + FaceCount * kFaceLinesSize);
  text += "Ambient light color: Red=0.3 Green=0.3 Blue=0.3\r\n";
  text += "Named Object: \"Object01\"\r\n";
  text += "Tri-mesh, Vertices:  ";
  AppendUnsigned(text, VertexCount);
  text += " Faces:  ";
  AppendUnsigned(text, FaceCount);
  text += " \r\n";
  text += "Vertex list: \r\n";
  for (std::uint16_t i = 0; i < VertexCount; ++i) {
    const MeshVertex& v = MeshVertices[i];
    text += "Vertex  ";
    AppendUnsigned(text, i);
    AppendLabelled(text, ":  X:  ", v.x);
    AppendLabelled(text, " Y:  ", v.y);
    AppendLabelled(text, " Z:  ", v.z);
    text += "\r\n";
  }
  text += "Face list: \r\n";
  for (std::uint16_t j = 0; j < FaceCount; ++j) {
    const MeshFace& f = MeshFaces[j];
    text += "Face ";
    AppendUnsigned(text, j);
    text += ":    A: ";
    AppendUnsigned(text, f.a);
    text += "  B:  ";
    AppendUnsigned(text, f.b);
    text += " C: ";
    AppendUnsigned(text, f.c);
    text += "  AB:1 BC:1 CA:1  \r\n";
    text += "Material:\"r0g0b255a255\"\r\n";
  }
  return text;
}

bool ExportAscMesh(std::string& error) {
  const std::string text = FormatAscMesh();
  return WriteFileWhole("object.asc", text.data(), text.size(), error);
}

}  // namespace kelvora
