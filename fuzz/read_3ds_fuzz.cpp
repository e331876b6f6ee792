// libFuzzer target: arbitrary bytes through the 3DS reader's entry.

#include <cstdio>
#include <cstdlib>

#include "mesh_check.h"
#include "mesh/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool ok = kelvora::Read3ds(data, size);
  if (const char* fault = kelvora::fuzz::CheckReadResult(ok)) {
    std::fprintf(stderr, "Read3ds: %s\n", fault);
    std::abort();
  }
  return 0;
}
