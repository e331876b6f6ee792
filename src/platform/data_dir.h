// Where the program's data (the sample mesh) is.
#pragma once

#include <string>

namespace kelvora {

// <directory of the executable>/../share/kelvora when it holds sample.3ds
// (an installed program), else the source tree's data/ (KELVORA_DATA_DIR),
// which the build and the tests use.
std::string DataDir();

}  // namespace kelvora
