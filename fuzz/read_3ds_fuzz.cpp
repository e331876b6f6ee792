// libFuzzer target: arbitrary bytes through the 3DS reader's entries, the plain
// one and the one that takes a mesh of any size.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mesh_check.h"
#include "mesh/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool ok = kelvora::Read3ds(data, size);
  if (const char* fault = kelvora::fuzz::CheckReadResult(ok)) {
    std::fprintf(stderr, "Read3ds: %s\n", fault);
    std::abort();
  }
  kelvora::TriangleMesh whole;
  std::string why;
  const kelvora::ReadOutcome outcome = kelvora::Read3dsAnySize(data, size, whole, why);
  if (const char* fault = kelvora::fuzz::CheckWholeReadResult(ok, outcome, whole)) {
    std::fprintf(stderr, "Read3dsAnySize: %s\n", fault);
    std::abort();
  }
  return 0;
}
