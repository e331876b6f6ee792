// libFuzzer target: arbitrary bytes through the ASC reader's entry.

#include <cstdio>
#include <cstdlib>

#include "mesh_check.h"
#include "mesh/asc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool ok = kelvora::ReadAscMesh(data, size);
  if (const char* fault = kelvora::fuzz::CheckReadResult(ok)) {
    std::fprintf(stderr, "ReadAscMesh: %s\n", fault);
    std::abort();
  }
  return 0;
}
