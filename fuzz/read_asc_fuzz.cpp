// libFuzzer target: arbitrary bytes through the ASC reader's entries, the plain
// one and the one that takes a mesh of any size.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mesh_check.h"
#include "mesh/asc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool ok = kelvora::ReadAscMesh(data, size);
  if (const char* fault = kelvora::fuzz::CheckReadResult(ok)) {
    std::fprintf(stderr, "ReadAscMesh: %s\n", fault);
    std::abort();
  }
  kelvora::TriangleMesh whole;
  std::string why;
  const kelvora::ReadOutcome outcome = kelvora::ReadAscMeshAnySize(data, size, whole, why);
  if (const char* fault = kelvora::fuzz::CheckWholeReadResult(ok, outcome, whole)) {
    std::fprintf(stderr, "ReadAscMeshAnySize: %s\n", fault);
    std::abort();
  }
  return 0;
}
